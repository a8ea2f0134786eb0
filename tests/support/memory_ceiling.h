#pragma once

#include <QFile>
#include <QtGlobal>

namespace idealoom::testing {

// A value of /proc/self/status ("VmRSS", "VmHWM") in bytes; 0 when it cannot be read.
inline qint64 processStatusBytes(const QByteArray& key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// The most this process may grow while a reader reads something endless: the peak resident size
// since it was made, above what the process held then. Check holds() in the wait, so that a reader
// without a bound fails the test at once rather than after it took the machine's memory.
class MemoryCeiling {
public:
    explicit MemoryCeiling(qint64 allowance) : allowance_(allowance) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");  // the peak so far becomes the present size
        base_ = processStatusBytes("VmRSS");
    }

    // False once the peak passed the base by more than the allowance.
    bool holds() const { return grownBy() <= allowance_; }
    qint64 grownBy() const { return processStatusBytes("VmHWM") - base_; }
    double grownByMegabytes() const { return double(grownBy()) / (1024.0 * 1024.0); }

private:
    qint64 allowance_;
    qint64 base_ = 0;
};

inline constexpr qint64 kEndlessReaderAllowance = 20 * 1024 * 1024;

}  // namespace idealoom::testing
