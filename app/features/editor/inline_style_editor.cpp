/*
 * Shows a controller's document in a bordered text box and lets toolbar buttons or style keys
 * change the text. Caret and selection travel both ways: the box's cursor signals push them into
 * the controller, and cursorReplaced brings the controller's cursor back, with syncing_ keeping
 * that return trip from being pushed again. The controller's changed signal recolours the toolbar
 * and remembers the last real range, which toggle needs once a click has collapsed the selection.
 * The box follows the height of its text within the limits of the options.
 */
#include "features/editor/inline_style_editor.h"

#include "core/util/rich_html.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <utility>

namespace idealoom {

namespace {

constexpr int boxPaddingX = 10;
constexpr int boxPaddingY = 8;
constexpr int toolbarGap = 6;
constexpr int iconSize = 20;

struct ToolbarEntry {
    InlineStyle style;
    const char* tooltip;
    const char* glyph;  // Material Icons ligature name
    const char* objectName;
};

constexpr ToolbarEntry toolbarEntries[] = {
    {InlineStyle::bold, "Bold", "format_bold", "inlineStyleBold"},
    {InlineStyle::italic, "Italic", "format_italic", "inlineStyleItalic"},
    {InlineStyle::underline, "Underline", "format_underlined", "inlineStyleUnderline"},
    {InlineStyle::strike, "Strikethrough", "strikethrough_s", "inlineStyleStrikethrough"},
    {InlineStyle::background, "Highlight", "highlight", "inlineStyleHighlight"},
};

// The glyph name is drawn as ordinary text and the icon font's ligatures turn it into one symbol,
// so that font must be available. The pixmap has device pixels, 40 by 40 at a ratio of 2, and
// learns its ratio before painting starts, so the painter still works in a 20 by 20 square.
QIcon ligatureIcon(const char* glyph, const QColor& color, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(iconSize, iconSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(iconSize);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRect(0, 0, iconSize, iconSize), Qt::AlignCenter, QString::fromLatin1(glyph));
    return QIcon(pixmap);
}

// The dismiss action around the box: the dialog it sits in, or an enabled Escape action of an
// ancestor (the program's in-window overlays carry one).
bool dismissSurroundingContext(QWidget* from) {
    // The walk starts at the parent, so actions on the text box itself do not count. At each level
    // actions come before the dialog test: a dialog with its own enabled Escape action gets that
    // triggered and is not rejected.
    for (QWidget* widget = from->parentWidget(); widget; widget = widget->parentWidget()) {
        for (QAction* action : widget->actions()) {
            if (action->isEnabled() && action->shortcut() == QKeySequence(Qt::Key_Escape)) {
                action->trigger();
                return true;
            }
        }
        if (auto* dialog = qobject_cast<QDialog*>(widget)) {
            dialog->reject();
            return true;
        }
    }
    return false;
}

// The editing component: Escape goes to the surrounding dismiss action, pasting takes the text
// only, in the style at the caret (the stored form cannot hold what other programs copy).
class InlineTextBox : public QTextEdit {
public:
    using QTextEdit::QTextEdit;

    // Ctrl+B, Ctrl+I and Ctrl+U (the platform's bold, italic and underline keys) toggle the style.
    std::function<void(InlineStyle)> onStyleKey;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && dismissSurroundingContext(this)) {
            event->accept();
            return;
        }
        // Tested before QTextEdit sees the key, so that the style change goes through the
        // controller; with no handler set the key is passed on.
        const std::pair<QKeySequence::StandardKey, InlineStyle> styleKeys[] = {
            {QKeySequence::Bold, InlineStyle::bold},
            {QKeySequence::Italic, InlineStyle::italic},
            {QKeySequence::Underline, InlineStyle::underline},
        };
        for (const auto& [sequence, style] : styleKeys) {
            if (onStyleKey && event->matches(sequence)) {
                onStyleKey(style);
                event->accept();
                return;
            }
        }
        QTextEdit::keyPressEvent(event);
    }

    // Content without text, such as a bare image, is refused.
    bool canInsertFromMimeData(const QMimeData* source) const override { return source->hasText(); }

    void insertFromMimeData(const QMimeData* source) override {
        if (source->hasText())
            insertPlainText(source->text());
    }
};

// The bordered box around the text: outline colour, radius 4.
class EditorBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.setBrush(palette().color(QPalette::Base));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

}  // namespace

InlineStyleEditor::Options InlineStyleEditor::noteDialog() {
    return {QStringLiteral("Write a note for this node..."), true, 120, 280, true};
}

InlineStyleEditor::Options InlineStyleEditor::detailsDialog() {
    return {QStringLiteral("Write details for this node..."), true, 120, 280, true};
}

InlineStyleEditor::Options InlineStyleEditor::chatRestyle() { return {QString(), true, 60, 360, true}; }

InlineStyleEditor::Options InlineStyleEditor::chatInput() {
    return {QStringLiteral("Ask about this map…"), false, 44, 160, false};
}

InlineStyleEditor::InlineStyleEditor(InlineStyleController* controller, const Options& options, QWidget* parent)
    : QWidget(parent), controller_(controller), options_(options) {
    setObjectName(QStringLiteral("inlineStyleEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(toolbarGap);
    if (options_.showToolbar)
        column->addWidget(buildToolbar());

    box_ = new EditorBox(this);
    box_->setObjectName(QStringLiteral("inlineStyleBox"));
    auto* boxLayout = new QVBoxLayout(box_);
    boxLayout->setContentsMargins(boxPaddingX, boxPaddingY, boxPaddingX, boxPaddingY);
    auto* textBox = new InlineTextBox(box_);
    textBox->onStyleKey = [this](InlineStyle style) {
        if (!controller_)
            return;
        // The keys act on the selection as it is: with a caret, on what is typed next.
        controller_->adoptTextCursor(textEdit_->textCursor());
        controller_->formatSelection(style, !controller_->isActive(style));
        refreshToolbar();
    };
    textEdit_ = textBox;
    textEdit_->setObjectName(QStringLiteral("inlineStyleText"));
    textEdit_->setFrameShape(QFrame::NoFrame);
    // The text area paints no background of its own, so the rounded fill of EditorBox shows
    // through.
    textEdit_->viewport()->setAutoFillBackground(false);
    textEdit_->setAutoFillBackground(false);
    textEdit_->setPlaceholderText(options_.placeholder);
    textEdit_->setTabChangesFocus(true);
    textEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    boxLayout->addWidget(textEdit_);
    column->addWidget(box_);
    setFocusProxy(textEdit_);

    if (controller_) {
        // Document and cursor are set before the box's signals are connected below, so this setup
        // is not reported back to the controller as a move of the caret. With no controller the
        // box keeps the document it made itself.
        textEdit_->setDocument(controller_->textDocument());
        controller_->textDocument()->setDefaultFont(font());
        controller_->textDocument()->setDocumentMargin(0);
        textEdit_->setTextCursor(controller_->textCursor());
        connect(controller_, &InlineStyleController::changed, this, &InlineStyleEditor::trackSelection);
        connect(controller_, &InlineStyleController::cursorReplaced, this, &InlineStyleEditor::adoptControllerCursor);
        // The box must not keep a document its controller is about to delete.
        connect(controller_, &QObject::destroyed, textEdit_,
                [edit = textEdit_] { edit->setDocument(new QTextDocument(edit)); });
    }
    const auto pushCursor = [this] {
        if (syncing_ || !controller_)
            return;
        controller_->adoptTextCursor(textEdit_->textCursor());
    };
    connect(textEdit_, &QTextEdit::cursorPositionChanged, this, pushCursor);
    connect(textEdit_, &QTextEdit::selectionChanged, this, pushCursor);
    // The typing style can change without the caret moving, so the position and selection signals
    // are not enough.
    connect(textEdit_, &QTextEdit::currentCharFormatChanged, this, pushCursor);
    // The layout belongs to the document, so this has to come after setDocument; connected earlier
    // it would watch the document that was replaced.
    connect(textEdit_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &InlineStyleEditor::fitHeight);
    fitHeight();
    refreshToolbar();
}

InlineStyleEditor::~InlineStyleEditor() {
    // The document belongs to the controller; the box must not delete or keep it.
    if (controller_)
        disconnect(controller_, nullptr, this, nullptr);
}

QWidget* InlineStyleEditor::buildToolbar() {
    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("inlineStyleToolbar"));
    toolbar_->setFocusPolicy(Qt::NoFocus);
    toolbar_->installEventFilter(this);
    auto* row = new QHBoxLayout(toolbar_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (const ToolbarEntry& entry : toolbarEntries) {
        auto* button = new QToolButton(toolbar_);
        button->setObjectName(QLatin1String(entry.objectName));
        button->setToolTip(QLatin1String(entry.tooltip));
        button->setAccessibleName(QLatin1String(entry.tooltip));
        // A button that took the focus would pull it out of the text box with each click.
        button->setFocusPolicy(Qt::NoFocus);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setIconSize(QSize(iconSize, iconSize));
        button->installEventFilter(this);
        connect(button, &QToolButton::clicked, this, [this, style = entry.style] { toggle(style); });
        row->addWidget(button);
        buttons_.emplace_back(entry.style, button);
    }
    row->addStretch(1);
    return toolbar_;
}

bool InlineStyleEditor::eventFilter(QObject* watched, QEvent* event) {
    // A press on the toolbar or one of its buttons comes before the click, so the selection is
    // saved while it still stands. The event itself goes on to its target.
    if (event->type() == QEvent::MouseButtonPress && controller_ &&
        (watched == toolbar_ || watched->parent() == toolbar_))
        pointerDownSelection_ = controller_->selection();
    return QWidget::eventFilter(watched, event);
}

void InlineStyleEditor::trackSelection() {
    if (!controller_)
        return;
    const TextSelection selection = controller_->selection();
    // A collapsed selection leaves the last range untouched; the initial 0 to 0 counts as no range
    // yet.
    if (selection.base >= 0 && selection.extent >= 0 && !selection.isCollapsed())
        lastRangeSelection_ = selection;
    refreshToolbar();
}

void InlineStyleEditor::refreshToolbar() {
    if (buttons_.empty())
        return;
    const qreal ratio = devicePixelRatioF();
    const QColor primary = palette().color(QPalette::Highlight);
    const QColor normal = palette().color(QPalette::WindowText);
    for (const auto& [style, button] : buttons_) {
        const bool active = controller_ && controller_->isActive(style);
        // A click has already flipped the checkable button; setting it from the document brings it
        // back in line with the text. setChecked does not emit clicked, so toggle is not run
        // again.
        button->setChecked(active);
        const auto entry = std::find_if(std::begin(toolbarEntries), std::end(toolbarEntries),
                                        [style = style](const ToolbarEntry& e) { return e.style == style; });
        button->setIcon(ligatureIcon(entry->glyph, active ? primary : normal, ratio));
    }
}

void InlineStyleEditor::toggle(InlineStyle style) {
    if (!controller_)
        return;
    // The range is looked for in order: the current selection, the one saved at the press, then
    // the last range seen. With the caret at 5, nothing saved and a last range of 2 to 7 in a
    // document of length 12, the target is 2 to 7.
    const TextSelection current = controller_->selection();
    TextSelection target = current;
    if (current.isCollapsed() && pointerDownSelection_)
        target = *pointerDownSelection_;
    // The saved selection serves one toggle, so a later call cannot pick up an old press.
    pointerDownSelection_.reset();
    if (target.isCollapsed() && !lastRangeSelection_.isCollapsed())
        target = lastRangeSelection_;
    // A range kept from earlier may reach past the end of a text shortened since, such as 2 to 7
    // with a length of 4; then the controller's selection stays as it is.
    if (target.base >= 0 && target.extent >= 0 && !target.isCollapsed() && target.end() <= controller_->length() &&
        target != current)
        controller_->setSelection(target);
    // Read after the selection is restored, so on or off is decided by the range that will change.
    controller_->formatSelection(style, !controller_->isActive(style));
    textEdit_->setFocus(Qt::OtherFocusReason);
    refreshToolbar();
}

void InlineStyleEditor::adoptControllerCursor() {
    if (!controller_)
        return;
    syncing_ = true;
    textEdit_->setTextCursor(controller_->textCursor());
    syncing_ = false;
}

void InlineStyleEditor::fitHeight() {
    // A text 50.2 high gives 51 + 16 + 2 = 69: the chat input keeps 69, a note dialog is raised to
    // 120. At 200 the sum is 218, which the chat input cuts to 160, and the text scrolls.
    const int content = int(std::ceil(textEdit_->document()->size().height())) + 2 * boxPaddingY + 2;
    // std::clamp needs an upper bound not below the lower one, so a maximum set under the minimum
    // gives way to the minimum.
    box_->setFixedHeight(std::clamp(content, options_.minHeight, std::max(options_.minHeight, options_.maxHeight)));
}

void InlineStyleEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!options_.autofocus || autofocusDone_)
        return;
    autofocusDone_ = true;
    // Focus waits for the event loop, after the show has been handled. With the text box as
    // context the call is dropped if the box is deleted first.
    QTimer::singleShot(0, textEdit_, [edit = QPointer<QTextEdit>(textEdit_)] {
        if (edit)
            edit->setFocus(Qt::OtherFocusReason);
    });
}

void InlineStyleEditor::hideEvent(QHideEvent* event) {
    if (textEdit_->hasFocus())
        textEdit_->clearFocus();
    QWidget::hideEvent(event);
}

void InlineStyleEditor::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshToolbar();
    // The document has its own default font and does not follow the widget's; a changed text
    // height then reaches fitHeight through the layout's signal.
    if (event->type() == QEvent::FontChange && controller_)
        controller_->textDocument()->setDefaultFont(font());
}

}  // namespace idealoom
