/*
 * Writes a node's surroundings, or a whole map, as plain text lines for a prompt. The node block
 * indexes the given nodes by id, climbs the parent links to get the chain from the root, and scans
 * the list again for siblings and children. The map block builds a SheetTree per sheet and
 * descends it recursively. Both print a node's metadata through the same helper, guard against
 * looping links, and drop trailing white space at the end, so callers get no final newline.
 */
#include "ai/models/node_ai_context.h"

#include <QHash>
#include <QSet>

#include "ai/models/sheet_tree.h"
#include "core/util/stored_html.h"

namespace idealoom {

namespace {

constexpr qsizetype kShortenedLength = 220;
constexpr qsizetype kSiblingsShown = 10;

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

bool isBlank(const QString& text) {
    for (QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

void appendLine(QString& out, const QString& line) {
    out += line;
    out += QLatin1Char('\n');
}

// Each line is written only when its field has something to show, with p as the indent in front.
// Notes, details, attributes and links are cut by shorten; tags and icons are written in full.
void appendNodeMetadata(QString& out, const MindMapNode& node, const QString& p) {
    appendLine(out, p + QStringLiteral("Node ID: [") + shortNodeId(node.id()) + QLatin1Char(']'));
    if (node.noteHtml() && !isBlank(*node.noteHtml()))
        appendLine(out, p + QStringLiteral("Note: ") +
                            NodeAiContextFormatter::shorten(NodeAiContextFormatter::stripHtml(*node.noteHtml())));
    if (node.detailHtml() && !isBlank(*node.detailHtml()))
        appendLine(out, p + QStringLiteral("Details: ") +
                            NodeAiContextFormatter::shorten(NodeAiContextFormatter::stripHtml(*node.detailHtml())));
    if (!node.tags().empty())
        appendLine(out, p + QStringLiteral("Tags: ") + QStringList(node.tags().begin(), node.tags().end()).join(QStringLiteral(", ")));
    // The pairs are joined before shortening, so the 220-character limit covers the whole
    // attribute list and not each value.
    if (!node.attributes().empty()) {
        QStringList pairs;
        for (const NodeAttribute& attribute : node.attributes())
            pairs << attribute.key() + QLatin1Char('=') + attribute.value();
        appendLine(out, p + QStringLiteral("Attributes: ") + NodeAiContextFormatter::shorten(pairs.join(QStringLiteral(", "))));
    }
    const QString link = node.link().value_or(QString()).trimmed();
    if (!link.isEmpty())
        appendLine(out, p + QStringLiteral("Link: ") + NodeAiContextFormatter::shorten(link));
    if (!node.icons().empty())
        appendLine(out, p + QStringLiteral("Icons: ") + QStringList(node.icons().begin(), node.icons().end()).join(QStringLiteral(", ")));
}

// From the topmost node found down to the node itself; a loop in the parent links ends the walk.
std::vector<MindMapNode> lineage(const MindMapNode& node, const QHash<QString, qsizetype>& byId,
                                 const ModelList<MindMapNode>& nodes) {
    std::vector<MindMapNode> chain{node};
    // Holds the ids already in the chain, the start node included, so a node that is its own
    // parent ends the walk at once.
    QSet<QString> seen{node.id()};
    const MindMapNode* current = &node;
    while (current->parentId()) {
        const auto found = byId.constFind(*current->parentId());
        if (found == byId.constEnd())
            break;
        const MindMapNode& parent = nodes[*found];
        if (seen.contains(parent.id()))
            break;
        seen.insert(parent.id());
        // Inserting at the front may move the chain's elements, which leaves the old current
        // pointer dangling; it is therefore set again right after. The parent reference points
        // into nodes, not into chain, and stays valid.
        chain.insert(chain.begin(), parent);
        current = &chain.front();
    }
    return chain;
}

QString trimmedRight(QString text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

// Levels 0 and 1 are labelled Root and Branch, deeper ones carry no label. Each level indents by
// two spaces and metadata by two more: a node at level 2 starts after 4 spaces, its metadata after
// 6. The caller must put the root's index into visited before the first call.
void appendMapNodeBlock(QString& out, const SheetTree& tree, qsizetype index, int level, QSet<qsizetype>& visited) {
    const MindMapNode& node = tree.node(index);
    const QString indent(level * 2, QLatin1Char(' '));
    QString label;
    if (level == 0)
        label = QStringLiteral("Root: ");
    else if (level == 1)
        label = QStringLiteral("Branch: ");
    appendLine(out, indent + QStringLiteral("- ") + label + quoted(node.text()));
    appendNodeMetadata(out, node, indent + QStringLiteral("  "));
    // The collapsed node itself and its metadata are already written; only its descendants are
    // left out, even when it is the root.
    if (node.collapsed())
        return;
    for (qsizetype child : tree.childrenOf(index)) {
        // A damaged map whose links loop must still end.
        if (visited.contains(child))
            continue;
        visited.insert(child);
        appendMapNodeBlock(out, tree, child, level + 1, visited);
    }
}

}  // namespace

QString shortNodeId(const QString& nodeId) { return nodeId.left(8); }

QString NodeAiContextFormatter::stripHtml(const QString& html) {
    return storedHtmlToOneLine(html);
}

QString NodeAiContextFormatter::shorten(const QString& text) {
    const QString collapsed = text.simplified();
    if (collapsed.size() <= kShortenedLength)
        return collapsed;
    // The mark comes on top of the limit: 230 characters become 220 plus "…", 221 in all, while
    // exactly 220 pass unchanged.
    return collapsed.left(kShortenedLength) + QStringLiteral("…");
}

QString NodeAiContextFormatter::buildNodeContextBlock(const ModelList<MindMapNode>& nodes, const MindMapNode& node,
                                                      const QString& heading) {
    // Maps ids to positions so that each step up the parent chain is one lookup. If two nodes
    // share an id, the later one wins.
    QHash<QString, qsizetype> byId;
    byId.reserve(qsizetype(nodes.size()));
    for (qsizetype i = 0; i < qsizetype(nodes.size()); ++i)
        byId.insert(nodes[i].id(), i);
    const std::vector<MindMapNode> chain = lineage(node, byId, nodes);

    QString out;
    appendLine(out, heading);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const MindMapNode& entry = chain[i];
        QString label = QStringLiteral("Ancestor");
        // The last entry is tested first, so a node without ancestors is "Selected" and not
        // "Root". A chain of three reads Root, Ancestor, Selected. "Root" goes to the topmost node
        // found, even if its own parent is not among the nodes.
        if (i + 1 == chain.size())
            label = QStringLiteral("Selected");
        else if (i == 0)
            label = QStringLiteral("Root");
        appendLine(out, QStringLiteral("- ") + label + QStringLiteral(": ") + quoted(entry.text()));
        appendNodeMetadata(out, entry, QStringLiteral("  "));
        if (!entry.parentId())
            continue;
        QStringList siblings;
        qsizetype siblingCount = 0;
        for (const MindMapNode& other : nodes) {
            if (other.parentId() != entry.parentId() || other.id() == entry.id())
                continue;
            // Counting goes on past the limit so that the line can tell whether names were left
            // out: with 12 siblings it shows ten and then ", …".
            if (++siblingCount <= kSiblingsShown)
                siblings << quoted(other.text());
        }
        if (siblingCount == 0)
            continue;
        QString line = QStringLiteral("  Siblings: ") + siblings.join(QStringLiteral(", "));
        if (siblingCount > kSiblingsShown)
            line += QStringLiteral(", …");
        appendLine(out, line);
    }
    QStringList path;
    for (const MindMapNode& entry : chain)
        path << entry.text();
    appendLine(out, QStringLiteral("Path from root: ") + path.join(QStringLiteral(" > ")));
    appendLine(out, QString());
    appendLine(out, QStringLiteral("Immediate children:"));
    bool anyChild = false;
    for (const MindMapNode& child : nodes) {
        // Children are listed whether or not the node is collapsed, unlike in the map block, and
        // only one level deep.
        if (child.parentId() != node.id())
            continue;
        anyChild = true;
        appendLine(out, QStringLiteral("- ") + quoted(child.text()));
        appendNodeMetadata(out, child, QStringLiteral("  "));
    }
    if (!anyChild)
        appendLine(out, QStringLiteral("- none"));
    return trimmedRight(std::move(out));
}

QString NodeAiContextFormatter::buildMapContextBlock(const MindMap& map) {
    QString out;
    appendLine(out, QStringLiteral("## Map context: ") + quoted(map.title()));
    const bool severalSheets = map.sheets().size() > 1;
    if (severalSheets) {
        QStringList titles;
        for (const Sheet& sheet : map.sheets())
            titles << sheet.title();
        appendLine(out, QStringLiteral("Sheets: ") + titles.join(QStringLiteral(", ")));
    }
    for (const Sheet& sheet : map.sheets()) {
        if (severalSheets) {
            appendLine(out, QString());
            appendLine(out, QStringLiteral("### ") + sheet.title());
        }
        const SheetTree tree(map, sheet);
        // A sheet whose root node is not found adds no tree, only its heading when there are
        // several sheets.
        if (const auto root = tree.root()) {
            QSet<qsizetype> visited{*root};
            appendMapNodeBlock(out, tree, *root, 0, visited);
        }
    }
    return trimmedRight(std::move(out));
}

}  // namespace idealoom
