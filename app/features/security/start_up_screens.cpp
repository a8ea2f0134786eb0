/*
 * Builds the widgets for start-up when the database is not simply open: a waiting screen, an error
 * screen, a screen for a database without its credentials file, and the block of recovery buttons
 * that the first two embed. startUpColumn lays out each screen as the same scrolling column and
 * hands back the layout to fill. The recovery buttons do no work themselves: a click calls
 * DataDirRecovery::run, and its busyChanged signal comes back to enable or disable them.
 * Destructive or hard to undo choices first pass through a confirmation coroutine, started
 * detached from the click handler.
 */
#include "features/security/start_up_screens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "features/security/data_dir_recovery.h"
#include "features/security/encryption_session.h"
#include "features/security/glyph_button.h"
#include "platform/async/detached.h"
#include "platform/state/provider.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/overlay_host.h"
#include "platform/ui/return_key_buttons.h"

namespace idealoom {
namespace {

// Each code fits in one char16_t, so a single QChar drawn in the icon font gives the glyph. Zero
// is kept free, because actionButton reads it as "no icon".
constexpr char16_t kRefreshIcon = 0xe5d5;
constexpr char16_t kErrorIcon = 0xe000;
constexpr char16_t kLockResetIcon = 0xeade;
constexpr char16_t kDeleteIcon = 0xe872;
constexpr char16_t kAddDatabaseIcon = 0xe145;

// Holds the replacement for the loading screen's wait; an empty optional means
// LoadingScreen::kSlowAfterMs applies.
const platform::Provider<std::optional<int>> slowAfterMilliseconds;

// Returns a reference, so setSlowAfter writes into the very value that the LoadingScreen
// constructor reads.
std::optional<int>& slowAfterOverride() {
    return slowAfterMilliseconds();
}

// `color` is a theme name such as "error", not a colour value: it is only stored in the
// "textColor" property for the style to pick up.
QLabel* iconLabel(char16_t code, int size, const QString& color, QWidget* parent) {
    auto* label = new QLabel(QString(QChar(code)), parent);
    label->setFont(platform::iconFont(size));
    label->setProperty("textColor", color);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

QLabel* headline(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("headline"));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

QLabel* body(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

// An `icon` of 0 gives a plain QPushButton, any other code a GlyphButton. `name` becomes the
// object name, not visible text.
QPushButton* actionButton(const QString& text, char16_t icon, const QString& variant, const QString& name,
                          QWidget* parent) {
    QPushButton* button = icon ? new GlyphButton(icon, text, parent) : new QPushButton(text, parent);
    button->setObjectName(name);
    button->setProperty("variant", variant);
    button->setMinimumHeight(36);
    return button;
}

}  // namespace

// Installs a layout on `screen`, so call it once, on a widget that has none yet. The returned
// layout's parentWidget() is the column itself, which callers may use as the parent for their
// widgets.
QVBoxLayout* startUpColumn(QWidget* screen, int maxWidth) {
    // These screens are used with the keyboard alone: Return presses their buttons.
    platform::pressButtonsOnReturn(screen);
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(screen);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    scroll->setWidget(page);
    // Centred both ways, a little above the middle; a short window scrolls instead.
    auto* vertical = new QVBoxLayout(page);
    vertical->setContentsMargins(0, 0, 0, 0);
    auto* centring = new QHBoxLayout;
    auto* column = new QWidget(page);
    column->setMaximumWidth(maxWidth);
    // The smaller of the two keeps the minimum from exceeding the maximum: a maxWidth of 420 gives
    // a minimum of 300, while 200 would give 200.
    column->setMinimumWidth(std::min(maxWidth, 300));
    centring->addStretch();
    // The stretches on both sides have factor 0, so the column with factor 1 widens first. Once it
    // reaches its maximum width, the two sides share what is left equally.
    centring->addWidget(column, 1);
    centring->addStretch();
    // Spare height is split 2 to 3: with 500 pixels to spare, 200 go above the column and 300
    // below it.
    vertical->addStretch(2);
    vertical->addLayout(centring);
    vertical->addStretch(3);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 48, 0, 32);
    layout->setSpacing(12);
    return layout;
}

// Without `offerRetry`, retry_ stays null, and the code that uses it later has to allow for that.
// The widget has no result signal of its own; outcomes reach the rest of the program through the
// session and DataDirRecovery.
DataDirRecoveryActions::DataDirRecoveryActions(EncryptionSession& session, bool offerRetry, QWidget* parent)
    : QWidget(parent), recovery_(new DataDirRecovery(session, {}, this)) {
    setObjectName(QStringLiteral("data_dir_recovery"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (offerRetry) {
        retry_ = actionButton(QStringLiteral("Retry"), kRefreshIcon, QStringLiteral("outlined"),
                              QStringLiteral("recovery_retry"), this);
        retry_->setDefault(true);
        layout->addWidget(retry_);
        connect(retry_, &QPushButton::clicked, this, [this] { recovery_->run(DataDirRecovery::Action::retry); });
    }
    choose_ = actionButton(QStringLiteral("Choose a different data directory…"), platform::icons::folderOpen,
                           QStringLiteral("outlined"), QStringLiteral("recovery_choose_directory"), this);
    reset_ = actionButton(QStringLiteral("Reset to default location"), 0, QStringLiteral("text"),
                          QStringLiteral("recovery_reset_directory"), this);
    layout->addWidget(choose_);
    layout->addWidget(reset_);
    busyIndicator_ = new platform::BusyIndicator(this, 18);
    layout->addWidget(busyIndicator_, 0, Qt::AlignHCenter);
    connect(choose_, &QPushButton::clicked, this, [this] { recovery_->run(DataDirRecovery::Action::chooseDirectory); });
    connect(reset_, &QPushButton::clicked, this, [this] { recovery_->run(DataDirRecovery::Action::resetToDefault); });
    connect(recovery_, &DataDirRecovery::busyChanged, this, &DataDirRecoveryActions::refresh);
    // No busyChanged has arrived yet, so this sets the idle state by hand: buttons enabled,
    // indicator hidden.
    refresh(false);
}

// Calling it again has no effect, since an existing startEmpty_ ends it at once; the button is
// never added twice.
void DataDirRecoveryActions::offerEmptyDatabase() {
    if (startEmpty_)
        return;
    startEmpty_ = actionButton(QStringLiteral("Start with an empty database"), kAddDatabaseIcon,
                               QStringLiteral("outlined"), QStringLiteral("recovery_start_empty"), this);
    // The cast holds because the constructor installed a QVBoxLayout; changing the layout type
    // there means changing it here.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // Retry, when present, sits at index 0, so the new button goes to index 1, directly below it.
    // Without Retry it takes index 0 and comes first.
    layout->insertWidget(retry_ ? 1 : 0, startEmpty_);
    connect(startEmpty_, &QPushButton::clicked, this, [this] { platform::spawnDetached(confirmEmptyDatabase()); });
    // A button made while an action is running must start out disabled like the others, so the
    // current state is applied again.
    refresh(recovery_->isBusy());
}

// Nothing is started before the answer: declining the dialog leaves the data directory and the
// buttons as they were.
platform::GuardedTask<void> DataDirRecoveryActions::confirmEmptyDatabase() {
    const bool yes = co_await platform::confirm(
        platform::OverlayHost::of(this), QStringLiteral("Start with an empty database?"),
        QStringLiteral("A new, empty database will be made in this data directory and opened with your passphrase. "
                       "If you find idealoom.db again later, put it back in place of the new one while the app is "
                       "closed."),
        QStringLiteral("Start empty"), false);
    if (yes)
        recovery_->run(DataDirRecovery::Action::startWithEmptyDatabase);
}

void DataDirRecoveryActions::refresh(bool busy) {
    // retry_ and startEmpty_ are optional and may be null here; the other two are set in the
    // constructor before the first call.
    for (QPushButton* button : {retry_, startEmpty_, choose_, reset_}) {
        if (button)
            button->setEnabled(!busy);
    }
    busyIndicator_->setVisible(busy);
}

// The slow notice and its buttons are built at once but kept hidden, so that becomeSlow only has
// to show them.
LoadingScreen::LoadingScreen(EncryptionSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("loading_screen"));
    QVBoxLayout* column = startUpColumn(this, 420);
    column->addStretch();
    column->addWidget(new platform::BusyIndicator(this, 36), 0, Qt::AlignHCenter);
    slowPart_ = new QWidget(this);
    auto* slow = new QVBoxLayout(slowPart_);
    slow->setContentsMargins(0, 16, 0, 0);
    slow->setSpacing(16);
    auto* notice = body(QStringLiteral("Taking longer than expected to open the database."), slowPart_);
    notice->setObjectName(QStringLiteral("loading_slow_notice"));
    slow->addWidget(notice);
    slow->addWidget(new DataDirRecoveryActions(session_, true, slowPart_));
    // A hidden widget takes no room in the layout, so the indicator stands alone in the column
    // until the wait is over.
    slowPart_->hide();
    column->addWidget(slowPart_);
    column->addStretch();
    // Started once per screen: a Retry keeps this screen, its flag and its (fired) timer.
    QTimer::singleShot(slowAfterOverride().value_or(kSlowAfterMs), this, &LoadingScreen::becomeSlow);
}

// Runs at most once per screen. The timer has the screen as its context object, so it does not
// fire after the screen is destroyed.
void LoadingScreen::becomeSlow() {
    slow_ = true;
    slowPart_->show();
}

// A missing `message` is replaced by a general sentence, and a missing `dataDirectory` leaves out
// the path box. `databaseMissing` adds the offer of an empty database to the recovery buttons.
LoadErrorScreen::LoadErrorScreen(EncryptionSession& session, std::optional<QString> message,
                                 std::optional<QString> dataDirectory, QWidget* parent, bool databaseMissing)
    : QWidget(parent) {
    setObjectName(QStringLiteral("load_error_screen"));
    QVBoxLayout* column = startUpColumn(this, 460);
    column->addWidget(iconLabel(kErrorIcon, 48, QStringLiteral("error"), this));
    column->addWidget(headline(QStringLiteral("Couldn't open the database"), this));
    if (dataDirectory) {
        auto* path = new QLabel(*dataDirectory, this);
        path->setObjectName(QStringLiteral("load_error_path"));
        // Lets the user select and copy the path with the mouse or the keyboard.
        path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        path->setProperty("textStyle", QStringLiteral("caption"));
        path->setWordWrap(true);
        path->setAlignment(Qt::AlignHCenter);
        path->setStyleSheet(QStringLiteral("QLabel { border: 1px solid palette(mid); border-radius: 8px; padding: 8px; }"));
        column->addWidget(path);
    }
    auto* text = body(message.value_or(QStringLiteral("The database could not be opened.")), this);
    text->setObjectName(QStringLiteral("load_error_message"));
    column->addWidget(text);
    auto* actions = new DataDirRecoveryActions(session, true, this);
    if (databaseMissing)
        actions->offerEmptyDatabase();
    column->addWidget(actions);
    column->addStretch();
}

OrphanedDatabaseScreen::OrphanedDatabaseScreen(EncryptionSession& session, QWidget* parent)
    : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("orphaned_database_screen"));
    QVBoxLayout* column = startUpColumn(this, 420);
    column->addWidget(iconLabel(kLockResetIcon, 48, QStringLiteral("error"), this));
    column->addWidget(headline(QStringLiteral("Database credentials missing"), this));
    column->addWidget(body(QStringLiteral("An encrypted database was found, but the credentials file "
                                          "(crypto_header.json) needed to open it is missing. Without it the data "
                                          "cannot be decrypted."),
                           this));
    auto* box = new QFrame(this);
    box->setProperty("tone", QStringLiteral("info"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(14, 12, 14, 12);
    auto* boxText = new QLabel(QStringLiteral("To recover: restore crypto_header.json next to the database, or point "
                                              "the app at the data directory that still has it, then restart.\n\n"
                                              "If you don't need this data, you can delete it and set up a fresh "
                                              "database below."),
                               box);
    boxText->setWordWrap(true);
    boxLayout->addWidget(boxText);
    column->addWidget(box);
    // The label is laid out by hand so that a progress indicator can take the icon's place.
    button_ = actionButton(QString(), 0, QStringLiteral("outlined"), QStringLiteral("orphaned_delete"), this);
    button_->setProperty("destructive", true);
    // The button's own text is empty, so screen readers need the name set here. Keep it the same
    // as the label's text below.
    button_->setAccessibleName(QStringLiteral("Delete database and start fresh"));
    auto* row = new QHBoxLayout(button_);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(8);
    row->addStretch();
    // The icon and the indicator are neighbours in the row and setBusy shows one of them at a
    // time, so the label keeps its place roughly.
    buttonIcon_ = iconLabel(kDeleteIcon, 18, QStringLiteral("error"), button_);
    buttonBusy_ = new platform::BusyIndicator(button_, 16);
    buttonBusy_->hide();
    auto* label = new QLabel(QStringLiteral("Delete database and start fresh"), button_);
    label->setObjectName(QStringLiteral("orphaned_delete_label"));
    label->setProperty("textColor", QStringLiteral("error"));
    for (QWidget* part : {static_cast<QWidget*>(buttonIcon_), buttonBusy_, static_cast<QWidget*>(label)}) {
        // The labels lie on top of the button and would otherwise receive the mouse events
        // themselves; this lets clicks on them reach the button.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(part, 0, Qt::AlignVCenter);
    }
    row->addStretch();
    column->addWidget(button_);
    column->addStretch();
    connect(button_, &QPushButton::clicked, this, [this] {
        if (!busy_)
            platform::spawnDetached(deleteAndStartFresh());
    });
}

// Asks first, then discards the database through the session, with the button busy for as long as
// that takes.
platform::GuardedTask<void> OrphanedDatabaseScreen::deleteAndStartFresh() {
    const bool yes = co_await platform::confirm(
        platform::OverlayHost::of(this), QStringLiteral("Delete the database?"),
        QStringLiteral("This permanently deletes the encrypted database in your data directory and starts over with "
                       "a new passphrase. The existing data cannot be recovered without its original credentials. "
                       "This cannot be undone."),
        QStringLiteral("Delete and start fresh"), true);
    // busy_ is checked again because it is set only after the confirmation: another run may have
    // got that far while this dialog was open.
    if (!yes || busy_)
        co_return;
    setBusy(true);
    // Destroyed also when the coroutine ends because the screen went.
    struct BusyEnd {
        // Becomes null when the screen is destroyed, so the destructor does not touch a dead
        // widget. Being a destructor, it also ends the busy state when the call below throws.
        QPointer<OrphanedDatabaseScreen> screen;
        ~BusyEnd() {
            if (screen)
                screen->setBusy(false);
        }
    } end{this};
    co_await session_.discardOrphanedDatabase();
}

namespace start_up_screens_testing {
// Affects only loading screens constructed afterwards, since each reads the value once when it
// starts its timer.
void setSlowAfter(std::optional<int> milliseconds) { slowAfterOverride() = milliseconds; }
}  // namespace start_up_screens_testing

// Keeps the flag, the button and the icon in step; change busy_ only through here.
void OrphanedDatabaseScreen::setBusy(bool busy) {
    busy_ = busy;
    button_->setEnabled(!busy);
    buttonIcon_->setVisible(!busy);
    buttonBusy_->setVisible(busy);
}

}  // namespace idealoom
