/*
 * Times the steps of a theme change separately and together. Two benchmarks cover deriving a color
 * scheme from the seed and writing the style sheet for it. The third applies blended schemes to
 * the whole application while a window of controls is shown, so it also pays for restyling and
 * painting.
 */
#include "platform/theme/app_style.h"
#include "platform/theme/color_scheme.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <benchmark/benchmark.h>

namespace {

using idealoom::platform::Brightness;
using idealoom::platform::ColorScheme;

void BM_ColorSchemeFromSeed(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ColorScheme::fromSeed(QColor::fromRgba(idealoom::platform::idealoomSeedColor),
                                                       Brightness::dark));
}
BENCHMARK(BM_ColorSchemeFromSeed)->Unit(benchmark::kMillisecond);

void BM_StyleSheetFor(benchmark::State& state) {
    const ColorScheme scheme = ColorScheme::fromSeed(QColor::fromRgba(idealoom::platform::idealoomSeedColor),
                                                     Brightness::light);
    // The scheme is ready before the loop, so only the style sheet's making is timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(idealoom::platform::styleSheetFor(scheme, 1.15));
}
BENCHMARK(BM_StyleSheetFor)->Unit(benchmark::kMicrosecond);

// One restyle of a screen of 200 controls: palette, style sheet, repaint; a theme change costs
// one of these for every widget of the program (the blend after it only fades a picture).
void BM_ThemeBlendStep(benchmark::State& state) {
    const ColorScheme light = ColorScheme::fromSeed(QColor::fromRgba(idealoom::platform::idealoomSeedColor),
                                                    Brightness::light);
    const ColorScheme dark = ColorScheme::fromSeed(QColor::fromRgba(idealoom::platform::idealoomSeedColor),
                                                   Brightness::dark);
    QWidget window;
    auto* grid = new QGridLayout(&window);
    for (int i = 0; i < 50; ++i) {
        // Fills 25 rows in two blocks of four columns: i = 30 lands in row 5, columns 4 to 7.
        grid->addWidget(new QLabel(QStringLiteral("Label %1").arg(i)), i % 25, (i / 25) * 4);
        grid->addWidget(new QLineEdit(QStringLiteral("Text %1").arg(i)), i % 25, (i / 25) * 4 + 1);
        auto* button = new QPushButton(QStringLiteral("Button"));
        button->setProperty("variant", "filled");
        grid->addWidget(button, i % 25, (i / 25) * 4 + 2);
        grid->addWidget(new QCheckBox(QStringLiteral("Check")), i % 25, (i / 25) * 4 + 3);
    }
    window.show();
    // Handles the pending show and first paint events here, so that the first timed pass doesn't
    // pay for them.
    QApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        // The blend runs 0, 0.125 and so on to 1, then jumps back to 0 on the tenth pass;
        // consecutive passes thus never ask for the same blend.
        const ColorScheme s = ColorScheme::lerp(light, dark, (step++ % 9) / 8.0);
        qApp->setPalette(idealoom::platform::paletteFor(s));
        qApp->setStyleSheet(idealoom::platform::styleSheetFor(s, 1.0));
        // repaint() draws before it returns, whereas update() would leave the painting to an event
        // loop that doesn't run here.
        window.repaint();
    }
    // The style sheet belongs to the application and would otherwise outlast this window.
    qApp->setStyleSheet(QString());
}
BENCHMARK(BM_ThemeBlendStep)->Unit(benchmark::kMillisecond);

}  // namespace
