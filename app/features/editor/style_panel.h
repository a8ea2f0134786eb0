#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/models/mind_map_node.h"
#include "core/models/node_style.h"

class QComboBox;
class QLabel;
class QToolButton;

namespace idealoom {

namespace platform {
class OverlayHost;
}

class AppDatabase;
class CommandStack;
class EditorCommand;
class ScrollEdgesNotifier;
struct SheetLayout;

// The panel that edits one node's look: shape, the three colours, bold, italic and font size,
// border style and width. It edits a copy of the node's style and hands it back on "Apply";
// nothing stored changes while it is open. Controls: `style_shape_<shape>`,
// `style_color_<background|text|border>_swatch|_text|_reset`, `style_bold`, `style_italic`,
// `style_font_size`, `style_border_dash`, `style_border_width`, `style_cancel`, `style_apply`.
class StylePanel : public QWidget {
    Q_OBJECT
public:
    StylePanel(MindMapNode node, bool asDialog, QWidget* parent = nullptr);
    ~StylePanel() override;

    // A dialog in windows at least 600 wide, else a bottom sheet: the edited style on "Apply",
    // none on "Cancel" or any other way of closing.
    static QCoro::Task<std::optional<NodeStyle>> show(platform::OverlayHost* host, MindMapNode node);
    using QWidget::show;

    const MindMapNode& node() const { return node_; }
    bool asDialog() const { return asDialog_; }
    ScrollEdgesNotifier* scrollEdges() const { return edges_; }

private:
    struct ColorLine {
        QToolButton* swatch = nullptr;
        QLabel* text = nullptr;
        QToolButton* reset = nullptr;
    };
    enum class ColorField { background, text, border };

    QWidget* buildList();
    QWidget* buildColorLine(ColorField field, const QString& label, QWidget* parent);
    void setStyle(NodeStyle style);
    void setColor(ColorField field, std::optional<QString> value);
    std::optional<QString> colorOf(ColorField field) const;
    void pick(ColorField field, QString label);
    void refresh();

    MindMapNode node_;
    bool asDialog_;
    NodeStyle style_;
    ScrollEdgesNotifier* edges_;
    std::vector<std::pair<NodeShape, QToolButton*>> shapeChips_;
    ColorLine colorLines_[3];
    QToolButton* bold_ = nullptr;
    QToolButton* italic_ = nullptr;
    QComboBox* fontSize_ = nullptr;
    QComboBox* borderDash_ = nullptr;
    QComboBox* borderWidth_ = nullptr;
};

// Makes the history entry for a style the panel returned; the canvas passes the node content
// command of its map (a restyle of the node with the new style).
using RestyleCommandFactory = std::function<std::shared_ptr<EditorCommand>(const MindMapNode& node, const NodeStyle& style)>;

// The map's own form: a `RestyleNodeCommand` writing the node row through the database, with
// the sheet's layout so that a box that changes size re-places its siblings.
RestyleCommandFactory restyleCommandFactory(std::shared_ptr<AppDatabase> database,
                                            std::optional<SheetLayout> layout);

// Opens the panel for the node and pushes one command with the returned style on the history:
// true when a style was applied, false when the panel was cancelled.
QCoro::Task<bool> restyleNodeWithPanel(platform::OverlayHost* host, MindMapNode node, CommandStack* history,
                                       RestyleCommandFactory makeCommand);

}  // namespace idealoom
