#pragma once

#include "ai/strategies/qwen36_strategy.h"

namespace idealoom {

// The same family on LM Studio: it behaves exactly as Qwen36Strategy; the LM Studio rows of the curated
// table name it so that the runtime's models keep a strategy of their own.
class Qwen36LmStudioStrategy : public Qwen36Strategy {
public:
    static const Qwen36LmStudioStrategy& instance();

    QString name() const override { return QStringLiteral("Qwen36LmStudioStrategy"); }
};

}  // namespace idealoom
