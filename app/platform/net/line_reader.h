#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>
#include <qcoro/qcoroasyncgenerator.h>

namespace idealoom::platform {

// What happens to text after the last line feed when a stream ends.
enum class FinalLine { keep, drop };

// Splits a byte stream into lines at "\n" as chunks arrive, whatever the chunk boundaries (a line or a
// UTF-8 character may be split over several). Each line is checked as strict UTF-8 and handed on
// without its "\n" and without one "\r" before it; empty lines are handed on too. Only the unended
// line is buffered between chunks.
class LineSplitter {
public:
    // The lines that this chunk completes, in order. Throws MalformedUtf8Error.
    QList<QByteArray> feed(QByteArrayView chunk);
    // The unended rest at the end of the stream, when it is not empty. Throws MalformedUtf8Error.
    std::optional<QByteArray> finish();

private:
    QByteArray pending_;
    qint64 consumed_ = 0;  // bytes before pending_, for the error offset
};

// Every line of a chunk stream (see LineSplitter); with FinalLine::keep a non-empty rest after the
// last "\n" is the last line. Failures of the chunks, and MalformedUtf8Error, end it.
QCoro::AsyncGenerator<QByteArray> readLines(QCoro::AsyncGenerator<QByteArray> chunks,
                                            FinalLine final = FinalLine::keep);

// A newline-delimited JSON record: the line trimmed; none for a blank line.
std::optional<QByteArrayView> ndjsonRecord(QByteArrayView line);
// A server-sent events payload: the text after "data: " of the trimmed line; none for any other line
// (event names, comments, blank lines, "data:" without the space).
std::optional<QByteArrayView> sseData(QByteArrayView line);

// The records of a newline-delimited JSON stream (readLines, then ndjsonRecord).
QCoro::AsyncGenerator<QByteArray> readNdjson(QCoro::AsyncGenerator<QByteArray> chunks,
                                             FinalLine final = FinalLine::keep);
// The payloads of a server-sent events stream (readLines, then sseData).
QCoro::AsyncGenerator<QByteArray> readSseData(QCoro::AsyncGenerator<QByteArray> chunks);

}  // namespace idealoom::platform
