#pragma once

#include <QObject>
#include <QPointer>

#include "platform/state/subscription.h"

class QAccessibleEvent;
class QWidget;

namespace idealoom {

namespace platform {
class FloatingEntry;
class OverlayHost;
}  // namespace platform

class AppShutdownNotifier;
class ModelActivityNotifier;

// Shows what a local model is doing above every page: a banner at the top while an activity
// runs, or, once the program is closing, a card over a barrier that takes all input.
class ModelActivityOverlay : public QObject {
    Q_OBJECT
public:
    ModelActivityOverlay(platform::OverlayHost* host, ModelActivityNotifier& activity, AppShutdownNotifier& shutdown,
                         QObject* parent = nullptr);
    ~ModelActivityOverlay() override;

    // The elapsed-time text: whole minutes, ":" and two-digit seconds (0:05, 75:03).
    static QString elapsedText(qint64 elapsedSeconds);
    // Hands every announcement of the banner and the card to `observer` too (null: none), as an
    // installed accessibility update handler would get it. Qt passes events on to such a handler
    // only while the platform's accessibility is active, which a platform without any (the
    // offscreen one of the tests) never is.
    static void setAnnouncementObserver(void (*observer)(QAccessibleEvent*));

private:
    void rebuild();

    platform::OverlayHost* host_;
    ModelActivityNotifier& activity_;
    AppShutdownNotifier& shutdown_;
    QPointer<platform::FloatingEntry> entry_;
    platform::Subscription activityWatch_;
    platform::Subscription shutdownWatch_;
};

}  // namespace idealoom
