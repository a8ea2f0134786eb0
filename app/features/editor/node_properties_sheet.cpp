/*
 * Builds the properties view of one mind map node and runs it as a modal dialog. show makes the
 * sheet and waits for its dialog; the constructor builds the body, and a change reported by the
 * contributions holder builds it again from the stored node and the current rows. A rebuild picks
 * the short empty form or the full scrolling one, then applyLimits fits the surrounding dialog to
 * it. The expand state lives in the sheet, so it survives rebuilds. Links go through openNodeLink,
 * which asks before handing over schemes other than http, https and mailto.
 */
#include "features/editor/node_properties_sheet.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/util/rich_html.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/dialog_expansion.h"
#include "widgets/dialog_scroll_chrome.h"
#include "widgets/rich_content_view.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"
#include "platform/plugins/plugin_registry.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/modal_dialog.h"

namespace idealoom {

namespace {

constexpr int fullWidth = 520;
const CollapsedHeightLimits sheetHeight{.fraction = 0.8, .preferredMin = 400};
const QColor aiColor(0x7C, 0x4D, 0xFF);

struct Badge {
    const char* label;
    QRgb color;
};

// Types not listed here fall back to the AI badge, so an unknown kind of contribution still gets a
// label.
Badge badgeFor(const QString& type) {
    if (type == QLatin1String("child_node"))
        return {"NODE", 0x1976D2};
    if (type == QLatin1String("detail"))
        return {"DETAIL", 0x2E7D32};
    if (type == QLatin1String("note"))
        return {"NOTE", 0xF57F17};
    if (type == QLatin1String("link"))
        return {"LINK", 0x7C4DFF};
    return {"AI", 0x546E7A};
}

// An engaged but empty string counts as absent, while one made of blanks counts as present.
bool present(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// Writes a colour for a style sheet: 0x1976D2 with alpha 0.12 becomes rgba(25, 118, 210, 0.12).
QString rgba(QColor color, qreal alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

// A section after another is set off by a gap.
void gapBeforeSection(QVBoxLayout* sections) {
    if (sections->count() > 0)
        sections->addSpacing(12);
}

QLabel* sectionTitle(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title.toUpper(), parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setProperty("textColor", QStringLiteral("muted"));
    return label;
}

// Takes HTML, so plain text has to be escaped by the caller, as contributionCard does. The options
// ask for an ellipsis where the content passes maxLines.
RichContentView* richBlock(const QString& html, int maxLines, const QString& name, QWidget* parent) {
    RichContentView::Options options;
    options.maxLines = maxLines;
    options.overflow = TextOverflow::ellipsis;
    auto* view = new RichContentView(html, options, parent);
    view->setObjectName(name);
    return view;
}

QPushButton* sparkleButton(const QString& text, const QString& name, const char* variant, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setProperty("variant", QString::fromLatin1(variant));
    const auto& s = chromeScheme(parent);
    button->setIcon(glyphIcon(glyphs::autoAwesome, QLatin1String(variant) == QLatin1String("filled") ? s.onPrimary : s.primary, 18));
    return button;
}

QWidget* contributionCard(const DbAiContribution& row, const LocalDateTime& now, QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("properties_contribution"));
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(10);
    const Badge badge = badgeFor(row.contributionType);
    // The badge colours hold no alpha bits; fromRgb ignores alpha and gives an opaque colour, from
    // which rgba makes the lighter fill and border.
    const QColor color = QColor::fromRgb(badge.color);
    auto* label = new QLabel(QString::fromLatin1(badge.label), card);
    label->setObjectName(QStringLiteral("properties_contribution_badge"));
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border: 1px solid %3; "
                                        "border-radius: 4px; padding: 1px 5px; font-size: 10px; font-weight: 700; }")
                             .arg(color.name(), rgba(color, 0.12), rgba(color, 0.35)));
    line->addWidget(label, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* meta = new QLabel(row.modelName + QStringLiteral("  ·  ") + formatContributionAge(row.addedAt, now), card);
    meta->setObjectName(QStringLiteral("properties_contribution_meta"));
    // Model names are shown letter for letter; with automatic format detection a name that looks
    // like markup could be rendered.
    meta->setTextFormat(Qt::PlainText);
    meta->setProperty("textStyle", QStringLiteral("caption"));
    text->addWidget(meta);
    // The preview is plain text going into an HTML view, so it is escaped: a preview holding a
    // bold tag shows the letters of the tag. An absent or empty preview adds no row.
    if (present(row.contentPreview))
        text->addWidget(richBlock(escape(*row.contentPreview), 2, QStringLiteral("properties_contribution_preview"), card));
    line->addLayout(text, 1);
    return card;
}

}  // namespace

// Works on whole seconds and rounds down: 59 gives just now, 3599 gives 59m ago, 5400 gives 1h ago
// and 86399 gives 23h ago. An addedAt later than now makes the difference negative and so also
// gives just now. From seven days on, 604800 seconds, the date of adding is returned in place of
// an age.
QString formatContributionAge(const LocalDateTime& addedAt, const LocalDateTime& now) {
    const qint64 seconds = (now.toMicrosecondsSinceEpoch() - addedAt.toMicrosecondsSinceEpoch()) / 1000000;
    if (seconds < 60)
        return QStringLiteral("just now");
    if (seconds < 3600)
        return QString::number(seconds / 60) + QStringLiteral("m ago");
    if (seconds < 86400)
        return QString::number(seconds / 3600) + QStringLiteral("h ago");
    if (seconds < 7 * 86400)
        return QString::number(seconds / 86400) + QStringLiteral("d ago");
    const QDate date = addedAt.toQDateTime().date();
    // Month and day are padded to two digits, so month 3 is written 03; the year is not padded.
    return QString::number(date.year()) + QLatin1Char('-') + QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0')) +
           QLatin1Char('-') + QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0'));
}

// Returns the opener's answer; false also stands for a link that cannot be read, a missing opener,
// a missing host when a question is needed, or a refused question. The link is taken by value, so
// the coroutine keeps its own copy while the question is open.
QCoro::Task<bool> openNodeLink(platform::OverlayHost* host, QString link) {
    // Blanks around the link are dropped, then parsing is strict. A text without a scheme, such as
    // notes/plan, is refused just below.
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        co_return false;
    auto* registry = platform::PluginRegistry::current();
    platform::UrlOpener* opener = registry ? registry->urlOpener() : nullptr;
    if (!opener)
        co_return false;
    const QString scheme = url.scheme().toLower();
    // These three go straight to the opener; a file link, for example, has to pass the question
    // below.
    const bool direct = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                        scheme == QLatin1String("mailto");
    if (!direct) {
        // The question needs a host to appear on, so without one the link is not opened.
        if (!host)
            co_return false;
        const bool agreed = co_await platform::confirm(
            host, QStringLiteral("Open this link?"),
            QStringLiteral("This link is not a web address. It will be handed to your system, which may open a "
                           "file or start a program:\n\n") +
                url.toString(),
            QStringLiteral("Open"));
        if (!agreed)
            co_return false;
        // The registry may have changed while the question was open.
        registry = platform::PluginRegistry::current();
        opener = registry ? registry->urlOpener() : nullptr;
        if (!opener)
            co_return false;
    }
    co_return opener->openUrl(url);
}

// Rebuilds read the node given here again; just the contributions are watched for changes.
// contributions may be null and onResearch empty: then no rows are read, or the research buttons
// are left out.
NodePropertiesSheet::NodePropertiesSheet(MindMapNode node, bool focusAiSection, AiContributionsHolder* contributions,
                                         std::function<void()> onResearch, QWidget* parent)
    : QWidget(parent), node_(std::move(node)), focusAiSection_(focusAiSection), contributions_(contributions),
      onResearch_(std::move(onResearch)), edges_(new ScrollEdgesNotifier(this)) {
    setObjectName(QStringLiteral("node_properties_sheet"));
    // rebuild adds the body to this layout, so it has to exist first.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (contributions_)
        watch_ = contributions_->watch(this, [this] { rebuild(); });
    rebuild();
    // The scroll target depends on the finished layout, so the slide waits until a frame has
    // passed.
    if (focusAiSection_)
        platform::afterFrame(this, [this] { focusAi(); });
}

NodePropertiesSheet::~NodePropertiesSheet() { edges_->dispose(); }

void NodePropertiesSheet::rebuild() {
    AiContributionRows rows;
    if (contributions_) {
        // Rows count only when the holder's status is data; in any other status the list is
        // treated as empty, even if a value is still there.
        if (const AiContributionRows* loaded = contributions_->peek().valueOrNull();
            loaded && contributions_->peek().status() == platform::AsyncStatus::data)
            rows = *loaded;
    }
    const bool hasContent = present(node_.link()) || !node_.tags().empty() || !node_.attributes().empty() ||
                            present(node_.detailHtml()) || present(node_.noteHtml());
    // A request to show the AI section rules out the empty form, because that form has no such
    // section to scroll to.
    emptyForm_ = !hasContent && rows.empty() && !focusAiSection_;
    if (body_) {
        // The old body is hidden at once so that it takes no room in the layout, and deleted later
        // so that a widget in it that is still handling an event stays alive until control is back
        // in the event loop.
        body_->hide();
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    layout()->addWidget(body_);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    if (emptyForm_)
        buildEmptyForm(column);
    else
        buildFullForm(column, rows);
    applyLimits();
}

void NodePropertiesSheet::buildEmptyForm(QVBoxLayout* column) {
    const auto& s = chromeScheme(this);
    auto* icon = new QLabel(body_);
    icon->setPixmap(glyphIcon(glyphs::infoOutline, s.primary, 32).pixmap(32, 32));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("No properties"), body_);
    title->setObjectName(QStringLiteral("properties_empty_title"));
    title->setProperty("textStyle", QStringLiteral("title"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* text = new QLabel(QStringLiteral("This node has no links, tags, attributes, or notes yet."), body_);
    text->setObjectName(QStringLiteral("properties_empty_text"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    if (onResearch_) {
        auto* generate = sparkleButton(QStringLiteral("Generate first note with AI"),
                                       QStringLiteral("properties_generate"), "filled", body_);
        connect(generate, &QPushButton::clicked, this, &NodePropertiesSheet::research);
        actions->addWidget(generate);
    }
    auto* close = new QPushButton(QStringLiteral("Close"), body_);
    close->setObjectName(QStringLiteral("properties_empty_close"));
    close->setProperty("variant", QStringLiteral("text"));
    connect(close, &QPushButton::clicked, this, &NodePropertiesSheet::closeSheet);
    actions->addWidget(close);
    actions->addStretch(1);
    column->addLayout(actions);
}

void NodePropertiesSheet::buildFullForm(QVBoxLayout* column, const AiContributionRows& rows) {
    // The header brings its own margin of 12 below, so the column adds no spacing.
    column->setSpacing(0);
    column->addLayout(buildHeader());

    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("properties_list"));
    auto* sections = new QVBoxLayout(list);
    sections->setContentsMargins(0, 8, 8, 8);
    sections->setSpacing(6);
    addLinkSection(sections, list);
    addTagsSection(sections, list);
    addAttributesSection(sections, list);
    addContentSections(sections, list);
    addAiSection(sections, list, rows);
    // Takes up the spare height, so a short list stays at the top.
    sections->addStretch(1);

    // edges_ belongs to the sheet and not to the body, so the same notifier is passed along on
    // each rebuild.
    scroll_ = addScrollingBody(column, edges_, list, QStringLiteral("properties_scroll"), false, body_);
}

QHBoxLayout* NodePropertiesSheet::buildHeader() {
    const auto& s = chromeScheme(this);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 12);
    header->setSpacing(8);
    auto* icon = new QLabel(body_);
    icon->setPixmap(glyphIcon(glyphs::infoOutline, s.primary, 22).pixmap(22, 22));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* title = new QLabel(body_);
    title->setObjectName(QStringLiteral("properties_title"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    const QString text = node_.text().isEmpty() ? QStringLiteral("(node)") : node_.text();
    // At most two lines: the elided text of a box two lines high.
    const QFontMetrics metrics(titleFont);
    // (520 - 150) * 2 allows 740 pixels of text measured on one line, which word wrap then folds;
    // the tooltip keeps the whole text.
    title->setText(metrics.elidedText(text, Qt::ElideRight, (fullWidth - 150) * 2));
    title->setToolTip(text);
    header->addWidget(title, 1);
    // Starts from expanded_, so a rebuild keeps the state chosen before.
    auto* expand = new DialogExpandButton(expanded_, 18, body_);
    connect(expand, &DialogExpandButton::changed, this, &NodePropertiesSheet::setExpanded);
    header->addWidget(expand, 0, Qt::AlignTop);
    auto* close = new QToolButton(body_);
    close->setObjectName(QStringLiteral("properties_close"));
    close->setToolTip(QStringLiteral("Close"));
    close->setIcon(glyphIcon(glyphs::close, s.onSurfaceVariant, 18));
    close->setIconSize(QSize(18, 18));
    connect(close, &QToolButton::clicked, this, &NodePropertiesSheet::closeSheet);
    header->addWidget(close, 0, Qt::AlignTop);
    return header;
}

void NodePropertiesSheet::addLinkSection(QVBoxLayout* sections, QWidget* list) {
    if (!present(node_.link()))
        return;
    const auto& s = chromeScheme(this);
    sections->addWidget(sectionTitle(QStringLiteral("Link"), list));
    auto* link = new QPushButton(*node_.link(), list);
    link->setObjectName(QStringLiteral("properties_link"));
    link->setProperty("variant", QStringLiteral("text"));
    link->setIcon(glyphIcon(glyphs::openInNew, s.primary, 16));
    link->setCursor(Qt::PointingHandCursor);
    link->setToolTip(*node_.link());
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    link->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 0; }"));
    // The button shows at most 520 - 120 = 400 pixels of the link, while the click handler below
    // holds the full string.
    link->setText(QFontMetrics(font).elidedText(*node_.link(), Qt::ElideRight, fullWidth - 120));
    connect(link, &QPushButton::clicked, this, [this, target = *node_.link()] {
        // The inner lambda captures nothing and gets host and link as parameters: a coroutine
        // keeps its parameters in its frame, whereas captures would be gone with the closure once
        // the call returns. It also does not touch the sheet, which may be closed while the
        // question is open.
        platform::spawnDetached([](platform::OverlayHost* host, QString url) -> QCoro::Task<void> {
            co_await openNodeLink(host, url);
        }(platform::OverlayHost::of(this), target));
    });
    sections->addWidget(link, 0, Qt::AlignLeft);
}

void NodePropertiesSheet::addTagsSection(QVBoxLayout* sections, QWidget* list) {
    if (node_.tags().empty())
        return;
    const auto& s = chromeScheme(this);
    gapBeforeSection(sections);
    sections->addWidget(sectionTitle(QStringLiteral("Tags"), list));
    auto* tags = new QHBoxLayout;
    tags->setSpacing(6);
    for (const QString& tag : node_.tags()) {
        auto* chip = new QLabel(tag, list);
        chip->setObjectName(QStringLiteral("properties_tag"));
        chip->setTextFormat(Qt::PlainText);
        chip->setStyleSheet(
            QStringLiteral(
                "QLabel { background-color: %1; color: %2; border-radius: 6px; padding: 2px 8px; }")
                .arg(s.secondaryContainer.name(), s.onSecondaryContainer.name()));
        tags->addWidget(chip);
    }
    tags->addStretch(1);
    sections->addLayout(tags);
}

void NodePropertiesSheet::addAttributesSection(QVBoxLayout* sections, QWidget* list) {
    if (node_.attributes().empty())
        return;
    gapBeforeSection(sections);
    sections->addWidget(sectionTitle(QStringLiteral("Attributes"), list));
    for (const NodeAttribute& attribute : node_.attributes()) {
        auto* row = new QHBoxLayout;
        auto* key = new QLabel(attribute.key(), list);
        key->setObjectName(QStringLiteral("properties_attribute_key"));
        key->setTextFormat(Qt::PlainText);
        // A fixed key width lines the values up in one column, and long values wrap beside it.
        key->setFixedWidth(110);
        key->setProperty("textStyle", QStringLiteral("label"));
        auto* value = new QLabel(attribute.value(), list);
        value->setObjectName(QStringLiteral("properties_attribute_value"));
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        row->addWidget(key, 0, Qt::AlignTop);
        row->addWidget(value, 1);
        sections->addLayout(row);
    }
}

void NodePropertiesSheet::addContentSections(QVBoxLayout* sections, QWidget* list) {
    if (present(node_.detailHtml())) {
        gapBeforeSection(sections);
        sections->addWidget(sectionTitle(QStringLiteral("Details"), list));
        sections->addWidget(richBlock(*node_.detailHtml(), 10, QStringLiteral("properties_details"), list));
    }
    // The note section is there even without a note, with a placeholder instead; the details
    // section appears only when there are details.
    gapBeforeSection(sections);
    sections->addWidget(sectionTitle(QStringLiteral("Note"), list));
    if (present(node_.noteHtml())) {
        sections->addWidget(richBlock(*node_.noteHtml(), 10, QStringLiteral("properties_note"), list));
    } else {
        auto* placeholder = new QLabel(QStringLiteral("No note yet. Use AI Research to generate one."), list);
        placeholder->setObjectName(QStringLiteral("properties_note_placeholder"));
        placeholder->setProperty("textStyle", QStringLiteral("caption"));
        sections->addWidget(placeholder);
    }
    if (onResearch_) {
        auto* research = sparkleButton(QStringLiteral("AI Research"), QStringLiteral("properties_research"), "outlined", list);
        connect(research, &QPushButton::clicked, this, &NodePropertiesSheet::research);
        sections->addWidget(research, 0, Qt::AlignLeft);
    }
}

void NodePropertiesSheet::addAiSection(QVBoxLayout* sections, QWidget* list, const AiContributionRows& rows) {
    // The old section belongs to the body being replaced, so the pointer is cleared before the
    // early return; focusAi then finds no section and does nothing.
    aiSection_ = nullptr;
    if (rows.empty() && !focusAiSection_)
        return;
    const auto& s = chromeScheme(this);
    const bool hasContent = present(node_.link()) || !node_.tags().empty() || !node_.attributes().empty() ||
                            present(node_.detailHtml()) || present(node_.noteHtml());
    sections->addSpacing(12);
    // The line sets the section apart from the node's own content, so a node without any gets
    // none.
    if (hasContent) {
        auto* divider = new QFrame(list);
        divider->setObjectName(QStringLiteral("properties_ai_divider"));
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background-color: %1;").arg(s.outlineVariant.name()));
        sections->addWidget(divider);
        sections->addSpacing(12);
    }
    auto* section = new QWidget(list);
    section->setObjectName(QStringLiteral("properties_ai_section"));
    auto* ai = new QVBoxLayout(section);
    ai->setContentsMargins(0, 0, 0, 0);
    ai->setSpacing(6);
    auto* head = new QHBoxLayout;
    auto* sparkle = new QLabel(section);
    sparkle->setPixmap(glyphIcon(glyphs::autoAwesome, aiColor, 16).pixmap(16, 16));
    auto* headText = new QLabel(QStringLiteral("AI CONTRIBUTIONS"), section);
    QFont headFont = headText->font();
    headFont.setBold(true);
    headFont.setPointSizeF(headFont.pointSizeF() * 0.85);
    headText->setFont(headFont);
    headText->setStyleSheet(QStringLiteral("color: %1;").arg(aiColor.name()));
    head->addWidget(sparkle);
    head->addWidget(headText, 1);
    ai->addLayout(head);
    // Reached only when the section was asked for, since otherwise an empty list has already
    // returned above.
    if (rows.empty()) {
        auto* none = new QLabel(QStringLiteral("No AI contributions yet."), section);
        none->setObjectName(QStringLiteral("properties_ai_empty"));
        QFont italic = none->font();
        italic.setItalic(true);
        none->setFont(italic);
        ai->addWidget(none);
    }
    // One reading of the clock serves all cards, so their ages are measured from the same moment.
    const LocalDateTime now = LocalDateTime::now();
    for (const DbAiContribution& row : rows) ai->addWidget(contributionCard(row, now, section));
    sections->addWidget(section);
    aiSection_ = section;
}

void NodePropertiesSheet::setExpanded(bool expanded) {
    // expanded_ is set before the button is told, so if the button answers with changed, this test
    // ends the round.
    if (expanded == expanded_)
        return;
    expanded_ = expanded;
    if (auto* button = findChild<DialogExpandButton*>())
        button->setExpanded(expanded);
    applyLimits();
}

// Does nothing until the sheet sits in a modal dialog. The first rebuild runs in the constructor,
// before that is so, which is why show passes this method along as a callback.
void NodePropertiesSheet::applyLimits() {
    auto* dialog = qobject_cast<platform::ModalDialog*>(platform::ModalOverlay::enclosing(this));
    if (!dialog)
        return;
    // The empty form is narrower, 440 instead of 520, has no height limit and ignores the expand
    // state, as it has no expand button.
    if (emptyForm_) {
        applyDialogExpansion(dialog, {QSize(280, 0), QSize(440, QWIDGETSIZE_MAX)}, false);
        return;
    }
    // The height follows the dialog's size at this moment, so it has to be worked out again when
    // that size changes.
    const int height = int(collapsedDialogMaxHeight(dialog->size(), sheetHeight));
    applyDialogExpansion(dialog, {QSize(280, 0), QSize(fullWidth, height)}, expanded_);
}

void NodePropertiesSheet::closeSheet() {
    if (auto* overlay = platform::ModalOverlay::enclosing(this))
        overlay->dismiss();
}

void NodePropertiesSheet::research() {
    // Closing may destroy the sheet, so the callback is copied to a local first and no member is
    // touched after closeSheet.
    const std::function<void()> open = onResearch_;
    closeSheet();
    if (open)
        open();
}

void NodePropertiesSheet::focusAi() {
    if (!isVisible() || !aiSection_ || !scroll_)
        return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The section is a direct child of the scrolled list, so its y is the scroll value that brings
    // it to the top. Near the end the bar cannot go that far: a y of 420 with a maximum of 300
    // gives 300.
    const int target = std::min(bar->maximum(), aiSection_->y());
    auto* slide = new QPropertyAnimation(bar, "value", this);
    // With animations off, the duration of 0 makes the bar jump straight to the end value.
    slide->setDuration(platform::OverlayHost::animationsEnabled() ? 350 : 0);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setEndValue(target);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

QCoro::Task<void> NodePropertiesSheet::show(platform::OverlayHost* host, MindMapNode node, bool focusAiSection,
                                            AiContributionsHolder* contributions, std::function<void()> onResearch) {
    platform::DialogOptions options;
    options.objectName = QStringLiteral("modal_dialog");
    options.padding = QMargins(20, 18, 12, 18);
    // Made without a parent, as the dialog that will hold it does not exist yet.
    auto* sheet = new NodePropertiesSheet(std::move(node), focusAiSection, contributions, std::move(onResearch));
    const std::function<void()> applyLimits = [sheet] { sheet->applyLimits(); };
    auto shown = showSizeLimitedDialog(host, sheet, std::move(options), applyLimits);
    co_await shown;
}

}  // namespace idealoom
