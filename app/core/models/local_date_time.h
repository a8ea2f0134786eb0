#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <compare>
#include <optional>

namespace idealoom {

// An instant with microsecond precision, shown and written as the machine's local time. QDateTime
// alone keeps milliseconds, and the model's JSON and chat ordering need the microseconds too.
class LocalDateTime {
public:
    static LocalDateTime now();
    static LocalDateTime fromMicrosecondsSinceEpoch(qint64 microseconds);
    static LocalDateTime fromMSecsSinceEpoch(qint64 milliseconds);
    static LocalDateTime fromSecsSinceEpoch(qint64 seconds);
    // None for an invalid QDateTime.
    static std::optional<LocalDateTime> fromQDateTime(const QDateTime& dateTime);

    // ISO-8601 local time without zone, three digits of milliseconds and three more of
    // microseconds only when they are not zero: "2024-05-01T14:03:09.120", "…09.120456".
    QString toIsoText() const;
    // Reads what toIsoText writes; also a space for "T", one to nine fraction digits (beyond
    // microseconds dropped) and a zone ("Z", "+02:00"), which is converted to local time.
    static std::optional<LocalDateTime> fromIsoText(QStringView text);

    qint64 toMicrosecondsSinceEpoch() const noexcept { return microseconds_; }
    qint64 toMSecsSinceEpoch() const noexcept;
    // Whole seconds, rounded down: the database's precision.
    qint64 toSecsSinceEpoch() const noexcept;
    // Local time, milliseconds only.
    QDateTime toQDateTime() const;

    LocalDateTime addMicroseconds(qint64 microseconds) const noexcept;
    LocalDateTime addMSecs(qint64 milliseconds) const noexcept;

    friend auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;

private:
    explicit LocalDateTime(qint64 microseconds) noexcept : microseconds_(microseconds) {}

    qint64 microseconds_;
};

}  // namespace idealoom
