#pragma once

#include <atomic>

namespace idealoom {

// A stop request for the readings that run on this thread while the object lives, set from
// another thread: a long reading checks it now and then and throws CancelledError.
class ReadingStop {
public:
    explicit ReadingStop(const std::atomic<bool>& requested);
    ~ReadingStop();
    ReadingStop(const ReadingStop&) = delete;
    ReadingStop& operator=(const ReadingStop&) = delete;

    // Throws platform::CancelledError when the reading of this thread is asked to stop.
    static void throwIfRequested();

private:
    const std::atomic<bool>* previous_;
};

}  // namespace idealoom
