#include "platform/theme/theme_controller.h"

#include "platform/theme/app_proxy_style.h"
#include "platform/theme/app_style.h"
#include "platform/theme/portal_desktop_appearance.h"

#include <QApplication>
#include <QVariantAnimation>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace idealoom::platform {

namespace {

constexpr int blendMilliseconds = 200;
// Each step re-polishes every widget (about 17 ms for a screen of 200 controls), so eight
// steps leave the window time to paint between them.
constexpr int blendSteps = 8;
constexpr double minTextScale = 0.5;
constexpr double maxTextScale = 3.0;

// Outside the state scope: one switch for the whole process, like a Qt attribute.
bool animationsOn = true;

}  // namespace

ThemeController::ThemeController(std::unique_ptr<DesktopAppearance> desktop, QObject* parent)
    : QObject(parent),
      desktop_(desktop ? std::move(desktop) : std::make_unique<PortalDesktopAppearance>()),
      baseFont_(QGuiApplication::font()),
      light_(ColorScheme::fromSeed(QColor::fromRgba(idealoomSeedColor), Brightness::light)),
      dark_(ColorScheme::fromSeed(QColor::fromRgba(idealoomSeedColor), Brightness::dark)),
      blend_(new QVariantAnimation(this)) {
    shown_ = targetScheme();
    from_ = shown_;
    lastEffectiveScale_ = effectiveTextScale();
    blend_->setDuration(blendMilliseconds);
    blend_->setStartValue(0.0);
    blend_->setEndValue(1.0);
    blend_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(blend_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        showStep(value.toDouble());
    });
    connect(blend_, &QVariantAnimation::finished, this, [this] { showStep(1.0); });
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

QFont ThemeController::scaledFont() const {
    QFont font = baseFont_;
    const double scale = effectiveTextScale();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * scale);
    else if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
    return font;
}

void ThemeController::apply(QApplication& app) {
    app_ = &app;
    blend_->stop();
    shown_ = targetScheme();
    from_ = shown_;
    lastStep_ = blendSteps;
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
    if (shown_ == target && blend_->state() != QAbstractAnimation::Running)
        return;
    if (transition == ThemeTransition::atOnce || !animationsOn || !anyWindowShown()) {
        blend_->stop();
        from_ = target;
        lastStep_ = blendSteps;
        shown_ = target;
        push();
        return;
    }
    // A change in the middle of a blend starts the next one from what is on screen.
    blend_->stop();
    from_ = shown_;
    lastStep_ = 0;
    blend_->start();
}

void ThemeController::showStep(double t) {
    const int step = std::clamp(static_cast<int>(std::floor(t * blendSteps + 1e-9)), 0, blendSteps);
    if (step <= lastStep_)
        return;
    lastStep_ = step;
    shown_ = step == blendSteps ? targetScheme() : ColorScheme::lerp(from_, targetScheme(), double(step) / blendSteps);
    push();
}

void ThemeController::push() {
    if (app_) {
        app_->setPalette(paletteFor(shown_));
        app_->setStyleSheet(styleSheetFor(shown_, lastEffectiveScale_, bodyPointSize()));
    }
    emit schemeChanged(shown_);
}

void ThemeController::pushText() {
    if (app_) {
        app_->setFont(scaledFont());
        app_->setStyleSheet(styleSheetFor(shown_, lastEffectiveScale_, bodyPointSize()));
    }
    emit textScaleChanged(lastEffectiveScale_);
}

double ThemeController::bodyPointSize() const {
    return baseFont_.pointSizeF() > 0 ? baseFont_.pointSizeF() : 10.0;
}

// A blend nobody can see would only cost ten re-polishes of every widget.
bool ThemeController::anyWindowShown() const {
    if (!app_)
        return false;
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* w) { return w->isVisible(); });
}

}  // namespace idealoom::platform
