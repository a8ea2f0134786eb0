#pragma once

#include <QList>
#include <QString>

#include "ai/strategies/model_strategy.h"

namespace idealoom {

// The twelve strategies, the baseline first; each is the one shared instance of its class.
const QList<const ModelStrategy*>& allModelStrategies();

// The strategy whose class name this is ("DefaultStrategy", "BonsaiLmStudioStrategy"…), or null.
const ModelStrategy* strategyByClassName(const QString& className);

}  // namespace idealoom
