#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace idealoom::testing {

// A full disk without mounting one: while it lives, no file of this process can grow past `bytes`
// (RLIMIT_FSIZE), and a write that would gets EFBIG instead of the default SIGXFSZ. The old limit
// comes back when it goes, or at release().
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous_;
        limited.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limited);
        active_ = true;
    }
    ~FileSizeLimit() { release(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    void release() {
        if (!active_)
            return;
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
        active_ = false;
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool active_ = false;
};

}  // namespace idealoom::testing
