/*
 * Puts off a glibc heap trim until calls have paused for a second, then runs it on the global
 * thread pool; outside Linux it does nothing.
 */
#include "platform/memory/heap_trim.h"

#include <QThreadPool>
#include <QTimer>
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <malloc.h>
#endif

namespace idealoom::platform {

namespace {
constexpr int kQuietMs = 1000;
}  // namespace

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
    // Starting a running timer restarts it: calls at 0 and 600 ms give one trim, at about 1600 ms.
    quiet->start();
#endif
}

}  // namespace idealoom::platform
