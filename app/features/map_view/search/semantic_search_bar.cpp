/*
 * Draws the search bar of a map and reports what the user does through callbacks. What it shows
 * comes from two sources, the search state pushed in by setState and the index task it watches;
 * refresh combines them and runs after a change of either. A refresh can show or hide the status
 * row, so it ends in place, which fits the bar into its parent again. Palette and font changes
 * renew the icons, colours and small fonts through changeEvent.
 */
#include "features/map_view/search/semantic_search_bar.h"

#include <QEvent>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "widgets/dialog_chrome_style.h"
#include "features/embeddings/embeddings.h"
#include "features/map_view/search/embedding_details_sheet.h"
#include "features/map_view/search/search_bar_texts.h"
#include "platform/async/detached.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {

namespace {

constexpr char16_t searchGlyph = 0xE8B6;
constexpr char16_t arrowUpGlyph = 0xE316;
constexpr char16_t arrowDownGlyph = 0xE313;
// Steps for a known share: 10 of 40 nodes is 0.25 and so 250.
constexpr int progressSteps = 1000;
constexpr int progressWidth = 96;

// One line cut with an ellipsis at the end; text() keeps the whole line.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;

    // A width of 0 in both hints keeps a long status line from widening the bar; the height still
    // comes from QLabel.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
    QSize sizeHint() const override { return QSize(0, QLabel::sizeHint().height()); }

protected:
    // Replaces QLabel's own painting, which would cut the text without an ellipsis. The pen takes
    // the palette's foreground colour, which refresh sets to mark an error.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

QFont smallFont(const QWidget* widget) {
    QFont font = widget->font();
    // 10 points become 8.5.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

}  // namespace

// Uses the shared task notifier; the other constructor takes whichever notifier it is given.
SemanticSearchBar::SemanticSearchBar(Callbacks callbacks, QWidget* parent)
    : SemanticSearchBar(std::move(callbacks), embeddingTaskProvider(), parent) {}

SemanticSearchBar::SemanticSearchBar(Callbacks callbacks, EmbeddingTaskNotifier& task, QWidget* parent)
    : QFrame(parent), callbacks_(std::move(callbacks)), task_(&task) {
    // The style sheet in applyLook selects the bar by this name, so the two must change together.
    setObjectName(QStringLiteral("semantic_search_bar"));
    setAttribute(Qt::WA_StyledBackground);
    // The order matters: build creates the children that applyLook and refresh use without
    // checking them.
    build();
    applyLook();
    taskWatch_ = task.watch(this, [this] { refresh(); });
    refresh();
    // The event filter lets the bar follow its parent's size. placedIn_ is set only now, so the
    // bar has to be placed here explicitly. Without a parent it does not place itself.
    if (parent) {
        placedIn_ = parent;
        parent->installEventFilter(this);
        place();
    }
}

SemanticSearchBar::~SemanticSearchBar() = default;

// Creates the children once; later code only changes, shows or hides them. A callback may be
// empty, so the handlers check it at the moment of the click.
void SemanticSearchBar::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 8, 6);
    column->setSpacing(2);

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("search_icon"));
    icon_->setFixedSize(22, 22);
    first->addWidget(icon_);

    auto* fieldColumn = new QVBoxLayout;
    fieldColumn->setSpacing(0);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("search_query_field"));
    field_->setPlaceholderText(QStringLiteral("Search nodes"));
    field_->setFrame(false);
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (callbacks_.submit)
            callbacks_.submit(field_->text());
    });
    hint_ = new QLabel(QStringLiteral("Press Enter to search"), this);
    hint_->setObjectName(QStringLiteral("search_query_hint"));
    hint_->setProperty("textColor", QStringLiteral("muted"));
    fieldColumn->addWidget(field_);
    fieldColumn->addWidget(hint_);
    first->addLayout(fieldColumn, 1);

    // Takes a pointer to the callback inside callbacks_, not a copy; it stays valid because the
    // connection ends with the bar that owns both. A null action leaves the click unconnected for
    // the caller to handle.
    auto iconButton = [this](const char* name, const QString& tip, const std::function<void()>* action) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setIconSize(QSize(20, 20));
        // Reachable with Tab, but a click does not take the focus from the query field.
        button->setFocusPolicy(Qt::TabFocus);
        if (action) {
            connect(button, &QToolButton::clicked, this, [action] {
                if (*action)
                    (*action)();
            });
        }
        return button;
    };
    clear_ = iconButton("search_clear", QStringLiteral("Clear query"), nullptr);
    connect(clear_, &QToolButton::clicked, this, [this] {
        // Cleared before the callback, so a callback that asks for queryText already gets an empty
        // text.
        field_->clear();
        if (callbacks_.clear)
            callbacks_.clear();
    });
    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("search_counter"));
    previous_ = iconButton("search_previous", QStringLiteral("Previous result"), &callbacks_.previous);
    next_ = iconButton("search_next", QStringLiteral("Next result"), &callbacks_.next);
    first->addWidget(clear_);
    first->addWidget(counter_);
    first->addWidget(previous_);
    first->addWidget(next_);
    column->addLayout(first);

    statusRow_ = new QWidget(this);
    statusRow_->setObjectName(QStringLiteral("search_status_row"));
    auto* second = new QHBoxLayout(statusRow_);
    // 28 is the icon's 22 pixels plus the spacing of 6 in the first row, which lines this row up
    // with the query field.
    second->setContentsMargins(28, 0, 0, 0);
    second->setSpacing(8);
    // Two pages, the progress bar and an empty one. Swapping pages at a fixed width keeps the
    // status text in place when the bar goes away.
    progressSlot_ = new QStackedWidget(statusRow_);
    progressSlot_->setFixedWidth(progressWidth);
    progress_ = new QProgressBar(progressSlot_);
    progress_->setObjectName(QStringLiteral("search_progress"));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    auto* progressPage = new QWidget(progressSlot_);
    auto* progressLayout = new QVBoxLayout(progressPage);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(progress_, 0, Qt::AlignVCenter);
    progressSlot_->addWidget(progressPage);
    progressSlot_->addWidget(new QWidget(progressSlot_));
    status_ = new ElidingLabel(statusRow_);
    status_->setObjectName(QStringLiteral("search_status_text"));
    // The layout ignores the label's own width, and the stretch gives it what the buttons leave
    // over.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    details_ = new QPushButton(QStringLiteral("Details"), statusRow_);
    details_->setObjectName(QStringLiteral("search_details"));
    details_->setProperty("variant", QStringLiteral("text"));
    connect(details_, &QPushButton::clicked, this, &SemanticSearchBar::showDetailsSheet);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), statusRow_);
    cancel_->setObjectName(QStringLiteral("search_cancel"));
    cancel_->setProperty("variant", QStringLiteral("text"));
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (callbacks_.cancel)
            callbacks_.cancel();
    });
    second->addWidget(progressSlot_);
    second->addWidget(status_, 1);
    second->addWidget(details_);
    second->addWidget(cancel_);
    column->addWidget(statusRow_);
    applySmallFonts();
}

// Relative to the bar's font, which the canvas sets without the interface's text factor.
void SemanticSearchBar::applySmallFonts() {
    // The labels get a size of their own here and no longer follow the bar's font, so changeEvent
    // calls this again when that font changes.
    hint_->setFont(smallFont(this));
    status_->setFont(smallFont(this));
}

void SemanticSearchBar::applyLook() {
    // Setting a style sheet raises a style change, which would call back here.
    applyingLook_ = true;
    const platform::ColorScheme& scheme = chromeScheme(this);
    // Selecting by name keeps these rules off the bar's other children.
    setStyleSheet(QStringLiteral("#semantic_search_bar { background: %1; border: 1px solid %2; border-radius: 14px; }"
                                 "#search_query_field { border: none; background: transparent; padding: 2px 0; }")
                      .arg(scheme.surfaceContainerHigh.name(), scheme.outlineVariant.name()));
    icon_->setPixmap(glyphIcon(searchGlyph, scheme.onSurfaceVariant, 22).pixmap(22, 22));
    clear_->setIcon(glyphIcon(glyphs::clear, scheme.onSurfaceVariant, 20));
    previous_->setIcon(glyphIcon(arrowUpGlyph, scheme.onSurfaceVariant, 20));
    next_->setIcon(glyphIcon(arrowDownGlyph, scheme.onSurfaceVariant, 20));
    applyingLook_ = false;
    // The colour of the status line comes from the scheme too, and refresh is what sets it.
    refresh();
}

// Replaces the whole search state; the index task is not part of it and is read in refresh.
void SemanticSearchBar::setState(const SemanticSearchState& state, int foldedHits) {
    state_ = state;
    foldedHits_ = foldedHits;
    refresh();
}

// Can be called at any time after build. Once the notifier is gone it returns early and leaves the
// display as it was.
void SemanticSearchBar::refresh() {
    if (!task_)
        return;
    const EmbeddingTaskState task = task_->value();
    const bool results = state_.hasResults();
    clear_->setVisible(state_.hasQuery());
    counter_->setVisible(results);
    counter_->setText(searchResultCounter(state_));
    previous_->setEnabled(results);
    next_->setEnabled(results);

    const bool row = showsSearchStatusRow(state_, task, foldedHits_);
    const bool busy = isSearchBarBusy(state_, task);
    // Page 0 holds the progress bar, page 1 is empty.
    progressSlot_->setCurrentIndex(busy ? 0 : 1);
    if (const auto share = searchProgressShare(task)) {
        progress_->setRange(0, progressSteps);
        progress_->setValue(int(*share * progressSteps));
    } else {
        // A range of 0 to 0 makes Qt show a moving bar without a share, for a total that is not
        // known yet.
        progress_->setRange(0, 0);
    }
    const SearchStatusLine line = searchStatusLine(state_, task, foldedHits_);
    status_->setText(line.text);
    status_->setToolTip(line.text);
    const QColor color = line.isError ? chromeScheme(this).error : chromeScheme(this).onSurfaceVariant;
    // A palette colour is enough here, because ElidingLabel paints with it directly.
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, color);
    status_->setPalette(palette);
    status_->setProperty("isError", line.isError);
    // Details follows the watched index task, Cancel this bar's own search. A run started
    // elsewhere therefore offers Details without Cancel.
    details_->setVisible(isEmbeddingTaskActive(task));
    cancel_->setVisible(state_.isSearching || state_.isBackfilling);
    statusRow_->setVisible(row);
    // The status row may have come or gone, which changes the height the bar needs.
    place();
}

QString SemanticSearchBar::queryText() const { return field_->text(); }

void SemanticSearchBar::setQueryText(const QString& text) {
    // Setting the same text again would move the cursor and drop the selection while the user
    // types.
    if (field_->text() == text)
        return;
    field_->setText(text);
    field_->setCursorPosition(int(text.size()));
}

QString SemanticSearchBar::statusText() const { return status_->text(); }

// Does nothing without an overlay host or once the notifier is gone. The cancel callback is copied
// into the sheet, so the sheet does not depend on the bar's callbacks_ afterwards.
void SemanticSearchBar::showDetailsSheet() {
    auto* host = platform::OverlayHost::of(this);
    if (!host || !task_)
        return;
    // The sheet calls this bar's own cancel, so it stops the search of the sheet that opened it.
    platform::spawnDetached(showEmbeddingDetailsSheet(host, callbacks_.cancel, *task_, this));
}

// Centres the bar at the top, as wide as the margins and the maximum allow; in an area narrower
// than both margins the width is 0 and not negative. An odd remainder goes to the right: 101 spare
// pixels put 50 on the left.
QRect SemanticSearchBar::placementIn(const QRect& area) const {
    const int width = std::max(0, std::min(maximumBarWidth, area.width() - 2 * margin));
    const int height = sizeHint().height();
    return QRect(area.left() + (area.width() - width) / 2, area.top() + margin, width, height);
}

void SemanticSearchBar::place() {
    // Stops placing the bar once it has been moved to another parent than the one it was built in.
    if (!placedIn_ || placedIn_ != parentWidget())
        return;
    // Brings the layout up to date now, so that sizeHint counts a status row shown or hidden a
    // moment ago.
    if (auto* layout = this->layout())
        layout->activate();
    setGeometry(placementIn(placedIn_->rect()));
}

// Only watches the parent's resize; the event still goes on to the parent.
bool SemanticSearchBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == placedIn_ && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void SemanticSearchBar::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The flag breaks the loop that applyLook would otherwise start by setting the style sheet.
    if (event->type() == QEvent::PaletteChange && !applyingLook_)
        applyLook();
    // New label fonts can change the height, so the bar is placed again after them.
    if (event->type() == QEvent::FontChange) {
        applySmallFonts();
        place();
    }
}

}  // namespace idealoom
