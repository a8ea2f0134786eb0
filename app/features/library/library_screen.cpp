/*
 * Shows the stored maps under an app bar and an import progress row, and runs the create, import,
 * rename and delete flows as detached coroutines. Two watched providers drive the widgets: the
 * maps list goes through render, the import activity through showImportActivity. The flows hold
 * the screen by QPointer, because it can be gone after a wait, and ask shown or heldForImport
 * again before they go on. A change that succeeds invalidates the maps list, and the watch then
 * brings the new rows to the screen; one that fails is logged and told in a notice.
 */
#include "features/library/library_screen.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"
#include "core/storage/write_failure.h"
#include "document/layout/layout_materialiser.h"
#include "document/layout/node_metrics.h"
#include "document/library_provider.h"
#include "document/map_state.h"
#include "features/export/export.h"
#include "features/library/empty_state.h"
#include "features/library/import_messages.h"
#include "features/library/import_picker.h"
#include "features/library/map_import.h"
#include "features/library/map_list.h"
#include "features/library/map_name_dialog.h"
#include "features/templates/templates.h"
#include "parsers/parser_registry.h"
#include "platform/async/detached.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "routes/routes.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {
namespace {

constexpr char16_t deleteGlyph = 0xe872;

// A random UUID in its 36-character form, hyphens kept, without the braces Qt puts around it by
// default.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// False for a destroyed screen as well: the QPointer is null then, and the test stops before the
// call.
bool shown(const QPointer<LibraryScreen>& screen) { return screen && screen->isStillShown(); }

void notify(const QPointer<LibraryScreen>& screen, const QString& text) {
    platform::showNotice(platform::OverlayHost::of(screen), text);
}

// A notice that says what went wrong or what was left out stays until the user has read it, or
// has left the library for a map, where it would cover the canvas's controls.
void notifyUntilDismissed(const QPointer<LibraryScreen>& screen, const QString& text) {
    platform::NoticeOptions options = platform::NoticeOptions::untilDismissed().forScreen(screen);
    options.closable = true;
    platform::showNotice(platform::OverlayHost::of(screen), text, std::move(options));
}

// A write the user started that failed: logged, and said over the screen (by the root view when
// the screen is gone).
void tellWriteFailed(const QPointer<LibraryScreen>& screen, const QString& logMessage, const QString& what,
                     std::exception_ptr failure) {
    // The log message goes along with the text in this call, so the branch leaves before the
    // logError below.
    if (!shown(screen)) {
        reportWriteFailure(logMessage, what, failure);
        return;
    }
    logError(logMessage, failure);
    notifyUntilDismissed(screen, writeFailureText(what, failure));
}

// Puts curly quotes around a map's title for the notices: Plans becomes “Plans”.
QString quoted(const QString& title) {
    return QStringLiteral("\u201C") + title + QStringLiteral("\u201D");
}

// While an import writes, its transaction holds the database file: anything on this thread that
// reads or writes a map would wait for the commit, with the window frozen meanwhile.
const QString heldDuringImportText =
    QStringLiteral("The import is still being saved; maps can be opened and changed again once it is done");

// Reads the shared import activity and no member of a screen, so the answer holds whichever screen
// started the import.
bool importRunning() {
    return importActivity().value().running();
}

// True (after saying why) when the action has to wait for the import.
bool heldForImport(const QPointer<LibraryScreen>& screen) {
    if (!importRunning())
        return false;
    // With the screen hidden or gone only the notice is dropped. The answer below stays true,
    // since the caller has to keep off the database either way.
    if (shown(screen))
        notify(screen, heldDuringImportText);
    return true;
}

// The glyph is the button's text in the icon font and says nothing as a word, so the tooltip
// serves as the accessible name too. showImportActivity relies on that name to restore the
// tooltip.
QToolButton* iconButton(char16_t glyph, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(QString(QChar(glyph)));
    button->setFont(platform::iconFont(22));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFixedSize(40, 40);
    // A QToolButton takes the focus by Tab alone unless told otherwise; this lets a click give it
    // the focus as well.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// A native map of one sheet and one root node titled `name`; the root gets no position.
MindMap newNativeMap(const QString& name) {
    // The clock is read once, so the map and its root node start with exactly the same created and
    // modified times.
    const LocalDateTime time = LocalDateTime::now();
    // The three ids are made before any object because the objects refer to each other: the root
    // names its map and sheet, the sheet names its map and root.
    const QString mapId = newId();
    const QString sheetId = newId();
    const QString rootId = newId();
    const MindMapNode root({
        .id = rootId,
        .mapId = mapId,
        .sheetId = sheetId,
        .text = name,
        .createdAt = time,
        .modifiedAt = time,
    });
    return MindMap({
        .id = mapId,
        .title = name,
        .sourceFormat = SourceFormat::native,
        .createdAt = time,
        .modifiedAt = time,
        .sheets = {Sheet({.id = sheetId, .mapId = mapId, .title = name, .rootNodeId = rootId, .displayOrder = 0})},
        .nodes = {root},
    });
}

// "Delete “title”?" with the error-coloured delete icon; true only for the filled "Delete".
QCoro::Task<bool> confirmDeletion(QWidget* context, QString title) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* icon = new QLabel(QString(QChar(deleteGlyph)), content);
    icon->setObjectName(QStringLiteral("delete_map_icon"));
    icon->setFont(platform::iconFont(32));
    icon->setProperty("textColor", QStringLiteral("error"));
    icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(icon);
    auto* heading = new QLabel(QStringLiteral("Delete \u201C") + title + QStringLiteral("\u201D?"), content);
    heading->setObjectName(QStringLiteral("dialog_title"));
    // A title is the user's own text. As plain text, a title such as <b>Plans</b> is shown as
    // typed instead of being read as markup.
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setAlignment(Qt::AlignHCenter);
    // Scaled from the font the label has, so the heading follows the program's font size: 10
    // points become 14.
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    heading->setFont(headingFont);
    column->addWidget(heading);
    auto* text = new QLabel(QStringLiteral("This permanently removes the map and all of its nodes, edges, styles, and "
                                           "AI research notes.\n\nThis action cannot be undone."),
                            content);
    text->setObjectName(QStringLiteral("dialog_message"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), content);
    cancel->setObjectName(QStringLiteral("dialog_cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto* accept = new QPushButton(QStringLiteral("Delete"), content);
    accept->setObjectName(QStringLiteral("dialog_confirm"));
    accept->setProperty("variant", QStringLiteral("filled"));
    accept->setProperty("destructive", true);
    // With auto-default on, Enter presses the button that has the focus even outside a QDialog.
    // This is why the choice of the initial focus below matters.
    for (auto* button : {cancel, accept}) {
        button->setAutoDefault(true);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    // Each button is its own connection context, so a connection ends with its button.
    // closeEnclosing starts from the button to reach the dialog around it, and its second argument
    // becomes the answer awaited below.
    QObject::connect(cancel, &QPushButton::clicked, cancel, [cancel] { platform::ModalOverlay::closeEnclosing(cancel, false); });
    QObject::connect(accept, &QPushButton::clicked, accept, [accept] { platform::ModalOverlay::closeEnclosing(accept, true); });

    platform::DialogOptions options;
    options.objectName = QStringLiteral("delete_map_dialog");
    options.owner = context;
    // A slip of Enter must not delete: Cancel holds the focus.
    options.initialFocus = cancel;
    options.maximumSize = QSize(440, QWIDGETSIZE_MAX);
    auto asked = platform::showModalDialog<bool>(platform::OverlayHost::of(context), content, std::move(options));
    // A dialog that ends without an answer counts as a refusal, so only the true sent by the
    // Delete button lets the deletion go on.
    co_return (co_await asked).value_or(false);
}

}  // namespace

// Builds the bar, the import row and the page stack, connects them, and only then starts the two
// watches. Keep that order: render and showImportActivity reach into widgets of all these parts,
// so every one must exist before either runs.
LibraryScreen::LibraryScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("library_screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("library_app_bar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(24, 12, 16, 12);
    barLayout->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Idealoom"), bar);
    title->setObjectName(QStringLiteral("library_title"));
    title->setProperty("textStyle", QStringLiteral("headline"));
    barLayout->addWidget(title);
    barLayout->addStretch(1);
    newMap_ = new QPushButton(QStringLiteral("New map"), bar);
    newMap_->setObjectName(QStringLiteral("btn_new_map"));
    newMap_->setProperty("variant", QStringLiteral("filled"));
    barLayout->addWidget(newMap_);
    barLayout->addSpacing(8);
    template_ = iconButton(platform::icons::dashboard, QStringLiteral("Start from a template"), bar);
    template_->setObjectName(QStringLiteral("btn_template"));
    import_ =
        iconButton(platform::icons::upload,
                   QStringLiteral("Import %1 file").arg(importExtensionsText(QStringLiteral(" or "))), bar);
    import_->setObjectName(QStringLiteral("btn_import"));
    chat_ = iconButton(platform::icons::chat, QStringLiteral("AI Chat"), bar);
    chat_->setObjectName(QStringLiteral("btn_ai_chat"));
    connect(chat_, &QToolButton::clicked, this, [this] {
        // Looked up at the click and not while building, since the screen may not sit under a
        // navigator yet. Without one the click does nothing.
        if (platform::Navigator* navigator = platform::Navigator::of(this))
            openChatScreen(*navigator, ChatOpening{});
    });
    settings_ = iconButton(platform::icons::settings, QStringLiteral("AI Settings"), bar);
    settings_->setObjectName(QStringLiteral("btn_ai_settings"));
    connect(settings_, &QToolButton::clicked, this, [this] {
        if (platform::Navigator* navigator = platform::Navigator::of(this))
            openSettingsScreen(*navigator);
    });
    for (QToolButton* button : {template_, import_, chat_, settings_})
        barLayout->addWidget(button);
    layout->addWidget(bar);

    importPanel_ = new QWidget(this);
    importPanel_->setObjectName(QStringLiteral("import_progress"));
    auto* importLayout = new QHBoxLayout(importPanel_);
    importLayout->setContentsMargins(24, 4, 16, 8);
    importLayout->setSpacing(12);
    importText_ = new QLabel(importPanel_);
    importText_->setObjectName(QStringLiteral("import_progress_text"));
    importText_->setTextFormat(Qt::PlainText);
    importLayout->addWidget(importText_);
    importBar_ = new QProgressBar(importPanel_);
    importBar_->setObjectName(QStringLiteral("import_progress_bar"));
    // The label beside the bar already gives the numbers, so the bar shows no percentage of its
    // own.
    importBar_->setTextVisible(false);
    importBar_->setFixedHeight(6);
    importLayout->addWidget(importBar_, 1);
    importCancel_ = new QPushButton(QStringLiteral("Cancel"), importPanel_);
    importCancel_->setObjectName(QStringLiteral("import_cancel"));
    importCancel_->setProperty("variant", QStringLiteral("text"));
    importLayout->addWidget(importCancel_);
    // Nothing on the screen changes here. The row follows the import activity, and importFile,
    // which awaits the run, meets the CancelledError and tells the user.
    connect(importCancel_, &QPushButton::clicked, this, [] { MapImport::cancel(); });
    layout->addWidget(importPanel_);

    body_ = new QStackedWidget(this);
    body_->setObjectName(QStringLiteral("library_body"));
    loading_ = new QWidget(body_);
    auto* loadingLayout = new QVBoxLayout(loading_);
    loadingLayout->addWidget(new platform::BusyIndicator(loading_, 32), 0, Qt::AlignCenter);
    error_ = new QLabel(body_);
    error_->setObjectName(QStringLiteral("library_error"));
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    error_->setTextFormat(Qt::PlainText);
    error_->setMargin(24);
    empty_ = new EmptyState(body_);
    list_ = new MapList(body_);
    // The casts give the braced list the single element type it needs; the page classes differ,
    // and the compiler would not settle on their common base by itself.
    for (QWidget* page : {loading_, static_cast<QWidget*>(error_), static_cast<QWidget*>(empty_),
                          static_cast<QWidget*>(list_)})
        body_->addWidget(page);
    layout->addWidget(body_, 1);
    // Draws the icon for the first time; after this, changeEvent redraws it when the palette
    // changes.
    refreshIcons();

    // Shared by the button in the bar and the one on the empty page, so both open the picker in
    // the same way.
    const auto openPicker = [this] { platform::spawnDetached(TemplatePicker::show(this)); };
    // The coroutine gets a QPointer instead of this, because it can outlast the screen while it
    // waits for the dialog or the database.
    connect(newMap_, &QPushButton::clicked, this,
            [this] { platform::spawnDetached(createMap(QPointer<LibraryScreen>(this))); });
    connect(template_, &QToolButton::clicked, this, openPicker);
    connect(empty_, &EmptyState::useTemplateRequested, this, openPicker);
    connect(import_, &QToolButton::clicked, this,
            [this] { platform::spawnDetached(importFile(QPointer<LibraryScreen>(this))); });
    connect(list_, &MapList::openRequested, this, &LibraryScreen::openMap);
    connect(list_, &MapList::menuSelected, this, &LibraryScreen::onMenuSelected);

    auto& maps = mapsListProvider();
    watch_ = maps.watch(this, [this](const MapsValue& value) { render(value); });
    // Picks the first page from the value the provider holds now; otherwise the stack would show
    // its first page, the loading one, until the next change.
    render(maps.peek());
    importWatch_ = importActivity().watch(this, [this] { showImportActivity(); });
    // An import may already be running when the screen is made, so its state is applied once at
    // the start.
    showImportActivity();
}

// Works everything out from the current activity and remembers nothing between calls, so it may
// run at any time and as often as needed. Outside a run it hides the row and gives the buttons
// back; during one it also sets the text and the bar for the stage.
void LibraryScreen::showImportActivity() {
    const ImportActivity& activity = importActivity().value();
    import_->setEnabled(!activity.running());
    // Making a map writes to the database too: the two buttons wait, and say why.
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(newMap_), static_cast<QAbstractButton*>(template_)}) {
        button->setEnabled(!activity.running());
        // For template_ the accessible name is the tooltip iconButton gave it, so the usual text
        // comes back after the run. The constructor gives newMap_ neither, so its tooltip returns
        // to empty.
        button->setToolTip(activity.running() ? heldDuringImportText : button->accessibleName());
    }
    empty_->setTemplateEnabled(!activity.running(), heldDuringImportText);
    importPanel_->setVisible(activity.running());
    // The row is hidden now, so its text and bar may keep their last values; the next stage shown
    // sets them again.
    if (!activity.running())
        return;
    // Fixed to US English to suit the English text around the numbers: 12345 reads 12,345 whatever
    // the system's language is.
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    switch (activity.stage) {
        case ImportActivity::Stage::reading:
            importText_->setText(QStringLiteral("Reading \"%1\"\u2026").arg(activity.fileName));
            // A range from 0 to 0 makes QProgressBar show a moving busy bar, which fits a stage
            // that has no count to give.
            importBar_->setRange(0, 0);
            break;
        case ImportActivity::Stage::saving:
            importText_->setText(
                QStringLiteral("Saving %1 of %2 nodes")
                    .arg(locale.toString(activity.savedNodes), locale.toString(activity.totalNodes)));
            // The bar counts in thousandths of the total, so its int range does not depend on the
            // size of the import. 250 of 2000 nodes put it at 250 * 1000 / 2000 = 125; a total of
            // 0 leaves it at 0 instead of dividing by zero.
            importBar_->setRange(0, 1000);
            importBar_->setValue(activity.totalNodes > 0
                                     ? static_cast<int>(activity.savedNodes * 1000 / activity.totalNodes)
                                     : 0);
            break;
        case ImportActivity::Stage::undoing:
            importText_->setText(QStringLiteral("Taking back the import\u2026"));
            importBar_->setRange(0, 0);
            break;
        case ImportActivity::Stage::idle:
            break;
    }
    // An import that is being undone is already on its way out, so Cancel has nothing left to
    // stop.
    importCancel_->setEnabled(activity.stage != ImportActivity::Stage::undoing);
}

// Gives the navigator's answer for the page that holds this screen. Outside a navigator plain
// visibility has to do.
bool LibraryScreen::isStillShown() const {
    auto* navigator = platform::Navigator::of(this);
    if (!navigator)
        return isVisible();
    // The navigator is asked about a direct child of its stack, and the screen may lie deeper. The
    // loop climbs until the parent is the stack: for a screen inside a wrapper it stops at the
    // wrapper, for a screen that is itself the page it stops at once.
    const QWidget* page = this;
    while (page && page->parentWidget() != navigator->stack())
        page = page->parentWidget();
    return navigator->isStillShown(page);
}

void LibraryScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The icon's colour is taken from the scheme when the icon is made, so a change of theme needs
    // a new icon.
    if (event->type() == QEvent::PaletteChange)
        refreshIcons();
}

// The plus of "New map" is drawn in the button's text colour, which follows the theme.
void LibraryScreen::refreshIcons() {
    newMap_->setIcon(glyphIcon(platform::icons::add, chromeScheme(this).onPrimary, 18));
}

void LibraryScreen::render(const MapsValue& value) {
    // A reload keeps the cards on screen until the new rows are there.
    if (value.isReloading())
        return;
    // Asked before hasValue, so an error is shown even if the value still carries rows.
    if (value.hasError()) {
        error_->setText(QStringLiteral("Error loading maps: ") + value.error().message);
        body_->setCurrentWidget(error_);
        return;
    }
    // Neither an error nor rows: the first load has not finished.
    if (!value.hasValue()) {
        body_->setCurrentWidget(loading_);
        return;
    }
    const std::vector<DbMap>& rows = value.value();
    // The list is given the rows even when there are none, so after the last map is deleted no old
    // card stays behind in it.
    list_->setMaps(rows);
    body_->setCurrentWidget(rows.empty() ? static_cast<QWidget*>(empty_) : list_);
}

void LibraryScreen::openMap(const DbMap& map) {
    if (heldForImport(this))
        return;
    // isStillShown is asked as well, so a card activated after the library has been left opens
    // nothing.
    if (auto* navigator = platform::Navigator::of(this); navigator && isStillShown())
        openMapScreen(*navigator, map.id, map.title);
}

void LibraryScreen::onMenuSelected(const DbMap& map, const QString& value) {
    if (heldForImport(this))
        return;
    // A value that matches none of the three is ignored. renameMap and deleteMap take the map by
    // value, since their dialogs stay open long after this call has returned and the list may have
    // new rows by then.
    if (value == QLatin1String("rename"))
        platform::spawnDetached(renameMap(QPointer<LibraryScreen>(this), map));
    else if (value == QLatin1String("delete"))
        platform::spawnDetached(deleteMap(QPointer<LibraryScreen>(this), map));
    else if (value == QLatin1String("export"))
        platform::spawnDetached(ExportDialog::show(this, map.id));
}

QCoro::Task<void> LibraryScreen::createMap(QPointer<LibraryScreen> screen) {
    // Arguments are held in named locals across each wait: g++ 12 can destroy temporaries of a
    // co_await expression twice.
    const MapNameDialog::Settings settings{
        .initialText = QString(), .title = QStringLiteral("New mind map"), .confirmLabel = QStringLiteral("Create")};
    auto asked = MapNameDialog::ask(screen, settings);
    const std::optional<QString> name = co_await std::move(asked);
    // No value means the dialog gave no name. A name of spaces alone is treated the same, so
    // neither makes a map.
    if (!name || name->trimmed().isEmpty())
        co_return;
    // An import may have begun while the dialog was open.
    if (heldForImport(screen))
        co_return;
    // Spaces at the ends are cut off, so "  Plans " becomes "Plans", and that name goes to the
    // map, its sheet and its root node alike.
    const MindMap map = newNativeMap(name->trimmed());
    // The coroutine keeps its own share of the database object, which therefore lives through the
    // wait even if the provider lets go of it meanwhile.
    const std::shared_ptr<AppDatabase> db = databaseProvider().database();
    std::exception_ptr failure;
    try {
        co_await db->maps().save(map);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        tellWriteFailed(screen, QStringLiteral("[library] creating a map failed"),
                        QStringLiteral("Could not create the map ") + quoted(map.title()), failure);
        co_return;
    }
    // Comes before the shown test on purpose: the map is stored, so the list has to be read again
    // even when the user has left. Only opening the map depends on the screen.
    mapsListProvider().invalidate();
    if (!shown(screen))
        co_return;
    if (auto* navigator = platform::Navigator::of(screen))
        openMapScreen(*navigator, map.id(), map.title());
}

// Lets the user pick a file, finds its parser, awaits the import and tells how it ended. Success,
// a cancel and a file without a parser return from inside the try statement; what goes on past it
// has failed and is reported in one place at the end.
QCoro::Task<void> LibraryScreen::importFile(QPointer<LibraryScreen> screen) {
    // One import at a time; the button is disabled meanwhile, and this holds for any other way in.
    if (importActivity().value().running()) {
        notify(screen, QStringLiteral("Another import is still running"));
        co_return;
    }
    // Filled once a file has been picked, so the failure text can name it; it stays none when the
    // picker itself fails.
    std::optional<QString> fileName;
    std::exception_ptr failure;
    try {
        std::optional<PickedImportFile> file = co_await importFilePickerProvider().pickMindMap();
        if (!file || !shown(screen))
            co_return;
        fileName = file->name;
        // The parser is chosen by the file's name, before anything is read. Without one the import
        // never starts and the activity does not change.
        const MindMapParser* parser = parserRegistryProvider().parserFor(file->name);
        if (!parser) {
            notify(screen, QStringLiteral("Unsupported format: ") + file->name);
            co_return;
        }
        // The node metrics are taken from the screen here because the run goes on without it. No
        // wait lies between the shown test and this use, so the screen still exists.
        MapImport::Options options{.db = databaseProvider().database(),
                                   .metrics = NodeMetrics::fromContext(*screen)};
        // The import reads the file on its worker.
        auto importing = MapImport::runFile(*parser, file->path, file->name, std::move(options));
        const ImportedMaps imported = co_await std::move(importing);
        mapsListProvider().invalidate();
        if (!shown(screen))
            co_return;
        const QString text = importSucceededText(imported.titles, imported.report, *fileName);
        if (importHasNotes(imported.report))
            notifyUntilDismissed(screen, text);
        else
            notify(screen, text);
        co_return;
    } catch (const platform::CancelledError&) {
        // A cancel is an outcome the user can ask for, so it is told but not logged as a failure.
        if (shown(screen))
            notify(screen, QStringLiteral("Import cancelled"));
        co_return;
    } catch (const ImportPickError&) {
        // Its message names the file with its folder already.
        fileName.reset();
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Logged whether or not the screen is still there; only the notice needs it.
    logError(QStringLiteral("[import] import failed"), failure);
    if (shown(screen))
        notifyUntilDismissed(screen, importFailedText(fileName, failure));
}

QCoro::Task<void> LibraryScreen::renameMap(QPointer<LibraryScreen> screen, DbMap map) {
    const MapNameDialog::Settings settings{
        .initialText = map.title, .title = QStringLiteral("Rename map"), .confirmLabel = QStringLiteral("Rename")};
    auto asked = MapNameDialog::ask(screen, settings);
    const std::optional<QString> name = co_await std::move(asked);
    // An unchanged title writes nothing. heldForImport stands last because it may show a notice,
    // and a dismissed dialog or an unchanged name should end in silence even during an import.
    if (!name || *name == map.title || !shown(screen) || heldForImport(screen))
        co_return;
    const std::shared_ptr<AppDatabase> db = databaseProvider().database();
    std::exception_ptr failure;
    try {
        co_await db->maps().rename(map.id, *name);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        tellWriteFailed(screen, QStringLiteral("[library] renaming a map failed"),
                        QStringLiteral("Could not rename ") + quoted(map.title), failure);
        co_return;
    }
    mapsListProvider().invalidate();
    // A map already loaded for its screen shows the new title too.
    mapDataProvider().invalidate(map.id);
    // The new title is already stored and both providers told, so leaving the screen costs only
    // this message.
    if (shown(screen))
        notify(screen, QStringLiteral("Renamed to ") + quoted(*name));
}

QCoro::Task<void> LibraryScreen::deleteMap(QPointer<LibraryScreen> screen, DbMap map) {
    auto asked = confirmDeletion(screen, map.title);
    const bool confirmed = co_await std::move(asked);
    // A yes that comes after the library was left is dropped and the map stays. The import is
    // asked about again because one may have begun while the question was open.
    if (!confirmed || !shown(screen) || heldForImport(screen))
        co_return;
    const std::shared_ptr<AppDatabase> db = databaseProvider().database();
    std::exception_ptr failure;
    try {
        co_await db->maps().remove(map.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        tellWriteFailed(screen, QStringLiteral("[library] deleting a map failed"),
                        QStringLiteral("Could not delete ") + quoted(map.title), failure);
        co_return;
    }
    mapsListProvider().invalidate();
    // The title comes from the coroutine's own copy of the map, so it can still be named after its
    // row is gone.
    if (shown(screen))
        notify(screen, quoted(map.title) + QStringLiteral(" deleted"));
}

}  // namespace idealoom
