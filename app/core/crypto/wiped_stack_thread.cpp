/*
 * Runs one piece of work on a dedicated thread whose stack is a private mapping, so that the whole
 * stack can be wiped afterwards. The constructor maps the memory and starts the thread, runWork
 * does the work and completes the promise behind finished(), and the destructor joins, wipes and
 * unmaps in that order. The thread uses the Run that run_ owns, so Run must outlive the join.
 */
#include "core/crypto/wiped_stack_thread.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QPromise>
#include <system_error>

namespace idealoom::crypto {

namespace {
// Room for Argon2, whose caller wipes 256 KiB below its frame, and for the libraries'
// own frames.
constexpr std::size_t kStackSize = 1024 * 1024;
}  // namespace

struct WipedStackThread::Run {
    std::function<void()> work;
    QPromise<void> promise;
    unsigned char* mapping = nullptr;
    std::size_t mappingSize = 0;
    std::size_t guardSize = 0;
    pthread_t thread{};
    bool started = false;
};

void* WipedStackThread::runWork(void* argument) {
    auto* run = static_cast<Run*>(argument);
    try {
        run->work();
    } catch (...) {
        // The work reports its own failures; nothing may unwind out of a thread.
    }
    // Reached after a throw as well, so a waiter is released either way. The thread is still on
    // its stack here; only the join shows that the stack is no longer in use.
    run->promise.finish();
    return nullptr;
}

WipedStackThread::WipedStackThread(std::function<void()> work) : run_(std::make_unique<Run>()) {
    run_->work = std::move(work);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    run_->guardSize = page;
    run_->mappingSize = kStackSize + page;
    void* mapping = ::mmap(nullptr, run_->mappingSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::system_error(errno, std::generic_category(), "no stack for the key derivation");
    run_->mapping = static_cast<unsigned char*>(mapping);
    // The lowest page stops an overflow instead of letting it run into other memory.
    ::mprotect(run_->mapping, page, PROT_NONE);
    ::madvise(run_->mapping, run_->mappingSize, MADV_DONTDUMP);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // setstack takes the low end of the stack, one page into the mapping: with 4096-byte pages, 1
    // MiB starting at offset 4096.
    pthread_attr_setstack(&attributes, run_->mapping + page, kStackSize);
    run_->promise.start();
    const int failed = pthread_create(&run_->thread, &attributes, runWork, run_.get());
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        ::munmap(run_->mapping, run_->mappingSize);
        throw std::system_error(failed, std::generic_category(), "no thread for the key derivation");
    }
    run_->started = true;
}

WipedStackThread::~WipedStackThread() {
    if (!run_ || !run_->started)
        return;
    pthread_join(run_->thread, nullptr);
    // The guard page is left out because writing to it would fault. Unlike a plain memset before
    // an unmap, this call is not optimised away.
    OPENSSL_cleanse(run_->mapping + run_->guardSize, run_->mappingSize - run_->guardSize);
    ::munmap(run_->mapping, run_->mappingSize);
}

QFuture<void> WipedStackThread::finished() const {
    return run_->promise.future();
}

}  // namespace idealoom::crypto
