/*
 * Builds a table of painted sizes from a hash once and then answers lookups for whole lists of
 * ids. The constructor and probe step from a hash's home slot the same way, one slot on with a
 * wrap at the end, so a search ends at the entry or at the first empty slot. Nothing is removed,
 * so no gap can cut an entry off from its home slot.
 */
#include "document/layout/painted_size_index.h"

#include "document/layout/node_id_index.h"

namespace idealoom {
namespace layout {

// Twice the entries plus two keeps more than half the slots empty: 3 sizes get 8 slots, none get
// 2. The unbounded loops here and in probe need such an empty slot to stop.
PaintedSizeIndex::PaintedSizeIndex(const QHash<QString, QSizeF>& sizes)
    : slots_(static_cast<std::size_t>(sizes.size()) * 2 + 2) {
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        const QString& id = it.key();
        const std::size_t hash = NodeIdIndex::hashOf(id);
        std::size_t at = home(hash);
        while (slots_[at].length >= 0) at = at + 1 == slots_.size() ? 0 : at + 1;
        slots_[at] = Slot{id.constData(), static_cast<std::int32_t>(id.size()),
                          static_cast<std::uint32_t>(hash), it->width(), it->height()};
        ++count_;
    }
}

const PaintedSizeIndex::Slot* PaintedSizeIndex::probe(QStringView id, std::size_t hash) const {
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t at = home(hash);; at = at + 1 == slots_.size() ? 0 : at + 1) {
        const Slot& slot = slots_[at];
        if (slot.length < 0)
            return nullptr;
        // Ids shared between lists point at one buffer: equal without reading the characters.
        if (slot.tag == tag && slot.length == id.size() &&
            (slot.data == id.data() || QStringView(slot.data, slot.length) == id))
            return &slot;
    }
}

void PaintedSizeIndex::findMany(std::span<const QStringView> ids, std::span<const std::size_t> hashes,
                                std::span<QSizeF> sizes, std::span<char> found) const {
    const std::size_t count = ids.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + prefetchDistance < count) {
            // A probe that goes on past its first slot reads the next line too.
            const Slot* ahead = &slots_[home(hashes[i + prefetchDistance])];
            __builtin_prefetch(ahead);
            // For the last slot this is one past the table, which a prefetch may name since it
            // does not fault.
            __builtin_prefetch(ahead + 1);
        }
        if (const Slot* slot = probe(ids[i], hashes[i])) {
            sizes[i] = QSizeF(slot->width, slot->height);
            found[i] = 1;
        }
    }
}

}  // namespace layout
}  // namespace idealoom
