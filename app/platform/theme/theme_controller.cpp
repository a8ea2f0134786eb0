#include "platform/theme/theme_controller.h"

#include "platform/theme/app_proxy_style.h"
#include "platform/theme/app_style.h"
#include "platform/theme/portal_desktop_appearance.h"

#include <QApplication>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

namespace idealoom::platform {

namespace {

constexpr int blendMilliseconds = 200;
constexpr double minTextScale = 0.5;
constexpr double maxTextScale = 3.0;

// Outside the state scope: one switch for the whole process, like a Qt attribute.
bool animationsOn = true;

// A frame at 60 Hz: how often the fading picture is painted again.
constexpr int frameMilliseconds = 16;

// A picture of a window in its old look, laid over it and faded out while the new look is
// already in place below. Restyling re-polishes every widget of the program (a tenth of a second
// and more with a full library under the settings screen), so a blend of restyled steps took a
// second and showed half-painted frames; this one restyles once and paints a picture per frame.
//
// Its opacity follows a clock started at the change, before the restyle: an animation would only
// start once the loop runs again, after the restyle, and the blend would end a restyle later than
// 200 ms after the click.
class ThemeCrossFade : public QWidget {
public:
    ThemeCrossFade(QWidget* window, QPixmap picture, const QElapsedTimer& since)
        : QWidget(window), picture_(std::move(picture)), since_(since) {
        setObjectName(QStringLiteral("theme_cross_fade"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
        tick_.setSingleShot(true);
        tick_.setTimerType(Qt::PreciseTimer);
        connect(&tick_, &QTimer::timeout, this, &ThemeCrossFade::step);
        show();
        raise();
        tick_.start(0);
    }

    // The blend's time is up: the new look alone is what the next frame shows.
    bool due() const { return since_.elapsed() >= blendMilliseconds; }

    void end() {
        tick_.stop();
        hide();
        deleteLater();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double progress = std::clamp(double(since_.elapsed()) / blendMilliseconds, 0.0, 1.0);
        // Frames painted later never show more of the old look than earlier ones.
        opacity_ = std::min(opacity_, 1.0 - QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(progress));
        QPainter painter(this);
        painter.setOpacity(opacity_);
        painter.drawPixmap(0, 0, picture_);
    }

private:
    void step() {
        if (due()) {
            end();
            return;
        }
        // The window's overlay layer raises itself above a child added after it; the old look
        // covers that layer too.
        if (parentWidget()->children().constLast() != this)
            raise();
        update();
        // The last tick lands on the blend's end, not up to a frame after it.
        const qint64 left = blendMilliseconds - since_.elapsed();
        tick_.start(int(std::clamp<qint64>(left, 0, frameMilliseconds)));
    }

    QPixmap picture_;
    QElapsedTimer since_;
    QTimer tick_;
    qreal opacity_ = 1.0;
};

}  // namespace

ThemeController::ThemeController(std::unique_ptr<DesktopAppearance> desktop, QObject* parent)
    : QObject(parent),
      desktop_(desktop ? std::move(desktop) : std::make_unique<PortalDesktopAppearance>()),
      baseFont_(QGuiApplication::font()),
      light_(ColorScheme::fromSeed(QColor::fromRgba(idealoomSeedColor), Brightness::light)),
      dark_(ColorScheme::fromSeed(QColor::fromRgba(idealoomSeedColor), Brightness::dark)) {
    shown_ = targetScheme();
    lastEffectiveScale_ = effectiveTextScale();
    connect(desktop_.get(), &DesktopAppearance::changed, this, [this] { refresh(); });
    connect(desktop_.get(), &DesktopAppearance::read, this, [this] { refresh(ThemeTransition::atOnce); });
}

ThemeController::~ThemeController() = default;

void ThemeController::setMode(ThemeMode mode, ThemeTransition transition) {
    if (mode == mode_)
        return;
    mode_ = mode;
    refresh(transition);
}

void ThemeController::setTextScale(double factor) {
    if (!std::isfinite(factor) || factor == textScale_)
        return;
    textScale_ = factor;
    refresh();
}

double ThemeController::systemTextScale() const {
    const double factor = desktop_->textScaleFactor();
    return std::isfinite(factor) && factor > 0 ? factor : 1.0;
}

double ThemeController::effectiveTextScale() const {
    return std::clamp(systemTextScale() * textScale_, minTextScale, maxTextScale);
}

Brightness ThemeController::brightness() const {
    switch (mode_) {
    case ThemeMode::light:
        return Brightness::light;
    case ThemeMode::dark:
        return Brightness::dark;
    case ThemeMode::system:
        break;
    }
    return desktop_->preferredBrightness().value_or(Brightness::light);
}

const ColorScheme& ThemeController::targetScheme() const {
    return brightness() == Brightness::dark ? dark_ : light_;
}

bool ThemeController::isChanging() const {
    return std::any_of(fades_.begin(), fades_.end(),
                       [](const QPointer<QWidget>& fade) { return fade && fade->isVisible(); });
}

QFont ThemeController::scaledFont() const {
    QFont font = baseFont_;
    const double scale = effectiveTextScale();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * scale);
    else if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
    return font;
}

void ThemeController::apply(QApplication& app, QWidget* window) {
    app_ = &app;
    window_ = window;
    endFades();
    shown_ = targetScheme();
    lastEffectiveScale_ = effectiveTextScale();
    app.setStyle(new AppProxyStyle());
    app.setFont(scaledFont());
    push();
}

void ThemeController::setAnimationsEnabled(bool enabled) { animationsOn = enabled; }
bool ThemeController::animationsEnabled() { return animationsOn; }

void ThemeController::refresh(ThemeTransition transition) {
    const double scale = effectiveTextScale();
    if (scale != lastEffectiveScale_) {
        lastEffectiveScale_ = scale;
        pushText();
    }
    const ColorScheme& target = targetScheme();
    if (shown_ == target)
        return;
    if (transition == ThemeTransition::atOnce || !animationsOn || !anyWindowShown()) {
        endFades();
        shown_ = target;
        push();
        return;
    }
    QElapsedTimer since;
    since.start();
    // Pictures of what is on screen now, a fade still running included, so that a change in the
    // middle of a blend starts the next one from there.
    std::vector<std::pair<QWidget*, QPixmap>> pictures;
    for (QWidget* window : shownWindows()) pictures.emplace_back(window, window->grab());
    endFades();
    for (auto& [window, picture] : pictures)
        fades_.push_back(new ThemeCrossFade(window, std::move(picture), since));
    shown_ = target;
    push();
    // A restyle longer than the blend leaves nothing to fade: the next frame is the new look.
    if (std::all_of(fades_.begin(), fades_.end(), [](const QPointer<QWidget>& fade) {
            return !fade || static_cast<ThemeCrossFade*>(fade.data())->due();
        }))
        endFades();
}

void ThemeController::endFades() {
    for (const QPointer<QWidget>& fade : fades_) {
        if (fade)
            static_cast<ThemeCrossFade*>(fade.data())->end();
    }
    fades_.clear();
}

std::vector<QWidget*> ThemeController::shownWindows() const {
    std::vector<QWidget*> windows;
    if (!app_)
        return windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (widget->isVisible() && (type == Qt::Window || type == Qt::Dialog))
            windows.push_back(widget);
    }
    return windows;
}

void ThemeController::push() {
    if (app_) {
        app_->setPalette(paletteFor(shown_));
        restyle();
    }
    emit schemeChanged(shown_);
}

void ThemeController::pushText() {
    if (app_) {
        app_->setFont(scaledFont());
        restyle();
    }
    emit textScaleChanged(lastEffectiveScale_);
}

void ThemeController::restyle() {
    const QString sheet = styleSheetFor(shown_, lastEffectiveScale_, bodyPointSize());
    // Before the first frame few widgets are polished, and the application's sheet then matches
    // what is shown.
    if (!window_ || !anyWindowShown()) {
        if (app_->styleSheet() != sheet)
            app_->setStyleSheet(sheet);
    }
    if (!window_)
        return;
    // While the look is the start's, a sheet without rules: every polish, of each screen built
    // later too, then matches one sheet, not two. Any sheet at all keeps a later change an update
    // of the window's sheet.
    const QString own = sheet == app_->styleSheet() ? QStringLiteral("/* */") : sheet;
    if (window_->styleSheet() == own)
        return;
    // Held back until every widget has the new look, so that no frame shows half of it.
    const bool shown = window_->isVisible();
    if (shown)
        window_->setUpdatesEnabled(false);
    window_->setStyleSheet(own);
    if (shown)
        window_->setUpdatesEnabled(true);
}

double ThemeController::bodyPointSize() const {
    return baseFont_.pointSizeF() > 0 ? baseFont_.pointSizeF() : 10.0;
}

// A blend nobody can see would only cost the pictures.
bool ThemeController::anyWindowShown() const {
    return !shownWindows().empty();
}

}  // namespace idealoom::platform
