#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "ai/runtime/local_runtime_client.h"

namespace idealoom {

// Reads the terminal output of `lms get` as it arrives and turns it into download progress: it
// removes colours and cursor moves (also when a chunk ends inside one), picks byte pairs and
// percentages from the line being drawn, keeps readable status lines, and turns the tool's
// questions and error lines into a failed item. One parser per download.
class LmsProgressParser {
public:
    struct Bytes {
        std::int64_t completed = 0;
        QString label;
        std::int64_t total = 0;
    };

    // An item when the chunk brings news, else none.
    std::optional<PullProgress> consume(const QString& chunk);

    static QString stripAnsi(const QString& text);
    // The first percentage in the line, when it lies from 0 to 100.
    static std::optional<double> parsePercent(const QString& line);
    // The first "<amount> <unit> / <amount> <unit>" pair in the line, in bytes; none when the total is 0.
    static std::optional<Bytes> parseBytes(const QString& line);

private:
    QString lineBuffer_;
    QString escapeCarry_;
    std::optional<QString> lastStatus_;
    std::optional<std::int64_t> lastCompleted_;
};

}  // namespace idealoom
