/*
 * Shows one form for two jobs, setting a first passphrase and unlocking an existing database, with
 * the mode deciding which parts are visible. The constructor builds the widgets group by group,
 * connects them and then calls refresh, which derives the changing texts and states from the mode,
 * the busy flag, the key file and the typed passphrase. Submitting runs a coroutine that checks
 * the input, turns the screen busy and passes the credentials to CredentialActions. After success
 * the screen stays busy until it is replaced; after a failure it becomes editable again and shows
 * an error.
 */
#include "features/security/unlock_screen.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/logging/logger.h"
#include "features/security/glyph_button.h"
#include "features/security/key_file_picker.h"
#include "features/security/start_up_screens.h"
#include "platform/async/detached.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icon_font.h"
#include "widgets/passphrase_field.h"

namespace idealoom {
namespace {

// Serves twice: as the end of the meter's red range and as the lowest score that runSubmit accepts
// for a new passphrase. A score of exactly 0.5 passes.
constexpr double kWeakBelow = 0.5;
constexpr double kStrongFrom = 0.8;
// Also the basis for shortening the key file name in refresh, so the two change together.
constexpr int kColumnWidth = 460;

QLabel* glyph(char16_t code, int size, QWidget* parent) {
    auto* label = new QLabel(QString(QChar(code)), parent);
    label->setFont(platform::iconFont(size));
    return label;
}

// A tinted box with an icon and a wrapping text; `tone` selects the theme's colours.
QWidget* noticeBox(char16_t icon, QLabel*& text, const QString& name, const QString& tone, QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(name);
    box->setProperty("tone", tone);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto* mark = glyph(icon, 20, box);
    mark->setAlignment(Qt::AlignTop);
    row->addWidget(mark, 0, Qt::AlignTop);
    // `text` is an output: the caller's pointer is set to the new label, which lets it change the
    // wording later.
    text = new QLabel(box);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    return box;
}

// Adds the check box and a caption below it to `into`. The caption comes back through `line`, the
// check box as the return value.
QCheckBox* checkWithSecondLine(const QString& text, const QString& second, const QString& name, QLabel*& line,
                               QWidget* parent, QVBoxLayout* into) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    into->addWidget(box);
    line = new QLabel(second, parent);
    line->setProperty("textStyle", QStringLiteral("caption"));
    // Indents the caption so that it starts under the check box's text rather than under its
    // square.
    line->setContentsMargins(26, 0, 0, 0);
    // Off by default because the key file name is cut to one line in refresh; a caller with a long
    // fixed text turns wrapping on again.
    line->setWordWrap(false);
    into->addWidget(line);
    return box;
}

// Each limit belongs to the range above it: 0.49 is red, 0.5 orange, 0.79 orange and 0.8 green.
QString meterColor(double score) {
    if (score < kWeakBelow)
        return QStringLiteral("#D32F2F");
    if (score < kStrongFrom)
        return QStringLiteral("#F57C00");
    return QStringLiteral("#388E3C");
}

QString errorTextOf(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Both fields are empty after a successful set-up. A caught exception sets `failure` and leaves
// `status` empty, so `failure` has to be looked at first.
struct CredentialsAnswer {
    std::optional<UnlockStatus> status;  // none after a set-up
    std::optional<QString> failure;
};

// Sets up or unlocks; a failure is logged even when the screen has gone meanwhile.
QCoro::Task<CredentialsAnswer> submitCredentials(CredentialActions& actions, bool setup,
                                                 Credentials credentials) {
    // Works on its own copy of the credentials and on `actions`, never on the screen, so it can
    // finish without it. `actions` must outlive the call.
    CredentialsAnswer answer;
    // Exceptions derived from std::exception end here and become a text in the answer, so the
    // caller needs no handler of its own for them.
    try {
        if (setup)
            co_await actions.createPassphrase(std::move(credentials));
        else
            answer.status = co_await actions.unlock(std::move(credentials));
    } catch (const std::exception& e) {
        logError(QStringLiteral("[unlock] unlocking failed"), &e);
        answer.failure = QStringLiteral("Could not unlock: ") + errorTextOf(e);
    }
    co_return answer;
}

}  // namespace

// Scores length times an allowance per character that grows with the number of character classes,
// where 80 or more counts as full strength. Eight lowercase letters give 8 * 4 / 80 = 0.4; ten
// characters mixing lowercase letters and digits give 10 * 5 / 80 = 0.625. It does not look for
// dictionary words or repetition.
double estimatePassphraseStrength(const QString& passphrase) {
    if (passphrase.isEmpty())
        return 0;
    bool lower = false, upper = false, digit = false, other = false;
    // Goes through UTF-16 units: anything outside ASCII letters and digits, accented letters and
    // spaces included, counts as `other`. A character stored as a surrogate pair adds two to the
    // length.
    for (const QChar c : passphrase) {
        const char16_t u = c.unicode();
        if (u >= 'a' && u <= 'z')
            lower = true;
        else if (u >= 'A' && u <= 'Z')
            upper = true;
        else if (u >= '0' && u <= '9')
            digit = true;
        else
            other = true;
    }
    // Indexed directly by the number of classes. Entry 0 only fills the gap, since a passphrase
    // that is not empty has at least one class.
    static constexpr int kBitsPerClassCount[] = {0, 4, 5, 6, 7};
    const int classes = int(lower) + int(upper) + int(digit) + int(other);
    const double score = double(passphrase.size()) * kBitsPerClassCount[classes] / 80.0;
    // Long input would pass 1: thirty lowercase letters give 30 * 4 / 80 = 1.5, which is cut to 1.
    return std::clamp(score, 0.0, 1.0);
}

// A required key file only has meaning for unlocking, so the flag is dropped in set-up mode.
// `recoveryActions` may be null; otherwise it is moved into this screen's column.
CredentialScreen::CredentialScreen(Mode mode, bool requiresKeyFile, CredentialActions& actions,
                                   QWidget* recoveryActions, QWidget* parent)
    : QWidget(parent), mode_(mode), requiresKeyFile_(mode == Mode::unlock && requiresKeyFile), actions_(actions) {
    setObjectName(QStringLiteral("credential_screen"));
    QVBoxLayout* layout = startUpColumn(this, kColumnWidth);
    // startUpColumn returns only the layout; its parent widget is the column that the widgets
    // below are created in.
    QWidget* column = layout->parentWidget();

    // The order of these calls is the order on the screen from top to bottom. They must all come
    // before the connections and refresh, which use the pointers they set.
    buildHeading(column, layout);
    buildPassphraseFields(column, layout);
    buildKeyFileAndRemember(column, layout);
    buildSubmit(column, layout);
    buildElsewhere(column, layout, recoveryActions);
    layout->addStretch();

    // Only this field needs it: the strength meter depends on its text, whereas the confirmation
    // is not read before submitting.
    connect(passphrase_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(passphrase_, &QLineEdit::returnPressed, this, &CredentialScreen::submit);
    connect(confirm_, &QLineEdit::returnPressed, this, &CredentialScreen::submit);
    connect(useKeyFile_, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(selectKeyFile_, &QPushButton::clicked, this,
            [this] { platform::spawnDetached(chooseKeyFile()); });
    connect(submit_, &QPushButton::clicked, this, &CredentialScreen::submit);
    // Fills in the texts and visibility that the build methods left open.
    refresh();
}

// The headline and introduction are created without text, because their wording depends on the
// mode and comes from refresh.
void CredentialScreen::buildHeading(QWidget* column, QVBoxLayout* layout) {
    auto* lock = glyph(platform::icons::lock, 48, column);
    lock->setProperty("textColor", QStringLiteral("primary"));
    lock->setAlignment(Qt::AlignHCenter);
    layout->addWidget(lock);

    headline_ = new QLabel(column);
    headline_->setObjectName(QStringLiteral("credential_headline"));
    headline_->setProperty("textStyle", QStringLiteral("headline"));
    headline_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(headline_);
    intro_ = new QLabel(column);
    intro_->setObjectName(QStringLiteral("credential_intro"));
    intro_->setWordWrap(true);
    intro_->setAlignment(Qt::AlignHCenter);
    intro_->setProperty("textColor", QStringLiteral("muted"));
    layout->addWidget(intro_);

    messageBox_ = noticeBox(platform::icons::info, messageText_, QStringLiteral("credential_message"),
                            QStringLiteral("info"), column);
    messageText_->setObjectName(QStringLiteral("credential_message_text"));
    // Stays hidden until setSessionMessage brings a text; refresh does not touch this box.
    messageBox_->hide();
    layout->addWidget(messageBox_);
}

void CredentialScreen::buildPassphraseFields(QWidget* column, QVBoxLayout* layout) {
    auto* passphraseGroup = new QVBoxLayout;
    passphraseGroup->setSpacing(6);
    auto* passphraseLabel = new QLabel(QStringLiteral("Passphrase"), column);
    passphraseLabel->setProperty("textStyle", QStringLiteral("label"));
    passphraseGroup->addWidget(passphraseLabel);
    passphrase_ = new PassphraseField(column);
    passphrase_->setObjectName(QStringLiteral("credential_passphrase"));
    passphrase_->eye()->setObjectName(QStringLiteral("credential_toggle_obscure"));
    passphrase_->setAccessibleName(QStringLiteral("Passphrase"));
    passphraseLabel->setBuddy(passphrase_);
    passphraseGroup->addWidget(passphrase_);
    // The range, value and colour are set in refresh, which also hides the meter when unlocking.
    strength_ = new QProgressBar(column);
    strength_->setObjectName(QStringLiteral("credential_strength"));
    strength_->setTextVisible(false);
    strength_->setFixedHeight(4);
    passphraseGroup->addSpacing(2);
    passphraseGroup->addWidget(strength_);
    layout->addLayout(passphraseGroup);

    auto* confirmGroup = new QVBoxLayout;
    confirmGroup->setSpacing(6);
    confirmLabel_ = new QLabel(QStringLiteral("Confirm passphrase"), column);
    confirmLabel_->setProperty("textStyle", QStringLiteral("label"));
    confirmGroup->addWidget(confirmLabel_);
    confirm_ = new PassphraseField(column);
    confirm_->setObjectName(QStringLiteral("credential_confirm"));
    passphrase_->addFollower(confirm_);
    confirm_->setAccessibleName(QStringLiteral("Confirm passphrase"));
    confirmLabel_->setBuddy(confirm_);
    confirmGroup->addWidget(confirm_);
    layout->addLayout(confirmGroup);
    layout->addSpacing(4);
}

void CredentialScreen::buildKeyFileAndRemember(QWidget* column, QVBoxLayout* layout) {
    useKeyFile_ = checkWithSecondLine(QStringLiteral("Use a key file (second factor)"), QStringLiteral("No file selected"),
                                      QStringLiteral("credential_use_key_file"), keyFileLine_, column, layout);
    keyFileLine_->setObjectName(QStringLiteral("credential_key_file_name"));
    // Done before the constructor connects toggled: a refresh at this point would use widgets that
    // do not exist yet. When the key file is required, the box is ticked and locked, so the user
    // cannot untick it.
    useKeyFile_->setChecked(requiresKeyFile_);
    useKeyFile_->setEnabled(!requiresKeyFile_);

    selectKeyFile_ = new GlyphButton(platform::icons::attachFile, QString(), column);
    selectKeyFile_->setObjectName(QStringLiteral("credential_select_key_file"));
    selectKeyFile_->setProperty("variant", QStringLiteral("text"));
    layout->addWidget(selectKeyFile_, 0, Qt::AlignLeft);

    // A local pointer is enough, as this caption never changes after it is built.
    QLabel* rememberLine = nullptr;
    remember_ = checkWithSecondLine(QStringLiteral("Remember on this device"),
                                    QStringLiteral("Skip the passphrase next time on this device only. Stored in the OS keychain."),
                                    QStringLiteral("credential_remember"), rememberLine, column, layout);
    rememberLine->setWordWrap(true);
}

void CredentialScreen::buildSubmit(QWidget* column, QVBoxLayout* layout) {
    warningBox_ = noticeBox(platform::icons::warning, warningText_, QStringLiteral("credential_warning"),
                            QStringLiteral("error"), column);
    warningText_->setObjectName(QStringLiteral("credential_warning_text"));
    layout->addWidget(warningBox_);

    error_ = new QLabel(column);
    error_->setObjectName(QStringLiteral("credential_error"));
    error_->setProperty("textColor", QStringLiteral("error"));
    error_->setWordWrap(true);
    error_->hide();
    layout->addWidget(error_);

    submit_ = new QPushButton(column);
    submit_->setObjectName(QStringLiteral("credential_submit"));
    submit_->setProperty("variant", QStringLiteral("filled"));
    submit_->setMinimumHeight(40);
    submit_->setDefault(true);
    // A layout inside the button centres the indicator over it; refresh empties the button's text
    // while the indicator shows.
    auto* busyRow = new QHBoxLayout(submit_);
    busyRow->setContentsMargins(0, 0, 0, 0);
    submitBusy_ = new platform::BusyIndicator(submit_, 18);
    busyRow->addWidget(submitBusy_, 0, Qt::AlignCenter);
    submitBusy_->hide();
    layout->addWidget(submit_);
}

void CredentialScreen::buildElsewhere(QWidget* column, QVBoxLayout* layout, QWidget* recoveryActions) {
    auto* divider = new QWidget(column);
    divider->setObjectName(QStringLiteral("credential_divider"));
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: palette(mid);"));
    layout->addSpacing(8);
    layout->addWidget(divider);
    elsewhere_ = new QLabel(column);
    elsewhere_->setObjectName(QStringLiteral("credential_elsewhere"));
    elsewhere_->setProperty("textStyle", QStringLiteral("caption"));
    elsewhere_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(elsewhere_);
    if (recoveryActions) {
        recoveryActions->setParent(column);
        layout->addWidget(recoveryActions);
    }
}

// Switches the form in place. Typed text, the chosen key file and the "required" setting from the
// constructor are kept.
void CredentialScreen::setMode(Mode mode) {
    mode_ = mode;
    refresh();
}

// A missing message and an empty one both hide the box.
void CredentialScreen::setSessionMessage(const std::optional<QString>& message) {
    messageBox_->setVisible(message.has_value() && !message->isEmpty());
    messageText_->setText(message.value_or(QString()));
}

// isVisible is also false while a parent is hidden, so this returns an empty string until the
// screen itself is shown.
QString CredentialScreen::errorText() const { return error_->isVisible() ? error_->text() : QString(); }

// Puts the cursor in the passphrase field each time the screen appears, so typing can start at
// once.
void CredentialScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    passphrase_->setFocus();
}

// Recomputes the display from the current state and can be called at any time after construction.
// It leaves the error and the session message alone, so typing does not clear them.
void CredentialScreen::refresh() {
    const bool setup = mode_ == Mode::setup;
    headline_->setText(setup ? QStringLiteral("Protect your data") : QStringLiteral("Unlock your data"));
    intro_->setText(
        setup ? QStringLiteral("Set a passphrase to encrypt your mind maps and chats. The database becomes "
                               "unreadable without it — safe to store on cloud drives.")
              : QStringLiteral("Enter your passphrase to open the encrypted database."));

    strength_->setVisible(setup);
    confirm_->setVisible(setup);
    confirmLabel_->setVisible(setup);
    warningBox_->setVisible(setup);
    const double score = estimatePassphraseStrength(passphrase_->text());
    // Zero means exactly "empty": a single character already scores at least 1 * 4 / 80 = 0.05.
    if (score == 0) {
        strength_->setRange(0, 0);  // indeterminate while nothing is typed
    } else {
        strength_->setRange(0, 1000);
        // The bar takes whole numbers, so the score is scaled by 1000: 0.625 becomes 625.
        strength_->setValue(int(score * 1000));
    }
    strength_->setProperty("score", score);
    strength_->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: %1; border-radius: 2px; }")
                                 .arg(score == 0 ? QStringLiteral("#9E9E9E") : meterColor(score)));

    const bool keyFile = useKeyFile_->isChecked();
    keyFileLine_->setVisible(keyFile);
    const QString name = keyFileName_.value_or(QStringLiteral("No file selected"));
    // The caption does not wrap, so a long name is cut with an ellipsis at 460 - 40 = 420 pixels
    // instead of widening the column.
    keyFileLine_->setText(keyFileLine_->fontMetrics().elidedText(name, Qt::ElideRight, kColumnWidth - 40));
    selectKeyFile_->setVisible(keyFile);
    selectKeyFile_->setText(keyFileBytes_ ? QStringLiteral("Change key file") : QStringLiteral("Select key file"));
    selectKeyFile_->setEnabled(!busy_);

    warningText_->setText(QStringLiteral("If you lose this passphrase") + (keyFile ? QStringLiteral(" or key file") : QString()) +
                          QStringLiteral(", your data cannot be recovered. There is no backdoor."));
    submit_->setText(busy_ ? QString() : (setup ? QStringLiteral("Encrypt && continue") : QStringLiteral("Unlock")));  // "&&" shows one "&"
    submit_->setEnabled(!busy_);
    submitBusy_->setVisible(busy_);
    elsewhere_->setText(setup ? QStringLiteral("Already have a database elsewhere?")
                              : QStringLiteral("Wrong database, or stored in another location?"));
}

// The busy look lives in refresh, so the flag must change through here for the button and
// indicator to follow.
void CredentialScreen::setBusy(bool busy) {
    busy_ = busy;
    refresh();
}

// Passing no value hides the label and clears its old text.
void CredentialScreen::setError(const std::optional<QString>& error) {
    error_->setVisible(error.has_value());
    error_->setText(error.value_or(QString()));
}

// The button and Return in either field all end up here; while a submission is running, further
// ones are ignored.
void CredentialScreen::submit() {
    if (busy_)
        return;
    platform::spawnDetached(runSubmit());
}

// The checks run in order and the first that fails sets the message and returns. They come before
// setBusy, so the form stays editable.
platform::GuardedTask<void> CredentialScreen::runSubmit() {
    setError(std::nullopt);
    const QString passphrase = passphrase_->text();
    if (passphrase.isEmpty()) {
        setError(QStringLiteral("Enter a passphrase."));
        co_return;
    }
    const bool keyFile = useKeyFile_->isChecked();
    if (keyFile && !keyFileBytes_) {
        setError(QStringLiteral("Select your key file."));
        co_return;
    }
    const bool setup = mode_ == Mode::setup;
    if (setup && confirm_->text() != passphrase) {
        setError(QStringLiteral("Passphrases do not match."));
        co_return;
    }
    // Applies to new passphrases only, so an existing database with a weak one can still be
    // opened. Nine lowercase letters score 0.45 and are refused; ten score 0.5 and pass.
    if (setup && estimatePassphraseStrength(passphrase) < kWeakBelow) {
        setError(QStringLiteral(
            "Passphrase is too weak. Use a longer mix of letters, numbers and symbols (or add a key file)."));
        co_return;
    }
    setBusy(true);
    // Bytes from a file chosen earlier stay stored when the box is unticked, but are left out
    // here. They are copied, not moved, so another try after a wrong passphrase still has them.
    Credentials credentials{passphrase, keyFile ? keyFileBytes_ : std::nullopt, remember_->isChecked()};
    auto submitting = submitCredentials(actions_, setup, std::move(credentials));
    const CredentialsAnswer answer = co_await submitting;
    const std::optional<QString>& failure = answer.failure;
    const std::optional<UnlockStatus>& status = answer.status;
    // Must come before the status test: a failure also leaves the status empty, which would
    // otherwise be taken for a finished set-up.
    if (failure) {
        setBusy(false);
        setError(failure);
        co_return;
    }
    if (!status || *status == UnlockStatus::success)
        co_return;  // the gate replaces this screen; busy stays on until then
    // Any status other than success makes the form usable again; only wrong credentials add a
    // message here.
    setBusy(false);
    if (*status == UnlockStatus::wrongCredentials)
        setError(QStringLiteral("Wrong passphrase") + (keyFile ? QStringLiteral(" or key file") : QString()) +
                 QStringLiteral(". Try again."));
}

platform::GuardedTask<void> CredentialScreen::chooseKeyFile() {
    // The file dialog runs an event loop of its own, which may take the screen away.
    QPointer<CredentialScreen> self(this);
    try {
        std::optional<PickedKeyFile> picked = pickKeyFile();
        // Cancelling keeps the file chosen before. `self` is checked before any member is used, as
        // the screen may be gone by now.
        if (!picked || !self)
            co_return;
        setError(std::nullopt);
        // Name and bytes are replaced together, so the caption and the button's wording describe
        // the file that will be submitted.
        keyFileName_ = picked->name;
        keyFileBytes_ = std::move(picked->bytes);
        refresh();
    } catch (const std::exception& e) {
        logError(QStringLiteral("[unlock] the chosen key file could not be read"), &e);
        // The log entry above is written in either case; only the message on the screen needs the
        // screen to exist.
        if (self)
            setError(QStringLiteral("Could not read the selected key file: ") + errorTextOf(e));
    }
}

}  // namespace idealoom
