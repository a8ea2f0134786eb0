/*
 * Typesets two tables of TeX formulas through the default renderer chain, one in display style and
 * one in text style, checks each resulting image, and saves the images as PNG sheets to look at.
 * typeset builds a span from a formula, expectTypeset checks its size, baseline and ink, and the
 * pair of source and span goes into a list of rows. composeSheet then draws such a list onto one
 * white image. Both tests also set each formula in the other style to compare the two heights, so
 * the same font has to be used for both.
 */
#include "widgets/content_rendering.h"
#include "support/screenshot.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace idealoom {
namespace {

// Formulas of rising difficulty; each must typeset, and the composed sheets are looked at by eye.
const char* const gallery[] = {
    R"(e^{i\pi} + 1 = 0)",
    R"(x = \frac{-b \pm \sqrt{b^2 - 4ac}}{2a})",
    R"(a^2 + b^2 = c^2)",
    R"(\sum_{k=1}^{n} k = \frac{n(n+1)}{2})",
    R"(\int_0^\infty e^{-x^2}\,dx = \frac{\sqrt{\pi}}{2})",
    R"(\prod_{p \text{ prime}} \frac{1}{1 - p^{-s}} = \sum_{n=1}^\infty \frac{1}{n^s})",
    R"(\lim_{x \to 0} \frac{\sin x}{x} = 1)",
    R"(\binom{n}{k} = \frac{n!}{k!\,(n-k)!})",
    R"(f(x) = \begin{cases} x^2 & \text{if } x \ge 0 \\ -x & \text{otherwise} \end{cases})",
    R"(\begin{pmatrix} a & b \\ c & d \end{pmatrix}^{-1} = \frac{1}{ad - bc}\begin{pmatrix} d & -b \\ -c & a \end{pmatrix})",
    R"(\det \begin{vmatrix} 1 & 2 & 3 \\ 4 & 5 & 6 \\ 7 & 8 & 9 \end{vmatrix} = 0)",
    R"(A = \begin{bmatrix} 1 & 0 & \cdots & 0 \\ 0 & 1 & \cdots & 0 \\ \vdots & \vdots & \ddots & \vdots \\ 0 & 0 & \cdots & 1 \end{bmatrix})",
    R"(\begin{aligned} (a+b)^2 &= a^2 + 2ab + b^2 \\ (a-b)^2 &= a^2 - 2ab + b^2 \end{aligned})",
    R"(\nabla \cdot \mathbf{E} = \frac{\rho}{\varepsilon_0})",
    R"(\nabla \times \mathbf{B} = \mu_0 \mathbf{J} + \mu_0 \varepsilon_0 \frac{\partial \mathbf{E}}{\partial t})",
    R"(\begin{aligned} \nabla \cdot \mathbf{E} &= \frac{\rho}{\varepsilon_0} \\ \nabla \cdot \mathbf{B} &= 0 \\ \nabla \times \mathbf{E} &= -\frac{\partial \mathbf{B}}{\partial t} \\ \nabla \times \mathbf{B} &= \mu_0 \mathbf{J} + \mu_0 \varepsilon_0 \frac{\partial \mathbf{E}}{\partial t} \end{aligned})",
    R"(\oint_{\partial \Sigma} \mathbf{E} \cdot d\mathbf{l} = -\frac{d}{dt} \iint_{\Sigma} \mathbf{B} \cdot d\mathbf{S})",
    R"(\sqrt[3]{x^3 + y^3} \le \sqrt{x^2 + y^2})",
    R"(\left( \frac{a}{b} \right)^n = \frac{a^n}{b^n})",
    R"(\left\{ \frac{1}{2}, \frac{\frac{1}{2}}{3}, \left[ \frac{\frac{a}{b}}{\frac{c}{d}} \right] \right\})",
    R"(x = a_0 + \cfrac{1}{a_1 + \cfrac{1}{a_2 + \cfrac{1}{a_3 + \cdots}}})",
    R"(\hat{x}, \bar{y}, \vec{v}, \dot{a}, \ddot{b}, \tilde{n}, \overline{AB}, \underline{cd}, \widehat{xyz})",
    R"(\mathbb{R}, \mathbb{N}, \mathbb{Z}, \mathcal{L}, \mathcal{F}, \mathrm{d}x, \mathit{diff}, \mathbf{v})",
    R"(\alpha, \beta, \gamma, \delta, \epsilon, \theta, \lambda, \pi, \sigma, \phi, \omega, \Gamma, \Delta, \Omega)",
    R"(A \subseteq B \cup C, \quad x \in \mathbb{Q} \setminus \{0\}, \quad \forall \epsilon > 0 \; \exists \delta > 0)",
    R"(f: X \to Y, \quad x \mapsto f(x), \quad p \Rightarrow q \iff \neg q \Rightarrow \neg p)",
    R"(\sin^2\theta + \cos^2\theta = 1, \quad \log_2 8 = 3, \quad \ln e = 1)",
    R"(a \ne b, \; a \approx b, \; a \equiv b \pmod{n}, \; a \le b \ge c, \; a \sim b \propto c)",
    R"(\sum_{i=1}^{n} \sum_{j=1}^{m} a_{ij} x_i y_j)",
    R"(\int_a^b f'(x)\,dx = f(b) - f(a))",
    R"(P(A \mid B) = \frac{P(B \mid A)\,P(A)}{P(B)})",
    R"(\zeta(s) = \sum_{n=1}^{\infty} \frac{1}{n^s} = \prod_{p} \left(1 - \frac{1}{p^s}\right)^{-1})",
    R"(\left| \int_\Omega f \, d\mu \right| \le \int_\Omega |f| \, d\mu)",
    R"(\bigcup_{i=1}^\infty A_i, \quad \bigcap_{k} B_k, \quad \bigoplus_{j} V_j)",
    R"(x_{n+1} = x_n - \frac{f(x_n)}{f'(x_n)})",
    R"(e^x = \sum_{n=0}^\infty \frac{x^n}{n!} = 1 + x + \frac{x^2}{2!} + \frac{x^3}{3!} + \cdots)",
    R"(\left\langle \psi \middle| \hat{H} \middle| \psi \right\rangle = E)",
    R"(\underbrace{1 + 2 + \cdots + n}_{n \text{ terms}} = \overbrace{\frac{n(n+1)}{2}}^{\text{Gauss}})",
    R"(\Gamma(z) = \int_0^\infty t^{z-1} e^{-t}\, dt, \quad \Re(z) > 0)",
    R"(\frac{\partial^2 u}{\partial t^2} = c^2 \left( \frac{\partial^2 u}{\partial x^2} + \frac{\partial^2 u}{\partial y^2} \right))",
    R"(\left\lfloor \frac{n}{2} \right\rfloor + \left\lceil \frac{n}{2} \right\rceil = n, \quad \bigl( \Bigl( \biggl( \Biggl( x \Biggr) \biggr) \Bigr) \bigr))",
    R"(\sqrt{1 + \sqrt{1 + \sqrt{1 + \sqrt{1 + x}}}} \quad A \xrightarrow{f} B \quad x \overset{!}{=} y)",
    R"(\begin{array}{lcr} a & b & c \\ 10 & 200 & 3000 \end{array})",
    R"(f(x) = \left\{ \begin{array}{ll} 1 & x > 0 \\ 0 & x \le 0 \end{array} \right.)",
};

// Text-style formulas as they sit inside a line, and constructs that are easy to get wrong.
const char* const inlineGallery[] = {
    R"(\sum_{i=1}^n i^2 = \tfrac{n(n+1)(2n+1)}{6})",
    R"(\int_0^1 x\,dx = \frac12, \quad \lim_{n\to\infty} \left(1+\frac1n\right)^n = e)",
    R"(\overrightarrow{AB}, \widetilde{abc}, \vec{AB}, \mathbf{\alpha}, \boldsymbol{\alpha\beta}, \bar{\bar{x}})",
    R"(x^{2^{2^2}}, \; a_{i_{j_k}}, \; \sqrt{x}, \; \sqrt{\frac{1}{2}}, \; \frac{1}{\sqrt{2}})",
    R"(\underset{x}{\operatorname{arg\,max}}\, f(x), \; \operatorname*{argmin}_\theta L, \; a \bmod b)",
    R"(\{ x \mid x > 0 \}, \; |x|, \; \|v\|, \; \lVert v \rVert, \; \langle a, b \rangle, \; 45^\circ, \; \angle ABC)",
    R"(\text{für alle } x, \text{中文}, \; \hbar, \ell, \; p \land q \therefore r, \; a \not\in B, \; x \not= y)",
    R"(\binom{n}{k}, \; \tbinom{n}{2}, \; \dbinom{n}{2}, \; \iint_D f, \; \oint_C, \; \prod_{k} a_k)",
    R"(\begin{smallmatrix} a & b \\ c & d \end{smallmatrix}, \; \bigl[ x \bigr], \; \left\| \frac{a}{b} \right\|)",
    R"(A \xrightarrow[\text{below}]{\text{above}} B, \; \overset{\text{def}}{=}, \; \stackrel{?}{=})",
    R"(f'(x), f''(x), f'''(x), f'^2, y_1', \; a \cdot b \times c \div d, \; \ldots, \cdots)",
};

QImage composeSheet(const std::vector<std::pair<QString, RenderedSpan>>& rows) {
    QFont label(QStringLiteral("DejaVu Sans"));
    label.setPixelSize(10);
    int width = 0;
    int height = 0;
    for (const auto& [tex, span] : rows) {
        width = std::max(width, int(span.width) + 20);
        height += int(span.height) + 30;
    }
    // The width follows the formulas alone, with 10 on each side, not the labels; the minimum of
    // 400 also leaves room for a label above a narrow formula.
    QImage sheet(std::max(width, 400), height + 10, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int y = 5;
    for (const auto& [tex, span] : rows) {
        painter.setFont(label);
        painter.setPen(QColor(0x88, 0x88, 0x88));
        // The label's baseline is 10 below the row's start and the image begins 6 below that,
        // which leaves 14 of the row's 30 extra pixels as a gap under the image.
        painter.drawText(QPointF(10, y + 10), tex.left(140));
        painter.drawImage(QPointF(10, y + 16), span.image);
        y += int(span.height) + 30;
    }
    painter.end();
    return sheet;
}

// The pixels something was drawn on.
int inkPixels(const QImage& image) {
    // In this format each pixel is one 32-bit QRgb, which the cast of the scan line below relies
    // on. The converted image stays in a local variable, since the row pointers point into it.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int ink = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            // Any alpha above zero counts, so faint smoothed edges are ink too. The count tells
            // drawn from empty only while the span's background is transparent: on an opaque one
            // each pixel would count.
            if (qAlpha(row[x]) > 0)
                ++ink;
        }
    }
    return ink;
}

// A typeset span is an image of its logical size, with its baseline inside it, and ink on it.
void expectTypeset(const RenderedSpan& span, const char* tex) {
    SCOPED_TRACE(tex);
    EXPECT_GT(span.width, 0);
    EXPECT_GT(span.height, 0);
    EXPECT_GT(span.ascent, 0);
    // The ascent is measured down from the top of the image to the baseline; it may equal the
    // height, as nothing need hang below the baseline.
    EXPECT_LE(span.ascent, span.height);
    const qreal ratio = span.image.devicePixelRatio();
    // The image has whole device pixels while the span's size may be fractional, so the two may
    // differ by up to one logical pixel.
    EXPECT_NEAR(span.image.width() / ratio, span.width, 1.0);
    EXPECT_NEAR(span.image.height() / ratio, span.height, 1.0);
    EXPECT_GT(inkPixels(span.image), 0) << "nothing was drawn";
}

// Asks the chain with build, which returns nothing for a formula it refuses, so that a refusal
// fails the test instead of being hidden by the source text. After a failure an empty span comes
// back, and the caller's loop goes on to the remaining formulas.
RenderedSpan typeset(const char* tex, ContentSpanKind kind, const QFont& font) {
    const QString text = QString::fromUtf8(tex);
    const bool display = kind == ContentSpanKind::displayMath;
    const ContentSpan span{kind, text,
                           display ? QStringLiteral("$$") + text + "$$" : QStringLiteral("$") + text + "$"};
    const auto rendered = ContentRendererChain::defaultChain().build(span, font, Qt::black, 1.0);
    EXPECT_TRUE(rendered.has_value()) << tex;
    return rendered.value_or(RenderedSpan{});
}

// Rows are collected and written out eleven at a time. The gallery's 44 formulas make
// gallery-1.png to gallery-4.png; the fourth sheet is saved inside the loop, and the last flush
// finds the list empty.
TEST(MathGallery, everyFormulaTypesetsAndIsSavedForLooking) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(18);
    std::vector<std::pair<QString, RenderedSpan>> rows;
    int sheet = 0;
    const QString dir = testing::testOutputDir(QStringLiteral("math"));
    auto flush = [&] {
        // An empty list is skipped, or a table whose length is a multiple of eleven would end with
        // a blank sheet.
        if (rows.empty())
            return;
        composeSheet(rows).save(dir + QStringLiteral("/gallery-%1.png").arg(++sheet));
        rows.clear();
    };
    for (const char* tex : gallery) {
        const RenderedSpan rendered = typeset(tex, ContentSpanKind::displayMath, font);
        expectTypeset(rendered, tex);
        // Display style never sets a formula smaller than text style does.
        EXPECT_GE(rendered.height + 0.5, typeset(tex, ContentSpanKind::inlineMath, font).height) << tex;
        rows.emplace_back(QString::fromUtf8(tex), rendered);
        if (rows.size() == 11)
            flush();
    }
    flush();
}

TEST(MathGallery, inlineFormulasTypesetInTextStyle) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(18);
    std::vector<std::pair<QString, RenderedSpan>> rows;
    for (const char* tex : inlineGallery) {
        const RenderedSpan rendered = typeset(tex, ContentSpanKind::inlineMath, font);
        expectTypeset(rendered, tex);
        // In text style limits go beside a sum or an integral and fractions shrink, so such a
        // formula is lower than in display style; none is higher.
        const qreal displayHeight = typeset(tex, ContentSpanKind::displayMath, font).height;
        const QString text = QString::fromUtf8(tex);
        // The search includes the backslash, so \iint and \tfrac do not match \int and \frac. The
        // row with \iint, \oint and \prod therefore takes the weaker check below, which allows
        // equal heights and half a pixel of slack.
        if (text.contains(QLatin1String("\\sum")) || text.contains(QLatin1String("\\int")) ||
            text.contains(QLatin1String("\\frac")))
            EXPECT_LT(rendered.height, displayHeight) << tex;
        else
            EXPECT_LE(rendered.height, displayHeight + 0.5) << tex;
        rows.emplace_back(text, rendered);
    }
    composeSheet(rows).save(testing::testOutputDir(QStringLiteral("math")) + QStringLiteral("/gallery-inline.png"));
}

}  // namespace
}  // namespace idealoom
