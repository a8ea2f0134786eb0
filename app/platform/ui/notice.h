#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;

namespace idealoom::platform {

class ClockTimer;

class OverlayHost;

inline constexpr std::chrono::milliseconds defaultNoticeDuration{4000};

struct NoticeAction {
    QString label;
    // Runs after the notice has closed; an exception goes to the uncaught-error handler.
    std::function<void()> onPressed;
};

struct NoticeOptions {
    // std::nullopt: shown until dismissed (by its action, its close button or dismiss()).
    std::optional<std::chrono::milliseconds> duration = defaultNoticeDuration;
    std::optional<NoticeAction> action;
    // A close button (`notice_close`); always present when nothing else could dismiss it.
    bool closable = false;
    // The screen the notice speaks for: it leaves when that screen is hidden (another screen
    // opened over it) or destroyed, so that it does not cover the next screen's controls.
    QPointer<QWidget> screen;

    static NoticeOptions lasting(std::chrono::milliseconds duration) {
        NoticeOptions options;
        options.duration = duration;
        return options;
    }
    static NoticeOptions untilDismissed() {
        NoticeOptions options;
        options.duration = std::nullopt;
        return options;
    }
    NoticeOptions withAction(QString label, std::function<void()> onPressed) && {
        action = NoticeAction{std::move(label), std::move(onPressed)};
        return std::move(*this);
    }
    NoticeOptions forScreen(QWidget* shownOn) && {
        screen = shownOn;
        return std::move(*this);
    }
};

// A short message at the bottom centre of the window (`notice`, its text `notice_text`, its
// action `notice_action`), in the inverse of the window's colours. At most one is shown: a new
// notice replaces the current one at once. It takes pointer input over its own box only.
class Notice : public QWidget {
    Q_OBJECT
public:
    QString text() const;
    std::optional<std::chrono::milliseconds> duration() const { return duration_; }
    // Closes it now (with its exit animation); safe to call more than once.
    void dismiss();

signals:
    void dismissed();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend Notice* showNotice(OverlayHost* host, const QString& text, NoticeOptions options);
    Notice(OverlayHost& host, const QString& text, NoticeOptions options);
    void place();
    void animateTo(qreal target);
    void removeNow();

    QLabel* label_;
    ClockTimer* timer_;
    QVariantAnimation* animation_ = nullptr;
    QMetaObject::Connection settleConnection_;
    std::optional<std::chrono::milliseconds> duration_;
    qreal progress_ = 0;
    bool closing_ = false;
};

// Shows `text` as the window's notice and returns it (owned by the host; hold it in a QPointer).
// A duration that is not positive is an OverlayError, as is a missing host.
Notice* showNotice(OverlayHost* host, const QString& text, NoticeOptions options = {});

}  // namespace idealoom::platform
