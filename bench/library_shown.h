#pragma once

#include <QWidget>

#include "features/library/map_list.h"

namespace idealoom::bench {

// The library under `root` shows its list with the cards of every row in view and around it (all
// of a short list's): the list makes no others.
inline bool libraryCardsShown(const QWidget& root) {
    const auto* list = root.findChild<MapList*>();
    return list && list->isVisible() && !list->cards().isEmpty() && list->allCardsMade();
}

}  // namespace idealoom::bench
