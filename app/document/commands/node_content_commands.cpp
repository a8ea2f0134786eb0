/*
 * Computes the new version of a node for each kind of content edit, while the base classes do the
 * writing, the undo and the reflow. A constructor stores the new value and fixes how the row write
 * treats the embedding, and edited() applies that value to a copy of node_. Since edited() starts
 * from node_ and not from the last result, it can run again on redo and give the same content.
 * Before the first write the base refreshes only the node's place, so the node passed in must
 * already carry its current content: the whole row is written from it.
 */
#include "document/commands/node_content_commands.h"

#include "core/util/rich_html.h"

namespace idealoom {

QString appendedParagraph(const std::optional<QString>& html, const QString& text) {
    // A list of one, so both forms share the same escaping and wrapping.
    return appendedParagraphs(html, QStringList{text});
}

QString appendedParagraphs(const std::optional<QString>& html, const QStringList& texts) {
    QString result = html.value_or(QString());
    qsizetype size = result.size();
    // The 7 is the length of "<p>" plus "</p>". Appending "b" to "<p>a</p>" reserves 8 + 1 + 7 =
    // 16 characters, exactly the result. Escaping can make a text longer than counted; the string
    // then simply grows.
    for (const QString& text : texts) size += text.size() + 7;
    result.reserve(size);
    // An empty text still adds a paragraph, while an empty list returns the HTML as it was, with
    // none becoming an empty string.
    for (const QString& text : texts) result += QStringLiteral("<p>") + escape(text) + QStringLiteral("</p>");
    return result;
}

RenameNodeCommand::RenameNodeCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, QString newText,
                                     std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::clear),
      newText_(std::move(newText)) {}

MindMapNode RenameNodeCommand::edited() const { return node_.copyWith({.text = newText_}); }

UpdateNoteCommand::UpdateNoteCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                                     std::optional<QString> newNoteHtml, std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::clear),
      newNoteHtml_(std::move(newNoteHtml)) {}

MindMapNode UpdateNoteCommand::edited() const {
    // The flag is needed because an empty noteHtml alone reads as "not given", as in the rename
    // above. It tests for presence, not for content: an optional that holds an empty string counts
    // as a new value.
    return node_.copyWith({.noteHtml = newNoteHtml_, .clearNote = !newNoteHtml_});
}

AppendNoteCommand::AppendNoteCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, QString text,
                                     std::optional<SheetLayout> layout)
    : AppendNoteCommand(std::move(database), std::move(node), QStringList{std::move(text)},
                        std::move(layout)) {}

AppendNoteCommand::AppendNoteCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                                     QStringList texts, std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::clear),
      texts_(std::move(texts)) {}

MindMapNode AppendNoteCommand::edited() const {
    // Appends to the note in node_, which execute does not change, so a redo after an undo yields
    // the paragraphs once, not twice.
    return node_.copyWith({.noteHtml = appendedParagraphs(node_.noteHtml(), texts_)});
}

AppendDetailCommand::AppendDetailCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                                         QString text, std::optional<SheetLayout> layout)
    : AppendDetailCommand(std::move(database), std::move(node), QStringList{std::move(text)},
                          std::move(layout)) {}

AppendDetailCommand::AppendDetailCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                                         QStringList texts, std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::clear),
      texts_(std::move(texts)) {}

MindMapNode AppendDetailCommand::edited() const {
    // Works as the note version does, on the detail field; the note passes through untouched.
    return node_.copyWith({.detailHtml = appendedParagraphs(node_.detailHtml(), texts_)});
}

UpdateDetailCommand::UpdateDetailCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                                         std::optional<QString> newDetailHtml, std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::clear),
      newDetailHtml_(std::move(newDetailHtml)) {}

MindMapNode UpdateDetailCommand::edited() const {
    // None has to set the clear flag here as well, or the old detail would stay.
    return node_.copyWith({.detailHtml = newDetailHtml_, .clearDetail = !newDetailHtml_});
}

// The link does not mark the embedding stale, so its write keeps it. A layout is still accepted,
// because the box is measured again after the edit; without one only the row is written.
SetLinkCommand::SetLinkCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                               std::optional<QString> newLink, std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::keep),
      newLink_(std::move(newLink)) {}

MindMapNode SetLinkCommand::edited() const { return node_.copyWith({.link = newLink_, .clearLink = !newLink_}); }

UpdateTagsCommand::UpdateTagsCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                                     ModelList<QString> newTags, std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::keep),
      newTags_(std::move(newTags)) {}

// The command holds the complete list, not a difference: adding "c" to "a" and "b" takes all
// three.
MindMapNode UpdateTagsCommand::edited() const { return node_.copyWith({.tags = newTags_}); }

UpdateIconsCommand::UpdateIconsCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                                       ModelList<QString> newIcons, std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::keep),
      newIcons_(std::move(newIcons)) {}

// As with tags, the caller passes the full list of icons that the node should have.
MindMapNode UpdateIconsCommand::edited() const { return node_.copyWith({.icons = newIcons_}); }

RestyleNodeCommand::RestyleNodeCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, NodeStyle newStyle,
                                       std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::keep),
      newStyle_(std::move(newStyle)) {}

// The style is handed over as one value, so the caller fills in the parts that should stay.
// Siblings move only if the restyled node measures differently.
MindMapNode RestyleNodeCommand::edited() const { return node_.copyWith({.style = newStyle_}); }

// Built on the plain row command, with no layout: this edit neither measures the box nor moves
// other nodes.
UpdateAttributesCommand::UpdateAttributesCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                                                 ModelList<NodeAttribute> newAttributes)
    : NodeRowCommand(std::move(database), std::move(node), EmbeddingWrite::keep),
      newAttributes_(std::move(newAttributes)) {}

MindMapNode UpdateAttributesCommand::edited() const {
    MindMapNode::Fields fields = node_.fields();
    // A plain assignment, so an empty list removes the attributes.
    fields.attributes = newAttributes_;
    return MindMapNode(std::move(fields));
}

ToggleCollapseCommand::ToggleCollapseCommand(std::shared_ptr<AppDatabase> database, MindMapNode node)
    : NodeRowCommand(std::move(database), std::move(node), EmbeddingWrite::keep) {}

QString ToggleCollapseCommand::description() const {
    // node_ keeps the state it was built with, so the wording is the same before execute, after it
    // and after an undo.
    return node_.collapsed() ? QStringLiteral("Expand node") : QStringLiteral("Collapse node");
}

MindMapNode ToggleCollapseCommand::edited() const {
    MindMapNode::Fields fields = node_.fields();
    // Flipped from node_, not from the stored row: a node built expanded is written collapsed by
    // execute, expanded by undo and collapsed again by redo.
    fields.collapsed = !node_.collapsed();
    return MindMapNode(std::move(fields));
}

}  // namespace idealoom
