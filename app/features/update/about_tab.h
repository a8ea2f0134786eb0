#pragma once

#include <QScrollArea>
#include <vector>

#include "platform/state/state_scope.h"
#include "platform/state/subscription.h"

class QLabel;

namespace idealoom {

inline constexpr char productWebsiteUrl[] = "https://idealoom.app";
inline constexpr char licensePageUrl[] = "https://idealoom.app/license";
inline constexpr char programLicenseName[] = "MIT License";

// The settings screen's About tab: who the program is, updates, feedback, the user guide, the
// licence and the licences of the libraries it is built on.
class AboutTab : public QScrollArea {
    Q_OBJECT
public:
    explicit AboutTab(platform::StateScope* stateScope = nullptr, QWidget* parent = nullptr);

private:
    platform::StateScope& scope() const;
    void showVersion();
    void openDoc(const QString& title, const QString& assetPath, const QString& lead = {});
    QString fullVersion() const;

    platform::StateScope* scope_;
    QLabel* version_;
    std::vector<platform::Subscription> watches_;
};

}  // namespace idealoom
