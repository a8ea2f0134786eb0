#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "core/models/model_list.h"
#include "core/models/node_attribute.h"
#include "core/models/node_style.h"
#include "document/commands/node_box_reflow.h"

namespace idealoom {

// The commands that change one value of one node. Each holds the node as it was built (its old
// value) and the new value; execute writes the row with the new value, undo with the old, both
// with modified_at stamped now. Text, note and detail changes also mark the embedding stale.

class RenameNodeCommand final : public NodeBoxReflow {
public:
    RenameNodeCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, QString newText,
                      std::optional<SheetLayout> layout = std::nullopt);
    QString description() const override { return QStringLiteral("Rename node"); }

protected:
    MindMapNode edited() const override;

private:
    QString newText_;
};

class UpdateNoteCommand final : public NodeBoxReflow {
public:
    // None removes the note.
    UpdateNoteCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, std::optional<QString> newNoteHtml,
                      std::optional<SheetLayout> layout = std::nullopt);
    QString description() const override { return QStringLiteral("Update note"); }

protected:
    MindMapNode edited() const override;

private:
    std::optional<QString> newNoteHtml_;
};

// Adds the text as a paragraph after the node's note; the text is escaped for the stored form.
// Several texts become several paragraphs in one write: a reply that appends to one node many
// times holds the note once instead of once per paragraph.
class AppendNoteCommand final : public NodeBoxReflow {
public:
    AppendNoteCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, QString text,
                      std::optional<SheetLayout> layout = std::nullopt);
    AppendNoteCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, QStringList texts,
                      std::optional<SheetLayout> layout = std::nullopt);
    QString description() const override { return QStringLiteral("Append AI note"); }

    const QStringList& texts() const { return texts_; }

protected:
    MindMapNode edited() const override;

private:
    QStringList texts_;
};

class AppendDetailCommand final : public NodeBoxReflow {
public:
    AppendDetailCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, QString text,
                        std::optional<SheetLayout> layout = std::nullopt);
    AppendDetailCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, QStringList texts,
                        std::optional<SheetLayout> layout = std::nullopt);
    QString description() const override { return QStringLiteral("Append AI detail"); }

    const QStringList& texts() const { return texts_; }

protected:
    MindMapNode edited() const override;

private:
    QStringList texts_;
};

class UpdateDetailCommand final : public NodeBoxReflow {
public:
    // None removes the detail.
    UpdateDetailCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                        std::optional<QString> newDetailHtml, std::optional<SheetLayout> layout = std::nullopt);
    QString description() const override { return QStringLiteral("Update detail"); }

protected:
    MindMapNode edited() const override;

private:
    std::optional<QString> newDetailHtml_;
};

class SetLinkCommand final : public NodeBoxReflow {
public:
    // None removes the link.
    SetLinkCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, std::optional<QString> newLink,
                   std::optional<SheetLayout> layout = std::nullopt);
    QString description() const override { return QStringLiteral("Set link"); }

protected:
    MindMapNode edited() const override;

private:
    std::optional<QString> newLink_;
};

class UpdateTagsCommand final : public NodeBoxReflow {
public:
    UpdateTagsCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, ModelList<QString> newTags,
                      std::optional<SheetLayout> layout = std::nullopt);
    QString description() const override { return QStringLiteral("Update tags"); }

protected:
    MindMapNode edited() const override;

private:
    ModelList<QString> newTags_;
};

class UpdateIconsCommand final : public NodeBoxReflow {
public:
    UpdateIconsCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, ModelList<QString> newIcons,
                       std::optional<SheetLayout> layout = std::nullopt);
    QString description() const override { return QStringLiteral("Update icons"); }

protected:
    MindMapNode edited() const override;

private:
    ModelList<QString> newIcons_;
};

class RestyleNodeCommand final : public NodeBoxReflow {
public:
    RestyleNodeCommand(std::shared_ptr<AppDatabase> database, MindMapNode node, NodeStyle newStyle,
                       std::optional<SheetLayout> layout = std::nullopt);
    QString description() const override { return QStringLiteral("Restyle node"); }

protected:
    MindMapNode edited() const override;

private:
    NodeStyle newStyle_;
};

class UpdateAttributesCommand final : public NodeRowCommand {
public:
    UpdateAttributesCommand(std::shared_ptr<AppDatabase> database, MindMapNode node,
                            ModelList<NodeAttribute> newAttributes);
    QString description() const override { return QStringLiteral("Update attributes"); }

protected:
    MindMapNode edited() const override;

private:
    ModelList<NodeAttribute> newAttributes_;
};

class ToggleCollapseCommand final : public NodeRowCommand {
public:
    ToggleCollapseCommand(std::shared_ptr<AppDatabase> database, MindMapNode node);
    // Named after what execute does to the node as it was built.
    QString description() const override;

protected:
    MindMapNode edited() const override;
};

// The stored rich HTML with the text added as a last paragraph: the text is escaped, so that
// "<", "&" and quotes typed or generated stay text.
QString appendedParagraph(const std::optional<QString>& html, const QString& text);
// The same with one paragraph per text, in order, built in one pass.
QString appendedParagraphs(const std::optional<QString>& html, const QStringList& texts);

}  // namespace idealoom
