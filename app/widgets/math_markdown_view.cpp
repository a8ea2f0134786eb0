/*
 * Builds Markdown into the document of a text browser that is kept as tall as its content, and
 * draws the formulas, code boxes and quote bars itself. Text comes in through the constructor,
 * setData or appendBlocks; buildAtEnd normalises it, parses it with cmark and gives the tree to
 * the builder. The document refers to formulas_ and links_ by index, so the document and these
 * lists are cleared and filled together. Qt calls intrinsicSize while laying out and drawObject
 * while painting. Height changes end in fitHeight, which does nothing while rebuilding_ or
 * released_ is set.
 */
#include "widgets/math_markdown_view.h"

#include "widgets/markdown_document_builder.h"
#include "widgets/markdown_indentation.h"
#include "widgets/math_normalization.h"
#include "widgets/protected_markdown.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QWheelEvent>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cmath>
#include <memory>

namespace idealoom {

using namespace math_markdown_internal;

namespace {

// Widths are fractional, so up to half a pixel too much still counts as fitting. Measuring,
// drawing and scrolling must share this limit, or a bar could appear on a formula that cannot
// scroll.
constexpr qreal overflowTolerance = 0.5;
constexpr qreal scrollBarRoom = 6;

// Owns the parser and the finished tree, which cmark leaves to the caller to free. It must not be
// copied, since both copies would free the same pointers.
struct CmarkDocument {
    cmark_parser* parser = nullptr;
    cmark_node* root = nullptr;
    ~CmarkDocument() {
        if (root)
            cmark_node_free(root);
        if (parser)
            cmark_parser_free(parser);
    }
};

}  // namespace

MathMarkdownView::MathMarkdownView(QString data, std::optional<MarkdownTextStyle> style,
                                   std::optional<MarkdownStyleSheet> styleSheet, bool selectable,
                                   LinkTapHandler onTapLink, ContentRendererChain renderers, QWidget* parent)
    : QTextBrowser(parent),
      data_(std::move(data)),
      style_(std::move(style)),
      styleSheet_(std::move(styleSheet)),
      selectable_(selectable),
      onTapLink_(std::move(onTapLink)),
      renderers_(std::move(renderers)) {
    setObjectName(QStringLiteral("math_markdown_view"));
    setReadOnly(true);
    // Clicks then only emit anchorClicked; otherwise the browser would try to load the link as its
    // next document.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setTextInteractionFlags(selectable_ ? Qt::TextBrowserInteraction
                                        : Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Lets layouts ask heightForWidth, since the height depends on how the text wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    document()->setDocumentMargin(0);
    // A view is never edited; an undo history would only keep every insertion of every build.
    document()->setUndoRedoEnabled(false);
    // Without this handler the layout has no size for formula objects and nothing draws them.
    document()->documentLayout()->registerHandler(formulaObjectType, this);
    // Links carry an index instead of their target: idealoom-link:3 has the path "3" and reports
    // links_[3]. Other schemes, paths that are no number and indices out of range are ignored.
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url.scheme() != QLatin1String("idealoom-link") || !onTapLink_)
            return;
        bool ok = false;
        const qsizetype index = url.path().toLongLong(&ok);
        if (ok && index >= 0 && index < qsizetype(links_.size()))
            onTapLink_(links_[size_t(index)].text, links_[size_t(index)].href, links_[size_t(index)].title);
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    rebuild();
}

void MathMarkdownView::setData(QString data) {
    data_ = std::move(data);
    // The old ends point into the replaced text. On a released view the rebuild below returns at
    // once, and the new text is built on restore.
    pieceEnds_.clear();
    rebuild();
}

void MathMarkdownView::appendBlocks(const QString& markdown) {
    if (markdown.isEmpty())
        return;
    // A view built whole becomes the first piece of the growing text.
    if (pieceEnds_.empty() && !data_.isEmpty())
        pieceEnds_.push_back(data_.size());
    // With 3 characters shown and 4 appended, pieceEnds_ becomes {3, 7}, from which rebuild cuts
    // the same two pieces again.
    data_ += markdown;
    pieceEnds_.push_back(data_.size());
    heightForWidthCache_.clear();
    buildAtEnd(markdown, currentSheet());
    fitHeight();
    viewport()->update();
}

void MathMarkdownView::releaseDocument() {
    if (released_)
        return;
    // The height stays what the document gave (fitHeight leaves it be while released).
    released_ = true;
    formulas_.clear();
    links_.clear();
    // The frames belong to the document and die when it is cleared, so the pointers that
    // paintEvent walks go first.
    codeFrames_.clear();
    heightForWidthCache_.clear();
    document()->clear();
    lastBlockMargin_ = 0;
}

void MathMarkdownView::restoreDocument() {
    if (!released_)
        return;
    // Has to be reset first, because rebuild returns early while it is set.
    released_ = false;
    rebuild();
}

MarkdownStyleSheet MathMarkdownView::currentSheet() const {
    return styleSheet_ ? *styleSheet_ : MarkdownStyleSheet::fromStyle(style_);
}

void MathMarkdownView::buildAtEnd(const QString& markdown, const MarkdownStyleSheet& sheet) {
    // One edit for the whole piece: the document is laid out once, for what was added, instead of
    // after every insertion of the builder.
    QTextCursor edit(document());
    // An edit block holds for the whole document, so it also covers what the builder inserts
    // through cursors of its own.
    edit.beginEditBlock();
    QTextCursor last(document());
    last.movePosition(QTextCursor::End);
    // The spacing that the last block lost when it was the end of the view comes back below it.
    if (lastBlockMargin_ != 0) {
        QTextBlockFormat format = last.blockFormat();
        format.setBottomMargin(lastBlockMargin_);
        last.setBlockFormat(format);
    }

    // The order matters: delimiters need their final form before protectMath looks for them. Only
    // the text it returns goes to cmark; the formulas travel beside it in mathSlots, straight to
    // the builder.
    const QString text = clampOverIndentedListLines(normalizeMathMarkdownForRenderer(markdown));
    ProtectedMarkdown protectedText = protectMath(text);
    const QByteArray utf8 = protectedText.text.toUtf8();

    // Must come before the lookups below, since an extension that is not registered is not found
    // and would be skipped without an error.
    cmark_gfm_core_extensions_ensure_registered();
    CmarkDocument parsed;
    parsed.parser = cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parsed.parser, extension);
    cmark_parser_feed(parsed.parser, utf8.constData(), size_t(utf8.size()));
    parsed.root = cmark_parser_finish(parsed.parser);
    if (parsed.root) {
        MarkdownDocumentBuilder builder(*this, sheet, std::move(protectedText.mathSlots));
        builder.build(parsed.root);
    }

    // The last block needs no space below it: the view is as tall as its content.
    last = QTextCursor(document());
    last.movePosition(QTextCursor::End);
    QTextBlockFormat format = last.blockFormat();
    // Kept for the next piece: a last block with a margin of 12 is shown with 0, and the next call
    // puts the 12 back before it adds anything.
    lastBlockMargin_ = format.bottomMargin();
    format.setBottomMargin(0);
    // The empty block Qt keeps after a table or code box that ends the view takes no line; a
    // piece added later builds its own format into it.
    if (last.block().length() <= 1 && document()->blockCount() > 1)
        format.setLineHeight(0, QTextBlockFormat::FixedHeight);
    last.setBlockFormat(format);
    edit.endEditBlock();
}

// Builds the whole document anew from data_. While rebuilding_ is set, nested calls return and the
// size signals of the half-built document do not reach fitHeight.
void MathMarkdownView::rebuild() {
    // A released document is built when it is restored, in the look of that moment.
    if (rebuilding_ || released_)
        return;
    rebuilding_ = true;
    formulas_.clear();
    heightForWidthCache_.clear();
    links_.clear();
    codeFrames_.clear();
    document()->clear();
    lastBlockMargin_ = 0;
    // Remembered so that showEvent can tell whether the view is now shown at another pixel ratio.
    builtRatio_ = devicePixelRatioF();

    const MarkdownStyleSheet sheet = currentSheet();
    // Without a background in the sheet, code boxes take the text colour at 8 percent opacity,
    // which follows light and dark palettes alike.
    QColor tint = palette().color(QPalette::Text);
    tint.setAlphaF(0.08f);
    codeBlockBackground_ = sheet.codeBlockBackground.value_or(tint);
    codeBlockRadius_ = sheet.codeBlockRadius;

    // A text that grew by pieces is built again piece by piece, so it looks as it did.
    if (pieceEnds_.empty()) {
        buildAtEnd(data_, sheet);
    } else {
        qsizetype start = 0;
        for (const qsizetype end : pieceEnds_) {
            buildAtEnd(data_.mid(start, end - start), sheet);
            start = end;
        }
    }
    // Cleared before fitHeight, which would otherwise return without setting the height.
    rebuilding_ = false;
    fitHeight();
    viewport()->update();
}

void MathMarkdownView::fitHeight() {
    if (rebuilding_ || released_)
        return;
    updateGeometry();
    const int height = int(std::ceil(document()->size().height())) + 2 * frameWidth();
    // Set only on a real change, because a new minimum height can resize the view, and resizeEvent
    // calls this method again.
    if (minimumHeight() != height)
        setMinimumHeight(height);
}

// Measures a clone, so that asking about another width does not wrap the shown document again.
// Results are cached by width until the content changes; a released view answers with the height
// it kept.
int MathMarkdownView::heightForWidth(int width) const {
    if (released_)
        return minimumHeight();
    if (auto it = heightForWidthCache_.constFind(width); it != heightForWidthCache_.constEnd())
        return *it;
    std::unique_ptr<QTextDocument> copy(document()->clone());
    // The clone has a layout of its own, which needs the handler too or its formulas would take no
    // space. Their index lies in the copied format, so formulas_ serves both documents.
    copy->documentLayout()->registerHandler(formulaObjectType, const_cast<MathMarkdownView*>(this));
    // A negative text width would turn wrapping off, so very narrow widths are raised to 1.
    copy->setTextWidth(std::max(1, width - 2 * frameWidth()));
    const int height = int(std::ceil(copy->size().height())) + 2 * frameWidth();
    heightForWidthCache_.insert(width, height);
    return height;
}

QSize MathMarkdownView::sizeHint() const {
    // The hint stays between 200 and 600 wide: an ideal width of 80 gives 200, one of 900 gives
    // 600.
    const int width = std::max(200, int(std::ceil(document()->idealWidth())) + 2 * frameWidth());
    return {std::min(width, 600), heightForWidth(std::min(width, 600))};
}

QSize MathMarkdownView::minimumSizeHint() const { return {50, minimumHeight()}; }

// Tells the layout how much room a formula takes. All measures come from `doc`, not document(),
// because it may be the clone made by heightForWidth. An unknown index takes no space.
QSizeF MathMarkdownView::intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) {
    const int index = format.property(formulaIndexProperty).toInt();
    if (index < 0 || index >= int(formulas_.size()))
        return {};
    const Formula& formula = formulas_[size_t(index)];
    if (!formula.block)
        return {formula.rendered.width, formula.rendered.height + formula.padTop + formula.padBottom};
    qreal available = doc->textWidth();
    if (available > 0) {
        const QTextBlock block = doc->findBlock(posInDocument);
        available -= 2 * doc->documentMargin() + block.blockFormat().leftMargin() + block.blockFormat().rightMargin();
        // Each enclosing frame, such as a table or box, narrows the room by its margins, padding
        // and border on both sides.
        for (QTextFrame* frame = doc->frameAt(posInDocument); frame && frame != doc->rootFrame();
             frame = frame->parentFrame()) {
            const QTextFrameFormat ff = frame->frameFormat();
            available -= ff.leftMargin() + ff.rightMargin() + 2 * ff.padding() + 2 * ff.border();
        }
    }
    // With 380 available, a formula 500 wide gets 380 and extra height for the bar. If no text
    // width is set, it keeps its full width.
    const qreal width = available > 0 ? std::min(formula.rendered.width, std::max(20.0, available)) : formula.rendered.width;
    const bool overflows = formula.rendered.width - width > overflowTolerance;
    return {width, formula.rendered.height + (overflows ? scrollBarRoom : 0)};
}

void MathMarkdownView::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) {
    const int index = format.property(formulaIndexProperty).toInt();
    if (index < 0 || index >= int(formulas_.size()))
        return;
    Formula& formula = formulas_[size_t(index)];
    if (!formula.block) {
        painter->drawImage(QPointF(rect.x(), rect.y() + formula.padTop), formula.rendered.image);
        return;
    }
    // Recorded for scrollFormula, which gets no rectangle. The clamp below pulls the offset back
    // when the view has grown wider since the last scroll.
    formula.visibleWidth = rect.width();
    qreal overflow = formula.rendered.width - rect.width();
    if (overflow <= overflowTolerance)
        overflow = 0;
    formula.scrollX = std::clamp(formula.scrollX, 0.0, overflow);
    painter->save();
    painter->setClipRect(rect);
    painter->drawImage(QPointF(rect.x() - formula.scrollX, rect.y()), formula.rendered.image);
    if (overflow > 0) {
        // A thin bar tells that the formula goes on sideways, and where the view is.
        QColor bar = palette().color(QPalette::Text);
        bar.setAlphaF(0.35f);
        // The bar takes the share of the width that the visible part has of the formula: 300
        // visible of 600 gives a length of 150, and scrollX at 150 of 300 places it 75 from the
        // left.
        const qreal length = rect.width() * rect.width() / formula.rendered.width;
        const qreal x = rect.x() + (rect.width() - length) * (formula.scrollX / overflow);
        painter->setPen(Qt::NoPen);
        painter->setBrush(bar);
        painter->drawRoundedRect(QRectF(x, rect.bottom() - scrollBarRoom + 2, length, 3), 1.5, 1.5);
    }
    painter->restore();
}

bool MathMarkdownView::scrollFormula(int index, qreal dx) {
    if (index < 0 || index >= int(formulas_.size()) || !formulas_[size_t(index)].block)
        return false;
    Formula& formula = formulas_[size_t(index)];
    qreal overflow = formula.rendered.width - formula.visibleWidth;
    if (overflow <= overflowTolerance)
        overflow = 0;
    const qreal scrolled = std::clamp(formula.scrollX + dx, 0.0, overflow);
    // qFuzzyCompare compares relatively and is of no use near zero, hence the added 1. False at
    // either end lets wheelEvent pass the wheel on to the page.
    if (qFuzzyCompare(scrolled + 1, formula.scrollX + 1))
        return false;
    formula.scrollX = scrolled;
    viewport()->update();
    return true;
}

// Finds the text block under the point and returns the index of its first formula, inline or
// display, or -1. The search starts at the block nearest to the point, not at the top of a long
// document.
int MathMarkdownView::formulaAt(const QPoint& viewportPos) const {
    const QPointF docPos = viewportPos + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    auto* layout = document()->documentLayout();
    const int near = layout->hitTest(docPos, Qt::FuzzyHit);
    for (QTextBlock block = near >= 0 ? document()->findBlock(near) : document()->begin(); block.isValid();
         block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        if (rect.top() > docPos.y())
            break;
        if (!rect.contains(docPos))
            continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.objectType() == formulaObjectType)
                return format.property(formulaIndexProperty).toInt();
        }
    }
    return -1;
}

void MathMarkdownView::wheelEvent(QWheelEvent* event) {
    const int index = formulaAt(event->position().toPoint());
    if (index >= 0 && formulas_[size_t(index)].block) {
        const QPoint delta = event->angleDelta();
        const int sideways = delta.x() != 0 ? delta.x() : (event->modifiers() & Qt::ShiftModifier ? delta.y() : 0);
        // One wheel notch is 120 units and moves 48 pixels. The sign turns round: Shift with a
        // delta of -120 adds 48 to scrollX, showing what lies to the right.
        if (sideways != 0 && scrollFormula(index, -sideways / 120.0 * 48)) {
            event->accept();
            return;
        }
    }
    // The view has no scrolling of its own; the page around it scrolls.
    event->ignore();
}

void MathMarkdownView::changeEvent(QEvent* event) {
    QTextBrowser::changeEvent(event);
    // Colours and formula images are fixed when the document is built, so a new palette or font
    // needs a new build.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        rebuild();
}

void MathMarkdownView::showEvent(QShowEvent* event) {
    QTextBrowser::showEvent(event);
    if (!qFuzzyCompare(builtRatio_, devicePixelRatioF()))
        rebuild();
}

void MathMarkdownView::resizeEvent(QResizeEvent* event) {
    // The base class wraps the text to the new width first; only then does fitHeight read the
    // right height.
    QTextBrowser::resizeEvent(event);
    fitHeight();
}

void MathMarkdownView::paintEvent(QPaintEvent* event) {
    // Code boxes and quote bars lie under the text; QTextDocument has no rounded frames or side rules.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(codeBlockBackground_);
    // Leads from document to viewport coordinates; the exposed rectangle below goes the other way
    // with its negative.
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    auto* layout = document()->documentLayout();
    for (QTextFrame* frame : codeFrames_)
        painter.drawRoundedRect(layout->frameBoundingRect(frame).translated(offset), codeBlockRadius_, codeBlockRadius_);
    QColor bar = palette().color(QPalette::Text);
    bar.setAlphaF(0.25f);
    painter.setBrush(bar);
    // Only the blocks in the part being painted: a long reply holds thousands.
    const QRectF exposed = QRectF(event->rect()).translated(-offset);
    const int first = layout->hitTest(exposed.topLeft(), Qt::FuzzyHit);
    for (QTextBlock block = first >= 0 ? document()->findBlock(first) : document()->begin(); block.isValid();
         block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        if (rect.top() > exposed.bottom())
            break;
        // Holds the distance of the bar from the left edge of the block; blocks without the
        // property get no bar.
        const QVariant x = block.blockFormat().property(quoteBarProperty);
        if (!x.isValid())
            continue;
        const QRectF shown = rect.translated(offset);
        painter.drawRect(QRectF(shown.left() + x.toReal(), shown.top(), 3, shown.height()));
    }
    // Ended before the base class paints, since it opens its own painter on the same viewport. Its
    // text then lands on top of the boxes and bars.
    painter.end();
    QTextBrowser::paintEvent(event);
}

QMimeData* MathMarkdownView::createMimeDataFromSelection() const {
    // Copied formulas carry their TeX source rather than the object placeholder.
    const QTextCursor selection = textCursor();
    QString text;
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        if (block.position() > start && !text.isEmpty())
            text += QLatin1Char('\n');
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Cuts the fragment to the selection: one at 10 with length 8 and a selection from 12
            // to 15 gives mid(2, 3).
            const int from = std::max(start, fragment.position());
            const int to = std::min(end, fragment.position() + fragment.length());
            if (from >= to)
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() == formulaObjectType) {
                const int index = format.property(formulaIndexProperty).toInt();
                if (index >= 0 && index < int(formulas_.size()))
                    text += formulas_[size_t(index)].span.src;
                continue;
            }
            text += fragment.text().mid(from - fragment.position(), to - from);
        }
    }
    // Line breaks inside a block are stored as line separators; pasted text should have plain
    // newlines and spaces.
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    auto* mime = new QMimeData;
    mime->setText(text);
    return mime;
}

}  // namespace idealoom
