#pragma once

#include "ai/strategies/gemma4_strategy.h"

namespace idealoom {

// The same family on LM Studio: it behaves exactly as Gemma4Strategy; the LM Studio rows of the curated
// table name it so that the runtime's models keep a strategy of their own.
class Gemma4LmStudioStrategy : public Gemma4Strategy {
public:
    static const Gemma4LmStudioStrategy& instance();

    QString name() const override { return QStringLiteral("Gemma4LmStudioStrategy"); }
};

}  // namespace idealoom
