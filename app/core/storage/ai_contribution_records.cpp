/*
 * Defines what the `ai_contributions` row and update records declare, from their shared column
 * list.
 */
#include "core/storage/ai_contribution_records.h"

#include "core/storage/record_json.h"

namespace idealoom {

IDEALOOM_DEFINE_RECORDS(DbAiContribution, AiContributionsCompanion, "ai_contributions",
                        IDEALOOM_AI_CONTRIBUTIONS_COLUMNS)

}  // namespace idealoom
