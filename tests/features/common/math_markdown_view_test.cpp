/*
 * Renders one chat reply holding many kinds of Markdown block and checks that each formula in it
 * was typeset, once with a light and once with a dark palette. Page builds a window around the
 * view and fits its height to the content. The test then counts the typeset formulas and saves a
 * screenshot.
 */
#include "features/common/math_markdown_view.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace idealoom {
namespace {

// Formulas appear here in both inline notations, as a display block, and inside table cells, a
// quote and a footnote. Adding or removing one changes the count the test expects.
const char* const sampleReply = R"(## Energy and the quadratic formula

Einstein's relation $E = mc^2$ links mass and energy, and the roots of \(ax^2 + bx + c = 0\) are

$$
x = \frac{-b \pm \sqrt{b^2 - 4ac}}{2a}
$$

| Quantity | Symbol | Value |
|:--|:-:|--:|
| speed of light | $c$ | 299 792 458 m/s |
| Planck constant | $h$ | 6.626e-34 J s |

1. First **bold** step with *emphasis* and `code`
2. Second step with a footnote[^1]
   - nested ~~struck~~ item
3. Third step, see [the guide](https://example.org "Guide")

- [x] done task
- [ ] open task

```python
def energy(m):
    return m * 299_792_458 ** 2
```

> A quote with $\alpha + \beta$ inside.

[^1]: The footnote text with $\sum_{k=1}^n k$.
)";

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x1E, 0x1F, 0x24));
    palette.setColor(QPalette::Base, QColor(0x1E, 0x1F, 0x24));
    palette.setColor(QPalette::Text, QColor(0xE3, 0xE2, 0xE6));
    palette.setColor(QPalette::WindowText, QColor(0xE3, 0xE2, 0xE6));
    palette.setColor(QPalette::Link, QColor(0xA8, 0xC7, 0xFA));
    return palette;
}

QPalette lightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xFA, 0xF9, 0xFD));
    palette.setColor(QPalette::Base, QColor(0xFA, 0xF9, 0xFD));
    palette.setColor(QPalette::Text, QColor(0x1A, 0x1B, 0x20));
    palette.setColor(QPalette::WindowText, QColor(0x1A, 0x1B, 0x20));
    palette.setColor(QPalette::Link, QColor(0x2B, 0x5E, 0xA8));
    return palette;
}

// A page around the view, as the chat and document pages hold it.
struct Page {
    explicit Page(const QString& markdown, const QPalette& palette, int width = 520) {
        // The palette is set before the view is made, so the view takes on its colours as a child
        // of this window.
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        view = new MathMarkdownView(markdown);
        layout->addWidget(view);
        layout->addStretch();
        window.resize(width, 200);
        window.show();
        // The height follows from the width, so it can only be asked once the width is chosen. The
        // same 22 is taken off the width and put back on the height: at the default 520 the view
        // is measured for 498.
        window.resize(width, view->heightForWidth(width - 22) + 22);
        QApplication::processEvents();
    }
    QWidget window;
    // Owned by window through its layout, so it must not be deleted separately or used after the
    // page is gone.
    MathMarkdownView* view = nullptr;
};

TEST(MathMarkdownViewScreens, replyWithEveryBlockKindInLightAndDark) {
    for (const auto& [name, palette] : {std::pair{"math_markdown_view_light", lightPalette()},
                                        std::pair{"math_markdown_view_dark", darkPalette()}}) {
        Page page(QString::fromUtf8(sampleReply), palette);
        int typeset = 0;
        for (const auto& formula : page.view->formulas())
            typeset += formula.typeset ? 1 : 0;
        // Seven is the whole sample: two in the opening sentence, the display formula, c and h in
        // the table, one in the quote and one in the footnote.
        EXPECT_EQ(typeset, 7) << name;
        testing::saveScreenshot(&page.window, QString::fromLatin1(name));
    }
}

}  // namespace
}  // namespace idealoom
