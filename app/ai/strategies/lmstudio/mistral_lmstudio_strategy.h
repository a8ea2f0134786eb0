#pragma once

#include "ai/strategies/mistral_strategy.h"

namespace idealoom {

// The same family on LM Studio: it behaves exactly as MistralStrategy; the LM Studio rows of the curated
// table name it so that the runtime's models keep a strategy of their own.
class MistralLmStudioStrategy : public MistralStrategy {
public:
    static const MistralLmStudioStrategy& instance();

    QString name() const override { return QStringLiteral("MistralLmStudioStrategy"); }
};

}  // namespace idealoom
