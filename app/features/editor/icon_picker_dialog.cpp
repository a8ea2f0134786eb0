/*
 * Builds the dialog in which a node's icons are picked, and turns a confirmed choice into an
 * undoable command. The picker keeps its state in one list of names; a click on a grid cell or on
 * a chip's delete mark changes that list, and refresh() then redraws the chips, the counter line
 * and the cells from it. Opening is a coroutine that waits for the overlay to close: "Done" hands
 * the list back, while the other ways out give no value. updateIconsWithPicker() joins both
 * halves, from the node's present icons to the push on the history.
 */
#include "features/editor/icon_picker_dialog.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "widgets/dialog_chrome_flow_layout.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/dialog_scroll_chrome.h"
#include "document/commands/command_stack.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/sheet_layout.h"
#include "widgets/node_icon_names.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/modal_dialog.h"

namespace idealoom {

namespace {

// Five cells and their gaps fill the 420-wide dialog beside its scroll bar.
constexpr int cellWidth = 68;
constexpr int cellHeight = 76;  // width to height 0.9
constexpr int columns = 5;
constexpr int cellSpacing = 4;
// Gives 5 * 68 + 4 * 4 = 356. The dialog is 420 wide with a padding of 20 on each side, so 24 of
// the inner 380 are left for the scroll bar.
constexpr int gridWidth = columns * cellWidth + (columns - 1) * cellSpacing;
constexpr int labelPixels = 9;
constexpr int chipSpacing = 6;

// Measuring in fitLabel() and drawing in paintEvent() both take the font from here; with two
// different fonts the ellipsis would fall in the wrong place.
QFont cellLabelFont(const QFont& base) {
    QFont label = base;
    label.setPixelSize(labelPixels);
    return label;
}

// Starts below the icon, which ends at y 40, and leaves 2 free on either side: a cell 68 wide
// gives a label 64 wide. fitLabel() cuts to the same width that paintEvent() draws in.
QRectF cellLabelBox(int width) {
    return QRectF(2, 46, width - 4, 16);
}

// One name of the grid: its icon view with the short label below, which is the button's text.
class IconCell : public QAbstractButton {
public:
    IconCell(QString name, QWidget* parent) : QAbstractButton(parent), name_(std::move(name)) {
        setObjectName(QStringLiteral("icon_cell_") + name_);
        setToolTip(nodeIconLabel(name_));
        setFixedSize(cellWidth, cellHeight);
        setCursor(Qt::PointingHandCursor);
        // Must follow setFixedSize(), because the label is cut to the width the cell has at this
        // moment.
        fitLabel();
    }
    const QString& name() const { return name_; }
    // An unavailable cell is only dimmed, not disabled: its click still arrives and toggle()
    // ignores it at the limit.
    void setState(bool selected, bool unavailable) {
        selected_ = selected;
        unavailable_ = unavailable;
        setCursor(unavailable ? Qt::ArrowCursor : Qt::PointingHandCursor);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& s = chromeScheme(this);
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        QColor ink = s.onSurface;
        if (selected_) {
            p.setPen(QPen(s.primary, 2));
            p.setBrush(s.primaryContainer);
            p.drawRoundedRect(box, 10, 10);
            ink = s.onPrimaryContainer;
        } else if (underMouse() && !unavailable_) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(s.onSurface.red(), s.onSurface.green(), s.onSurface.blue(), 20));
            p.drawRoundedRect(box, 10, 10);
        }
        // Set after the background is painted, so it fades only the icon and the label.
        if (unavailable_)
            p.setOpacity(0.3);
        paintNodeIcon(p, QRectF(0, 10, width(), 30), name_, ink, 22);
        p.setFont(cellLabelFont(font()));
        p.setPen(ink);
        p.drawText(cellLabelBox(width()), Qt::AlignHCenter | Qt::AlignTop, text());
    }
    // The label was cut by the old font's metrics, so a new font needs a new cut.
    void changeEvent(QEvent* event) override {
        QAbstractButton::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            fitLabel();
    }
    // paintEvent() reads underMouse() for the hover fill, so entering and leaving each have to ask
    // for a repaint.
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    // Cut with an ellipsis only where a label is longer than the cell.
    void fitLabel() {
        // Starts from the full short label each time, so a label that was cut once can grow back
        // when a narrower font arrives.
        setText(
            QFontMetrics(cellLabelFont(font()))
                .elidedText(nodeIconShortLabel(name_), Qt::ElideRight, int(cellLabelBox(width()).width())));
    }

    QString name_;
    bool selected_ = false;
    bool unavailable_ = false;
};

// A chosen name: its glyph, its label and a delete mark.
QWidget* selectedChip(const QString& name, QWidget* parent, std::function<void()> onRemove) {
    const auto& s = chromeScheme(parent);
    auto* chip = new QWidget(parent);
    chip->setObjectName(QStringLiteral("icon_chip_") + name);
    chip->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one widget; a plain QWidget rule would also reach the labels and the
    // button inside the chip. The object name therefore has to be set first.
    chip->setStyleSheet(QStringLiteral("QWidget#%1 { background-color: %2; border-radius: 8px; }")
                            .arg(chip->objectName(), s.secondaryContainer.name()));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 4, 4, 4);
    row->setSpacing(4);
    auto* glyph = new QLabel(chip);
    glyph->setPixmap(glyphIcon(nodeIconGlyph(name), s.onSecondaryContainer, 16).pixmap(16, 16));
    auto* label = new QLabel(nodeIconLabel(name), chip);
    // QLabel would otherwise guess the format and could render a label that looks like markup as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    QFont small = label->font();
    small.setPixelSize(11);
    label->setFont(small);
    auto* remove = new QToolButton(chip);
    remove->setObjectName(chip->objectName() + QStringLiteral("_remove"));
    remove->setToolTip(QStringLiteral("Remove"));
    remove->setIcon(glyphIcon(glyphs::close, s.onSecondaryContainer, 14));
    remove->setIconSize(QSize(14, 14));
    // A small mark, so that five chips share two lines: the button style's padding would double it.
    remove->setFixedSize(18, 18);
    remove->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; border-radius: 9px; }"));
    // The chip is the context object, so the connection and the callback it holds end together
    // with the chip.
    QObject::connect(remove, &QToolButton::clicked, chip, std::move(onRemove));
    row->addWidget(glyph);
    row->addWidget(label);
    row->addWidget(remove);
    return chip;
}

}  // namespace

IconPickerDialog::IconPickerDialog(QStringList currentIcons, QWidget* parent)
    : QWidget(parent), selected_(std::move(currentIcons)), edges_(new ScrollEdgesNotifier(this)) {
    setObjectName(QStringLiteral("icon_picker"));
    const auto& s = chromeScheme(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* face = new QLabel(this);
    face->setPixmap(glyphIcon(glyphs::insertEmoticon, s.primary, 22).pixmap(22, 22));
    auto* title = new QLabel(QStringLiteral("Node Icons"), this);
    title->setObjectName(QStringLiteral("icon_picker_title"));
    title->setProperty("textStyle", QStringLiteral("title"));
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("icon_picker_close"));
    close->setToolTip(QStringLiteral("Close"));
    close->setIcon(glyphIcon(glyphs::close, s.onSurfaceVariant, 18));
    close->setIconSize(QSize(18, 18));
    header->addWidget(face);
    header->addWidget(title, 1);
    header->addWidget(close);
    column->addLayout(header);

    selectionLine_ = new QLabel(this);
    selectionLine_->setObjectName(QStringLiteral("icon_picker_selection"));
    selectionLine_->setProperty("textStyle", QStringLiteral("caption"));
    selectionLine_->setWordWrap(true);
    column->addWidget(selectionLine_);
    chips_ = new QWidget(this);
    // As wide as the grid at most, so that chips never widen the dialog and move the grid aside.
    (new FlowLayout(chips_, chipSpacing))->setPreferredWidth(gridWidth);
    chips_->setObjectName(QStringLiteral("icon_picker_chips"));
    chips_->installEventFilter(this);
    column->addWidget(chips_);
    // Five chips of the longest labels, never shown: the room the chips keep from the start.
    chipSizer_ = new QWidget(this);
    chipSizer_->hide();
    new FlowLayout(chipSizer_, chipSpacing);
    QStringList longest = nodeIconNames();
    std::stable_sort(longest.begin(), longest.end(), [this](const QString& a, const QString& b) {
        return fontMetrics().horizontalAdvance(nodeIconLabel(a)) >
               fontMetrics().horizontalAdvance(nodeIconLabel(b));
    });
    // Needs a vocabulary of at least maxNodeIcons names, since QList::first() must not be asked
    // for more entries than there are. The callbacks are empty because these chips only serve for
    // measuring.
    for (const QString& name : longest.first(maxNodeIcons))
        chipSizer_->layout()->addWidget(selectedChip(name, chipSizer_, [] {}));

    QScrollArea* scroll =
        addScrollingBody(column, edges_, buildGrid(), QStringLiteral("icon_picker_scroll"), true, this);
    // Room for the scroll bar beside the five columns, which it would otherwise cover.
    scroll->setMinimumWidth(gridWidth + scroll->verticalScrollBar()->sizeHint().width());

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("icon_picker_cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("icon_picker_done"));
    done->setProperty("variant", QStringLiteral("filled"));
    actions->addWidget(cancel);
    actions->addWidget(done);
    column->addLayout(actions);

    // The overlay is looked up at the click, not here: show() constructs the picker before it
    // opens the dialog around it. Without an enclosing overlay the click does nothing.
    const auto dismiss = [this] {
        if (auto* overlay = platform::ModalOverlay::enclosing(this))
            overlay->dismiss();
    };
    connect(close, &QToolButton::clicked, this, dismiss);
    connect(cancel, &QPushButton::clicked, this, dismiss);
    // The value has to be a QStringList, the type that show() unpacks from the overlay's result.
    connect(done, &QPushButton::clicked, this,
            [this] { platform::ModalOverlay::closeEnclosing(this, QVariant::fromValue(selected_)); });
    // Comes last because it uses the selection line, the chips, the sizer and the cells made
    // above.
    refresh();
}

// Runs while the scroll area and the other child widgets still exist; QWidget's own destructor
// deletes them only after this body.
IconPickerDialog::~IconPickerDialog() { edges_->dispose(); }

// Room is measured again whenever the chips get a new width, since the number of chip lines
// depends on it. The event is passed on, not consumed.
bool IconPickerDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == chips_ && event->type() == QEvent::Resize)
        keepChipRoom();
    return QWidget::eventFilter(watched, event);
}

// The chips keep the height that five chips take at this width, shown or not, so that the grid
// under them stays in place while icons are picked and a second click lands where the first did.
void IconPickerDialog::keepChipRoom() {
    // Hidden widgets are not polished by themselves, and without their style sheets the chips
    // would report other sizes than the shown ones.
    for (QWidget* chip : chipSizer_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        chip->ensurePolished();
    const int width = std::max(chips_->width(), 1);
    // The chips' own height matters when a node came with more names than the limit, which can
    // take more lines than the five measured ones.
    const int room =
        std::max(chipSizer_->layout()->heightForWidth(width), chips_->layout()->heightForWidth(width));
    // A new minimum may resize the chips and lead back here through the event filter; the chain
    // ends once the height equals the room.
    if (chips_->minimumHeight() != room)
        chips_->setMinimumHeight(room);
}

QWidget* IconPickerDialog::buildGrid() {
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("icon_picker_grid"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(cellSpacing);
    const QStringList& names = nodeIconNames();
    for (int i = 0; i < names.size(); ++i) {
        auto* cell = new IconCell(names[i], grid);
        layout->addWidget(cell, i / columns, i % columns, Qt::AlignCenter);
        // The name is captured by value, because the click comes long after this loop has ended.
        connect(cell, &QAbstractButton::clicked, this, [this, name = names[i]] { toggle(name); });
        cells_.append(cell);
    }
    // Stretches the first row below the last used one, so spare height gathers there and the cells
    // stay packed at the top. The division rounds up: 12 names give 16 / 5 = 3, and rows 0 to 2
    // are the filled ones.
    layout->setRowStretch(int(names.size() + columns - 1) / columns, 1);
    return grid;
}

// Compares with >= because a node may open with more names than the limit. With seven names and a
// limit of five, three have to go before another can be added.
bool IconPickerDialog::atMax() const { return selected_.size() >= maxNodeIcons; }

// Membership is tested before the limit, so a chosen name can be taken off even when the list is
// full.
void IconPickerDialog::toggle(const QString& name) {
    if (selected_.contains(name)) {
        remove(name);
        return;
    }
    if (atMax())
        return;
    selected_.append(name);
    refresh();
}

void IconPickerDialog::remove(const QString& name) {
    // Takes out every occurrence, so a name listed twice loses both its chips with one click.
    selected_.removeAll(name);
    refresh();
}

void IconPickerDialog::refresh() {
    if (selected_.isEmpty()) {
        selectionLine_->setText(QStringLiteral("No icons — tap below to add (max 5)"));
    } else {
        selectionLine_->setText(QStringLiteral("Selected (%1/%2) — tap to remove:").arg(selected_.size()).arg(maxNodeIcons));
    }
    // The chip whose delete mark was pressed is still delivering that click: delete later.
    for (QWidget* old : chips_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Leaves the layout at once, so that the measuring below counts only the new chips, and is
        // hidden so that it does not show until its deletion.
        chips_->layout()->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    for (const QString& name : std::as_const(selected_))
        chips_->layout()->addWidget(selectedChip(name, chips_, [this, name] { remove(name); }));
    // Called directly too, because a changed set of chips need not resize their container and so
    // may not trigger the event filter.
    keepChipRoom();
    chips_->updateGeometry();
    for (QWidget* widget : std::as_const(cells_)) {
        auto* cell = static_cast<IconCell*>(widget);
        const bool selected = selected_.contains(cell->name());
        // At the limit the chosen cells stay normal, as a click still removes them, and the others
        // are dimmed.
        cell->setState(selected, !selected && atMax());
    }
    // There is no overlay yet during the constructor's call, hence the test.
    if (auto* overlay = platform::ModalOverlay::enclosing(this))
        overlay->updateGeometry();
}

QCoro::Task<std::optional<QStringList>> IconPickerDialog::show(platform::OverlayHost* host, QStringList currentIcons) {
    platform::OverlayHost& area = platform::OverlayHost::require(host);
    QWidget* window = area.hostWindow();
    // Three quarters of the window height, held between 360 and 600: a window 700 high allows 525,
    // one 400 high gets 360 instead of 300, and one 1000 high gets 600 instead of 750.
    const auto limit = [window] {
        return QSize(420, int(std::clamp(window->height() * 0.75, 360.0, 600.0)));
    };
    platform::DialogOptions options;
    options.objectName = QStringLiteral("modal_dialog");
    options.padding = QMargins(20, 16, 20, 16);
    options.minimumSize = QSize(0, 0);
    options.maximumSize = limit();
    auto* dialog = platform::ModalDialog::open(host, new IconPickerDialog(std::move(currentIcons)), std::move(options));
    // The window may change its size while the dialog is open, so the limit is worked out again
    // each time. The dialog is the context, which ends the connection with it.
    QObject::connect(host, &platform::OverlayHost::areaChanged, dialog,
                     [dialog, limit] { dialog->setSizeLimits(QSize(0, 0), limit()); });
    auto outcome = dialog->result();
    co_return platform::overlayResultAs<QStringList>(co_await outcome);
}

UpdateIconsCommandFactory updateIconsCommandFactory(std::shared_ptr<AppDatabase> database,
                                                    std::optional<SheetLayout> layout) {
    // The lambda shares ownership of the database, which therefore lives at least as long as the
    // factory. Each call makes a fresh command from the same layout.
    return [database = std::move(database), layout = std::move(layout)](const MindMapNode& node,
                                                                        const ModelList<QString>& icons) {
        return std::make_shared<UpdateIconsCommand>(database, node, icons, layout);
    };
}

// The node is taken by value because the coroutine outlasts the calling expression. The history is
// a plain pointer used after the wait, so it has to outlive the open dialog.
QCoro::Task<bool> updateIconsWithPicker(platform::OverlayHost* host, MindMapNode node, CommandStack* history,
                                        UpdateIconsCommandFactory makeCommand) {
    const QStringList current(node.icons().begin(), node.icons().end());
    const std::optional<QStringList> chosen = co_await IconPickerDialog::show(host, current);
    // An empty list is still a choice: it passes this test and clears the node's icons. Only a
    // missing value, history or factory stops here.
    if (!chosen || !history || !makeCommand)
        co_return false;
    history->push(makeCommand(node, ModelList<QString>(std::vector<QString>(chosen->begin(), chosen->end()))));
    co_return true;
}

}  // namespace idealoom
