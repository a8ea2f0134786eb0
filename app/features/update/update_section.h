#pragma once

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "platform/state/state_scope.h"
#include "platform/state/subscription.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace idealoom {

inline constexpr char exampleFeedUrl[] = "https://example.com/idealoom/updates/";

// The About tab's updates: who provides them, "Check for updates", the last check, the skipped
// version, automatic checks and this release's notes.
class UpdateSection : public QWidget {
    Q_OBJECT
public:
    explicit UpdateSection(platform::StateScope* stateScope = nullptr, QWidget* parent = nullptr);

    // "Last update check: never", or the time in en_US (for example Dec 14, 2026 3:05 PM).
    static QString lastCheckText(const std::optional<QDateTime>& at);

protected:
    void showEvent(QShowEvent* event) override;

private:
    platform::StateScope& scope() const;
    void showInstallSource();
    void showAutoCheck();
    void showReleaseNotes();
    static QCoro::Task<void> refreshLastCheck(QPointer<UpdateSection> self);
    static QCoro::Task<void> checkNow(QPointer<UpdateSection> self);
    static QCoro::Task<void> resetSkipped(QPointer<UpdateSection> self);
    static QCoro::Task<void> setAutoCheck(QPointer<UpdateSection> self, bool enabled);
    static QCoro::Task<void> editUpdateSource(QPointer<UpdateSection> self);

    platform::StateScope* scope_;
    QWidget* sourceArea_;
    QVBoxLayout* sourceLayout_;
    QLabel* lastCheck_;
    QStackedWidget* autoCheckControl_;
    QCheckBox* autoCheckSwitch_;
    QLabel* autoCheckError_;
    QWidget* notesArea_;
    QVBoxLayout* notesLayout_;
    std::vector<platform::Subscription> watches_;
};

}  // namespace idealoom
