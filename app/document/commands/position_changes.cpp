/*
 * Packs each moved node's id, old place and new place into one byte string and unpacks them again.
 * add() picks a compact form for each part and notes its choices in a flag byte; decode() has no
 * index, so it walks the buffer from the start and lets those flags tell it what to read. The two
 * must agree on the order and width of every field. Entries refer to shifts by their index in
 * deltas_, so that table may grow at its end but must not be reordered.
 */
#include "document/commands/position_changes.h"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cstring>

namespace idealoom {
// The layout of the packed buffer; a namespace of its own since the unity build joins this file
// with its neighbours.
namespace position_packing {

// One byte of flags starts every entry; then the id, the place before, the place after.
enum EntryFlag : unsigned char {
    idIsUuid = 1 << 0,  // 16 bytes instead of the 36 characters of its text
    beforeHasX = 1 << 1,
    beforeHasY = 1 << 2,
    afterHasX = 1 << 3,
    afterHasY = 1 << 4,
    beforeAsFloats = 1 << 5,
    afterAsDelta = 1 << 6,  // one byte: which shift of the table, added to the place before
    afterAsFloats = 1 << 7,
};

// Most of a sheet placed again moves by one of a few shifts (a box grew: everything beyond it
// moves by the same width), so the place after is mostly one byte.
constexpr std::size_t deltaLimit = 255;

// Compares the stored bytes, not the values: 0.0 and -0.0 count as different, and a NaN equals a
// NaN with the same bits. With == neither would hold, and places would not come back exactly.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether the value survives the trip through float: 0.5 does, 0.1 does not. A missing coordinate
// passes because it takes up no bytes.
bool asFloat(const std::optional<double>& value) {
    return !value || sameBits(double(float(*value)), *value);
}

// Upper-case digits are refused on purpose: uuidText writes lower case, so an id with 'A' would
// come back changed. Such an id is stored as text instead.
int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

constexpr std::array<int, 4> uuidDashes{8, 13, 18, 23};

// A UUID in the lower-case form the program writes, as its 16 bytes.
bool uuidBytes(const QString& id, std::array<unsigned char, 16>& bytes) {
    if (id.size() != 36)
        return false;
    std::size_t out = 0;
    // The first digit of a pair waits here, -1 meaning none is waiting: "4f" keeps 4, then gives 4
    // << 4 | 15 = 79. An even number of digits precedes each dash, so a dash never splits a pair.
    int high = -1;
    for (int i = 0; i < 36; ++i) {
        if (i == uuidDashes[0] || i == uuidDashes[1] || i == uuidDashes[2] || i == uuidDashes[3]) {
            if (id[i] != u'-')
                return false;
            continue;
        }
        const int value = hexValue(id[i]);
        if (value < 0)
            return false;
        if (high < 0) {
            high = value;
        } else {
            bytes[out++] = static_cast<unsigned char>(high << 4 | value);
            high = -1;
        }
    }
    return true;
}

QString uuidText(const unsigned char* bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    // Filled with dashes, so the loop steps over the four dash places and overwrites the other 32
    // characters.
    QString text(36, u'-');
    int at = 0;
    for (int i = 0; i < 16; ++i) {
        while (at == uuidDashes[0] || at == uuidDashes[1] || at == uuidDashes[2] || at == uuidDashes[3]) ++at;
        text[at++] = QChar(digits[bytes[i] >> 4]);
        while (at == uuidDashes[0] || at == uuidDashes[1] || at == uuidDashes[2] || at == uuidDashes[3]) ++at;
        text[at++] = QChar(digits[bytes[i] & 0x0f]);
    }
    return text;
}

// Copied with memcpy because a value can start at any offset in the buffer, aligned for its type
// or not.
template <typename T>
void put(std::string& buffer, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    buffer.append(bytes, sizeof(T));
}

template <typename T>
T take(const char*& at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    at += sizeof(T);
    return value;
}

// Seven bits a byte, lowest first, the top bit saying that more follow: 300 becomes 0xAC 0x02. A
// length of 0 is still one byte.
void putLength(std::string& buffer, std::size_t length) {
    while (length >= 0x80) {
        buffer.push_back(static_cast<char>((length & 0x7f) | 0x80));
        length >>= 7;
    }
    buffer.push_back(static_cast<char>(length));
}

// Reverses putLength and leaves `at` on the first byte of the text: 0xAC 0x02 gives 44 + (2 << 7)
// = 300. The end is found by the top bit alone, so `at` must stand at the start of a length.
std::size_t takeLength(const char*& at) {
    std::size_t length = 0;
    int shift = 0;
    for (;;) {
        const auto byte = static_cast<unsigned char>(*at++);
        length |= std::size_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return length;
        shift += 7;
    }
}

// A missing coordinate writes nothing; only the entry's flags tell that it was absent.
void putPlace(std::string& buffer, const NodePosition& place, bool floats) {
    for (const std::optional<double>& coordinate : {place.x, place.y}) {
        if (!coordinate)
            continue;
        if (floats)
            put(buffer, float(*coordinate));
        else
            put(buffer, *coordinate);
    }
}

// Reads x before y, the order putPlace writes them in.
NodePosition takePlace(const char*& at, bool hasX, bool hasY, bool floats) {
    NodePosition place;
    const auto one = [&]() -> double { return floats ? double(take<float>(at)) : take<double>(at); };
    if (hasX)
        place.x = one();
    if (hasY)
        place.y = one();
    return place;
}

}  // namespace position_packing

using namespace position_packing;

// Index of the shift from `before` to `after`, added to the table if new, or -1 when the place
// must be written out. Rounding can rule a shift out: from 1e17 to 1 the difference rounds to
// -1e17, and adding it back gives 0.
int PositionChanges::deltaIndex(const NodePosition& before, const NodePosition& after) {
    if (before.x.has_value() != after.x.has_value() || before.y.has_value() != after.y.has_value())
        return -1;
    // A coordinate missing on both sides counts as a shift of 0.0; decode() never applies it.
    const double dx = before.x ? *after.x - *before.x : 0.0;
    const double dy = before.y ? *after.y - *before.y : 0.0;
    // Only a shift that gives the place after back bit for bit.
    if ((before.x && !sameBits(*before.x + dx, *after.x)) ||
        (before.y && !sameBits(*before.y + dy, *after.y)))
        return -1;
    // Newest first, so a run of nodes moved by the same shift matches at the first try.
    for (std::size_t i = deltas_.size(); i-- > 0;) {
        if (sameBits(deltas_[i].x, dx) && sameBits(deltas_[i].y, dy))
            return static_cast<int>(i);
    }
    // Checked after the search, so a full table still serves the shifts it has. Indexes stay
    // within 0 to 254 and fit the entry's single byte.
    if (deltas_.size() >= deltaLimit)
        return -1;
    deltas_.push_back({dx, dy});
    return static_cast<int>(deltas_.size() - 1);
}

void PositionChanges::reserve(std::size_t nodes) {
    // A short id, a place as two doubles and a shift: most entries are smaller.
    buffer_.reserve(nodes * 28);
}

bool PositionChanges::add(const QString& id, const NodePosition& before, const NodePosition& after) {
    const auto same = [](const std::optional<double>& a, const std::optional<double>& b) {
        return a.has_value() == b.has_value() && (!a || sameBits(*a, *b));
    };
    if (same(before.x, after.x) && same(before.y, after.y))
        return false;
    unsigned char flags = 0;
    std::array<unsigned char, 16> uuid{};
    const bool isUuid = uuidBytes(id, uuid);
    if (isUuid)
        flags |= idIsUuid;
    if (before.x)
        flags |= beforeHasX;
    if (before.y)
        flags |= beforeHasY;
    if (after.x)
        flags |= afterHasX;
    if (after.y)
        flags |= afterHasY;
    // One flag covers both coordinates, so a single one that needs a double makes both doubles.
    const bool beforeFloats = asFloat(before.x) && asFloat(before.y);
    if (beforeFloats)
        flags |= beforeAsFloats;
    // Tried before floats, since a shift takes one byte where two floats take eight.
    const int delta = deltaIndex(before, after);
    const bool afterFloats = delta < 0 && asFloat(after.x) && asFloat(after.y);
    if (delta >= 0)
        flags |= afterAsDelta;
    else if (afterFloats)
        flags |= afterAsFloats;

    buffer_.push_back(static_cast<char>(flags));
    if (isUuid) {
        buffer_.append(reinterpret_cast<const char*>(uuid.data()), uuid.size());
    } else if (std::all_of(id.cbegin(), id.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
        // ASCII characters are their own UTF-8 bytes, so no temporary is needed, and decode() can
        // read both kinds of text as UTF-8.
        putLength(buffer_, static_cast<std::size_t>(id.size()));
        for (const QChar c : id) buffer_.push_back(static_cast<char>(c.unicode()));
    } else {
        const QByteArray text = id.toUtf8();
        // The length counts bytes, not characters, because decode() advances by it.
        putLength(buffer_, static_cast<std::size_t>(text.size()));
        buffer_.append(text.constData(), static_cast<std::size_t>(text.size()));
    }
    putPlace(buffer_, before, beforeFloats);
    if (delta >= 0)
        buffer_.push_back(static_cast<char>(delta));
    else
        putPlace(buffer_, after, afterFloats);
    ++count_;
    return true;
}

void PositionChanges::squeeze() {
    buffer_.shrink_to_fit();
    deltas_.shrink_to_fit();
}

NodePositions PositionChanges::decode(bool wantAfter) const {
    NodePositions places;
    places.reserve(count_);
    const char* at = buffer_.data();
    for (std::size_t n = 0; n < count_; ++n) {
        const auto flags = static_cast<unsigned char>(*at++);
        QString id;
        if (flags & idIsUuid) {
            id = uuidText(reinterpret_cast<const unsigned char*>(at));
            at += 16;
        } else {
            const std::size_t length = takeLength(at);
            id = QString::fromUtf8(at, static_cast<qsizetype>(length));
            at += length;
        }
        // Needed even when only the places after are wanted, because a shift is added to it.
        // Likewise the place after is read for either direction, to bring `at` to the next entry.
        const NodePosition before =
            takePlace(at, flags & beforeHasX, flags & beforeHasY, (flags & beforeAsFloats) != 0);
        NodePosition after;
        if (flags & afterAsDelta) {
            // The cast matters where char is signed: index 200 would otherwise read as -56.
            const Delta& delta = deltas_[static_cast<unsigned char>(*at++)];
            // The coordinates of `before` decide for both places, as deltaIndex refuses a shift
            // when the two differ in which ones they have.
            if (before.x)
                after.x = *before.x + delta.x;
            if (before.y)
                after.y = *before.y + delta.y;
        } else {
            after = takePlace(at, flags & afterHasX, flags & afterHasY, (flags & afterAsFloats) != 0);
        }
        places.emplace_back(std::move(id), wantAfter ? after : before);
    }
    return places;
}

NodePositions PositionChanges::before() const {
    return decode(false);
}

NodePositions PositionChanges::after() const {
    return decode(true);
}

}  // namespace idealoom
