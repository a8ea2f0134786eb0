#pragma once

#include <QFrame>
#include <QString>
#include <optional>
#include <vector>

#include "core/models/mind_map_node.h"

class QAction;
class QHBoxLayout;
class QScrollArea;
class QToolButton;

namespace idealoom {

class NodeActionHost;

// The card of buttons for the selected node (`node_action_bar`), one row that scrolls sideways
// when it does not fit: `action_bar_rename`, `action_bar_add_child`, `action_bar_toggle_collapse`,
// `action_bar_style`, `action_bar_cut`, `action_bar_paste`, `action_bar_delete`, the menus
// `action_bar_ai_menu` (items "research", "add_note_ai", "chat", disabled) and
// `node-action-manual-edits-menu` (items `manual-edits-<note|link|tags|attributes|details>-item`),
// `action_bar_icons`, `action_bar_properties`, `action_bar_deselect`. Each press acts on the
// selected node as found among the host's sheet nodes at that moment.
class NodeActionBar : public QFrame {
    Q_OBJECT
public:
    explicit NodeActionBar(NodeActionHost* host, QWidget* parent = nullptr);
    ~NodeActionBar() override;

    // Follows the host's selection and cut: labels (Expand or Collapse, Edit or Add note
    // manually) and the enabled Cut and Paste. A selection that is no longer among the sheet's
    // nodes leaves only Deselect enabled.
    void refresh();
    // At most the view's width less 16.
    void fitWithin(int viewWidth);

    std::optional<MindMapNode> node() const { return node_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void buildEditButtons();
    void buildAiMenu();
    void buildManualEditsMenu();
    QToolButton* addButton(const char* name, const QString& title, char16_t glyph, bool destructive = false);
    void restyle();
    std::optional<MindMapNode> currentNode() const;
    template <typename Act>
    void onPress(QToolButton* button, Act act);
    template <typename Act>
    void onItem(QAction* item, Act act);

    NodeActionHost* host_;
    std::optional<MindMapNode> node_;
    QScrollArea* scroll_ = nullptr;
    QWidget* row_ = nullptr;
    std::vector<QToolButton*> buttons_;
};

}  // namespace idealoom
