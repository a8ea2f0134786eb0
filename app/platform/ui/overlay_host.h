#pragma once

#include <QPointer>
#include <QWidget>
#include <stdexcept>

namespace idealoom::platform {

// Misuse of the overlays (no host, no content, a result of the wrong type): a programming error
// with a fixed message, never a crash.
class OverlayError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The transparent layer above every screen of one window, holding notices, modal dialogs and
// sheets, interactive floating items and barriers (bottom to top). It takes pointer input only
// over the items it shows (its mask is their union), so the page below stays usable around a
// notice. Items that let every pointer event through live in a companion pane above it.
// While a modal or a barrier is open, shortcuts of widgets outside the topmost one are swallowed.
//
// Nothing here hard-codes a colour: scrims and barriers use the palette's Shadow role, panels
// its Window role, notices the inverse (WindowText as background). Style-sheet hooks: panels
// `dialog` / `bottom_sheet` with property surface=dialog|sheet, `sheet_drag_handle`, `notice`,
// `notice_text`, `notice_action` (variant=text), `dialog_title`, `dialog_message`,
// `dialog_cancel` (variant=text), `dialog_confirm` (variant=filled, destructive=true|false),
// `floating_barrier` (property dim, 0 to 1).
class OverlayHost : public QWidget {
    Q_OBJECT
public:
    enum class Layer { notices, modals, floating, barriers };

    explicit OverlayHost(QWidget* window);
    ~OverlayHost() override;

    // The host of the window that `widget` lives in, or nullptr.
    static OverlayHost* of(const QWidget* widget);
    // The window's host, created on first use.
    static OverlayHost* install(QWidget* window);
    // Like of(), but a missing host is an OverlayError; the entry point of every overlay helper.
    static OverlayHost& require(OverlayHost* host);

    QWidget* hostWindow() const { return window_; }
    QWidget* pane(Layer layer) const;
    // Full-window pane above the host that never takes pointer input.
    QWidget* passThroughPane() const { return passThrough_; }
    // The topmost open modal overlay or barrier, or nullptr.
    QWidget* topBlocker() const;

    // Tests switch animations off so that every overlay appears and disappears at once.
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();

signals:
    // The window (and so every pane) changed size; items re-place themselves.
    void areaChanged(QSize size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followWindow();
    void keepOnTop();
    void updateInputRegion();
    bool swallowsShortcut(QObject* receiver) const;
    bool isPane(const QObject* object) const;

    QWidget* window_;
    QWidget* panes_[4] = {};
    QPointer<QWidget> passThrough_;
    bool raiseQueued_ = false;
    bool destroying_ = false;
};

}  // namespace idealoom::platform
