/*
 * Times formula work at three depths: the TeX parser alone, one display formula taken through the
 * default renderer chain, and a Markdown reply with formulas measured at a fixed width. The input
 * strings are made before each timed loop, so their cost stays out of the results.
 */
#include "widgets/content_rendering.h"
#include "widgets/math/tex_parser.h"
#include "widgets/math_markdown_view.h"

#include <benchmark/benchmark.h>

namespace {

const QString quadratic = QStringLiteral(R"(x = \frac{-b \pm \sqrt{b^2 - 4ac}}{2a})");
const QString maxwell = QStringLiteral(
    R"(\begin{aligned} \nabla \cdot \mathbf{E} &= \frac{\rho}{\varepsilon_0} \\ \nabla \cdot \mathbf{B} &= 0 \\ )"
    R"(\nabla \times \mathbf{E} &= -\frac{\partial \mathbf{B}}{\partial t} \\ )"
    R"(\nabla \times \mathbf{B} &= \mu_0 \mathbf{J} + \mu_0 \varepsilon_0 \frac{\partial \mathbf{E}}{\partial t} \end{aligned})");

void mathParseQuadratic(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(idealoom::math::parseTex(quadratic));
}
BENCHMARK(mathParseQuadratic);

void mathRenderSpan(benchmark::State& state, const QString& tex) {
    const QFont font(QStringLiteral("DejaVu Sans"), 11);
    const idealoom::ContentSpan span{idealoom::ContentSpanKind::displayMath, tex, tex};
    for (auto _ : state)
        benchmark::DoNotOptimize(idealoom::ContentRendererChain::defaultChain().build(span, font, Qt::black, 2.0));
}
// The first argument only names the case in the report; the second is the string passed as tex.
BENCHMARK_CAPTURE(mathRenderSpan, quadratic, quadratic);
BENCHMARK_CAPTURE(mathRenderSpan, maxwell, maxwell);

void mathMarkdownViewBuild(benchmark::State& state) {
    QString reply;
    for (int i = 0; i < 10; ++i)
        reply += QStringLiteral("Paragraph %1 with $E = mc^2$ and **bold** text.\n\n$$\n%2\n$$\n\n- item `code`\n- item\n\n")
                     .arg(i)
                     .arg(quadratic);
    for (auto _ : state) {
        // Each pass makes a view of its own, so construction, the height query and destruction are
        // all timed.
        idealoom::MathMarkdownView view(reply);
        benchmark::DoNotOptimize(view.heightForWidth(500));
    }
}
BENCHMARK(mathMarkdownViewBuild)->Unit(benchmark::kMillisecond);

}  // namespace
