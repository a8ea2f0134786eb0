/*
 * Offers the theme modes and text sizes as two rows of buttons and saves a click at once. The
 * click goes to the matching notifier, and the watches on both notifiers call `refreshDisplay`,
 * which brings the buttons in line with the current state, wherever a change came from. Button ids
 * tie this together: a theme button's id is the number of its mode, a size button's id is its
 * index in `kScaleChoices`.
 */
#include "features/settings/display_settings_tab.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

#include "core/storage/write_failure.h"
#include "features/settings/display_settings.h"
#include "features/settings/settings_chrome.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/icon_font.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {
namespace {

namespace displayGlyph {
constexpr char16_t brightnessAuto = 0xE1AB;
constexpr char16_t lightMode = 0xE518;
constexpr char16_t darkMode = 0xE51C;
}  // namespace displayGlyph

struct ScaleChoice {
    double factor;
    const char* label;
    const char* key;
};
// The position in this table is the button's id, used to find the factor both on a click and in a
// refresh: "Large" has id 2, so clicking it saves 1.15.
constexpr ScaleChoice kScaleChoices[] = {
    {0.85, "Small", "text-size-small"},
    {1.0, "Normal", "text-size-normal"},
    {1.15, "Large", "text-size-large"},
    {1.3, "XL", "text-size-xl"},
};

// Qt does not reapply style sheet rules by itself when a dynamic property such as `variant`
// changes; unpolishing and polishing makes the new value show.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// A display setting applies at once; when it cannot be stored, the user learns that it will not
// last.
QCoro::Task<void> saveTelling(platform::StateScope& scope, QCoro::Task<void> saving, QString what) {
    // This runs detached and may outlive the tab, so it works from `scope`, which must still exist
    // when a write fails. The value already applied is not taken back.
    std::exception_ptr failure;
    try {
        co_await std::move(saving);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    reportWriteFailure(scope, QStringLiteral("[settings] storing a display setting failed"), what, failure);
}

// A row of exclusive buttons that reads as one segmented control.
std::pair<QWidget*, QHBoxLayout*> segments(QWidget* parent, const QString& key, QButtonGroup* group) {
    auto* box = new QWidget(parent);
    box->setObjectName(key);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    group->setExclusive(true);
    // The caller still has to put the buttons into the row and the group, and the box into its own
    // layout.
    return std::pair{box, row};
}

}  // namespace

DisplaySettingsTab::DisplaySettingsTab(platform::StateScope& scope, QWidget* parent)
    : QWidget(parent), scope_(scope) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    buildTheme(column);
    buildTextSize(column);
    column->addWidget(new InfoCard(QStringLiteral("text-size-note"),
                                   QStringLiteral("Affects all text in the app except the map canvas"),
                                   this));
    column->addStretch(1);

    // The watches come after both groups are built, because `refreshDisplay` uses both whichever
    // setting changed. The direct call below gives the buttons their first state without waiting
    // for a change.
    themeWatch_ = themeModeProvider.in(scope_).watch(this, [this] { refreshDisplay(); });
    scaleWatch_ = uiTextScaleProvider.in(scope_).watch(this, [this] { refreshDisplay(); });
    refreshDisplay();
}

void DisplaySettingsTab::buildTheme(QLayout* column) {
    column->addWidget(new SectionHeader(QStringLiteral("Theme"), this));
    themeGroup_ = new QButtonGroup(this);
    auto [themeBox, themeRow] = segments(this, QStringLiteral("theme-segments"), themeGroup_);
    const std::pair<ThemeMode, const char*> modes[] = {
        {ThemeMode::system, "System"}, {ThemeMode::light, "Light"}, {ThemeMode::dark, "Dark"}};
    for (const auto& [mode, name] : modes) {
        auto* button = new QPushButton(QString::fromLatin1(name), themeBox);
        button->setObjectName(QStringLiteral("theme-") + QString::fromLatin1(name).toLower());
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        themeGroup_->addButton(button, int(mode));
        themeRow->addWidget(button);
    }
    // `idClicked` comes from clicks and not from `setChecked`, so a refresh does not save the
    // value back.
    connect(themeGroup_, &QButtonGroup::idClicked, this, [this](int id) {
        // A QCoro task starts when it is created, so `save` applies the mode while this argument
        // is being built; `saveTelling` then waits for the write.
        platform::spawnDetached(saveTelling(scope_, themeModeProvider.in(scope_).save(ThemeMode(id)),
                                            QStringLiteral("Could not save the theme")));
    });
    column->addWidget(themeBox);
}

void DisplaySettingsTab::buildTextSize(QLayout* column) {
    column->addWidget(new SectionHeader(QStringLiteral("Text size"), this));
    scaleGroup_ = new QButtonGroup(this);
    auto [scaleBox, scaleRow] = segments(this, QStringLiteral("text-size-segments"), scaleGroup_);
    int id = 0;
    for (const ScaleChoice& choice : kScaleChoices) {
        auto* button = new QPushButton(QString::fromLatin1(choice.label), scaleBox);
        button->setObjectName(QString::fromLatin1(choice.key));
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        scaleGroup_->addButton(button, id++);
        scaleRow->addWidget(button);
    }
    connect(scaleGroup_, &QButtonGroup::idClicked, this, [this](int index) {
        platform::spawnDetached(saveTelling(scope_,
                                            uiTextScaleProvider.in(scope_).save(kScaleChoices[index].factor),
                                            QStringLiteral("Could not save the text size")));
    });
    column->addWidget(scaleBox);
}

void DisplaySettingsTab::refreshDisplay() {
    const ThemeMode mode = themeModeProvider.in(scope_).value();
    const double factor = uiTextScaleProvider.in(scope_).value();
    // This group can stay exclusive. Qt refuses to uncheck the checked button of such a group, but
    // one button matches each mode, and checking that one releases the old one.
    for (QAbstractButton* button : themeGroup_->buttons()) {
        const bool on = themeGroup_->id(button) == int(mode);
        button->setChecked(on);
        button->setProperty("variant", on ? QStringLiteral("tonal") : QString());
        repolish(button);
    }
    // A stored factor outside the table selects nothing.
    scaleGroup_->setExclusive(false);
    for (QAbstractButton* button : scaleGroup_->buttons()) {
        // The tolerance only absorbs rounding: 1.15 selects "Large", while 1.2 is 0.05 away from
        // the nearest entry and selects none.
        const bool on = std::abs(kScaleChoices[scaleGroup_->id(button)].factor - factor) < 1e-9;
        button->setChecked(on);
        button->setProperty("variant", on ? QStringLiteral("tonal") : QString());
        repolish(button);
    }
    // Exclusivity was off during the loop because Qt would otherwise keep the last button checked
    // when no factor matches. It must return so that a click releases the previous choice.
    scaleGroup_->setExclusive(true);
    // This comes last, as the icon colours depend on which theme button is checked.
    paintGlyphs();
}

void DisplaySettingsTab::paintGlyphs() {
    const platform::ColorScheme& scheme = chromeScheme(this);
    // The index is the button's id, the number of its ThemeMode, so the enum has to count 0, 1, 2
    // in the order system, light, dark.
    const char16_t icons[] = {displayGlyph::brightnessAuto, displayGlyph::lightMode, displayGlyph::darkMode};
    for (QAbstractButton* button : themeGroup_->buttons())
        button->setIcon(glyphIcon(icons[themeGroup_->id(button)],
                                  button->isChecked() ? scheme.onSecondaryContainer : scheme.onSurfaceVariant,
                                  18));
}

}  // namespace idealoom
