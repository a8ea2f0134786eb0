#pragma once

#include "ai/strategies/qwen25_strategy.h"

namespace idealoom {

// The same family on LM Studio: it behaves exactly as Qwen25Strategy; the LM Studio rows of the curated
// table name it so that the runtime's models keep a strategy of their own.
class Qwen25LmStudioStrategy : public Qwen25Strategy {
public:
    static const Qwen25LmStudioStrategy& instance();

    QString name() const override { return QStringLiteral("Qwen25LmStudioStrategy"); }
};

}  // namespace idealoom
