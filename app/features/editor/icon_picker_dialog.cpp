#include "features/editor/icon_picker_dialog.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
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

constexpr int cellWidth = 64;
constexpr int cellHeight = 71;  // width to height 0.9
constexpr int columns = 5;

// One name of the grid: its icon view with the short label below.
class IconCell : public QAbstractButton {
public:
    IconCell(QString name, QWidget* parent) : QAbstractButton(parent), name_(std::move(name)) {
        setObjectName(QStringLiteral("icon_cell_") + name_);
        setToolTip(nodeIconLabel(name_));
        setFixedSize(cellWidth, cellHeight);
        setCursor(Qt::PointingHandCursor);
    }
    const QString& name() const { return name_; }
    bool isSelected() const { return selected_; }
    bool isUnavailable() const { return unavailable_; }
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
        if (unavailable_)
            p.setOpacity(0.3);
        paintNodeIcon(p, QRectF(0, 8, width(), 30), name_, ink, 22);
        QFont label = font();
        label.setPixelSize(10);
        p.setFont(label);
        p.setPen(ink);
        const QRectF textBox(4, 44, width() - 8, 16);
        p.drawText(textBox, Qt::AlignHCenter | Qt::AlignTop,
                   QFontMetrics(label).elidedText(nodeIconShortLabel(name_), Qt::ElideRight, int(textBox.width())));
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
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
    chip->setStyleSheet(QStringLiteral("QWidget#%1 { background-color: %2; border-radius: 8px; }")
                            .arg(chip->objectName(), s.secondaryContainer.name()));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 2, 2, 2);
    row->setSpacing(4);
    auto* glyph = new QLabel(chip);
    glyph->setPixmap(glyphIcon(nodeIconGlyph(name), s.onSecondaryContainer, 16).pixmap(16, 16));
    auto* label = new QLabel(nodeIconLabel(name), chip);
    label->setTextFormat(Qt::PlainText);
    QFont small = label->font();
    small.setPixelSize(11);
    label->setFont(small);
    auto* remove = new QToolButton(chip);
    remove->setObjectName(chip->objectName() + QStringLiteral("_remove"));
    remove->setToolTip(QStringLiteral("Remove"));
    remove->setIcon(glyphIcon(glyphs::close, s.onSecondaryContainer, 14));
    remove->setIconSize(QSize(14, 14));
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
    new FlowLayout(chips_, 6);
    chips_->setObjectName(QStringLiteral("icon_picker_chips"));
    column->addWidget(chips_);

    addScrollingBody(column, edges_, buildGrid(), QStringLiteral("icon_picker_scroll"), true, this);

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

    const auto dismiss = [this] {
        if (auto* overlay = platform::ModalOverlay::enclosing(this))
            overlay->dismiss();
    };
    connect(close, &QToolButton::clicked, this, dismiss);
    connect(cancel, &QPushButton::clicked, this, dismiss);
    connect(done, &QPushButton::clicked, this,
            [this] { platform::ModalOverlay::closeEnclosing(this, QVariant::fromValue(selected_)); });
    refresh();
}

IconPickerDialog::~IconPickerDialog() { edges_->dispose(); }

QWidget* IconPickerDialog::buildGrid() {
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("icon_picker_grid"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(4);
    const QStringList& names = nodeIconNames();
    for (int i = 0; i < names.size(); ++i) {
        auto* cell = new IconCell(names[i], grid);
        layout->addWidget(cell, i / columns, i % columns, Qt::AlignCenter);
        connect(cell, &QAbstractButton::clicked, this, [this, name = names[i]] { toggle(name); });
        cells_.append(cell);
    }
    layout->setRowStretch(int(names.size() + columns - 1) / columns, 1);
    return grid;
}

bool IconPickerDialog::atMax() const { return selected_.size() >= maxNodeIcons; }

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
        chips_->layout()->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    for (const QString& name : std::as_const(selected_))
        chips_->layout()->addWidget(selectedChip(name, chips_, [this, name] { remove(name); }));
    chips_->setVisible(!selected_.isEmpty());
    chips_->updateGeometry();
    for (QWidget* widget : std::as_const(cells_)) {
        auto* cell = static_cast<IconCell*>(widget);
        const bool selected = selected_.contains(cell->name());
        cell->setState(selected, !selected && atMax());
    }
    if (auto* overlay = platform::ModalOverlay::enclosing(this))
        overlay->updateGeometry();
}

QCoro::Task<std::optional<QStringList>> IconPickerDialog::show(platform::OverlayHost* host, QStringList currentIcons) {
    platform::OverlayHost& area = platform::OverlayHost::require(host);
    QWidget* window = area.hostWindow();
    const auto limit = [window] {
        return QSize(420, int(std::clamp(window->height() * 0.75, 360.0, 600.0)));
    };
    platform::DialogOptions options;
    options.objectName = QStringLiteral("modal_dialog");
    options.padding = QMargins(20, 16, 20, 16);
    options.minimumSize = QSize(0, 0);
    options.maximumSize = limit();
    auto* dialog = platform::ModalDialog::open(host, new IconPickerDialog(std::move(currentIcons)), std::move(options));
    QObject::connect(host, &platform::OverlayHost::areaChanged, dialog,
                     [dialog, limit] { dialog->setSizeLimits(QSize(0, 0), limit()); });
    auto outcome = dialog->result();
    co_return platform::overlayResultAs<QStringList>(co_await outcome);
}

UpdateIconsCommandFactory updateIconsCommandFactory(std::shared_ptr<AppDatabase> database,
                                                    std::optional<SheetLayout> layout) {
    return [database = std::move(database), layout = std::move(layout)](const MindMapNode& node,
                                                                        const ModelList<QString>& icons) {
        return std::make_shared<UpdateIconsCommand>(database, node, icons, layout);
    };
}

QCoro::Task<bool> updateIconsWithPicker(platform::OverlayHost* host, MindMapNode node, CommandStack* history,
                                        UpdateIconsCommandFactory makeCommand) {
    const QStringList current(node.icons().begin(), node.icons().end());
    const std::optional<QStringList> chosen = co_await IconPickerDialog::show(host, current);
    if (!chosen || !history || !makeCommand)
        co_return false;
    history->push(makeCommand(node, ModelList<QString>(std::vector<QString>(chosen->begin(), chosen->end()))));
    co_return true;
}

}  // namespace idealoom
