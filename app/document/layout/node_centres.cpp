/*
 * Answers where a laid-out node's centre is, by id or in list order. An id goes through the shared
 * index to a list position, which then selects both the placed flag and the centre. Nodes without
 * a centre keep their entry in these parallel arrays, and both lookup and iteration pass over
 * them.
 */
#include "document/layout/node_centres.h"

#include <algorithm>

namespace idealoom {

// The raw pointers lead into the shared vectors, not into this object, so they stay valid in
// copies, which hold the same vectors.
NodeCentres::NodeCentres(ModelList<MindMapNode> nodes, std::shared_ptr<const NodeIdIndex> index,
                         std::vector<QPointF> centres, std::vector<char> placed)
    : nodes_(std::move(nodes)),
      index_(std::move(index)),
      centresData_(std::make_shared<const std::vector<QPointF>>(std::move(centres))),
      placedData_(std::make_shared<const std::vector<char>>(std::move(placed))),
      centres_(centresData_->data()),
      placed_(placedData_->data()),
      count_(std::count(placedData_->begin(), placedData_->end(), char(1))) {}

NodeCentres::NodeCentres(ModelList<MindMapNode> nodes, std::shared_ptr<const NodeIdIndex> index,
                         std::vector<QPointF> centres, std::shared_ptr<const std::vector<char>> placed,
                         qsizetype placedCount)
    : nodes_(std::move(nodes)),
      index_(std::move(index)),
      centresData_(std::make_shared<const std::vector<QPointF>>(std::move(centres))),
      placedData_(std::move(placed)),
      centres_(centresData_->data()),
      placed_(placedData_->data()),
      count_(placedCount) {}

// A default-constructed map has no index and finds nothing. The returned pointer lasts as long as
// some copy holds these centres.
const QPointF* NodeCentres::find(const QString& id) const {
    if (!index_)
        return nullptr;
    const int at = index_->find(id);
    if (at == NodeIdIndex::none || !placed_[at])
        return nullptr;
    return &centres_[at];
}

QPointF NodeCentres::value(const QString& id) const {
    const QPointF* centre = find(id);
    return centre ? *centre : QPointF();
}

QList<QString> NodeCentres::keys() const {
    QList<QString> ids;
    ids.reserve(count_);
    for (const Entry entry : *this)
        ids << entry.id;
    return ids;
}

// Returns the list's size when no placed node is left, which is the position of end().
std::size_t NodeCentres::nextPlaced(std::size_t from) const {
    while (from < nodes_.size() && !placed_[from])
        ++from;
    return from;
}

}  // namespace idealoom
