#pragma once

#include <QThreadPool>

namespace idealoom::platform {

// A pool of one thread, for work that must run a piece at a time and in the order given. Meant to
// be kept for good: it is shared with the thread it runs, and at exit its work may still run.
inline QThreadPool* newSerialPool() {
    auto* made = new QThreadPool;
    made->setMaxThreadCount(1);
    return made;
}

}  // namespace idealoom::platform
