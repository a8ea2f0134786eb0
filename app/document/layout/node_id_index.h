#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace idealoom {

// Node id -> small integer, for the layout's hot paths: open addressing over views of ids that the
// owner keeps alive and unchanged, about four times faster than QHash<QString, int> on 100,000
// ids. The first insert of an id wins.
class NodeIdIndex {
public:
    static constexpr int none = -1;

    explicit NodeIdIndex(std::size_t expected = 0);

    // The value now stored for the key: the given one (at least 0), or the earlier one when the key
    // was there.
    int insert(QStringView key, int value);
    int find(QStringView key) const;
    // The same with the key's hash (hashOf) already known.
    int find(QStringView key, std::size_t hash) const { return slots_[probe(key, hash)].value; }
    // The same for many keys, a few times faster on large sets: hashing all keys first and
    // prefetching slots ahead lets the memory reads of different keys overlap.
    void insertMany(std::span<const QStringView> keys, int firstValue);
    void findMany(std::span<const QStringView> keys, std::span<int> values) const;
    // The same with the keys' hashes (hashOf) already known, so that the keys' characters are read
    // only to confirm a match.
    void insertMany(std::span<const QStringView> keys, std::span<const std::size_t> hashes, int firstValue);
    void findMany(std::span<const QStringView> keys, std::span<const std::size_t> hashes,
                  std::span<int> values) const;
    // Points the entry of an id that is already there at this copy of it, which the index keeps:
    // the node that carried the id the entry was made from may go.
    void rebind(const QString& key, std::size_t hash);
    static std::size_t hashOf(QStringView key);
    std::size_t size() const { return count_; }

private:
    struct Slot {
        const QChar* data = nullptr;
        qsizetype length = 0;
        std::size_t hash = 0;
        int value = none;
    };

    static constexpr std::size_t prefetchDistance = 16;

    std::size_t probe(QStringView key, std::size_t hash) const;
    void prefetch(std::size_t hash) const;
    void grow();

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::vector<QString> held_;
};

}  // namespace idealoom
