#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <vector>

#include "core/storage/node_store.h"

namespace idealoom {

// The places a re-placement gave nodes, with the places they had, for its undo and redo: only the
// nodes that moved, packed into one buffer. A history of a hundred placements of a whole
// 100,000-node sheet would otherwise hold a hundred copies of its nodes; this holds a few bytes a
// node. Both directions come back bit for bit as they were given.
class PositionChanges {
public:
    // Room for this many nodes, before they are added.
    void reserve(std::size_t nodes);
    // A node whose place stays the same is left out; false then.
    bool add(const QString& id, const NodePosition& before, const NodePosition& after);
    // Gives back what the buffer reserved beyond its size; call once everything is added.
    void squeeze();

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // What the record itself holds, in bytes.
    std::size_t bytes() const { return buffer_.capacity() + deltas_.capacity() * sizeof(Delta); }

    // The places in the order added.
    NodePositions before() const;
    NodePositions after() const;

private:
    struct Delta {
        double x = 0;
        double y = 0;
    };

    NodePositions decode(bool after) const;
    int deltaIndex(const NodePosition& before, const NodePosition& after);

    std::string buffer_;
    std::vector<Delta> deltas_;
    std::size_t count_ = 0;
};

}  // namespace idealoom
