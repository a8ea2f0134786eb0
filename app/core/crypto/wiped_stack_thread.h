#pragma once

#include <QFuture>

#include <cstddef>
#include <functional>
#include <memory>

namespace idealoom::crypto {

// A thread of its own for work on key material, whose stack is overwritten and given back once the
// thread has ended. A pooled thread would keep what the work left on its stack after the work:
// key bytes stay in vector registers, and later calls spill them there (the dynamic linker's lazy
// binding saves every vector register on the stack), where no wipe of the work's own frames
// reaches and where the thread's cached stack outlives the thread.
class WipedStackThread {
public:
    // Starts `work` at once; throws std::system_error when no thread can be started.
    explicit WipedStackThread(std::function<void()> work);
    // Waits for the work to end (a caller that stops waiting early blocks here for the rest of
    // it), then wipes and unmaps the stack.
    ~WipedStackThread();
    WipedStackThread(const WipedStackThread&) = delete;
    WipedStackThread& operator=(const WipedStackThread&) = delete;

    // Finishes when the work has returned (or thrown: the work should catch what it throws).
    QFuture<void> finished() const;

private:
    struct Run;
    static void* runWork(void* run);
    std::unique_ptr<Run> run_;
};

}  // namespace idealoom::crypto
