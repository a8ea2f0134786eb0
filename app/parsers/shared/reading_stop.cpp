/*
 * Keeps the address of one stop flag per thread. The flag must outlive its object, and nested
 * objects must end in reverse order, since each restores the flag it found.
 */
#include "parsers/shared/reading_stop.h"

#include <QString>

#include "platform/async/cancel_token.h"

namespace idealoom {

namespace {
thread_local const std::atomic<bool>* currentStop = nullptr;
}  // namespace

ReadingStop::ReadingStop(const std::atomic<bool>& requested) : previous_(currentStop) {
    currentStop = &requested;
}

ReadingStop::~ReadingStop() {
    currentStop = previous_;
}

void ReadingStop::throwIfRequested() {
    if (currentStop && currentStop->load(std::memory_order_relaxed))
        throw platform::CancelledError(QStringLiteral("The import was cancelled"));
}

}  // namespace idealoom
