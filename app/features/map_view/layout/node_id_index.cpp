/*
 * Maps string keys to int values in an open-addressing table that stores views into the keys'
 * text, so that text must outlive the index. insert() and find() share probe(), which walks from
 * the hash's home slot to the key's slot or the first empty one. Empty slots are what ends that
 * walk, so insert() grows the table before it passes half full.
 */
#include "features/map_view/layout/node_id_index.h"

#include <QHashFunctions>
#include <algorithm>
#include <bit>

namespace idealoom {

NodeIdIndex::NodeIdIndex(std::size_t expected) : slots_(std::bit_ceil(std::max<std::size_t>(16, expected * 2))) {}

std::size_t NodeIdIndex::probe(QStringView key, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.value == none)
            return at;
        if (slot.hash == hash && QStringView(slot.data, slot.length) == key)
            return at;
    }
}

int NodeIdIndex::insert(QStringView key, int value) {
    if ((count_ + 1) * 2 > slots_.size())
        grow();
    const std::size_t hash = qHash(key, 0);
    Slot& slot = slots_[probe(key, hash)];
    // The first value stored for a key stays, and a repeated insert returns it.
    if (slot.value != none)
        return slot.value;
    slot = Slot{key.data(), key.size(), hash, value};
    ++count_;
    return value;
}

int NodeIdIndex::find(QStringView key) const {
    return slots_[probe(key, qHash(key, 0))].value;
}

void NodeIdIndex::grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.value == none)
            continue;
        std::size_t at = slot.hash & mask;
        while (slots_[at].value != none)
            at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

}  // namespace idealoom
