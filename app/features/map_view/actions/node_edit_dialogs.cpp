/*
 * Asks the user for one text in a modal dialog, with plain, rich or single-line input. Each public
 * dialog makes its field without a parent and has it wrapped in common content with a title, a
 * scroll view and two buttons, which is then shown on the overlay host. One `answer` function per
 * dialog reads the field; the save button, the submit key and the test for unsaved changes all go
 * through it, so they agree on what the text is. Saving closes the enclosing overlay with that
 * text, and the waiting task receives it.
 */
#include "features/map_view/actions/node_edit_dialogs.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "widgets/dialog_scroll_chrome.h"
#include "features/editor/editor.h"
#include "platform/ui/modal_dialog.h"

namespace idealoom {
namespace {

constexpr int wideDialogWidth = 520;

// Return in a field: with Ctrl it always saves; alone it saves where the field is one line of
// thought (the node's text), and breaks the line elsewhere. Shift+Return always breaks the line.
class SubmitKeys : public QObject {
public:
    // The field is the parent, so the filter is deleted with it and callers need not keep the
    // pointer.
    SubmitKeys(QWidget* field, bool plainReturnSubmits, std::function<void()> submit)
        : QObject(field), plainReturnSubmits_(plainReturnSubmits), submit_(std::move(submit)) {
        field->installEventFilter(this);
    }

protected:
    // Returning true consumes the key, so the field does not also break the line; returning false
    // leaves the event to the field.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // The Enter key of the number pad carries KeypadModifier. With it masked out, Ctrl and
        // keypad Enter compares equal to ControlModifier. The comparison is exact, so
        // Ctrl+Shift+Return does not submit.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool submits = modifiers == Qt::ControlModifier || (plainReturnSubmits_ && modifiers == Qt::NoModifier);
        if (!submits)
            return false;
        submit_();
        return true;
    }

private:
    bool plainReturnSubmits_;
    std::function<void()> submit_;
};

// A plain multi-line field as high as its text, between a least and a greatest number of lines.
class GrowingTextField : public QPlainTextEdit {
public:
    GrowingTextField(const QString& text, int minLines, int maxLines, QWidget* parent)
        : QPlainTextEdit(text, parent), minLines_(minLines), maxLines_(maxLines) {
        // Tab moves on to the buttons instead of typing a tab character, which keeps the dialog
        // usable from the keyboard.
        setTabChangesFocus(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Reports edits and rewrapping alike, so the height follows both.
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fitHeight(); });
        fitHeight();
    }

protected:
    // A new width wraps the text differently and can change the number of lines.
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        fitHeight();
    }
    // The space around the viewport can be measured only once the widget is visible, so the
    // estimate made in the constructor is replaced here.
    void showEvent(QShowEvent* event) override {
        QPlainTextEdit::showEvent(event);
        fitHeight();
    }

private:
    // The plain-text layout measures its document in lines; the frame, padding and margins are
    // what the widget has around its viewport.
    void fitHeight() {
        const int contentLines = int(document()->documentLayout()->documentSize().height());
        // With limits 1 and 5, an empty field keeps one line, three lines give 3 and eight give 5,
        // with the rest reached by scrolling.
        const int lines = std::clamp(contentLines, minLines_, maxLines_);
        // Before the first show the viewport has no dependable geometry, so the frame and the
        // contents margins stand in for the difference.
        const int chrome = isVisible() ? height() - viewport()->height() : 2 * frameWidth() + contentsMargins().top() +
                                                                              contentsMargins().bottom();
        // For example, 3 lines at a spacing of 20, a document margin of 4 and 2 pixels of chrome
        // give 60 + 8 + 2 = 70.
        const int wanted = lines * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) + chrome;
        // The bar is off while the text fits; otherwise it could flash up and narrow the text
        // while the field is still growing.
        setVerticalScrollBarPolicy(contentLines > maxLines_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // Setting the height causes a resize event, which calls this method again. The comparison
        // ends that loop as soon as the height has settled.
        if (wanted != minimumHeight() || wanted != maximumHeight())
            setFixedHeight(wanted);
    }

    int minLines_;
    int maxLines_;
};

// A scroll view that asks for its whole content, so a dialog scrolls only when the window is
// too small for it.
class FittingScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // QScrollArea limits its own hint to a size based on the font, which would make longer content
    // scroll although the window has room.
    QSize sizeHint() const override {
        const int frame = 2 * frameWidth();
        return widget() ? widget()->sizeHint() + QSize(frame, frame) : QScrollArea::sizeHint();
    }
    // The small least height lets the layout shrink this area in a low window, leaving the title
    // and the buttons in view.
    QSize minimumSizeHint() const override { return {QScrollArea::minimumSizeHint().width(), 48}; }

protected:
    // A field that grows asks the dialog for room again.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // QScrollArea filters the events of its widget, so the body's layout requests arrive here.
        // updateGeometry makes the dialog's layout ask for sizeHint again.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

struct DialogSpec {
    QString name;  // "edit_note": the content is "<name>_dialog", the field "<name>_field"
    QString title;
    QString saveLabel;
    // Wide dialogs have the fixed width wideDialogWidth; the others have only a least width. Specs
    // that leave this out are wide.
    bool wide = true;
};

// The dialog's content: title, the field in a scroll view between dividers, and the two buttons.
QWidget* dialogContent(const DialogSpec& spec, QWidget* field, std::function<QString()> answer) {
    // Built without a parent; run() hands it to the modal dialog. The buttons look up their
    // overlay from `content` when clicked, so the content must be inside one by then.
    auto* content = new QWidget;
    content->setObjectName(spec.name + QStringLiteral("_dialog"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* title = new QLabel(spec.title, content);
    title->setObjectName(spec.name + QStringLiteral("_dialog_title"));
    title->setProperty("textStyle", QStringLiteral("title"));
    // Keeps Qt from guessing whether the title is markup.
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);

    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 2, 0, 2);
    field->setObjectName(spec.name + QStringLiteral("_field"));
    field->setParent(body);
    bodyColumn->addWidget(field);
    auto* scroll = new FittingScrollArea;
    scroll->setObjectName(spec.name + QStringLiteral("_scroll"));
    // The body takes the width of the viewport, so a field wraps its text there and no horizontal
    // bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);
    // Has to follow setWidget, which turns this fill on for the widget it receives. Both fills are
    // off so that the dialog surface shows through.
    body->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // Shared by the reporter around the scroll view and the dividers above and below it, which is
    // how scrolling reaches the dividers.
    auto* edges = new ScrollEdgesNotifier(content);
    column->addWidget(new ScrollUnderDivider(edges, false, content));
    // The only stretch in the column, so the scroll view takes spare height while title and
    // buttons keep theirs.
    column->addWidget(new ScrollEdgesReporter(edges, scroll, content), 1);
    column->addWidget(new ScrollUnderDivider(edges, true, content));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), content);
    cancel->setObjectName(QStringLiteral("dialog_cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto* save = new QPushButton(spec.saveLabel, content);
    save->setObjectName(QStringLiteral("dialog_save"));
    save->setProperty("variant", QStringLiteral("filled"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);

    QObject::connect(cancel, &QPushButton::clicked, content, [content] { platform::ModalOverlay::enclosing(content)->dismiss(); });
    // The answer is read at the click, so it holds the latest text.
    QObject::connect(save, &QPushButton::clicked, content,
                     [content, answer] { platform::ModalOverlay::closeEnclosing(content, answer()); });
    return content;
}

// The answer of `content`'s save: used by the fields' submit keys.
void saveFrom(QWidget* content, const std::function<QString()>& answer) {
    platform::ModalOverlay::closeEnclosing(content, answer());
}

// `changed` tells whether the field differs from what the dialog opened with: a click beside a
// changed dialog leaves it open, so a stray click never throws typing away (Escape and Cancel
// still do).
QCoro::Task<std::optional<QString>> run(platform::OverlayHost* host, QWidget* content, QWidget* focus,
                                        bool wide, QPointer<QWidget> owner, std::function<bool()> changed) {
    platform::DialogOptions options;
    options.objectName = QStringLiteral("modal_dialog");
    options.initialFocus = focus;
    options.owner = std::move(owner);
    options.keepOnOutsideClick = std::move(changed);
    if (wide) {
        // Equal least and greatest widths fix the width at 520, while the height stays free to
        // follow the content.
        options.minimumSize = QSize(wideDialogWidth, 0);
        options.maximumSize = QSize(wideDialogWidth, QWIDGETSIZE_MAX);
    } else {
        options.minimumSize = QSize(360, 0);
    }
    auto shown = platform::showModalDialog<QString>(host, content, std::move(options));
    co_return co_await shown;
}

// Parameters are taken by value because this is a coroutine: references could dangle while it
// waits for the user.
QCoro::Task<std::optional<QString>> plainTextDialog(platform::OverlayHost* host, DialogSpec spec, QString text,
                                                    int minLines, int maxLines, QString hint,
                                                    bool plainReturnSubmits, QPointer<QWidget> owner) {
    auto* field = new GrowingTextField(text, minLines, maxLines, nullptr);
    field->setPlaceholderText(hint);
    // Puts the cursor behind the opening text, so that typing continues it.
    field->moveCursor(QTextCursor::End);
    // Holds a bare pointer to the field, so it may be called only while the dialog's content
    // exists.
    const std::function<QString()> answer = [field] { return field->toPlainText(); };
    QWidget* content = dialogContent(spec, field, answer);
    new SubmitKeys(field, plainReturnSubmits, [content, answer] { saveFrom(content, answer); });
    // Compares with the opening text instead of noting edits: typing a letter and deleting it
    // again counts as unchanged.
    auto shown =
        run(host, content, field, spec.wide, std::move(owner), [answer, text] { return answer() != text; });
    co_return co_await shown;
}

QCoro::Task<std::optional<QString>> richTextDialog(platform::OverlayHost* host, DialogSpec spec,
                                                   std::optional<QString> html, InlineStyleEditor::Options editor,
                                                   QPointer<QWidget> owner) {
    // Created before the content that will own it, because the editor needs it first.
    auto* controller = new InlineStyleController(html);
    auto* field = new InlineStyleEditor(controller, editor, nullptr);
    // No HTML becomes an empty text, so saving an emptied editor stays distinct from cancelling,
    // which yields no value.
    const std::function<QString()> answer = [controller] { return controller->toHtml().value_or(QString()); };
    QWidget* content = dialogContent(spec, field, answer);
    // The controller goes with the dialog.
    controller->setParent(content);
    // The filter sits on the inner text edit, the widget that receives the keys. Return alone
    // breaks the line here and Ctrl+Return saves.
    new SubmitKeys(field->textEdit(), false, [content, answer] { saveFrom(content, answer); });
    // Formatting counts as a change too: the HTML is compared, not the plain text.
    const QString opened = answer();
    // The starting point was read back through the controller, so both sides of the comparison
    // went through the same conversion and a difference in how `html` was written does not count
    // as an edit.
    auto shown = run(host, content, field->textEdit(), spec.wide, std::move(owner),
                     [answer, opened] { return answer() != opened; });
    co_return co_await shown;
}

}  // namespace

QCoro::Task<std::optional<QString>> EditNodeDialog::show(platform::OverlayHost* host, QString initialText,
                                                         QPointer<QWidget> owner) {
    // The one narrow dialog, and the one multi-line field where Return alone saves.
    return plainTextDialog(host, {QStringLiteral("edit_node"), QStringLiteral("Node text"), QStringLiteral("OK"), false},
                           std::move(initialText), 1, 5, QString(), true, std::move(owner));
}

QCoro::Task<std::optional<QString>> EditNoteDialog::show(platform::OverlayHost* host,
                                                         std::optional<QString> initialHtml, bool isNew,
                                                         QPointer<QWidget> owner) {
    // `isNew` affects only the title; the object names and the save label are the same both ways.
    return richTextDialog(host,
                          {QStringLiteral("edit_note"), isNew ? QStringLiteral("Add note") : QStringLiteral("Edit note"),
                           QStringLiteral("Save note")},
                          std::move(initialHtml), InlineStyleEditor::noteDialog(), std::move(owner));
}

QCoro::Task<std::optional<QString>> EditLinkDialog::show(platform::OverlayHost* host, QString initialText,
                                                         QPointer<QWidget> owner) {
    // The text is copied, not moved, because the change test below still needs it.
    auto* field = new QLineEdit(initialText);
    field->setPlaceholderText(QStringLiteral("https://example.com"));
    field->setClearButtonEnabled(true);
    const std::function<QString()> answer = [field] { return field->text(); };
    QWidget* content =
        dialogContent({QStringLiteral("edit_link"), QStringLiteral("Edit link"), QStringLiteral("Save link")}, field, answer);
    // A single-line field reports Return through its own signal, so SubmitKeys is not needed.
    QObject::connect(field, &QLineEdit::returnPressed, content, [content, answer] { saveFrom(content, answer); });
    return run(host, content, field, true, std::move(owner),
               [answer, initialText] { return answer() != initialText; });
}

QCoro::Task<std::optional<QString>> EditTagsDialog::show(platform::OverlayHost* host, QString initialText,
                                                         QPointer<QWidget> owner) {
    // Return must break the line here, because new lines separate tags as commas do.
    return plainTextDialog(host, {QStringLiteral("edit_tags"), QStringLiteral("Edit tags"), QStringLiteral("Save tags")},
                           std::move(initialText), 4, 10, QStringLiteral("tag-1, tag-2\nuse commas or new lines"),
                           false, std::move(owner));
}

QCoro::Task<std::optional<QString>> EditAttributesDialog::show(platform::OverlayHost* host, QString initialText,
                                                               QPointer<QWidget> owner) {
    // The hint shows both accepted forms: a key with a value, and a key alone such as "flag".
    return plainTextDialog(
        host, {QStringLiteral("edit_attributes"), QStringLiteral("Edit attributes"), QStringLiteral("Save attributes")},
        std::move(initialText), 5, 12, QStringLiteral("priority: high\nowner: team\nflag"), false, std::move(owner));
}

QCoro::Task<std::optional<QString>> EditDetailsDialog::show(platform::OverlayHost* host,
                                                            std::optional<QString> initialHtml,
                                                            QPointer<QWidget> owner) {
    return richTextDialog(host,
                          {QStringLiteral("edit_details"), QStringLiteral("Edit details"), QStringLiteral("Save details")},
                          std::move(initialHtml), InlineStyleEditor::detailsDialog(), std::move(owner));
}

}  // namespace idealoom
