/*
 * Lays out the controls for the data folder and keeps the picked folder only as text in a field
 * handed in from outside. Choosing a folder writes its path there and the reset button empties it;
 * both then call `changed_` so that the holder can react. Nothing is stored here. An empty field
 * stands for the default folder.
 */
#include "features/settings/data_settings_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "features/settings/settings_chrome.h"
#include "features/settings/settings_environment.h"
#include "platform/state/state_scope.h"
#include "platform/theme/color_scheme.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {
namespace {

namespace dataGlyph {
constexpr char16_t folder = 0xE2C7;
}  // namespace dataGlyph

}  // namespace

// `folderField` and `defaultLine` must not be null, and `changed` must hold a function, since
// calling an empty std::function throws.
DataSettingsTab::DataSettingsTab(platform::StateScope& scope, QLineEdit* folderField, QLabel* defaultLine,
                                 QString defaultFolder, QWidget* screen, std::function<void()> changed,
                                 QWidget* parent)
    : QWidget(parent),
      scope_(scope),
      folderField_(folderField),
      defaultFolder_(std::move(defaultFolder)),
      screen_(screen),
      changed_(std::move(changed)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new SectionHeader(QStringLiteral("Database location"), this));
    auto* label = new QLabel(QStringLiteral("Data directory"), this);
    label->setProperty("textStyle", QStringLiteral("label"));
    column->addWidget(label);
    auto* row = new QHBoxLayout;
    row->addWidget(folderField_, 1);
    // Qt hides a widget when its parent changes, so `show` has to follow; `defaultLine` below
    // needs the same. From here on the tab is the Qt parent and deletes the field with itself.
    folderField_->setParent(this);
    folderField_->show();
    chooseButton_ =
        iconButton(QStringLiteral("choose-data-dir-button"), QStringLiteral("Choose directory"), this);
    connect(chooseButton_, &QToolButton::clicked, this, &DataSettingsTab::chooseFolder);
    row->addWidget(chooseButton_);
    column->addLayout(row);
    defaultLine->setParent(this);
    defaultLine->show();
    column->addWidget(defaultLine);
    auto* reset = new QPushButton(QStringLiteral("Reset to default"), this);
    reset->setObjectName(QStringLiteral("reset-data-dir-button"));
    reset->setProperty("variant", QStringLiteral("text"));
    connect(reset, &QPushButton::clicked, this, [this] {
        folderField_->clear();
        changed_();
    });
    auto* resetRow = new QHBoxLayout;
    resetRow->addWidget(reset);
    resetRow->addStretch(1);
    column->addLayout(resetRow);
    column->addWidget(new InfoCard(QStringLiteral("data-dir-restart-note"),
                                   QStringLiteral("Change takes effect after restarting the app"), this));
    column->addStretch(1);
}

void DataSettingsTab::chooseFolder() {
    const SettingsEnvironment environment = settingsEnvironmentProvider.in(scope_).value();
    // With "/maps" in the field the chooser starts there; with an empty field it starts at
    // `defaultFolder_`.
    const QString start = folderField_->text().isEmpty() ? defaultFolder_ : folderField_->text();
    const QString chosen = environment.chooseFolder(screen_, start);
    // An empty result leaves the field as it was and reports no change.
    if (chosen.isEmpty())
        return;
    folderField_->setText(chosen);
    changed_();
}

// The colour is read from the scheme at the time of the call, so another scheme needs another
// call. The constructor makes none.
void DataSettingsTab::paintGlyphs() {
    chooseButton_->setIcon(glyphIcon(dataGlyph::folder, chromeScheme(this).onSurfaceVariant, 20));
}

}  // namespace idealoom
