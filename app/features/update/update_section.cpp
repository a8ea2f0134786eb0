/*
 * Builds the update part of the settings and keeps it in step with the shared state. Three watched
 * providers (install source, automatic check, release notes) each have a show method that redraws
 * its area from the provider's current state. Button clicks start detached coroutines that work
 * through the update service and hold the section by a QPointer, because it can be destroyed while
 * they wait. The time of the last check is not watched: it is read again when the section is shown
 * and after a manual check.
 */
#include "features/update/update_section.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "widgets/math_markdown_view.h"
#include "features/update/about_widgets.h"
#include "features/update/update_dialogs.h"
#include "features/update/update_prompt.h"
#include "features/update/update_service.h"
#include "platform/async/detached.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {
namespace {

constexpr char16_t storeGlyph = 0xe8d1;  // Material "store"

// Empties a layout whose items are plain widgets, as in the two areas that are redrawn. takeAt
// hands the item over, so it is deleted here, but deleting an item does not delete its widget. The
// widget goes through deleteLater, since a redraw may happen while one of its own signals is still
// being handled.
void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

// The variant is set as a dynamic property, and the callers here pass "filled", "outlined" or
// "text".
QPushButton* sectionButton(const QString& text, const QString& objectName, const char* variant, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setProperty("variant", QString::fromLatin1(variant));
    return button;
}

// Stands in place of the update source button for a copy that came through another channel.
// Whether the source has an update command decides both the sentence and the row below it: with a
// command the user is told to run it, without one that the channel does the updating.
QWidget* managedByChannel(const InstallSource& source, QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("managed_by_channel"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* icon = new QLabel(card);
    icon->setObjectName(QStringLiteral("managed_by_channel_icon"));
    icon->setFont(platform::iconFont(20));
    icon->setText(QString(QChar(storeGlyph)));
    titleRow->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("Installed from ") + source.label(), card);
    title->setObjectName(QStringLiteral("managed_by_channel_title"));
    title->setProperty("textStyle", QStringLiteral("label"));
    title->setTextFormat(Qt::PlainText);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);
    const QString line = source.updateCommand
                             ? QStringLiteral("Updates come from ") + source.label() + QStringLiteral(". To update now, run:")
                             : source.label() + QStringLiteral(" keeps this app up to date.");
    auto* text = new QLabel(line, card);
    text->setObjectName(QStringLiteral("managed_by_channel_text"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    if (source.updateCommand)
        column->addWidget(new CommandRow(*source.updateCommand, card));
    return card;
}

// QUrl lowers the scheme while parsing, so "HTTPS" passes too. Text without a scheme fails the
// comparison, and an https address without a host is refused by the last test. Strict mode rejects
// malformed text instead of repairing it.
bool isHttpsAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// The update-source dialog's content: closes with the field's text on Save.
QWidget* updateSourceContent(const QString& override, const QString& effective, QLineEdit*& field) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("update_source_dialog"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Update source"), content);
    title->setObjectName(QStringLiteral("dialog_title"));
    title->setProperty("textStyle", QStringLiteral("title"));
    column->addWidget(title);
    column->addWidget(new QLabel(QStringLiteral("Currently checking:"), content));
    auto* current = new QLabel(effective, content);
    current->setObjectName(QStringLiteral("update_source_current"));
    current->setTextFormat(Qt::PlainText);
    current->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    current->setWordWrap(true);
    column->addWidget(current);
    column->addWidget(about_widgets::smallText(override.isEmpty()
                                                   ? QStringLiteral("(built-in default — no override set)")
                                                   : QStringLiteral("(per-install override)"),
                                               QStringLiteral("update_source_note"), content));
    auto* label = new QLabel(QStringLiteral("Custom feed URL (leave empty for default)"), content);
    column->addWidget(label);
    // Handed back through the reference parameter, so that the caller can give the field the
    // initial focus.
    field = new QLineEdit(override, content);
    field->setObjectName(QStringLiteral("update_source_field"));
    field->setPlaceholderText(QLatin1String(exampleFeedUrl));
    label->setBuddy(field);
    column->addWidget(field);
    // Updates are fetched over HTTPS only, so another address is not taken.
    auto* error = about_widgets::smallText(QStringLiteral("Only an HTTPS address (https://...) can be used."),
                                           QStringLiteral("update_source_error"), content);
    // Stays hidden until a refused Save shows it.
    error->setVisible(false);
    QPalette errorPalette = error->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(0xBA, 0x1A, 0x1A));
    error->setPalette(errorPalette);
    column->addWidget(error);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = sectionButton(QStringLiteral("Cancel"), QStringLiteral("update_source_cancel"), "text", content);
    auto* save = sectionButton(QStringLiteral("Save"), QStringLiteral("update_source_save"), "filled", content);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    // Closes with an invalid QVariant, which the caller can tell from a saved text, even an empty
    // one.
    QObject::connect(cancel, &QPushButton::clicked, content,
                     [content] { platform::ModalOverlay::closeEnclosing(content, QVariant()); });
    QLineEdit* input = field;
    // Shared by the Save button and the Return key. Empty text is accepted because it stands for
    // the default feed; other text must pass isHttpsAddress, or the dialog stays open with the
    // error shown. The text is handed over trimmed, so a pasted address with spaces around it
    // still works.
    const auto submit = [content, input, error] {
        const QString text = input->text().trimmed();
        if (!text.isEmpty() && !isHttpsAddress(text)) {
            error->setVisible(true);
            return;
        }
        platform::ModalOverlay::closeEnclosing(content, text);
    };
    QObject::connect(save, &QPushButton::clicked, content, submit);
    QObject::connect(field, &QLineEdit::returnPressed, content, submit);
    // textEdited comes only from the user's typing, which makes the old error out of date.
    QObject::connect(field, &QLineEdit::textEdited, error, [error] { error->setVisible(false); });
    return content;
}

}  // namespace

// The widgets and layouts have to exist before the show methods at the end run, since those fill
// them without testing for null. A null state scope stands for the global one.
UpdateSection::UpdateSection(platform::StateScope* stateScope, QWidget* parent) : QWidget(parent), scope_(stateScope) {
    setObjectName(QStringLiteral("update_section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    sourceArea_ = new QWidget(this);
    sourceArea_->setObjectName(QStringLiteral("update_source_area"));
    sourceLayout_ = new QVBoxLayout(sourceArea_);
    sourceLayout_->setContentsMargins(0, 0, 0, 0);
    sourceLayout_->setSpacing(8);
    column->addWidget(sourceArea_);

    auto* check = sectionButton(QStringLiteral("Check for updates"), QStringLiteral("check_for_updates_button"),
                                "filled", this);
    column->addWidget(check, 0, Qt::AlignHCenter);
    // The coroutine can outlast the section, so it gets a QPointer and not this. The other buttons
    // do the same.
    connect(check, &QPushButton::clicked, this, [this] { platform::spawnDetached(checkNow(QPointer(this))); });

    lastCheck_ = about_widgets::smallText(lastCheckText(std::nullopt), QStringLiteral("last_update_check"), this);
    lastCheck_->setAlignment(Qt::AlignHCenter);
    column->addWidget(lastCheck_);

    auto* reset = sectionButton(QStringLiteral("Reset skipped version"), QStringLiteral("reset_skipped_version_button"),
                                "text", this);
    column->addWidget(reset, 0, Qt::AlignHCenter);
    connect(reset, &QPushButton::clicked, this, [this] { platform::spawnDetached(resetSkipped(QPointer(this))); });

    auto* autoRow = new QWidget(this);
    autoRow->setObjectName(QStringLiteral("auto_check_row"));
    auto* autoLayout = new QHBoxLayout(autoRow);
    autoLayout->setContentsMargins(0, 4, 0, 4);
    auto* autoTexts = new QVBoxLayout;
    autoTexts->setSpacing(2);
    auto* autoTitle = new QLabel(QStringLiteral("Auto-check for updates on startup"), autoRow);
    autoTitle->setObjectName(QStringLiteral("auto_check_title"));
    autoTexts->addWidget(autoTitle);
    autoCheckError_ = about_widgets::smallText(QStringLiteral("Unable to load update settings."),
                                               QStringLiteral("auto_check_error"), autoRow);
    autoCheckError_->setVisible(false);
    autoTexts->addWidget(autoCheckError_);
    autoLayout->addLayout(autoTexts, 1);
    // The page order matters: showAutoCheck selects the spinner as index 0 and the switch as index
    // 1.
    autoCheckControl_ = new QStackedWidget(autoRow);
    auto* spinner = new platform::BusyIndicator(autoCheckControl_);
    spinner->setObjectName(QStringLiteral("auto_check_spinner"));
    autoCheckSwitch_ = new QCheckBox(autoCheckControl_);
    autoCheckSwitch_->setObjectName(QStringLiteral("auto_check_switch"));
    // The check box has no text of its own, so the row's title serves as its name for assistive
    // tools.
    autoCheckSwitch_->setAccessibleName(autoTitle->text());
    autoCheckControl_->addWidget(spinner);
    autoCheckControl_->addWidget(autoCheckSwitch_);
    // One size for both pages keeps the row from moving when the spinner gives way to the switch.
    // It is the switch's size, but at least 20 in each direction: a hint of 34 by 18 gives 34 by
    // 20.
    autoCheckControl_->setFixedSize(autoCheckSwitch_->sizeHint().expandedTo(QSize(20, 20)));
    autoLayout->addWidget(autoCheckControl_, 0, Qt::AlignVCenter);
    column->addWidget(autoRow);
    // clicked is sent for the user's action only and not for setChecked, so showing a loaded value
    // does not write it back.
    connect(autoCheckSwitch_, &QCheckBox::clicked, this,
            [this](bool enabled) { platform::spawnDetached(setAutoCheck(QPointer(this), enabled)); });

    column->addWidget(about_widgets::divider(this));
    column->addWidget(about_widgets::heading(QStringLiteral("What's New"), QStringLiteral("whats_new_heading"), this));
    notesArea_ = new QWidget(this);
    notesArea_->setObjectName(QStringLiteral("release_notes_area"));
    notesLayout_ = new QVBoxLayout(notesArea_);
    notesLayout_->setContentsMargins(0, 0, 0, 0);
    notesLayout_->setSpacing(6);
    column->addWidget(notesArea_);

    // Each watch redraws only the area that depends on its provider.
    watches_.push_back(installSourceProvider.in(this->scope()).watch(this, [this] { showInstallSource(); }));
    watches_.push_back(updateAutoCheckProvider.in(this->scope()).watch(this, [this] { showAutoCheck(); }));
    watches_.push_back(
        currentVersionReleaseNotesProvider.in(this->scope()).watch(this, [this] { showReleaseNotes(); }));
    // The first drawing is done directly, so the areas show the present state without waiting for
    // a change.
    showInstallSource();
    showAutoCheck();
    showReleaseNotes();
}

// Read through this method everywhere, so that the choice between the given and the global scope
// is made in one place.
platform::StateScope& UpdateSection::scope() const { return scope_ ? *scope_ : platform::StateScope::global(); }

QString UpdateSection::lastCheckText(const std::optional<QDateTime>& at) {
    if (!at)
        return QStringLiteral("Last update check: never");
    // The surrounding text is English, so the month name and AM/PM are too, whatever the system's
    // language. The hour is on a twelve-hour clock: 14:07 reads "2:07 PM".
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return QStringLiteral("Last update check: ") + english.toString(*at, QStringLiteral("MMM d, yyyy h:mm AP"));
}

void UpdateSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The time may have changed while the section was hidden, for instance by a check at start-up,
    // so it is read on each showing.
    platform::spawnDetached(refreshLastCheck(QPointer(this)));
}

void UpdateSection::showInstallSource() {
    // Cleared before the state is tested, so without a value the area stays empty and shows
    // nothing outdated.
    clear(sourceLayout_);
    const auto& state = installSourceProvider.in(scope()).peek();
    if (!state.hasValue())
        return;
    const InstallSource& source = state.value();
    // Only a "cdn" copy gets the button for changing the feed; for other sources the card names
    // the channel.
    if (source.id != QLatin1String("cdn")) {
        sourceLayout_->addWidget(managedByChannel(source, sourceArea_));
        return;
    }
    auto* edit = sectionButton(QStringLiteral("Update source"), QStringLiteral("update_source_button"), "outlined",
                               sourceArea_);
    connect(edit, &QPushButton::clicked, this, [this] { platform::spawnDetached(editUpdateSource(QPointer(this))); });
    sourceLayout_->addWidget(edit, 0, Qt::AlignHCenter);
}

void UpdateSection::showAutoCheck() {
    const auto& state = updateAutoCheckProvider.in(scope()).peek();
    // The error text and the control exclude each other: on an error the whole control is hidden,
    // spinner included.
    autoCheckError_->setVisible(state.hasError());
    autoCheckControl_->setVisible(!state.hasError());
    if (state.isLoading()) {
        autoCheckControl_->setCurrentIndex(0);
        return;
    }
    if (state.hasError())
        return;
    // The block lasts until the method returns, so the switch sends no signals while it takes over
    // the stored value.
    const QSignalBlocker quiet(autoCheckSwitch_);
    autoCheckSwitch_->setChecked(state.value());
    autoCheckControl_->setCurrentIndex(1);
}

// Shows exactly one of four things: a spinner, an error, a line saying that there are no notes, or
// the version with its text. Loading and error return early, because value() is read only after
// both are ruled out.
void UpdateSection::showReleaseNotes() {
    clear(notesLayout_);
    const auto& state = currentVersionReleaseNotesProvider.in(scope()).peek();
    if (state.isLoading()) {
        auto* spinner = new platform::BusyIndicator(notesArea_);
        spinner->setObjectName(QStringLiteral("release_notes_spinner"));
        notesLayout_->addWidget(spinner);
        return;
    }
    if (state.hasError()) {
        notesLayout_->addWidget(about_widgets::smallText(QStringLiteral("Unable to load cached release notes."),
                                                         QStringLiteral("release_notes_error"), notesArea_));
        return;
    }
    const std::optional<CachedReleaseNotes>& notes = state.value();
    if (!notes) {
        notesLayout_->addWidget(about_widgets::smallText(QStringLiteral("No release notes are bundled with this build."),
                                                         QStringLiteral("release_notes_none"), notesArea_));
        return;
    }
    notesLayout_->addWidget(about_widgets::smallText(QStringLiteral("This release: ") + notes->version,
                                                     QStringLiteral("release_notes_version"), notesArea_));
    // The callback takes whatever arguments it is given and does nothing with them.
    auto* view = new MathMarkdownView(notes->markdown, std::nullopt, std::nullopt, false, [](auto&&...) {},
                                      ContentRendererChain(), notesArea_);
    view->setObjectName(QStringLiteral("release_notes_text"));
    notesLayout_->addWidget(view);
}

QCoro::Task<void> UpdateSection::refreshLastCheck(QPointer<UpdateSection> self) {
    if (!self)
        co_return;
    // Stays empty when the read fails, and the label then has the same text as for no check at
    // all.
    std::optional<QDateTime> at;
    try {
        at = co_await updateServiceProvider.in(self->scope()).getLastCheckedAt();
    } catch (...) {
    }
    // The section may have been destroyed during the wait, so the pointer is tested a second time.
    if (self)
        self->lastCheck_->setText(lastCheckText(at));
}

QCoro::Task<void> UpdateSection::checkNow(QPointer<UpdateSection> self) {
    if (!self)
        co_return;
    // Forced, so that the user gets an answer even when there is no update or the check fails. The
    // wait ends only when the dialogs are closed, and the label is refreshed after that.
    co_await maybePromptForUpdate(self, true, &self->scope());
    co_await refreshLastCheck(self);
}

QCoro::Task<void> UpdateSection::resetSkipped(QPointer<UpdateSection> self) {
    if (!self)
        co_return;
    co_await updateServiceProvider.in(self->scope()).clearSkippedVersion();
    // The reset itself is done even if the user has left the section; only the notice depends on
    // its being visible.
    if (self && self->isVisible())
        platform::showNotice(platform::OverlayHost::of(self), QStringLiteral("Skipped update version reset."));
}

QCoro::Task<void> UpdateSection::setAutoCheck(QPointer<UpdateSection> self, bool enabled) {
    if (!self)
        co_return;
    // Fetched before the wait, because afterwards the section may no longer be there to ask.
    platform::StateScope& scope = self->scope();
    co_await updateServiceProvider.in(scope).setAutoCheckEnabled(enabled);
    // Comes after the write has finished, so that a new read finds the new setting; the watch then
    // brings the switch up to date.
    updateAutoCheckProvider.in(scope).invalidate();
}

QCoro::Task<void> UpdateSection::editUpdateSource(QPointer<UpdateSection> self) {
    if (!self)
        co_return;
    UpdateService& service = updateServiceProvider.in(self->scope());
    // Both addresses are needed: the override fills the field, and the effective one is shown as
    // the address in use now.
    const QString override = co_await service.getFeedUrlOverride();
    const QString effective = co_await service.getEffectiveFeedUrl();
    // Tested after both reads, as the user may have closed or left the section meanwhile and a
    // dialog would then appear out of place.
    if (!self || !self->isVisible())
        co_return;
    // Set by updateSourceContent and used for the initial focus below.
    QLineEdit* field = nullptr;
    QWidget* content = updateSourceContent(override, effective, field);
    platform::DialogOptions options;
    options.objectName = QStringLiteral("update_source_dialog_panel");
    options.minimumSize = QSize(480, 0);
    options.initialFocus = field;
    options.owner = self.data();
    auto asked = platform::showModalDialog<QVariant>(platform::OverlayHost::of(self), content, options);
    const std::optional<QVariant> answer = co_await asked;
    // Cancel closes without a text, as dismissing does.
    if (!answer || answer->typeId() != QMetaType::QString)
        co_return;
    co_await service.setFeedUrlOverride(answer->toString());
    if (self && self->isVisible())
        platform::showNotice(platform::OverlayHost::of(self), QStringLiteral("Update source saved."));
}

}  // namespace idealoom
