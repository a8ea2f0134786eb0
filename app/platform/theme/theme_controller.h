#pragma once

#include "platform/theme/color_scheme.h"
#include "platform/theme/desktop_appearance.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

class QApplication;
class QWidget;

namespace idealoom::platform {

// The user's theme choice, in the stored index order.
enum class ThemeMode { system, light, dark };

// How a new brightness reaches the screen: a change the user makes blends; a value that was
// chosen before this run (the stored mode, the desktop's first answer) lands at once, so that
// the first frames do not show the other theme.
enum class ThemeTransition { blend, atOnce };

// The look of the whole program: which scheme (light or dark, from the seed colour) and how
// large the interface text is. Holds the theme mode and the program's text factor that the
// display settings choose; for the mode `system` it follows the desktop's preference (light when
// the desktop states none). After apply() every change reaches the application at once: palette,
// style sheet and font, announced once by schemeChanged; a change of brightness that the user
// makes in a shown window also blends, a picture of the old look (`theme_cross_fade`) fading out
// over each window until 200 ms after the change (or the restyle's end, when that is later), unless
// it comes as ThemeTransition::atOnce.
//
// Text: scaledFont() = baseFont() (the platform's font when the controller was made) with its size
// times the desktop's text factor times the program's factor; it becomes the application font.
// The map canvas draws with baseFont() so that map layouts do not depend on the setting.
class ThemeController : public QObject {
    Q_OBJECT
public:
    // Without a desktop source the freedesktop portal is asked.
    explicit ThemeController(std::unique_ptr<DesktopAppearance> desktop = nullptr, QObject* parent = nullptr);
    ~ThemeController() override;

    ThemeMode mode() const { return mode_; }
    void setMode(ThemeMode mode, ThemeTransition transition = ThemeTransition::blend);

    // The program's factor (the display setting: 0.85, 1.0, 1.15, 1.3 or any stored number).
    double textScale() const { return textScale_; }
    void setTextScale(double factor);

    double systemTextScale() const;
    // System times program factor, kept within 0.5 .. 3 so that a broken setting cannot make
    // the interface unreadable or the fonts vanish.
    double effectiveTextScale() const;

    Brightness brightness() const;
    // The scheme in force now (during a blend, the one the fading picture gives way to).
    const ColorScheme& scheme() const { return shown_; }
    // The scheme the current brightness calls for.
    const ColorScheme& targetScheme() const;
    // The picture of the previous look is still fading out.
    bool isChanging() const;

    QFont baseFont() const { return baseFont_; }
    QFont scaledFont() const;

    // Gives the application the program's style, palette, style sheet and font, now and after
    // every later change. With a `window` (given before its widgets are polished), a change while
    // something is shown restyles only that window, whose own sheet wins over the application's:
    // replacing the application's sheet polishes every widget once per ancestor, a window's sheet
    // about twice. The application keeps the sheet it had when a window was first shown, for
    // widgets measured before they have a parent; menus and tooltips follow their parent's window.
    // The window is the top-level one: the overlay host and its notices sit on it, beside the
    // screens.
    void apply(QApplication& app, QWidget* window = nullptr);

    // Off in tests that want every change to land at once; on by default.
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();

signals:
    void schemeChanged(const idealoom::platform::ColorScheme& scheme);
    void textScaleChanged(double effectiveScale);

private:
    void refresh(ThemeTransition transition = ThemeTransition::blend);
    void endFades();
    std::vector<QWidget*> shownWindows() const;
    void push();
    void pushText();
    void restyle();
    bool anyWindowShown() const;
    double bodyPointSize() const;

    std::unique_ptr<DesktopAppearance> desktop_;
    ThemeMode mode_ = ThemeMode::system;
    double textScale_ = 1.0;
    double lastEffectiveScale_ = 1.0;
    QFont baseFont_;
    ColorScheme light_;
    ColorScheme dark_;
    ColorScheme shown_;
    std::vector<QPointer<QWidget>> fades_;
    QPointer<QApplication> app_;
    QPointer<QWidget> window_;
};

}  // namespace idealoom::platform
