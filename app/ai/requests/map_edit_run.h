#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <variant>

#include "ai/models/ai_feature.h"
#include "ai/models/ai_settings.h"
#include "ai/models/map_edit.h"
#include "ai/requests/ai_service.h"
#include "platform/async/cancel_token.h"

namespace idealoom {

class ModelStrategy;

// A reply read as map edits: at least one, all valid, exactly as the strategy returned them.
struct MapEditRunSuccess {
    MapEditList edits;
};

// The run ended without edits: the text for the user and technical details (possibly empty).
struct MapEditRunFailure {
    QString message;
    QString details;
};

// The caller's token was cancelled.
struct MapEditRunStopped {
    bool operator==(const MapEditRunStopped&) const = default;
};

using MapEditRunResult = std::variant<MapEditRunSuccess, MapEditRunFailure, MapEditRunStopped>;

struct MapEditRunCallbacks {
    std::function<void(int attempt, int limit)> onAttempt;  // before each attempt, from 1
    std::function<void()> onAttemptStart;                   // right after, before the request
    std::function<void(const QString& fragment)> onText;    // every non-empty piece of answer text
};

namespace map_edit_run {
inline constexpr int maxAttempts = 3;
inline constexpr std::chrono::seconds budget{90};
// The most edits one reply may bring; a reply with more fails the run and nothing is applied.
inline constexpr int maxEdits = 2000;
// Where a run reads the time; empty: the steady clock.
using Clock = std::function<std::chrono::steady_clock::time_point()>;
}  // namespace map_edit_run

// A finished reply as the strategy reads it, and its start on one line for the log (empty when
// it held edits).
struct MapEditReading {
    std::optional<MapEditList> edits;
    QString head;
};

// Reads the reply on a worker thread, so that a long reply does not hold the window; the
// strategy's reading is pure text work and never throws.
QCoro::Task<MapEditReading> readMapEditsOnWorker(const ModelStrategy& strategy, QString reply);

// Checks that the model is at the endpoint, sends the prompts, and asks again (up to three times,
// none started after 90 s) while a reply holds no usable edit. Never throws: every failure is a
// MapEditRunFailure or, once the token is cancelled, MapEditRunStopped. A reply with more than
// map_edit_run::maxEdits edits is a failure too. Changes nothing.
QCoro::Task<MapEditRunResult> runMapEditGeneration(platform::CancelToken cancel, AiFeature feature,
                                                   MapEditRunCallbacks callbacks, AiService service,
                                                   AiSettings settings, const ModelStrategy& strategy,
                                                   QString systemPrompt, QString userPrompt,
                                                   map_edit_run::Clock now = {});

}  // namespace idealoom
