#pragma once

#include <QHash>
#include <QSizeF>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace idealoom {
namespace layout {

// The painted sizes of a sheet by node id, for a layout that asks for every node at once: one
// open-addressing table whose slot holds the id's view, a part of its hash and the size itself,
// so that a lookup reads one slot, prefetched well ahead, instead of an index slot and then an
// entry of a separate array of sizes. Views into the keys of the hash it was built from: that
// hash must outlive the index unchanged.
class PaintedSizeIndex {
public:
    explicit PaintedSizeIndex(const QHash<QString, QSizeF>& sizes);

    // For each id with its hash (NodeIdIndex::hashOf), the painted size into sizes and 1 into
    // found; ids without one are left as they are.
    void findMany(std::span<const QStringView> ids, std::span<const std::size_t> hashes,
                  std::span<QSizeF> sizes, std::span<char> found) const;
    std::size_t size() const { return count_; }

private:
    struct Slot {
        const QChar* data = nullptr;
        std::int32_t length = -1;  // -1: empty
        std::uint32_t tag = 0;     // the hash's low half
        double width = 0;
        double height = 0;
    };

    static constexpr std::size_t prefetchDistance = 32;

    // The slot a hash starts at: its high half scaled to the table, which needs no power of two.
    std::size_t home(std::size_t hash) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(hash >> 32) * slots_.size()) >> 32);
    }
    const Slot* probe(QStringView id, std::size_t hash) const;

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace layout
}  // namespace idealoom
