#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QToolButton;

namespace idealoom {

class CommandStackHolder;

// The map's undo and redo buttons (`btn_undo`, `btn_redo`): enabled while the map's history can
// undo or redo, with the step's description in the tooltip ("Undo: …", "Nothing to undo"). They
// listen to the map's CommandStack and stop listening when they go.
class UndoRedoButtons : public QWidget {
    Q_OBJECT
public:
    explicit UndoRedoButtons(QString mapId, QWidget* parent = nullptr);
    ~UndoRedoButtons() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void applyIcons();

    QString mapId_;
    QPointer<CommandStackHolder> holder_;
    int listenerId_ = 0;
    QToolButton* undo_;
    QToolButton* redo_;
};

}  // namespace idealoom
