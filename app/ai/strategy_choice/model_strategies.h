#pragma once

#include <QList>
#include <QString>

#include "ai/strategies/model_strategy.h"

namespace idealoom {

// One strategy per family of IDEALOOM_STRATEGY_FAMILIES, in its order (the baseline first);
// each is the one shared instance of its class.
const QList<const ModelStrategy*>& allModelStrategies();

// The strategy whose class name this is ("DefaultStrategy", "BonsaiLmStudioStrategy"…), or null.
const ModelStrategy* strategyByClassName(const QString& className);

}  // namespace idealoom
