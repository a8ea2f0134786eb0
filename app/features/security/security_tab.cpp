/*
 * Builds the settings page for database encryption and starts its actions as detached coroutines.
 * Remembering the key, changing the passphrase and deleting the backup end in refresh(), which
 * reads the stored state again and has showState() copy it into the widgets. For the passphrase
 * change a modal dialog checks the input and runs the change itself before it answers the tab.
 * Locking instead leaves the screen, and a running import disables the passphrase action. The user
 * may leave during an await, so the code after one relies on guarded tasks, a QPointer or a check
 * that the tab is still shown.
 */
#include "features/security/security_tab.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/crypto/key_manager.h"
#include "core/logging/logger.h"
#include "core/storage/encryption_migration.h"
#include "core/storage/import_activity.h"
#include "features/security/encryption_session.h"
#include "features/security/glyph_button.h"
#include "features/security/key_file_picker.h"
#include "features/security/unlock_screen.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "widgets/passphrase_field.h"

namespace idealoom {
namespace {

// The comparison in runChange() is strict, so an estimate of exactly 0.5 is accepted and 0.49 is
// refused.
constexpr double kWeakBelow = 0.5;
constexpr char16_t kShieldGlyph = 0xe32a;  // "security"
constexpr char16_t kKeyGlyph = 0xe0da;     // "vpn_key"
constexpr char16_t kDeleteGlyph = 0xe872;  // "delete"

// The icon is ordinary text set in the icon font. One char16_t carries the code, which is enough
// for glyphs up to 0xffff.
QLabel* glyphLabel(char16_t code, int size, QWidget* parent) {
    auto* label = new QLabel(QString(QChar(code)), parent);
    label->setFont(platform::iconFont(size));
    return label;
}

QLabel* textLabel(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Without this Qt would guess the format from the text and could read a string as markup.
    label->setTextFormat(Qt::PlainText);
    if (style)
        label->setProperty("textStyle", QString::fromLatin1(style));
    return label;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: palette(mid);"));
    return line;
}

// An on/off switch: a rounded track with a round thumb, drawn from the palette.
class ToggleSwitch : public QAbstractButton {
public:
    explicit ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // Lets both Tab and a click give the switch the focus; paintEvent() then draws the ring
        // that shows it.
        setFocusPolicy(Qt::StrongFocus);
    }
    QSize sizeHint() const override { return {52, 32}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // At the hinted 52 by 32 the track is 50 by 30 with a radius of 15, and the inset of 1
        // leaves room for the outer half of the 2 wide outline. The thumb is 22 across with its
        // centre at x 36 when on, and 16 across with its centre at x 16 when off.
        const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
        const qreal radius = track.height() / 2;
        const QPalette& colours = palette();
        const bool on = isChecked();
        painter.setPen(on ? Qt::NoPen : QPen(colours.color(QPalette::Mid), 2));
        painter.setBrush(on ? colours.color(QPalette::Highlight) : colours.color(QPalette::Midlight));
        painter.drawRoundedRect(track, radius, radius);
        const qreal thumb = on ? track.height() - 8 : track.height() - 14;
        const qreal centreX = on ? track.right() - radius : track.left() + radius;
        painter.setPen(Qt::NoPen);
        painter.setBrush(on ? colours.color(QPalette::HighlightedText) : colours.color(QPalette::Mid));
        painter.drawEllipse(QPointF(centreX, track.center().y()), thumb / 2, thumb / 2);
        if (hasFocus()) {
            painter.setPen(QPen(colours.color(QPalette::Highlight), 1));
            painter.setBrush(Qt::NoBrush);
            // The half pixel inset keeps the 1 wide ring wholly inside the widget, where it is not
            // clipped.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
        }
    }
};

// A whole-row action: icon, title and a second line; hover and focus tint the row.
class ActionTile : public QAbstractButton {
public:
    ActionTile(char16_t glyph, const QString& title, const QString& second, QWidget* parent)
        : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(title);
        // This text is not painted, since paintEvent() draws only the tint; what the user reads
        // are the labels added below.
        setText(title);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(16);
        auto* mark = glyphLabel(glyph, 24, this);
        mark->setProperty("textColor", QStringLiteral("muted"));
        row->addWidget(mark, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(textLabel(title, nullptr, this));
        texts->addWidget(textLabel(second, "caption", this));
        row->addLayout(texts, 1);
        // Lets the mouse through to the tile, so that the whole row acts as one button. This has
        // to follow the creation of the labels, because findChildren() sees only those that exist
        // by now.
        for (QLabel* label : findChildren<QLabel*>())
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Has the tile repainted when the pointer enters or leaves. paintEvent() depends on
        // underMouse(), so without a repaint the tint could come late or stay behind.
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    // Both texts wrap, so a narrower row needs more height; the inner layout works out how much.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->heightForWidth(width); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!underMouse() && !hasFocus() && !isDown())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The tint is the text colour at low opacity, so it darkens a light theme and lightens a
        // dark one. A pressed tile gets 12 percent, a hovered or focused one 6 percent, and a tile
        // at rest has already returned above without painting.
        QColor tint = palette().color(QPalette::WindowText);
        tint.setAlphaF(isDown() ? 0.12 : 0.06);
        painter.setPen(hasFocus() ? QPen(palette().color(QPalette::Highlight), 1) : Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

// One line that ends in an ellipsis when it does not fit; text() keeps the whole text.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // A minimum width of 0 lets the layout make the label narrower than its text. With QLabel's
    // own hint a long file name could force the dialog wider instead of being cut.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        // contentsRect() leaves out the contents margins, so the indent the dialog sets on its key
        // file line also shortens the room the text is cut to.
        const QRect room = contentsRect();
        painter.drawText(room, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
    }
};

// Changes the passphrase; a failure is logged even when the dialog has gone meanwhile. The text
// the dialog shows for it, or none.
QCoro::Task<std::optional<QString>> changePassphraseLoggingFailure(EncryptionSession& session,
                                                                   QString passphrase,
                                                                   std::optional<QByteArray> keyFile) {
    try {
        // The passphrase and key file are parameters by value, so they live in this coroutine's
        // frame and do not depend on the dialog. The session is only a reference and must outlive
        // the change.
        auto changing = session.changePassphrase(std::move(passphrase), std::move(keyFile));
        co_await changing;
    } catch (const std::exception& error) {
        logError(QStringLiteral("[security] changing the passphrase failed"), &error);
        co_return QStringLiteral("Failed: ") + QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}

// Asks for the new passphrase (and key file) and runs the change. Answers true when the
// passphrase was changed, false on Cancel; a click beside it dismisses it with no answer.
class ChangePassphraseDialog : public QWidget {
public:
    // Builds all rows once, also those that do not apply yet. From then on refresh() works out
    // what is visible and enabled from the check box, busy_ and the error text, so a handler
    // changes that state and calls refresh() instead of setting the widgets itself.
    explicit ChangePassphraseDialog(EncryptionSession& session) : session_(session) {
        setObjectName(QStringLiteral("change_passphrase_dialog"));
        // Holds the focus itself, so that neither field takes it on opening.
        setFocusPolicy(Qt::ClickFocus);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto* title = new QLabel(QStringLiteral("Change passphrase"), this);
        title->setObjectName(QStringLiteral("dialog_title"));
        title->setProperty("textStyle", QStringLiteral("title"));
        column->addWidget(title);

        passphrase_ =
            field(QStringLiteral("change_passphrase_new"), QStringLiteral("New passphrase"), column);
        passphrase_->eye()->setObjectName(QStringLiteral("change_passphrase_toggle_obscure"));
        confirm_ = field(QStringLiteral("change_passphrase_confirm"), QStringLiteral("Confirm passphrase"), column);
        passphrase_->addFollower(confirm_);

        useKeyFile_ = new QCheckBox(QStringLiteral("Use a key file"), this);
        useKeyFile_->setObjectName(QStringLiteral("change_passphrase_use_key_file"));
        column->addWidget(useKeyFile_);
        keyFileLine_ = new ElidedLabel(this);
        keyFileLine_->setObjectName(QStringLiteral("change_passphrase_key_file_name"));
        keyFileLine_->setProperty("textStyle", QStringLiteral("caption"));
        keyFileLine_->setContentsMargins(26, 0, 0, 0);
        // Ignored makes the label take whatever width the column has, so the length of the file
        // name has no say in the width of the dialog.
        keyFileLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(keyFileLine_);
        selectKeyFile_ = new GlyphButton(platform::icons::attachFile, QStringLiteral("Select key file"), this);
        selectKeyFile_->setObjectName(QStringLiteral("change_passphrase_select_key_file"));
        selectKeyFile_->setProperty("variant", QStringLiteral("text"));
        column->addWidget(selectKeyFile_, 0, Qt::AlignLeft);

        error_ = new QLabel(this);
        error_->setObjectName(QStringLiteral("change_passphrase_error"));
        error_->setProperty("textColor", QStringLiteral("error"));
        error_->setWordWrap(true);
        error_->setTextFormat(Qt::PlainText);
        column->addWidget(error_);

        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addStretch(1);
        cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
        cancel_->setObjectName(QStringLiteral("change_passphrase_cancel"));
        cancel_->setProperty("variant", QStringLiteral("text"));
        submit_ = new QPushButton(QStringLiteral("Change"), this);
        submit_->setObjectName(QStringLiteral("change_passphrase_submit"));
        submit_->setProperty("variant", QStringLiteral("filled"));
        // Keeps the button from shrinking when refresh() takes its text away and shows the busy
        // indicator, which is laid out inside the button.
        submit_->setMinimumWidth(96);
        auto* busyRow = new QHBoxLayout(submit_);
        busyRow->setContentsMargins(0, 0, 0, 0);
        submitBusy_ = new platform::BusyIndicator(submit_, 18);
        submitBusy_->setObjectName(QStringLiteral("change_passphrase_busy"));
        busyRow->addWidget(submitBusy_, 0, Qt::AlignCenter);
        buttons->addWidget(cancel_);
        buttons->addWidget(submit_);
        column->addLayout(buttons);

        connect(useKeyFile_, &QCheckBox::toggled, this, [this] { refresh(); });
        connect(selectKeyFile_, &QPushButton::clicked, this, [this] { platform::spawnDetached(chooseKeyFile()); });
        // Cancel answers false, which changePassphrase() treats the same as a dismissal with no
        // answer.
        connect(cancel_, &QPushButton::clicked, this, [this] { platform::ModalOverlay::closeEnclosing(this, false); });
        connect(submit_, &QPushButton::clicked, this, [this] { submit(); });
        connect(passphrase_, &QLineEdit::returnPressed, this, [this] { submit(); });
        connect(confirm_, &QLineEdit::returnPressed, this, [this] { submit(); });
        // Hides what does not apply at the start: the key file rows, the empty error line and the
        // busy indicator.
        refresh();
    }

private:
    // Appends a caption and its field to the column, so the order of calls is the order on screen.
    // The same label serves as caption, accessible name and placeholder.
    PassphraseField* field(const QString& name, const QString& label, QVBoxLayout* column) {
        auto* caption = new QLabel(label, this);
        caption->setProperty("textStyle", QStringLiteral("label"));
        column->addWidget(caption);
        auto* edit = new PassphraseField(this);
        edit->setObjectName(name);
        edit->setAccessibleName(label);
        edit->setPlaceholderText(label);
        caption->setBuddy(edit);
        column->addWidget(edit);
        return edit;
    }

    void refresh() {
        const bool keyFile = useKeyFile_->isChecked();
        keyFileLine_->setVisible(keyFile);
        // The chosen name survives unticking the box, so ticking it again brings the earlier
        // choice back.
        const QString name = keyFileName_.value_or(QStringLiteral("No file selected"));
        keyFileLine_->setText(name);
        keyFileLine_->setToolTip(name);
        selectKeyFile_->setVisible(keyFile);
        selectKeyFile_->setEnabled(!busy_);

        // An empty text hides the line, which is how setError(QString()) clears an old message
        // without leaving a gap.
        error_->setVisible(error_->text().size() > 0);
        cancel_->setEnabled(!busy_);
        submit_->setEnabled(!busy_);
        submit_->setText(busy_ ? QString() : QStringLiteral("Change"));
        submitBusy_->setVisible(busy_);
        // Rows came or went: the dialog around takes the new height.
        updateGeometry();
    }

    void setError(const QString& text) {
        error_->setText(text);
        refresh();
    }

    void submit() {
        // refresh() disables the button while a change runs but not the fields, and Return in
        // either of them comes here too. This test is what stops a second change from starting.
        if (busy_)
            return;
        platform::spawnDetached(runChange());
    }

    platform::GuardedTask<void> runChange() {
        setError(QString());
        // The fields stay editable during the change; this copy is both what is checked and what
        // is sent.
        const QString passphrase = passphrase_->text();
        if (passphrase.isEmpty()) {
            setError(QStringLiteral("Enter a new passphrase."));
            co_return;
        }
        if (confirm_->text() != passphrase) {
            setError(QStringLiteral("Passphrases do not match."));
            co_return;
        }
        // The checks stop at the first failure, so one message shows at a time. Two equal but
        // short entries get past the empty and mismatch checks and are judged here, before a
        // missing key file is reported.
        if (estimatePassphraseStrength(passphrase) < kWeakBelow) {
            setError(QStringLiteral("Passphrase is too weak."));
            co_return;
        }
        const bool keyFile = useKeyFile_->isChecked();
        if (keyFile && !keyFileBytes_) {
            setError(QStringLiteral("Select a key file."));
            co_return;
        }
        // Set only after every check has passed, so a refused entry leaves the buttons usable. No
        // co_await comes before this line, so no other submit can run between the checks and the
        // flag.
        busy_ = true;
        refresh();
        // Named, not temporaries inside the co_await: g++ 12 destroys those twice.
        std::optional<QByteArray> keyFileBytes;
        // With the box unticked no key file is sent, even if one was chosen earlier. The bytes are
        // copied out of the member and not moved, so that after a failure the user can submit
        // again with the same choice.
        if (keyFile)
            keyFileBytes = keyFileBytes_;
        // Dismissed meanwhile, the coroutine ends there: nobody is waiting for the answer.
        auto changing = changePassphraseLoggingFailure(session_, passphrase, std::move(keyFileBytes));
        const std::optional<QString> failure = co_await changing;
        if (!failure) {
            platform::ModalOverlay::closeEnclosing(this, true);  // busy stays on until it is gone
            co_return;
        }
        // Has to come before setError(), because the refresh() inside it is what enables the
        // buttons again and brings the button text back.
        busy_ = false;
        setError(*failure);
    }

    platform::GuardedTask<void> chooseKeyFile() {
        // The file dialog runs an event loop of its own, which may take the dialog away.
        QPointer<ChangePassphraseDialog> self(this);
        try {
            std::optional<PickedKeyFile> picked = pickKeyFile();
            // On Cancel the earlier choice stays as it is. If the dialog has gone, no member may
            // be touched any more, which is why self is tested before the lines below.
            if (!picked || !self)
                co_return;
            keyFileName_ = picked->name;
            keyFileBytes_ = std::move(picked->bytes);
            refresh();
        } catch (const std::exception& error) {
            // The earlier choice stays; the user learns why this one was not taken.
            logError(QStringLiteral("[security] the chosen key file could not be read"), &error);
            if (self)
                setError(QStringLiteral("Could not read the selected key file: ") + QString::fromUtf8(error.what()));
        }
    }

    // Not owned; the session must outlive the dialog.
    EncryptionSession& session_;
    bool busy_ = false;
    // The name and the bytes are set together, after the file has been read whole, so the name on
    // screen belongs to the bytes that would be sent. Both are empty until then.
    std::optional<QString> keyFileName_;
    std::optional<QByteArray> keyFileBytes_;
    PassphraseField* passphrase_;
    PassphraseField* confirm_;
    QCheckBox* useKeyFile_;
    QLabel* keyFileLine_;
    QPushButton* selectKeyFile_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* submit_;
    QWidget* submitBusy_;
};

}  // namespace

SecurityTab::SecurityTab(QWidget* parent) : SecurityTab(platform::StateScope::global(), parent) {}

SecurityTab::SecurityTab(platform::StateScope& scope, QWidget* parent) : QWidget(parent), scope_(scope) {
    setObjectName(QStringLiteral("security_tab"));
    build();
    // build() has to come first, since showImportHold() and the refresh use widgets it creates.
    // The direct call below sets the tile for the import state of this moment, and the watch takes
    // care of later changes.
    importWatch_ = importActivity().watch(this, [this] { showImportHold(); });
    showImportHold();
    platform::spawnDetached(refresh());
}

SecurityTab::~SecurityTab() = default;

void SecurityTab::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);

    auto* loading = new QWidget(pages_);
    loading->setObjectName(QStringLiteral("security_loading"));
    auto* centre = new QVBoxLayout(loading);
    centre->addWidget(new platform::BusyIndicator(loading, 32), 0, Qt::AlignCenter);
    // The order of the two addWidget() calls on pages_ matters: showState() selects the loading
    // page by index 0 and the list by index 1.
    pages_->addWidget(loading);

    auto* scroll = new QScrollArea(pages_);
    scroll->setObjectName(QStringLiteral("security_list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content is resized to the width of the view, so long texts wrap and the list scrolls
    // only up and down.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("security_content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(buildStatusCard(content));
    buildRememberRow(content, column);
    column->addWidget(divider(content));
    buildActions(content, column);
    column->addWidget(buildBackupSection(content));
    column->addStretch(1);
    scroll->setWidget(content);
    pages_->addWidget(scroll);
    // loading_ is still true here, so the loading page shows until the first refresh() has its
    // answers.
    showState();
}

// The card is fixed text: it reads no state, and showState() does not touch it.
QWidget* SecurityTab::buildStatusCard(QWidget* content) {
    auto* status = new QFrame(content);
    status->setObjectName(QStringLiteral("security_status_card"));
    status->setProperty("tone", QStringLiteral("info"));
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(16, 16, 16, 16);
    statusRow->setSpacing(16);
    statusRow->addWidget(glyphLabel(kShieldGlyph, 32, status), 0, Qt::AlignTop);
    auto* statusTexts = new QVBoxLayout;
    statusTexts->setSpacing(4);
    auto* statusTitle = textLabel(QStringLiteral("Database encryption is ON"), "titleSmall", status);
    statusTitle->setObjectName(QStringLiteral("security_status_title"));
    statusTexts->addWidget(statusTitle);
    auto* statusText = textLabel(QStringLiteral("AES-256 (SQLCipher) with HMAC integrity. Key derived from your "
                                                "passphrase via Argon2id. Settings are also encrypted. Safe to sync "
                                                "to cloud drives."),
                                 "caption", status);
    statusText->setObjectName(QStringLiteral("security_status_text"));
    statusTexts->addWidget(statusText);
    statusRow->addLayout(statusTexts, 1);
    return status;
}

void SecurityTab::buildRememberRow(QWidget* content, QVBoxLayout* column) {
    auto* rememberRow = new QHBoxLayout;
    rememberRow->setContentsMargins(12, 4, 12, 4);
    rememberRow->setSpacing(16);
    auto* rememberTexts = new QVBoxLayout;
    rememberTexts->setSpacing(2);
    auto* rememberTitle = textLabel(QStringLiteral("Remember on this device"), nullptr, content);
    rememberTexts->addWidget(rememberTitle);
    rememberTexts->addWidget(textLabel(QStringLiteral("Store the key in the OS keychain so the passphrase is not "
                                                      "needed on each launch (this device only)."),
                                       "caption", content));
    rememberRow->addLayout(rememberTexts, 1);
    remember_ = new ToggleSwitch(content);
    remember_->setObjectName(QStringLiteral("security_remember"));
    // The switch paints no text of its own, so its accessible name is taken from the title beside
    // it.
    remember_->setAccessibleName(rememberTitle->text());
    rememberRow->addWidget(remember_, 0, Qt::AlignVCenter);
    column->addLayout(rememberRow);
    // clicked, not toggled: a refresh that sets the switch must not write the store again.
    connect(remember_, &QAbstractButton::clicked, this,
            [this](bool checked) { platform::spawnDetached(setRemembered(checked)); });
}

void SecurityTab::buildActions(QWidget* content, QVBoxLayout* column) {
    auto* change = new ActionTile(kKeyGlyph, QStringLiteral("Change passphrase / key file"),
                                  QStringLiteral("Re-encrypts the database with new credentials."), content);
    change->setObjectName(QStringLiteral("security_change_passphrase"));
    column->addWidget(change);
    // Kept as a member because showImportHold() enables and disables this tile. The lock tile
    // needs no member, as an import does not hold it back.
    change_ = change;
    auto* lock = new ActionTile(platform::icons::lock, QStringLiteral("Lock now"),
                                QStringLiteral("Clear the key from memory and require the passphrase again."), content);
    lock->setObjectName(QStringLiteral("security_lock_now"));
    column->addWidget(lock);
    connect(change, &QAbstractButton::clicked, this, [this] { platform::spawnDetached(changePassphrase()); });
    // The session and the navigator are looked up at the click and handed over, because
    // lockAndLeave() is static and must manage without the tab.
    connect(lock, &QAbstractButton::clicked, this, [this] {
        platform::spawnDetached(
            lockAndLeave(encryptionSessionProvider.in(scope_), platform::Navigator::of(this)));
    });
}

QWidget* SecurityTab::buildBackupSection(QWidget* content) {
    // The divider and the card share this parent, so showState() shows or hides both with one
    // call.
    backupSection_ = new QWidget(content);
    backupSection_->setObjectName(QStringLiteral("security_backup_section"));
    auto* backupColumn = new QVBoxLayout(backupSection_);
    backupColumn->setContentsMargins(0, 0, 0, 0);
    backupColumn->setSpacing(12);
    backupColumn->addWidget(divider(backupSection_));
    auto* card = new QFrame(backupSection_);
    card->setObjectName(QStringLiteral("security_backup_card"));
    card->setProperty("tone", QStringLiteral("error"));
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(16, 12, 12, 12);
    cardRow->setSpacing(12);
    auto* cardTexts = new QVBoxLayout;
    cardTexts->setSpacing(4);
    cardTexts->addWidget(textLabel(QStringLiteral("Plaintext backup present"), "label", card));
    auto* cardText = textLabel(QStringLiteral("A copy of your pre-encryption database (idealoom.db.plain.bak) was "
                                              "kept during migration. Once you have confirmed everything works, "
                                              "delete it — it is NOT encrypted."),
                               "caption", card);
    cardText->setObjectName(QStringLiteral("security_backup_text"));
    cardTexts->addWidget(cardText);
    cardRow->addLayout(cardTexts, 1);
    auto* deleteButton = new GlyphButton(kDeleteGlyph, QStringLiteral("Delete plaintext backup"), card);
    deleteButton->setObjectName(QStringLiteral("security_delete_backup"));
    deleteButton->setProperty("variant", QStringLiteral("tonal"));
    cardRow->addWidget(deleteButton, 0, Qt::AlignVCenter);
    backupColumn->addWidget(card);
    connect(deleteButton, &QPushButton::clicked, this, [this] { platform::spawnDetached(deleteBackup()); });
    return backupSection_;
}

platform::GuardedTask<void> SecurityTab::refresh() {
    // Both answers go into locals first and the members change together after the second await, so
    // the tab does not show one new value beside an old one.
    const bool remembered = co_await KeyManager::isCacheEnabled();
    const bool backup = co_await EncryptionMigration::hasBackup();
    remembered_ = remembered;
    backupPresent_ = backup;
    // Nothing sets this back to true, so later refreshes update the list in place and the loading
    // page does not return.
    loading_ = false;
    showState();
    // Comes last, so a listener finds the accessors and the widgets already up to date.
    emit refreshed();
}

void SecurityTab::showState() {
    pages_->setCurrentIndex(loading_ ? 0 : 1);
    remember_->setChecked(remembered_);
    backupSection_->setVisible(backupPresent_);
}

// The change writes the database anew beside the file and then swaps the two: rows an import is
// still saving into the old file would be left behind.
const QString changeHeldDuringImportText =
    QStringLiteral("The import is still being saved; the passphrase can be changed once it is done");

void SecurityTab::showImportHold() {
    const bool held = importActivity().value().running();
    // Changes only the tile; a passphrase dialog that is already open is not affected.
    change_->setEnabled(!held);
    change_->setToolTip(held ? changeHeldDuringImportText : QString());
}

bool SecurityTab::stillShown() const {
    const platform::Navigator* navigator = platform::Navigator::of(this);
    // Without a navigator there is no stack of screens the tab could have left, so it counts as
    // shown.
    if (!navigator)
        return true;
    // Climbs from the tab to the ancestor that sits directly in the navigator's stack, since that
    // is the widget the navigator is asked about. For a tab inside a page inside a screen the walk
    // goes tab, page, screen and stops there; if it never meets the stack, it ends with null.
    const QWidget* screen = this;
    while (screen && screen->parentWidget() != navigator->stack())
        screen = screen->parentWidget();
    return navigator->isStillShown(screen);
}

void SecurityTab::notify(const QString& text) {
    // With no overlay host around the tab the notice is dropped silently.
    if (platform::OverlayHost* host = platform::OverlayHost::of(this))
        platform::showNotice(host, text);
}

platform::GuardedTask<void> SecurityTab::setRemembered(bool remembered) {
    // C++ does not allow co_await inside a catch block, so the exception is kept here and thrown
    // again once the refresh is done.
    std::exception_ptr failure;
    try {
        co_await encryptionSessionProvider.in(scope_).setCacheEnabled(remembered);
    } catch (...) {
        failure = std::current_exception();
    }
    // The switch shows what the store holds, also after a refusal.
    co_await refresh();
    // If switching on is refused, the click has already moved the switch to on; the refresh reads
    // that nothing is remembered and sets it back to off, and only then does the failure go on to
    // whoever runs the task.
    if (failure)
        std::rethrow_exception(failure);
}

platform::GuardedTask<void> SecurityTab::changePassphrase() {
    // The tile is disabled during an import as well; this test is made when the action really
    // starts and gives the reason as a notice.
    if (importActivity().value().running()) {
        notify(changeHeldDuringImportText);
        co_return;
    }
    platform::DialogOptions options;
    options.objectName = QStringLiteral("change_passphrase_panel");
    options.owner = this;
    // Only the width has a minimum. The height is left to the rows, which come and go as the
    // dialog refreshes.
    options.minimumSize = {400, 0};
    auto* dialog = new ChangePassphraseDialog(encryptionSessionProvider.in(scope_));
    options.initialFocus = dialog;
    const std::optional<bool> answer =
        co_await platform::showModalDialog<bool>(platform::OverlayHost::of(this), dialog, options);
    // There are three outcomes: true, false and no answer. An empty optional is unequal to true,
    // so this one test covers both Cancel and a dismissal.
    if (answer != true)
        co_return;
    co_await refresh();
    // The user may have moved to another screen during the awaits, and the notice would be out of
    // place there.
    if (stillShown())
        notify(QStringLiteral("Passphrase changed."));
}

QCoro::Task<void> SecurityTab::lockAndLeave(EncryptionSession& session,
                                            QPointer<platform::Navigator> navigator) {
    // Locking comes before popping, so that the screens underneath are not uncovered while the
    // session is still unlocked. The coroutine uses no member of the tab, which may be destroyed
    // by the pops below.
    co_await session.lock();
    // The gate at the bottom of the stack shows the unlock screen now.
    while (navigator && navigator->depth() > 1)
        navigator->pop();
}

platform::GuardedTask<void> SecurityTab::deleteBackup() {
    // If the deletion throws, the lines below do not run: there is no notice and the card stays.
    // Otherwise refresh() asks again whether a backup exists, and showState() hides the section
    // when there is none.
    co_await EncryptionMigration::deleteBackup();
    co_await refresh();
    if (stillShown())
        notify(QStringLiteral("Plaintext backup deleted."));
}

}  // namespace idealoom
