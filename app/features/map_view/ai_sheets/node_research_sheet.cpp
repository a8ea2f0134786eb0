/*
 * Asks a model about one node, gathers the streamed reply in answer_ and stores it as the node's
 * note. A reply for a node without a note is saved at once; otherwise it waits until replaceNote()
 * saves it or keepExisting() drops it. The handlers change a few state members (generating_,
 * saved_, showingExisting_, awaitingReplace_, error_) and then call refresh(), which draws the
 * widgets from them. run_ numbers the questions, so that a late step of an earlier one can tell it
 * is outdated. The note is kept as HTML and turned back into plain text for Copy.
 */
#include "features/map_view/ai_sheets/node_research_sheet.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUuid>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <QVBoxLayout>

#include "ai/messages/ai_error_text.h"
#include "ai/models/ai_feature.h"
#include "ai/models/ai_settings.h"
#include "ai/models/node_ai_context.h"
#include "ai/requests/ai_service.h"
#include "ai/requests/ai_service_provider.h"
#include "ai/requests/context_window.h"
#include "ai/session/ai_settings_provider.h"
#include "ai/strategies/model_strategy.h"
#include "ai/strategy_choice/model_strategy_provider.h"
#include "ai/ui/ai_run_status.h"
#include "core/logging/logger.h"
#include "core/models/chat_message.h"
#include "core/storage/app_database.h"
#include "core/storage/contribution_store.h"
#include "core/storage/database_holder.h"
#include "document/commands/command_stack_provider.h"
#include "document/commands/node_content_commands.h"
#include "document/map_state.h"
#include "platform/async/after_frame.h"
#include "platform/async/clock_now.h"
#include "platform/async/detached.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/dialog_expansion.h"
#include "widgets/dialog_scroll_chrome.h"
#include "widgets/math_markdown_view.h"
#include "widgets/rich_content_view.h"

#include "widgets/sheet_dialog_header.h"

namespace idealoom {
namespace {

constexpr int minWidth = 320;
constexpr int maxWidth = 620;
// Width of the confirm bar itself, not of the window, from which its text and buttons share one
// row.
constexpr int wideFrom = 420;
constexpr char16_t sendGlyph = 0xE163;         // Material Icons "send"
constexpr char16_t descriptionGlyph = 0xE873;  // Material Icons "description"
constexpr char16_t copyGlyph = 0xE14D;         // Material Icons "content_copy"
constexpr char16_t checkGlyph = 0xE5CA;        // Material Icons "check"
constexpr char16_t noteGlyph = 0xE06F;         // Material Icons "note"

const QString stoppedText = QStringLiteral("Stopped.");
const QString notConfiguredText = QStringLiteral("AI not configured — open Settings.");
const QString savedText = QStringLiteral("Saved as note");

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

// Deletes the layout items only. The widgets they held stay alive as children of their parent and
// can be added again, but a nested layout is itself an item and would be deleted, so it must be
// taken out beforehand.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0))
        delete item;
}

}  // namespace

// Turns note HTML into plain text, paragraphs parted by one empty line. For example
// "<p>a</p>\n<p>b</p>" first becomes "<p>a\n\n\n<p>b\n\n", then loses its tags, and ends as
// "a\n\nb" once the run of three breaks is cut to two and the ends are trimmed.
QString stripNoteHtml(const QString& html) {
    static const QRegularExpression br(QStringLiteral("<\\s*br\\s*/?\\s*>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression blockEnd(QStringLiteral("</\\s*(p|div)\\s*>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression manyBreaks(QStringLiteral("\\n{3,}"));
    QString text = html;
    text.replace(br, QStringLiteral("\n"));
    text.replace(blockEnd, QStringLiteral("\n\n"));
    // Tags go before the entities are decoded. The other way round, an escaped "&lt;b&gt;" in the
    // text would turn into "<b>" and be removed as if it were markup.
    text.replace(tag, QString());
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(manyBreaks, QStringLiteral("\n\n"));
    return text.trimmed();
}

// Wraps each paragraph of the answer in its own <p>: "a\n\nx < 1" gives "<p>a</p>\n<p>x &lt;
// 1</p>". A single line break stays inside its paragraph as a plain newline, and a blank answer
// gives an empty string, which is why saveNote() turns blank answers away first.
QString researchNoteHtml(const QString& answer) {
    // Only line breaks that follow each other directly split the text; a line holding just spaces
    // does not end a paragraph.
    static const QRegularExpression blockBreak(QStringLiteral("(?:\\r?\\n){2,}"));
    QStringList paragraphs;
    for (const QString& part : answer.split(blockBreak)) {
        if (!blank(part))
            // Escaped, so that a "<" of the answer (a formula, a comparison) stays text.
            paragraphs << QStringLiteral("<p>") + part.trimmed().toHtmlEscaped() + QStringLiteral("</p>");
    }
    return paragraphs.join(QLatin1Char('\n'));
}

// --- ConfirmReplaceBar ---

ConfirmReplaceBar::ConfirmReplaceBar(std::function<void()> onKeep, std::function<void()> onReplace, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("confirm_replace_bar"));
    text_ = new QLabel(QStringLiteral("Replace existing note with this AI response?"), this);
    text_->setObjectName(QStringLiteral("confirm_replace_text"));
    text_->setWordWrap(true);
    keep_ = new QPushButton(QStringLiteral("Keep existing"), this);
    keep_->setObjectName(QStringLiteral("confirm_keep"));
    keep_->setProperty("variant", QStringLiteral("outlined"));
    replace_ = new QPushButton(QStringLiteral("Replace note"), this);
    replace_->setObjectName(QStringLiteral("confirm_replace"));
    replace_->setProperty("variant", QStringLiteral("filled"));
    // An empty callback is allowed and makes the button do nothing.
    connect(keep_, &QPushButton::clicked, this, [onKeep = std::move(onKeep)] {
        if (onKeep)
            onKeep();
    });
    connect(replace_, &QPushButton::clicked, this, [onReplace = std::move(onReplace)] {
        if (onReplace)
            onReplace();
    });
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    // Created without a parent; arrange() hands it to layout_ through addLayout().
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(8);
    // Starts as one row, before the real width is known; resizeEvent() then chooses by the width
    // the bar gets.
    arrange(true);
}

void ConfirmReplaceBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // 420 gives the single row, 419 the text above the buttons.
    arrange(event->size().width() >= wideFrom);
}

void ConfirmReplaceBar::arrange(bool wide) {
    // Resizing sends many events, so the layouts are rebuilt only when the width crosses the
    // limit.
    if (wide_ == wide)
        return;
    wide_ = wide;
    // The button row must leave layout_ before clearLayout() runs, or it would be deleted along
    // with the other items and the lines below would use a dead layout.
    layout_->removeItem(buttons_);
    clearLayout(layout_);
    clearLayout(buttons_);
    layout_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // In a row the text takes the spare width; stacked, it keeps its own height.
    layout_->addWidget(text_, wide ? 1 : 0);
    // Stacked, the stretch in front pushes both buttons to the right edge.
    if (!wide)
        buttons_->addStretch(1);
    // Narrow, the buttons may shrink below their text's width.
    for (QPushButton* button : {keep_, replace_}) {
        button->setSizePolicy(wide ? QSizePolicy::Preferred : QSizePolicy::Maximum, QSizePolicy::Fixed);
        button->setMinimumWidth(0);
        buttons_->addWidget(button);
    }
    layout_->addLayout(buttons_);
}

// --- NodeResearchSheet ---

NodeResearchSheet::NodeResearchSheet(platform::StateScope& scope, MindMapNode node, SheetLayout layout,
                                     QWidget* parent)
    : QWidget(parent), scope_(scope), node_(std::move(node)), noteNode_(node_), layout_(std::move(layout)) {
    // node_ keeps the node as the sheet was opened with it and serves the title, the prompt and
    // the ids. noteNode_ starts as the same node but takes over the new note after a save.
    setObjectName(QStringLiteral("research_sheet"));
    edges_ = new ScrollEdgesNotifier(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setToolTip(node_.text());
    // The width hint is ignored, so that a long node text wraps within the dialog and does not
    // widen it.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header_ = new SheetDialogHeader(
        {QStringLiteral("research"), glyphs::autoAwesome, Qt::AlignTop, QStringLiteral("AI Research")}, title,
        {minWidth, maxWidth,
         [](QSize window) {
             return int(collapsedDialogMaxHeight(window, {.fraction = 0.7, .preferredMin = 440}));
         }},
        this);
    // At most two lines: the text elided to two lines' width.
    title->setText(
        QFontMetrics(title->font()).elidedText(node_.text(), Qt::ElideRight, (maxWidth - 160) * 2));
    column->addWidget(header_);
    buildQuestionRow(column);

    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("research_answer_area"));
    answerColumn_ = new QVBoxLayout(area);
    answerColumn_->setContentsMargins(0, 8, 8, 8);
    answerColumn_->setSpacing(10);
    answerColumn_->addLayout(buildStatusRow(area));

    failureCard_ = new AiFailureCard(QString(), QString(), {}, area);
    answerColumn_->addWidget(failureCard_);
    existingView_ = new RichContentView(QString(), area);
    existingView_->setObjectName(QStringLiteral("research_existing_note"));
    answerColumn_->addWidget(existingView_);
    answerView_ = new MathMarkdownView(QString(), std::nullopt, std::nullopt, true, {},
                                       ContentRendererChain::defaultChain(), area);
    answerView_->setObjectName(QStringLiteral("research_answer"));
    answerView_->setFrameShape(QFrame::NoFrame);
    // The view shows no scroll bars of its own because the whole answer area sits in one scrolling
    // body, together with the status row and the failure card.
    answerView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    answerView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    answerColumn_->addWidget(answerView_);
    answerColumn_->addWidget(buildEmptyState(area));
    answerColumn_->addStretch(1);

    // The divider above the answer area; none below it.
    addScrollingBody(column, edges_, area, QStringLiteral("research_answer_scroll"), false, this);

    column->addWidget(buildBottomBar());

    // Opening: the first question, and the note the node already has.
    question_->setPlainText(QStringLiteral("Tell me about \"%1\"").arg(node_.text()));
    // A missing and an empty note are treated alike: the sheet opens on the empty state. Otherwise
    // the HTML is kept for display and its plain text goes into answer_, which Copy reads and
    // refresh() tests to see whether there is anything to show.
    if (node_.noteHtml() && !node_.noteHtml()->isEmpty()) {
        existingNoteHtml_ = *node_.noteHtml();
        answer_ = stripNoteHtml(existingNoteHtml_);
        showingExisting_ = true;
    }

    // Settings may load or change while the sheet is open; the redraw switches the ask button
    // between loading, not configured and ready.
    settingsWatch_ = aiSettingsProvider.in(scope_).watch(this, [this](const AiSettings&) { refresh(); });
    // The contribution rows can arrive after the sheet is drawn. Without this watch the model
    // badge of an existing note would not appear once they do.
    contributionsWatch_ =
        aiContributionsForNodeProvider.in(scope_).get({node_.mapId(), node_.id()}).watch(this, [this] {
            refresh();
        });
    refresh();
}

// Closing cancels the request in progress. A save under way is not tied to this token and goes on
// to write its contribution row.
NodeResearchSheet::~NodeResearchSheet() {
    if (cancel_)
        cancel_->cancel(QStringLiteral("sheet_closed"));
    edges_->dispose();
}

// The line above the answer: its state, the model that wrote it and Copy.
QHBoxLayout* NodeResearchSheet::buildStatusRow(QWidget* area) {
    const platform::ColorScheme& s = chromeScheme(this);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    auto* docIcon = new QLabel(area);
    docIcon->setPixmap(glyphIcon(descriptionGlyph, s.onSurfaceVariant, 18).pixmap(18, 18));
    statusRow->addWidget(docIcon);
    status_ = new QLabel(area);
    status_->setObjectName(QStringLiteral("research_status"));
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(s.onSurfaceVariant.name()));
    statusRow->addWidget(status_);
    badge_ = new QLabel(area);
    badge_->setObjectName(QStringLiteral("research_model_badge"));
    QFont badgeFont = badge_->font();
    badgeFont.setPixelSize(11);
    badge_->setFont(badgeFont);
    badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 1px 8px; }")
                              .arg(s.onSecondaryContainer.name(), s.secondaryContainer.name()));
    // Room for the 180 pixels to which refresh() cuts the name, plus 8 pixels of padding on either
    // side, 196 in all.
    badge_->setMaximumWidth(200);
    statusRow->addWidget(badge_, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    copy_ = new QToolButton(area);
    copy_->setObjectName(QStringLiteral("research_copy"));
    copy_->setToolTip(QStringLiteral("Copy reply"));
    copy_->setAutoRaise(true);
    copy_->setIcon(glyphIcon(copyGlyph, s.onSurfaceVariant, 18));
    copy_->setIconSize(QSize(18, 18));
    connect(copy_, &QToolButton::clicked, this, [this] {
        // Copies the plain text in answer_, so for an existing note the stripped text and not its
        // HTML.
        QGuiApplication::clipboard()->setText(answer_);
        if (auto* host = platform::OverlayHost::of(this))
            platform::showNotice(host, QStringLiteral("Copied"), platform::NoticeOptions::lasting(std::chrono::seconds(1)));
    });
    statusRow->addWidget(copy_);
    return statusRow;
}

QWidget* NodeResearchSheet::buildEmptyState(QWidget* area) {
    const platform::ColorScheme& s = chromeScheme(this);
    emptyState_ = new QWidget(area);
    emptyState_->setObjectName(QStringLiteral("research_empty"));
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(0, 24, 0, 24);
    empty->setSpacing(8);
    auto* sparkle = new QLabel(emptyState_);
    sparkle->setPixmap(glyphIcon(glyphs::autoAwesome, s.outline, 48).pixmap(48, 48));
    empty->addWidget(sparkle, 0, Qt::AlignHCenter);
    auto* emptyText = new QLabel(QStringLiteral("Ask a question to generate a note\nfor this node."), emptyState_);
    emptyText->setObjectName(QStringLiteral("research_empty_text"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(s.onSurfaceVariant.name()));
    empty->addWidget(emptyText);
    return emptyState_;
}

// Builds both contents of the bar, the icon with its text and the confirm bar. They share the
// space, and refresh() shows one or the other depending on awaitingReplace_.
QWidget* NodeResearchSheet::buildBottomBar() {
    const platform::ColorScheme& s = chromeScheme(this);
    bottomBar_ = new QFrame(this);
    bottomBar_->setObjectName(QStringLiteral("research_bottom_bar"));
    // The selector names this frame, so that the border is not inherited by the labels and buttons
    // inside it.
    bottomBar_->setStyleSheet(
        QStringLiteral("#research_bottom_bar { border-top: 1px solid %1; }").arg(s.outlineVariant.name()));
    auto* bottom = new QHBoxLayout(bottomBar_);
    bottom->setContentsMargins(0, 10, 0, 0);
    bottom->setSpacing(8);
    bottomIcon_ = new QLabel(bottomBar_);
    bottom->addWidget(bottomIcon_);
    bottomText_ = new QLabel(bottomBar_);
    bottomText_->setObjectName(QStringLiteral("research_bottom_text"));
    bottom->addWidget(bottomText_, 1);
    confirmBar_ = new ConfirmReplaceBar([this] { keepExisting(); }, [this] { replaceNote(); }, bottomBar_);
    bottom->addWidget(confirmBar_, 1);
    return bottomBar_;
}

void NodeResearchSheet::buildQuestionRow(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 8);
    row->setSpacing(8);
    question_ = new QPlainTextEdit(this);
    question_->setObjectName(QStringLiteral("research_question"));
    question_->setPlaceholderText(QStringLiteral("Ask something about this node…"));
    // Tab moves on to the next control and puts no tab character into the question.
    question_->setTabChangesFocus(true);
    question_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    question_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height is set by fitQuestion() alone, so the layout must not stretch the field.
    question_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Typing, pasting and a new wrap after a width change alter the document's size, and each
    // brings the field's height up to date.
    connect(question_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &NodeResearchSheet::fitQuestion);
    // The filter sees key presses before the field does, which lets eventFilter() take Enter away
    // from it.
    question_->installEventFilter(this);
    row->addWidget(question_, 1);
    ask_ = new QPushButton(this);
    ask_->setObjectName(QStringLiteral("research_ask"));
    ask_->setProperty("variant", QStringLiteral("filled"));
    askSpinner_ = new platform::BusyIndicator(this, 14);
    askSpinner_->setObjectName(QStringLiteral("research_ask_spinner"));
    row->addWidget(askSpinner_, 0, Qt::AlignVCenter);
    row->addWidget(ask_, 0, Qt::AlignVCenter);
    connect(ask_, &QPushButton::clicked, this, &NodeResearchSheet::ask);
    column->addLayout(row);
}

// One line, growing to two as the question wraps. The frame and padding come from the style, so
// they are read off the field as laid out.
void NodeResearchSheet::fitQuestion() {
    const int line = question_->fontMetrics().lineSpacing();
    // What the field needs besides its lines: frame and style padding, found as the difference
    // between field and viewport, plus the document margin above and below. With a difference of
    // 10 and a margin of 4 this is 18.
    const int chrome = question_->height() - question_->viewport()->height() +
                       int(std::ceil(question_->document()->documentMargin() * 2));
    // A plain text document's layout reports its height in lines, not pixels. An empty question
    // still counts as one line and anything past two stays at two. With a line of 16 and chrome of
    // 18 the field is 34 or 50 high.
    const int lines = std::clamp(int(question_->document()->size().height()), 1, 2);
    const int wanted = lines * line + chrome;
    // Setting the height resizes the field, which can lay the document out again and lead back
    // here; an unchanged height ends that.
    if (question_->height() != wanted)
        question_->setFixedHeight(wanted);
}

void NodeResearchSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Measured again on showing, since before that the style's padding and the viewport's size may
    // not be in place.
    fitQuestion();
}

// Enter sends the question; Shift+Enter breaks the line.
bool NodeResearchSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == question_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Return is the main key and Enter the one on the number pad. Reporting the event as
        // handled keeps the field from adding a line break, even when ask() does nothing because a
        // reply is still being generated.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            ask();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Describes the selected node and its place among the sheet's nodes, as they were when the sheet
// opened. askTask() appends "Question: " and the typed text after an empty line.
QString NodeResearchSheet::buildContext() const {
    return NodeAiContextFormatter::buildNodeContextBlock(layout_.nodes, node_, QStringLiteral("Node context (root -> selected)"));
}

void NodeResearchSheet::ask() { platform::spawnDetached(askTask()); }

// Runs one question from prompt to saved or waiting note. It can end early at any wait: when a
// newer question has started, when Stop was pressed or when the request failed.
platform::GuardedTask<void> NodeResearchSheet::askTask() {
    const QString question = question_->toPlainText().trimmed();
    // A blank question is dropped, and so is a second one while a reply is on its way, for
    // instance when Enter is pressed twice.
    if (question.isEmpty() || generating_)
        co_return;
    // Must be read before the flags are cleared below. It decides at the end whether the reply may
    // be saved directly: a first question on a node without a note gives false, while a question
    // after a save gives true, since the saved note is by then the existing one.
    const bool hadNote = showingExisting_ || saved_ || !blank(existingNoteHtml_);
    const AiSettings settings = aiSettingsProvider.in(scope_).value();
    // Leaves before any state is changed, so the note or answer on show stays where it is.
    if (!settings.loaded || !settings.isConfigured()) {
        if (auto* host = platform::OverlayHost::of(this))
            platform::showNotice(host, settings.loaded ? notConfiguredText : QStringLiteral("Loading settings, please wait..."),
                                 platform::NoticeOptions::lasting(std::chrono::seconds(4)));
        co_return;
    }
    const ModelStrategy& strategy = *modelStrategyProvider.in(scope_).value();
    const QString userPrompt = buildContext() + QStringLiteral("\n\nQuestion: ") + question;
    if (cancel_)
        cancel_->cancel(QStringLiteral("restart"));
    const platform::CancelToken token;
    cancel_ = token;
    // The number marks this question. Stop leaves run_ alone, so a stopped run still counts as
    // current and is told apart by its token.
    const int run = ++run_;
    generating_ = true;
    askStartedAt_ = platform::currentDateTime();
    error_.reset();
    errorDetails_.reset();
    saved_ = awaitingReplace_ = showingExisting_ = false;
    // Fixed at the start, so that badge and contribution row name the model that was asked, even
    // if the settings change before the reply is saved.
    runModelName_ = settings.model.trimmed().isEmpty() ? QStringLiteral("unknown") : settings.model.trimmed();
    // An existing note disappears from view here, but its HTML stays in existingNoteHtml_, from
    // which keepExisting() brings it back.
    answer_.clear();
    refresh();

    ChatMessages messages;
    messages.push_back(ChatMessage({.id = QStringLiteral("sys-research"),
                                    .role = MessageRole::system,
                                    .content = systemPrompt,
                                    .createdAt = LocalDateTime::now(),
                                    .isStreaming = false}));
    messages.push_back(ChatMessage::user(userPrompt));
    const std::shared_ptr<const AiService> service = aiServiceProvider.in(scope_).value();
    // Stop enables the ask button at once, so a new question can begin while the old stream is
    // still ending. Without this test the old fragments would be mixed into the new answer.
    const auto current = [this, run] { return run_ == run; };
    std::exception_ptr failure;
    try {
        auto stream = service->streamChat(token, AiFeature::research, messages, settings);
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            if (!current())
                co_return;
            const QString& content = (*it).content;
            if (content.isEmpty())
                continue;
            // The fragments are only collected. The answer is drawn when generating_ has ended;
            // until then the waiting row stands in its place.
            answer_ += content;
        }
    } catch (...) {
        // Kept for the code below, where a failed request and a stopped one are handled together.
        failure = std::current_exception();
    }
    if (!current())
        co_return;
    // The token is tested as well because a stream may end without an exception after a cancel;
    // the part received so far must not be saved as a whole answer.
    if (failure || token.isCancelled()) {
        // Both conditions hold after stop(), which has set the message and redrawn.
        if (!generating_ && error_)
            co_return;  // Stop has drawn it already
        generating_ = awaitingReplace_ = false;
        if (token.isCancelled()) {
            error_ = stoppedText;
            errorDetails_.reset();
        } else {
            const AiErrorText words = friendlyAiError(failure, settings.baseUrl, settings.providerId);
            error_ = words.message;
            errorDetails_ = words.details;
        }
        refresh();
        co_return;
    }
    // Applied once to the complete reply and before the two ways part, so the text offered for
    // review is the text that a replacement saves.
    answer_ = strategy.postProcessResearch(answer_);
    // The stored note is not touched yet. The reply is shown with the confirm bar, and only its
    // Replace button leads on to saveNote().
    if (hadNote) {
        generating_ = false;
        awaitingReplace_ = true;
        refresh();
        co_return;
    }
    // generating_ stays true during the save, which keeps the ask button disabled until saveNote()
    // has finished.
    co_await saveNote(run);
}

// Draws the stopped state right away and does not wait for the stream to notice the cancel. The
// partial answer stays in answer_, hidden behind the failure card, until the next question clears
// it.
void NodeResearchSheet::stop() {
    if (cancel_)
        cancel_->cancel(QStringLiteral("user"));
    generating_ = awaitingReplace_ = false;
    error_ = stoppedText;
    errorDetails_.reset();
    refresh();
}

// Writes the answer as the node's note: one command on the map's history and one "note"
// contribution row. A failure of either is shown on the failure card, the confirm bar cleared.
QCoro::Task<void> NodeResearchSheet::saveNote(int run) {
    // A blank answer would become an empty note and wipe out the one the node has.
    if (blank(answer_)) {
        generating_ = false;
        awaitingReplace_ = false;
        error_ = QStringLiteral("The model produced nothing usable for a note. Ask again, or choose another model in "
                                "Settings.");
        errorDetails_.reset();
        refresh();
        co_return;
    }
    // From here on the function works with local values, because the sheet may be closed during
    // the wait for the database; members are touched again only after self has been checked.
    platform::StateScope& scope = scope_;
    const QString mapId = node_.mapId();
    const QString nodeId = node_.id();
    const QString html = researchNoteHtml(answer_);
    const AiSettings settings = aiSettingsProvider.in(scope).value();
    QString modelName = runModelName_.value_or(settings.model).trimmed();
    if (modelName.isEmpty())
        modelName = QStringLiteral("unknown");
    QPointer<NodeResearchSheet> self(this);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<AppDatabase> database = databaseProvider.in(scope).database();
        // The command goes first and the contribution row second. If the row then fails, the note
        // stays written and the failure is shown all the same.
        commandStackProvider(scope, mapId)
            .push(std::make_shared<UpdateNoteCommand>(database, noteNode_, std::optional<QString>(html),
                                                      layout_));
        // Brought up to date once the push has succeeded, so that a second replacement starts from
        // the note just written and not from the one the sheet was opened with.
        noteNode_ = noteNode_.copyWith({.noteHtml = html});
        QString preview = stripNoteHtml(html);
        // Text of exactly 100 characters is kept whole; 140 characters become the first 100 and an
        // ellipsis.
        if (preview.size() > 100)
            preview = preview.left(100) + QStringLiteral("…");
        AiContributionsCompanion row;
        row.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        row.nodeId = nodeId;
        row.mapId = mapId;
        row.contributionType = QStringLiteral("note");
        row.modelName = modelName;
        row.addedAt = LocalDateTime::now();
        row.contentPreview = std::optional<QString>(preview);
        co_await database->contributions().insert(row);
    } catch (...) {
        // Held back so that the invalidations below run after a failure too.
        failure = std::current_exception();
    }
    // The note command, when it was pushed, reloads the map either way.
    nodeHasAiContributionsProvider.in(scope).invalidate({mapId, nodeId});
    // The constructor watches this provider, so the sheet redraws with its new badge when the rows
    // have been read again.
    aiContributionsForNodeProvider.in(scope).invalidate({mapId, nodeId});
    aiBadgedNodeIdsProvider.in(scope).invalidate(mapId);
    mapDataProvider.in(scope).invalidate(mapId);
    // The note and the row are dealt with by now; only the drawing is left out when the sheet has
    // gone or a newer question owns its state.
    if (!self || self->run_ != run)
        co_return;
    if (failure) {
        fail(failure);
        co_return;
    }
    // The saved note now counts as the existing one: the next reply will ask before replacing it,
    // and Keep existing returns to it.
    existingNoteHtml_ = html;
    generating_ = false;
    saved_ = true;
    awaitingReplace_ = false;
    refresh();
}

void NodeResearchSheet::fail(std::exception_ptr failure) {
    const AiSettings settings = aiSettingsProvider.in(scope_).value();
    // An exception_ptr gives its message only when thrown again. An exception of another type is
    // not logged, but still reaches the card through friendlyAiError().
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        logError(QStringLiteral("[ai] saving the research note failed: %1").arg(QString::fromUtf8(error.what())));
    } catch (...) {
    }
    const AiErrorText words = friendlyAiError(failure, settings.baseUrl, settings.providerId);
    generating_ = awaitingReplace_ = false;
    error_ = words.message;
    errorDetails_ = words.details;
    refresh();
}

void NodeResearchSheet::replaceNote() {
    // Acts only while a reply is waiting, and saves it under the number of the question it
    // answers.
    if (!awaitingReplace_)
        return;
    platform::spawnDetached(saveNote(run_));
}

void NodeResearchSheet::keepExisting() {
    // The waiting reply is discarded: answer_ takes the plain text of the old note, and refresh()
    // shows that note from its HTML.
    answer_ = stripNoteHtml(existingNoteHtml_);
    awaitingReplace_ = false;
    showingExisting_ = true;
    saved_ = false;
    refresh();
}

// Names the model behind the text on show. For an existing note that comes from the stored
// contribution rows; for a reply of this sheet it is the name kept when the question was asked.
std::optional<QString> NodeResearchSheet::modelBadgeName() const {
    if (error_)
        return std::nullopt;
    if (showingExisting_) {
        if (blank(existingNoteHtml_))
            return std::nullopt;
        const auto& rows = aiContributionsForNodeProvider.in(scope_).get({node_.mapId(), node_.id()}).peek();
        // Rows still loading or failed to load give no badge; the watch set up in the constructor
        // redraws when that changes.
        if (rows.status() != platform::AsyncStatus::data)
            return std::nullopt;
        // The first row that is of type "note" and has a model name wins, in the order the
        // provider gives them; rows of other kinds are passed over.
        for (const DbAiContribution& row : rows.value()) {
            if (row.contributionType == QLatin1String("note") && !blank(row.modelName))
                return row.modelName;
        }
        return std::nullopt;
    }
    if (generating_ || !answer_.isEmpty())
        return runModelName_;
    return std::nullopt;
}

// The order of the tests matters: a running question hides all else, and the error comes last
// because askTask() has cleared the three flags before it by the time an error is set. With
// nothing set, as for a node without a note, the text is "AI note".
QString NodeResearchSheet::statusText() const {
    if (generating_)
        return QStringLiteral("Generating reply from LLM…");
    if (saved_)
        return savedText;
    if (showingExisting_)
        return QStringLiteral("Existing note");
    if (awaitingReplace_)
        return QStringLiteral("Reply ready — review or replace the existing note.");
    if (!error_)
        return QStringLiteral("AI note");
    return QStringLiteral("AI error");
}

void NodeResearchSheet::refreshAskButton() {
    const AiSettings& settings = aiSettingsProvider.in(scope_).value();
    const bool usable = settings.loaded && settings.isConfigured();
    askSpinner_->setVisible(generating_);
    if (generating_) {
        ask_->setText(QStringLiteral("Asking…"));
        ask_->setIcon(QIcon());
    } else if (usable) {
        ask_->setText(QStringLiteral("Ask"));
        ask_->setIcon(glyphIcon(sendGlyph, chromeScheme(this).onPrimary, 16));
    } else {
        ask_->setText(settings.loaded ? QStringLiteral("Not configured") : QStringLiteral("Loading…"));
        ask_->setIcon(QIcon());
    }
    // Disabled while generating even if the settings are fine, and enabled again by the refresh()
    // that ends the run.
    ask_->setEnabled(!generating_ && usable);
}

// Draws the state: the ask button, the status row, the body and the bottom bar.
void NodeResearchSheet::refresh() {
    const platform::ColorScheme& s = chromeScheme(this);
    refreshAskButton();
    status_->setText(statusText());
    const std::optional<QString> badge = modelBadgeName();
    badge_->setVisible(badge.has_value());
    if (badge) {
        // The badge shows the cut name and its tooltip the full one.
        badge_->setText(QFontMetrics(badge_->font()).elidedText(*badge, Qt::ElideRight, 180));
        badge_->setToolTip(*badge);
    }
    copy_->setEnabled(!answer_.isEmpty());

    if (generating_) {
        const QDateTime startedAt = askStartedAt_.value_or(platform::currentDateTime());
        if (!waitingRow_) {
            waitingRow_ = new AiWaitingRow(
                startedAt, [this] { stop(); }, [this] { AiFailureCard::openDiagnostics(this); },
                QStringLiteral("Generating reply from LLM…"));
            // Position 1 is directly below the status row, which was the first item added to the
            // column.
            answerColumn_->insertWidget(1, waitingRow_);
        } else {
            // A redraw during the same wait keeps the row and only passes it the start time again.
            waitingRow_->setStartedAt(startedAt);
        }
    } else if (waitingRow_) {
        delete waitingRow_;
    }
    const bool failed = !generating_ && error_.has_value();
    failureCard_->setVisible(failed);
    if (failed)
        failureCard_->setContent(*error_, errorDetails_.value_or(QString()), [this] { ask(); });
    // Failure card, answer and empty state exclude each other, and none of them shows while a
    // reply is being generated. Within the answer, the existing note and a new reply have a view
    // each: the first takes HTML, the second Markdown.
    const bool answering = !generating_ && !failed && !answer_.isEmpty();
    existingView_->setVisible(answering && showingExisting_);
    answerView_->setVisible(answering && !showingExisting_);
    // refresh() also runs for settings and contribution changes, so the text is set only when it
    // differs and is not laid out again for nothing.
    if (answering && showingExisting_ && existingView_->text() != existingNoteHtml_)
        existingView_->setText(existingNoteHtml_);
    if (answering && !showingExisting_ && answerView_->data() != answer_)
        answerView_->setData(answer_);
    emptyState_->setVisible(!generating_ && !failed && answer_.isEmpty());

    // Hidden on an empty sheet, during a question and after an error, when all three flags are
    // false.
    bottomBar_->setVisible(saved_ || showingExisting_ || awaitingReplace_);
    confirmBar_->setVisible(awaitingReplace_);
    bottomIcon_->setVisible(!awaitingReplace_);
    bottomText_->setVisible(!awaitingReplace_);
    // While a reply awaits the decision, the confirm bar stands in place of this icon and text, so
    // they are left as they were.
    if (!awaitingReplace_) {
        bottomIcon_->setPixmap(glyphIcon(saved_ ? checkGlyph : noteGlyph, saved_ ? s.primary : s.onSurfaceVariant, 18)
                                   .pixmap(18, 18));
        bottomText_->setText(saved_ ? savedText : QStringLiteral("Showing existing note — Ask to replace"));
    }
}

// The answer area takes what height there is; the dialog sizes by the hint.
bool NodeResearchSheet::hasHeightForWidth() const { return false; }

// Asks for at least 560 by 560, more if the contents need it.
QSize NodeResearchSheet::sizeHint() const { return QSize(560, 560).expandedTo(QWidget::sizeHint()); }

// The returned task is the header's own, so whoever awaits it waits on the dialog that the header
// opens.
QCoro::Task<void> NodeResearchSheet::open(platform::OverlayHost* host, NodeResearchSheet* sheet, QWidget* owner) {
    return SheetDialogHeader::open(host, sheet->header_, QMargins(20, 18, 16, 16), owner);
}

}  // namespace idealoom
