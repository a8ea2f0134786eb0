#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/node_id_index.h"

namespace idealoom {

// The centres of a layout by node id: an immutable map, cheap to copy. It shares the laid-out
// node list and its id index instead of copying 100,000 ids; iteration is in list order.
class NodeCentres {
public:
    struct Entry {
        const QString& id;
        QPointF centre;
    };

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;

        Entry operator*() const { return Entry{owner_->nodes_[at_].id(), owner_->centres_[at_]}; }
        const_iterator& operator++() {
            at_ = owner_->nextPlaced(at_ + 1);
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        friend class NodeCentres;
        const_iterator(const NodeCentres* owner, std::size_t at) : owner_(owner), at_(at) {}
        const NodeCentres* owner_;
        std::size_t at_;
    };

    NodeCentres() = default;
    // centres and placed run parallel to nodes; index maps the nodes' ids to their list index.
    NodeCentres(ModelList<MindMapNode> nodes, std::shared_ptr<const NodeIdIndex> index, std::vector<QPointF> centres,
                std::vector<char> placed);
    // The same with the placed flags shared between layouts of one list, and their count.
    NodeCentres(ModelList<MindMapNode> nodes, std::shared_ptr<const NodeIdIndex> index,
                std::vector<QPointF> centres, std::shared_ptr<const std::vector<char>> placed,
                qsizetype placedCount);

    bool contains(const QString& id) const { return find(id) != nullptr; }
    const QPointF* find(const QString& id) const;
    // By index in the laid-out list; null when that node has no centre.
    const QPointF* atIndex(std::size_t index) const {
        return placed_ && placed_[index] ? &centres_[index] : nullptr;
    }
    // Laid out over that very list, so that atIndex answers by its indices.
    bool isOver(const ModelList<MindMapNode>& nodes) const { return nodes_.isSameList(nodes); }
    // (0, 0) for an id without a centre.
    QPointF value(const QString& id) const;
    qsizetype size() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    QList<QString> keys() const;

    const_iterator begin() const { return const_iterator(this, nextPlaced(0)); }
    const_iterator end() const { return const_iterator(this, nodes_.size()); }

private:
    std::size_t nextPlaced(std::size_t from) const;

    ModelList<MindMapNode> nodes_;
    std::shared_ptr<const NodeIdIndex> index_;
    std::shared_ptr<const std::vector<QPointF>> centresData_;
    std::shared_ptr<const std::vector<char>> placedData_;
    const QPointF* centres_ = nullptr;
    const char* placed_ = nullptr;
    qsizetype count_ = 0;
};

}  // namespace idealoom
