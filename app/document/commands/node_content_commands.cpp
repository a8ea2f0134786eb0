#include "document/commands/node_content_commands.h"

#include "core/util/rich_html.h"

namespace idealoom {

QString appendedParagraph(const std::optional<QString>& html, const QString& text) {
    const QString paragraph = QStringLiteral("<p>") + escape(text) + QStringLiteral("</p>");
    if (html && !html->isEmpty())
        return *html + paragraph;
    return paragraph;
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
    return node_.copyWith({.noteHtml = newNoteHtml_, .clearNote = !newNoteHtml_});
}

AppendNoteCommand::AppendNoteCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, QString text,
                                     std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::clear),
      text_(std::move(text)) {}

MindMapNode AppendNoteCommand::edited() const {
    return node_.copyWith({.noteHtml = appendedParagraph(node_.noteHtml(), text_)});
}

AppendDetailCommand::AppendDetailCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, QString text,
                                         std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::clear),
      text_(std::move(text)) {}

MindMapNode AppendDetailCommand::edited() const {
    return node_.copyWith({.detailHtml = appendedParagraph(node_.detailHtml(), text_)});
}

UpdateDetailCommand::UpdateDetailCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                                         std::optional<QString> newDetailHtml, std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::clear),
      newDetailHtml_(std::move(newDetailHtml)) {}

MindMapNode UpdateDetailCommand::edited() const {
    return node_.copyWith({.detailHtml = newDetailHtml_, .clearDetail = !newDetailHtml_});
}

SetLinkCommand::SetLinkCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                               std::optional<QString> newLink, std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::keep),
      newLink_(std::move(newLink)) {}

MindMapNode SetLinkCommand::edited() const { return node_.copyWith({.link = newLink_, .clearLink = !newLink_}); }

UpdateTagsCommand::UpdateTagsCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                                     ModelList<QString> newTags, std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::keep),
      newTags_(std::move(newTags)) {}

MindMapNode UpdateTagsCommand::edited() const { return node_.copyWith({.tags = newTags_}); }

UpdateIconsCommand::UpdateIconsCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                                       ModelList<QString> newIcons, std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::keep),
      newIcons_(std::move(newIcons)) {}

MindMapNode UpdateIconsCommand::edited() const { return node_.copyWith({.icons = newIcons_}); }

RestyleNodeCommand::RestyleNodeCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, NodeStyle newStyle,
                                       std::optional<SheetLayout> layout)
    : NodeBoxReflow(std::move(database), std::move(node), std::move(layout), EmbeddingWrite::keep),
      newStyle_(std::move(newStyle)) {}

MindMapNode RestyleNodeCommand::edited() const { return node_.copyWith({.style = newStyle_}); }

UpdateAttributesCommand::UpdateAttributesCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                                                 ModelList<NodeAttribute> newAttributes)
    : NodeRowCommand(std::move(database), std::move(node), EmbeddingWrite::keep),
      newAttributes_(std::move(newAttributes)) {}

MindMapNode UpdateAttributesCommand::edited() const {
    MindMapNode::Fields fields = node_.fields();
    fields.attributes = newAttributes_;
    return MindMapNode(std::move(fields));
}

ToggleCollapseCommand::ToggleCollapseCommand(std::shared_ptr<AppDatabase> database, MindMapNode node)
    : NodeRowCommand(std::move(database), std::move(node), EmbeddingWrite::keep) {}

QString ToggleCollapseCommand::description() const {
    return node_.collapsed() ? QStringLiteral("Expand node") : QStringLiteral("Collapse node");
}

MindMapNode ToggleCollapseCommand::edited() const {
    MindMapNode::Fields fields = node_.fields();
    fields.collapsed = !node_.collapsed();
    return MindMapNode(std::move(fields));
}

}  // namespace idealoom
