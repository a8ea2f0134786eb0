#pragma once

#include "ai/strategies/muse_glimmer_strategy.h"

namespace idealoom {

// The same family on LM Studio: it behaves exactly as MuseGlimmerStrategy; the LM Studio rows of the curated
// table name it so that the runtime's models keep a strategy of their own.
class MuseGlimmerLmStudioStrategy : public MuseGlimmerStrategy {
public:
    static const MuseGlimmerLmStudioStrategy& instance();

    QString name() const override { return QStringLiteral("MuseGlimmerLmStudioStrategy"); }
};

}  // namespace idealoom
