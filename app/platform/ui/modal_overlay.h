#pragma once

#include <QMetaType>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/ui/overlay_host.h"

class QVariantAnimation;

namespace idealoom::platform {

class OverlayCompletion;
class OverlayPanel;

// The common part of modal dialogs and bottom sheets: a full-window scrim holding one panel with
// the caller's content. It traps focus (Tab cycles inside), closes on Escape or a click on the
// scrim while dismissible, and completes exactly once: with a value from close(result), or with
// none when dismissed (scrim, Escape, QWidget::close(), its owner or window going away).
class ModalOverlay : public QWidget {
    Q_OBJECT
public:
    ~ModalOverlay() override;

    // The awaitable outcome: the value given to close(result), or std::nullopt when dismissed.
    // It resumes its awaiter from the event loop, never from inside the click that closed it.
    QCoro::Task<std::optional<QVariant>> result() const;

    using QWidget::close;
    void close(const QVariant& result);
    void dismiss();
    bool isFinished() const { return finished_; }

    bool isDismissible() const { return dismissible_; }
    void setDismissible(bool dismissible) { dismissible_ = dismissible; }
    // Asked at each click on the scrim of a dismissible overlay: true keeps it open.
    void setKeepOnOutsideClick(std::function<bool()> keep) { keepOnOutsideClick_ = std::move(keep); }

    OverlayPanel* panel() const { return panel_; }
    QWidget* content() const { return content_; }

    // The overlay that `inside` belongs to, or nullptr; how content finds what to close.
    static ModalOverlay* enclosing(const QWidget* inside);
    // Closes the overlay around `inside` with `result`; false when there is none.
    static bool closeEnclosing(const QWidget* inside, const QVariant& result);

signals:
    void finished(bool hasResult);

protected:
    ModalOverlay(OverlayHost& host, QWidget* content, QWidget* owner);

    // Shows the overlay, starts its entry animation and moves focus inside.
    void open(QWidget* initialFocus);
    // Places the panel for the current area; `progress` runs 0 → 1 while opening and back
    // while closing.
    virtual void placePanel(qreal progress) = 0;
    void relayout() { placePanel(progress_); }
    OverlayHost& host() const { return *host_; }

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void finish(std::optional<QVariant> result);
    void animateTo(qreal target, int durationMs);

    QPointer<OverlayHost> host_;
    OverlayPanel* panel_;
    QWidget* content_;
    std::shared_ptr<OverlayCompletion> completion_;
    QPointer<QWidget> previousFocus_;
    QPointer<QWidget> focusBeforeScrim_;
    QVariantAnimation* animation_ = nullptr;
    QMetaObject::Connection settleConnection_;
    qreal progress_ = 0;
    std::function<bool()> keepOnOutsideClick_;
    bool dismissible_ = true;
    bool finished_ = false;
    bool pressedOnScrim_ = false;
    bool relayoutQueued_ = false;
};

// Turns an overlay outcome into the caller's type; a value of another type is an OverlayError.
template <typename R>
std::optional<R> overlayResultAs(const std::optional<QVariant>& result) {
    if (!result)
        return std::nullopt;
    if constexpr (std::is_same_v<R, QVariant>) {
        return *result;
    } else {
        const QMetaType wanted = QMetaType::fromType<R>();
        if (result->metaType() == wanted)
            return result->template value<R>();
        QVariant converted = *result;
        if (converted.isValid() && converted.convert(wanted))
            return converted.template value<R>();
        throw OverlayError(std::string("Overlay closed with a result of type ") +
                           (result->isValid() ? result->typeName() : "none") + ", expected " +
                           wanted.name());
    }
}

}  // namespace idealoom::platform
