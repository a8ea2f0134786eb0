#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/models/mind_map.h"
#include "platform/state/subscription.h"

class QLabel;
class QStackedWidget;
class QToolButton;

namespace idealoom {

class MindMapCanvas;
class SheetTabBar;
class UndoRedoButtons;

// The page of one stored map: its title, the sheet tabs, the map-wide actions and the canvas of
// the shown sheet. `title` is the opener's title, shown until the map has loaded and on the
// error and empty pages. The selected sheet survives reloads; the shown sheet is the selected one
// clamped to the map's sheets. A new canvas starts with its sheet's root selected and takes the
// keyboard focus, so the node keys work at once. Escape asks the canvas first; the back button
// leaves at once.
//
// objectNames: `map_view_screen`, `map_view_app_bar`, `map_view_back`, `map_view_title`,
// `map_view_actions` (holding `btn_auto_align`, `btn_undo`, `btn_redo`, `btn_map_ai` with its
// menu `map_ai_menu`, `btn_ai_settings`, `btn_map_info`), `sheet_tab_bar` with `sheet_tab_<i>`,
// `map_view_body`, `map_view_loading`, `map_view_message`, `map_view_search_strip` (holding the
// canvas's `semantic_search_bar`), `mindmap_canvas`.
class MapViewScreen : public QWidget {
    Q_OBJECT
public:
    MapViewScreen(QString mapId, QString title, QWidget* parent = nullptr);
    ~MapViewScreen() override;

    const QString& mapId() const { return mapId_; }
    int selectedSheetIndex() const { return selectedIndex_; }
    // The canvas of the shown sheet, or nullptr while none is shown.
    MindMapCanvas* canvas() const;

    // The back action: the canvas may use it up (clearing its selection or cut); else the
    // screen leaves.
    void requestBack();
    // The back button: the screen leaves whatever is selected.
    void leave();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildAppBar();
    QToolButton* buildAiMenuButton();
    QStackedWidget* buildBody();
    void rebuild();
    void showLoading();
    void showMessage(const QString& text);
    void showMap(const MindMap& map);
    void selectSheet(int index);
    void autoAlign();
    void openMapInfo();
    void openMapExtend();
    void openMapChat();
    void dropCanvas();
    // Hands the keyboard to the canvas unless a field of the screen has it.
    void focusCanvas();
    const MindMap* loadedMap() const;
    int shownIndex(const MindMap& map) const;

    QString mapId_;
    QString title_;
    int selectedIndex_ = 0;
    QString canvasKey_;
    QPointer<MindMapCanvas> canvas_;
    platform::Subscription mapWatch_;

    QLabel* titleLabel_ = nullptr;
    QWidget* actions_ = nullptr;
    SheetTabBar* tabs_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* canvasPage_ = nullptr;
    QWidget* searchStrip_ = nullptr;
};

}  // namespace idealoom
