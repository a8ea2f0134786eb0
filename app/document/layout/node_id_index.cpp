/*
 * Maps node ids to integers in one flat table with linear probing. Inserting and finding both go
 * through the same probe, which ends at the key's slot or at the empty slot where it belongs. That
 * search relies on the table being at most half full, so insertion grows it beforehand. The slots
 * hold views of the ids, with their hashes, so growing reads no characters.
 */
#include "document/layout/node_id_index.h"

#include <QHashFunctions>
#include <algorithm>
#include <bit>

namespace idealoom {

// The size has to be a power of two for the masks to work: 100 expected ids give 256 slots, and
// none give 16.
NodeIdIndex::NodeIdIndex(std::size_t expected) : slots_(std::bit_ceil(std::max<std::size_t>(16, expected * 2))) {}

// Ends because at least half of the slots are empty. In 16 slots a hash of 30 starts at slot 14,
// then tries 15 and wraps to 0.
std::size_t NodeIdIndex::probe(QStringView key, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.value == none)
            return at;
        // Ids shared between lists point at one buffer: equal without reading the characters.
        if (slot.hash == hash && slot.length == key.size() &&
            (slot.data == key.data() || QStringView(slot.data, slot.length) == key))
            return at;
    }
}

// The constant seed lets callers keep hashes and use them with another index.
std::size_t NodeIdIndex::hashOf(QStringView key) {
    return qHash(key, 0);
}

int NodeIdIndex::insert(QStringView key, int value) {
    // Has to come before the probe, since growing would invalidate the slot reference. With 16
    // slots the ninth id doubles the table.
    if ((count_ + 1) * 2 > slots_.size())
        grow();
    const std::size_t hash = hashOf(key);
    Slot& slot = slots_[probe(key, hash)];
    if (slot.value != none)
        return slot.value;
    slot = Slot{key.data(), key.size(), hash, value};
    ++count_;
    return value;
}

void NodeIdIndex::rebind(const QString& key, std::size_t hash) {
    Slot& slot = slots_[probe(key, hash)];
    if (slot.value == none || slot.data == key.constData())
        return;
    // The kept QString shares its characters with the key, so the view stays valid even when held_
    // reallocates. Hash and length remain right because the ids are equal.
    held_.push_back(key);
    slot.data = held_.back().constData();
}

int NodeIdIndex::find(QStringView key) const {
    return slots_[probe(key, hashOf(key))].value;
}

void NodeIdIndex::prefetch(std::size_t hash) const {
    __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
}

void NodeIdIndex::insertMany(std::span<const QStringView> keys, int firstValue) {
    std::vector<std::size_t> hashes(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) hashes[i] = hashOf(keys[i]);
    insertMany(keys, hashes, firstValue);
}

// Makes room as if all keys were new, so the table cannot move during the loop.
void NodeIdIndex::insertMany(std::span<const QStringView> keys, std::span<const std::size_t> hashes,
                             int firstValue) {
    while ((count_ + keys.size()) * 2 > slots_.size()) grow();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + prefetchDistance < keys.size())
            prefetch(hashes[i + prefetchDistance]);
        Slot& slot = slots_[probe(keys[i], hashes[i])];
        // A repeated key still uses up its number: a, b, a, c from 10 stores a as 10, b as 11 and
        // c as 13, so values keep matching list positions.
        if (slot.value != none)
            continue;
        slot = Slot{keys[i].data(), keys[i].size(), hashes[i], firstValue + static_cast<int>(i)};
        ++count_;
    }
}

void NodeIdIndex::findMany(std::span<const QStringView> keys, std::span<int> values) const {
    std::vector<std::size_t> hashes(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) hashes[i] = hashOf(keys[i]);
    findMany(keys, hashes, values);
}

// `values` needs room for as many entries as there are keys; an absent key yields none.
void NodeIdIndex::findMany(std::span<const QStringView> keys, std::span<const std::size_t> hashes,
                           std::span<int> values) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + prefetchDistance < keys.size())
            prefetch(hashes[i + prefetchDistance]);
        // Halfway there the slot has arrived: fetch the stored key that the comparison will read,
        // unless it is the very buffer of the key looked up.
        if (i + prefetchDistance / 2 < keys.size()) {
            const Slot& ahead = slots_[hashes[i + prefetchDistance / 2] & mask];
            if (ahead.value != none && ahead.data != keys[i + prefetchDistance / 2].data())
                __builtin_prefetch(ahead.data);
        }
        values[i] = slots_[probe(keys[i], hashes[i])].value;
    }
}

void NodeIdIndex::grow() {
    std::vector<Slot> old(slots_.size() * 2);
    // After the swap `old` holds the filled slots and slots_ the empty, doubled table.
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.value == none)
            continue;
        // The stored ids are distinct, so the first empty slot will do and no ids need comparing.
        std::size_t at = slot.hash & mask;
        while (slots_[at].value != none)
            at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

}  // namespace idealoom
