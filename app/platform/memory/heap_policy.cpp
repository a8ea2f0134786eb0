/*
 * Tunes glibc's malloc on Linux so that memory freed by large work returns to the system;
 * elsewhere both functions do nothing.
 */
#include "platform/memory/heap_policy.h"

#include <QThreadPool>
#include <QTimer>
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <malloc.h>
#endif

namespace idealoom::platform {

namespace {
// glibc's own starting values, kept fixed from here on.
constexpr int kMapBlocksFrom = 128 * 1024;
constexpr int kTrimTopAbove = 128 * 1024;
constexpr int kQuietMs = 1000;
}  // namespace

void keepLargeBlocksOutOfTheHeaps() {
#ifdef Q_OS_LINUX
    // Setting a threshold by hand also turns off glibc's own adjustment, so freeing a 20 MiB block
    // no longer lifts the mapping threshold above 128 KiB.
    mallopt(M_MMAP_THRESHOLD, kMapBlocksFrom);
    mallopt(M_TRIM_THRESHOLD, kTrimTopAbove);
#endif
}

void trimHeapsWhenQuiet() {
#ifdef Q_OS_LINUX
    static QTimer* const quiet = [] {
        auto* made = new QTimer;
        made->setSingleShot(true);
        made->setInterval(kQuietMs);
        QObject::connect(made, &QTimer::timeout,
                         [] { QThreadPool::globalInstance()->start([] { malloc_trim(0); }); });
        return made;
    }();
    quiet->start();
#endif
}

}  // namespace idealoom::platform
