#pragma once

#include <QtGlobal>

namespace idealoom {

// The kind of operating system the program runs on, handed to the parts that build commands and
// paths for it (the command-line locator, the partial-download probe, the installers).
struct PlatformInfo {
    bool isWindows = false;
    bool isMacOS = false;
    bool isLinux = false;

    // The running system: Linux on this build's target, Windows where it is compiled for Windows.
    static PlatformInfo host();

    // The separator that joins folder paths on this kind of system.
    char pathSeparator() const { return isWindows ? '\\' : '/'; }
};

inline PlatformInfo PlatformInfo::host() {
    PlatformInfo info;
#if defined(Q_OS_WIN) || defined(_WIN32)
    info.isWindows = true;
#elif defined(__APPLE__)
    info.isMacOS = true;
#else
    info.isLinux = true;
#endif
    return info;
}

}  // namespace idealoom
