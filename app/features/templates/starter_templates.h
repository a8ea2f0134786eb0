#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/models/mind_map.h"

namespace idealoom {

// One node of a template tree: a title, an optional one-line note and the children in order.
struct T {
    QString title;
    std::optional<QString> note;
    std::vector<T> children;
};

// A new native map of one sheet whose nodes are the tree in pre-order, with fresh ids and the
// time of the call. Notes become one escaped paragraph; nodes get no position.
MindMap mapFrom(const QString& title, const T& tree);

// A ready-made map the library offers to start from. `build` makes a fresh map on every call.
struct StarterTemplate {
    QString id;
    QString title;
    QString subtitle;
    QString icon;  // a Material Icons ligature
    std::function<MindMap()> build;
};

// study, tour, reading and decision, in that order.
extern const std::vector<StarterTemplate> kStarterTemplates;

}  // namespace idealoom
