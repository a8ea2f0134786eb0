#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace idealoom {

namespace platform {
class StateScope;
}  // namespace platform

// The settings' Data tab: the data folder, chosen in the system's folder chooser or reset to the
// default. The folder field and its default line belong to the screen, which reads them at Save
// whichever tab is shown; the tab takes them in and tells the screen when the field changed.
class DataSettingsTab : public QWidget {
    Q_OBJECT
public:
    DataSettingsTab(platform::StateScope& scope, QLineEdit* folderField, QLabel* defaultLine,
                    QString defaultFolder, QWidget* screen, std::function<void()> changed,
                    QWidget* parent = nullptr);

    void paintGlyphs();

private:
    void chooseFolder();

    platform::StateScope& scope_;
    QLineEdit* folderField_;
    const QString defaultFolder_;
    QWidget* screen_;
    const std::function<void()> changed_;
    QToolButton* chooseButton_ = nullptr;
};

}  // namespace idealoom
