#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>
#include <vector>

#include "core/storage/map_records.h"
#include "platform/state/async_value.h"
#include "platform/state/subscription.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace idealoom {

class EmptyState;
class MapList;

// The first screen of the unlocked program (`library_screen`): the app bar "Idealoom" with
// "New map" (`btn_new_map`), the template picker (`btn_template`), import (`btn_import`) and the
// AI Chat and AI Settings buttons; below it, while mapsListProvider loads a progress indicator,
// when it failed "Error loading maps: …" (`library_error`), else EmptyState or MapList. While an
// import runs, a bar under the app bar (`import_progress`) shows it with the node count
// (`import_progress_text`, `import_progress_bar`) and Cancel (`import_cancel`), and the import
// button is disabled; so are New map and the template buttons, and the map actions (open, rename,
// delete, export) say why they wait, since the import's transaction holds the database. Every flow
// awaits its database work and, after each wait, goes on only while the screen is still shown;
// outcomes are short notices.
class LibraryScreen : public QWidget {
    Q_OBJECT
public:
    explicit LibraryScreen(QWidget* parent = nullptr);

    // On top of its navigator (through the page that holds it); without a navigator, visible.
    bool isStillShown() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    using MapsValue = platform::AsyncValue<std::vector<DbMap>>;

    void render(const MapsValue& value);
    void showImportActivity();
    void refreshIcons();
    void openMap(const DbMap& map);
    void onMenuSelected(const DbMap& map, const QString& value);

    static QCoro::Task<void> createMap(QPointer<LibraryScreen> screen);
    static QCoro::Task<void> importFile(QPointer<LibraryScreen> screen);
    static QCoro::Task<void> renameMap(QPointer<LibraryScreen> screen, DbMap map);
    static QCoro::Task<void> deleteMap(QPointer<LibraryScreen> screen, DbMap map);

    QPushButton* newMap_;
    QToolButton* template_;
    QToolButton* import_;
    QToolButton* chat_;
    QToolButton* settings_;
    QStackedWidget* body_;
    QWidget* loading_;
    QLabel* error_;
    EmptyState* empty_;
    MapList* list_;
    QWidget* importPanel_;
    QLabel* importText_;
    QProgressBar* importBar_;
    QPushButton* importCancel_;
    platform::Subscription watch_;
    platform::Subscription importWatch_;
};

}  // namespace idealoom
