#pragma once

#include "ai/strategies/qwen36_strategy.h"

namespace idealoom {

// Bonsai, a Qwen 3.6 derivative on LM Studio, sometimes writes its keys without quotes: the reply
// is read as it stands and with the keys quoted, and the reading with more edits wins.
class BonsaiLmStudioStrategy : public Qwen36Strategy {
public:
    static const BonsaiLmStudioStrategy& instance();

    QString name() const override { return QStringLiteral("BonsaiLmStudioStrategy"); }
    std::optional<MapEditList> parseMapEdits(const QString& reply) const override;
};

}  // namespace idealoom
