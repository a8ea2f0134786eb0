#pragma once

#include <QFont>

namespace idealoom {

// A copy of `font` that shares no private data with the original, for measuring on a worker
// thread: a font fills caches inside that data as it is used, and two threads must not do that
// to one copy.
inline QFont fontOfItsOwn(const QFont& font) {
    QFont copy;
    copy.fromString(font.toString());
    copy.setResolveMask(font.resolveMask());
    return copy;
}

}  // namespace idealoom
