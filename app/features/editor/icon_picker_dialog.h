#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/models/mind_map_node.h"

class QLabel;
class QLayout;

namespace idealoom {

namespace platform {
class OverlayHost;
}

class AppDatabase;
class CommandStack;
class EditorCommand;
class ScrollEdgesNotifier;
struct SheetLayout;

// Chooses a node's icons: up to five of the vocabulary, in the order chosen after the ones the
// node has. Names the node already has (also more than five, also foreign ones) stay selected
// until removed. Controls: `icon_cell_<name>` (grid), `icon_chip_<name>` with
// `icon_chip_<name>_remove`, `icon_picker_selection`, `icon_picker_close`, `icon_picker_cancel`,
// `icon_picker_done`.
class IconPickerDialog : public QWidget {
    Q_OBJECT
public:
    explicit IconPickerDialog(QStringList currentIcons, QWidget* parent = nullptr);
    ~IconPickerDialog() override;

    // The chosen names on "Done"; none on "Cancel", the close button or a click outside.
    static QCoro::Task<std::optional<QStringList>> show(platform::OverlayHost* host, QStringList currentIcons);
    using QWidget::show;

    const QStringList& selected() const { return selected_; }
    bool atMax() const;
    void toggle(const QString& name);
    void remove(const QString& name);
    ScrollEdgesNotifier* scrollEdges() const { return edges_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildGrid();
    void refresh();
    void keepChipRoom();

    QStringList selected_;
    ScrollEdgesNotifier* edges_;
    QLabel* selectionLine_ = nullptr;
    QWidget* chips_ = nullptr;
    QWidget* chipSizer_ = nullptr;
    QList<QWidget*> cells_;
};

using UpdateIconsCommandFactory =
    std::function<std::shared_ptr<EditorCommand>(const MindMapNode& node, const ModelList<QString>& icons)>;

// The map's own form: an `UpdateIconsCommand` writing the node row through the database.
UpdateIconsCommandFactory updateIconsCommandFactory(std::shared_ptr<AppDatabase> database,
                                                    std::optional<SheetLayout> layout);

// Opens the picker with the node's icons and pushes one command with the chosen list: true when
// "Done" was pressed.
QCoro::Task<bool> updateIconsWithPicker(platform::OverlayHost* host, MindMapNode node, CommandStack* history,
                                        UpdateIconsCommandFactory makeCommand);

}  // namespace idealoom
