#pragma once

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QString>

#include "core/storage/map_records.h"

class QLabel;
class QSpacerItem;
class QToolButton;

namespace idealoom {

// One map of the library (`map_card_<id>`): a tree icon, the title on one line, the modification
// date ("Dec 15, 2026", local time), a chip with the source format and the options button
// (`map_options_<id>`, "Map options") whose menu offers Rename, Export and Delete. Tapping the
// card asks to open the map.
class MapCard : public QAbstractButton {
    Q_OBJECT
public:
    explicit MapCard(DbMap map, QWidget* parent = nullptr);

    const DbMap& map() const { return map_; }
    // The menu of the last opening, or null before the first.
    QMenu* optionsMenu() const { return menu_; }
    QWidget* optionsButton() const;

    // The date line of a card: the date skeleton yMMMd in US English ("Mar 4, 2025").
    static QString dateText(const LocalDateTime& modifiedAt);

signals:
    void openRequested(const idealoom::DbMap& map);
    // "rename", "export" or "delete".
    void menuSelected(const idealoom::DbMap& map, const QString& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenu();
    void applyTextStyles();

    DbMap map_;
    QLabel* title_ = nullptr;
    QLabel* date_ = nullptr;
    QSpacerItem* iconSlot_ = nullptr;
    QToolButton* options_;
    QPointer<QMenu> menu_;
};

}  // namespace idealoom
