/*
 * Turns chunks of bytes into checked lines, and lines into JSON records or event payloads.
 * LineSplitter carries the unended line and its stream offset from chunk to chunk; readLines()
 * drives it, feeding it the chunks in order and calling finish() once they end. readNdjson() and
 * readSseData() sit on top of readLines() and pick the content out of the lines. Bytes are checked
 * when their line is whole, so a character cut by a chunk boundary is not taken for a malformed
 * one.
 */
#include "platform/net/line_reader.h"

#include <cstring>

#include "platform/net/http_failure.h"

namespace idealoom::platform {
namespace {

// Offset of the first byte that does not start a well-formed UTF-8 sequence (overlong forms,
// surrogates and code points past U+10FFFF count as malformed), or -1 when all is well formed.
qsizetype firstMalformedUtf8(QByteArrayView text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        // Replies are mostly ASCII: skip it eight bytes at a time.
        while (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, bytes + i, 8);
            // One high bit in the word means a non-ASCII byte somewhere among the eight; the code
            // below then steps to it byte by byte.
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        // The second byte alone shuts out the bad forms: E0 80 80 fails as 80 is below A0
        // (overlong), ED A0 80 as A0 is above 9F (a surrogate), F4 90 80 80 as 90 is above 8F
        // (past U+10FFFF).
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text is reported at its lead byte, and this check
        // keeps the reads below in bounds.
        if (i + length > size)
            return i;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return i;
        for (int k = 2; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return i;
        }
        i += length;
    }
    return -1;
}

QByteArray checkedLine(QByteArrayView line, qint64 offset) {
    if (line.endsWith('\r'))
        line.chop(1);
    // `bad` counts from the start of the line, and the "\r" was cut from its end, so the sum is
    // the position in the whole stream.
    if (const qsizetype bad = firstMalformedUtf8(line); bad >= 0)
        throw MalformedUtf8Error(offset + bad);
    return line.toByteArray();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

QByteArrayView trimmed(QByteArrayView text) {
    qsizetype start = 0, end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

}  // namespace

QList<QByteArray> LineSplitter::feed(QByteArrayView chunk) {
    QList<QByteArray> lines;
    const qsizetype lastBreak = chunk.lastIndexOf('\n');
    if (lastBreak < 0) {
        pending_.append(chunk);
        return lines;
    }
    // The first line may have begun in earlier chunks; the others lie whole in this one.
    qsizetype start = 0;
    qsizetype end = chunk.indexOf('\n');
    if (!pending_.isEmpty()) {
        // With "ab\n" consumed and "cd" pending, the chunk "e\nf\n" completes "cde" at offset 3;
        // consumed_ becomes 3 + 3 + 1 = 7, and the loop below hands on "f" from there.
        pending_.append(chunk.first(end));
        lines.append(checkedLine(pending_, consumed_));
        consumed_ += pending_.size() + 1;
        pending_.clear();
        start = end + 1;
        end = start <= lastBreak ? chunk.indexOf('\n', start) : -1;
    }
    while (end >= 0 && start <= lastBreak) {
        lines.append(checkedLine(chunk.sliced(start, end - start), consumed_));
        consumed_ += end - start + 1;
        start = end + 1;
        end = start <= lastBreak ? chunk.indexOf('\n', start) : -1;
    }
    pending_.append(chunk.sliced(lastBreak + 1));
    return lines;
}

std::optional<QByteArray> LineSplitter::finish() {
    if (pending_.isEmpty())
        return std::nullopt;
    QByteArray rest = checkedLine(pending_, consumed_);
    consumed_ += pending_.size();
    pending_.clear();
    // A rest of just "\r" is empty by now and is no line.
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

QCoro::AsyncGenerator<QByteArray> readLines(QCoro::AsyncGenerator<QByteArray> chunks, FinalLine final) {
    LineSplitter splitter;
    auto it = co_await chunks.begin();
    while (it != chunks.end()) {
        for (auto& line : splitter.feed(*it))
            co_yield std::move(line);
        co_await ++it;
    }
    // A malformed end must fail the stream even when the rest is dropped.
    auto rest = splitter.finish();
    if (rest && final == FinalLine::keep)
        co_yield std::move(*rest);
}

std::optional<QByteArrayView> ndjsonRecord(QByteArrayView line) {
    const QByteArrayView record = trimmed(line);
    if (record.isEmpty())
        return std::nullopt;
    return record;
}

std::optional<QByteArrayView> sseData(QByteArrayView line) {
    const QByteArrayView text = trimmed(line);
    // Trimming comes first, so "data: " with nothing after it has lost its space and gives no
    // payload.
    if (!text.startsWith("data: "))
        return std::nullopt;
    return text.sliced(6);
}

QCoro::AsyncGenerator<QByteArray> readNdjson(QCoro::AsyncGenerator<QByteArray> chunks, FinalLine final) {
    auto lines = readLines(std::move(chunks), final);
    auto it = co_await lines.begin();
    while (it != lines.end()) {
        // The record is a view into the line, so it is copied before ++it moves on.
        if (const auto record = ndjsonRecord(*it))
            co_yield record->toByteArray();
        co_await ++it;
    }
}

QCoro::AsyncGenerator<QByteArray> readSseData(QCoro::AsyncGenerator<QByteArray> chunks) {
    // An unended last line still counts, so its payload is not lost when the stream stops without
    // a line feed.
    auto lines = readLines(std::move(chunks), FinalLine::keep);
    auto it = co_await lines.begin();
    while (it != lines.end()) {
        if (const auto payload = sseData(*it))
            co_yield payload->toByteArray();
        co_await ++it;
    }
}

}  // namespace idealoom::platform
