#pragma once

#include <QWidget>

#include "platform/state/subscription.h"

class QButtonGroup;

namespace idealoom {

namespace platform {
class StateScope;
}  // namespace platform

// The settings' Display tab: the theme and the text size. A choice applies at once and is stored;
// the tab follows the stored values however they change.
class DisplaySettingsTab : public QWidget {
    Q_OBJECT
public:
    explicit DisplaySettingsTab(platform::StateScope& scope, QWidget* parent = nullptr);

    void paintGlyphs();

private:
    void buildTheme(QLayout* column);
    void buildTextSize(QLayout* column);
    void refreshDisplay();

    platform::StateScope& scope_;
    QButtonGroup* themeGroup_ = nullptr;
    QButtonGroup* scaleGroup_ = nullptr;
    platform::Subscription themeWatch_;
    platform::Subscription scaleWatch_;
};

}  // namespace idealoom
