/*
 * Lets a node's look be edited on a draft and gives the result back when Apply is pressed. Each
 * control handler builds a changed copy of the draft and passes it to setStyle, which stores it
 * and has refresh bring the controls back in line with it, so the draft and not the widgets holds
 * the truth. Colours take a detour through an asynchronous picker before they reach the same
 * point. StylePanel::show chooses between a dialog and a bottom sheet and resolves with the draft
 * or with nothing. restyleNodeWithPanel turns that answer into a command on the history, so the
 * panel itself changes no node.
 */
#include "features/editor/style_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "core/models/color_text.h"
#include "widgets/color_picker/color_picker_dialog.h"
#include "widgets/dialog_chrome_flow_layout.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/dialog_expansion.h"
#include "widgets/dialog_scroll_chrome.h"
#include "document/commands/command_stack.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/sheet_layout.h"
#include "platform/async/detached.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/modal_dialog.h"

namespace idealoom {

namespace {

// As a sheet the panel opens at 0.62 of the window's height and is dragged between 0.3 and 0.9.
constexpr platform::SheetSizes sheetSizes{.initialShare = 0.62, .minimumShare = 0.3, .maximumShare = 0.9};
// Shown when the style has no size, and also when its size is not offered. It has to be one of
// fontSizes, or selectValue would find no entry and leave the box blank; the same holds for
// defaultBorderWidth and borderWidths.
constexpr double defaultFontSize = 13;
constexpr double defaultBorderWidth = 1.0;
// The numbers serve both as labels and as the data that selectValue searches. The labels have no
// decimals, so a size such as 10.5 would need another format.
const double fontSizes[] = {9, 10, 11, 12, 13, 14, 16, 18, 20, 24, 28, 32};
const double borderWidths[] = {0.5, 1.0, 1.5, 2.0, 3.0};
// The box for these has no fallback entry: a pattern that is not listed here would leave it
// without a selection.
const DashPattern dashPatterns[] = {DashPattern::solid, DashPattern::dashed, DashPattern::dotted,
                                    DashPattern::closeDots};

struct ShapeChip {
    NodeShape shape;
    const char* label;
};
// The chips appear in this order. A node whose shape is not listed gets no checked chip, and its
// shape stays as it is until one is clicked. A new entry also needs its own case in shapeIcon,
// where the default branch draws the hexagon.
const ShapeChip shapeChips[] = {{NodeShape::fork, "Line"},
                                {NodeShape::roundRect, "Rounded"},
                                {NodeShape::oval, "Oval"},
                                {NodeShape::diamond, "Diamond"},
                                {NodeShape::hexagon, "Hexagon"}};

// The outline of each offered shape as the canvas draws a node of that shape, so that the chip
// chosen for a node looks like the node: a Line node is a box with small corners, a Rounded one a
// pill. Drawn rather than taken from the icon font, whose diamond and hexagon glyphs are filled gems.
QIcon shapeIcon(NodeShape shape, const QColor& color) {
    QIcon icon;
    // One pixmap of 16 × 16 and one of 32 × 32 device pixels, so that the icon stays sharp on a
    // screen with a scale of 2.
    for (const int ratio : {1, 2}) {
        QPixmap pixmap(16 * ratio, 16 * ratio);
        // Has to come before the painter is made: with the ratio set, both pixmaps are drawn in
        // the same 16 × 16 coordinates and the numbers below need no scaling.
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap has undefined content, so it is cleared before the outline is drawn.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, 1.5));
        const QRectF box(2, 3, 12, 10);
        QPainterPath path;
        switch (shape) {
            case NodeShape::fork:
                path.addRoundedRect(box, 1.5, 1.5);
                break;
            case NodeShape::roundRect:
                // The radius is half of the box's height of 10, which makes both ends full half
                // circles.
                path.addRoundedRect(box, 5, 5);
                break;
            case NodeShape::oval:
                path.addEllipse(QRectF(2, 2, 12, 12));
                break;
            case NodeShape::diamond:
                path.moveTo(8, 1.5);
                path.lineTo(14.5, 8);
                path.lineTo(8, 14.5);
                path.lineTo(1.5, 8);
                path.closeSubpath();
                break;
            default:
                path.moveTo(1.5, 8);
                path.lineTo(4.5, 2.5);
                path.lineTo(11.5, 2.5);
                path.lineTo(14.5, 8);
                path.lineTo(11.5, 13.5);
                path.lineTo(4.5, 13.5);
                path.closeSubpath();
                break;
        }
        p.drawPath(path);
        // The painter is ended first, so that the icon does not copy a pixmap that is still being
        // painted on.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A 32 × 32 swatch: the colour, or a prohibition sign when the text gives none.
class ColorSwatch : public QToolButton {
public:
    explicit ColorSwatch(QWidget* parent) : QToolButton(parent) {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
    }
    void setColor(std::optional<QColor> color) {
        color_ = color;
        update();
    }

protected:
    // Replaces the tool button's own painting altogether, so no frame, icon or hover effect of the
    // style appears.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& scheme = chromeScheme(this);
        // Moves the edges to the middle of the pixels, from 0.5 to 31.5 for a width of 32, so that
        // the 1 pixel outline lies fully inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(scheme.outline, 1));
        p.setBrush(color_ ? QBrush(*color_) : QBrush(Qt::transparent));
        p.drawRoundedRect(box, 6, 6);
        if (color_)
            return;
        p.setFont(materialIconFont(16));
        p.setPen(scheme.onSurfaceVariant);
        p.drawText(rect(), Qt::AlignCenter, QString(QChar(glyphs::block)));
    }

private:
    // Empty stands for no colour to show, which covers both an absent text and one that could not
    // be parsed.
    std::optional<QColor> color_;
};

// The bottom margin of 8 is the gap to the controls below, as the column that holds the headers
// has a spacing of 0.
QLabel* sectionHeader(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    label->setProperty("textStyle", QStringLiteral("label"));
    label->setProperty("textColor", QStringLiteral("primary"));
    label->setContentsMargins(0, 0, 0, 8);
    return label;
}

// Being checkable, a chip toggles itself on a click, before the handler runs. The chips are in no
// exclusive group; refresh sets which of them are checked.
QToolButton* choiceChip(const QString& text, QWidget* parent) {
    auto* chip = new QToolButton(parent);
    chip->setText(text);
    chip->setCheckable(true);
    chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chip->setIconSize(QSize(16, 16));
    chip->setCursor(Qt::PointingHandCursor);
    return chip;
}

// A choice chip's look: outlined, filled with the primary container when selected.
QString chipStyle(const platform::ColorScheme& s) {
    // The colours are written as #rrggbb, so any transparency in the scheme's colours is dropped
    // here. The third one is used twice, for the fill and the border of a checked chip.
    return QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 8px; padding: 4px 10px; color: %2; }"
                          "QToolButton:checked { background-color: %3; color: %4; border-color: %3; }")
        .arg(s.outlineVariant.name(), s.onSurfaceVariant.name(), s.primaryContainer.name(),
             s.onPrimaryContainer.name());
}

// The size policy lets the box grow with its entries, which the callers add afterwards.
QComboBox* choice(const QString& name, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

// Selects the entry whose value equals `value`, else the one equal to `fallback`.
void selectValue(QComboBox* box, double value, double fallback) {
    // With a font size of 15, which is not offered, the search gives -1 and the box shows 13. The
    // style still holds 15 until the user picks an entry, so applying other changes does not alter
    // the size.
    int index = box->findData(value);
    if (index < 0)
        index = box->findData(fallback);
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(index);
}

// Every field of the style, with the colours given replaced, also by none: a copy with
// changes cannot make a field absent.
NodeStyle replaceStyleColor(const NodeStyle& style, std::optional<std::optional<QString>> color,
                            std::optional<std::optional<QString>> backgroundColor,
                            std::optional<std::optional<QString>> borderColor) {
    // Each parameter has two levels: an empty outer optional keeps the field, a filled one
    // replaces it, and a filled one with an empty inner value clears it.
    NodeStyle::Fields fields = style.fields();
    if (color)
        fields.color = *color;
    if (backgroundColor)
        fields.backgroundColor = *backgroundColor;
    if (borderColor)
        fields.borderColor = *borderColor;
    return NodeStyle(std::move(fields));
}

// The order has to match the numbers of ColorField, as callers pass int(field), and the index is
// not checked. The names end up in object names, such as "style_color_border_reset".
QString fieldName(int field) {
    static const char* const names[] = {"background", "text", "border"};
    return QString::fromLatin1(names[field]);
}

}  // namespace

// The draft is read from node_ because the parameter has already been moved from. The controls are
// built first and filled by refresh at the end, which needs all of them to exist.
StylePanel::StylePanel(MindMapNode node, bool asDialog, QWidget* parent)
    : QWidget(parent), node_(std::move(node)), asDialog_(asDialog), style_(node_.style()),
      edges_(new ScrollEdgesNotifier(this)) {
    setObjectName(QStringLiteral("style_panel"));
    auto* column = new QVBoxLayout(this);
    // A dialog needs its own space above the title; in a sheet the handle already provides it.
    column->setContentsMargins(0, asDialog_ ? 16 : 0, 0, 0);
    column->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Node style"), this);
    title->setObjectName(QStringLiteral("style_title"));
    title->setProperty("textStyle", QStringLiteral("title"));
    title->setContentsMargins(16, 0, 16, 12);
    column->addWidget(title);

    addScrollingBody(column, edges_, buildList(), QStringLiteral("style_scroll"), true, this);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(16, 10, 16, 14);
    actions->setSpacing(8);
    actions->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("style_cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto* apply = new QPushButton(QStringLiteral("Apply"), this);
    apply->setObjectName(QStringLiteral("style_apply"));
    apply->setProperty("variant", QStringLiteral("filled"));
    actions->addWidget(cancel);
    actions->addWidget(apply);
    column->addLayout(actions);
    // Closes the overlay without a style, so the draft is dropped. Outside an overlay the button
    // does nothing.
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (auto* overlay = platform::ModalOverlay::enclosing(this))
            overlay->dismiss();
    });
    // The draft is read at the moment of the click, so it holds all edits so far. It has to travel
    // as a NodeStyle, the type that show asks for when it unpacks the result.
    connect(apply, &QPushButton::clicked, this,
            [this] { platform::ModalOverlay::closeEnclosing(this, QVariant::fromValue(style_)); });
    refresh();
}

// Runs before the QWidget destructor deletes the children, so the notifier is disposed while they
// still exist.
StylePanel::~StylePanel() { edges_->dispose(); }

// Creates the controls and their connections but sets no state. It also fills shapeChips_,
// colorLines_ and the box and chip pointers that refresh uses without a null check.
QWidget* StylePanel::buildList() {
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("style_list"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);

    column->addWidget(sectionHeader(QStringLiteral("Shape"), list));
    // Made without a parent because the list already has its column as layout; addLayout below
    // takes it over.
    auto* shapes = new FlowLayout(nullptr, 8);
    for (const ShapeChip& entry : shapeChips) {
        auto* chip = choiceChip(QString::fromLatin1(entry.label), list);
        chip->setObjectName(QStringLiteral("style_shape_") + enumName(entry.shape));
        // A click on the chip already chosen unchecks it, but the refresh inside setStyle checks
        // it again, so a shape cannot be switched off.
        connect(chip, &QToolButton::clicked, this, [this, shape = entry.shape] {
            setStyle(style_.copyWith({.shape = shape}));
        });
        shapes->addWidget(chip);
        shapeChips_.emplace_back(entry.shape, chip);
    }
    column->addLayout(shapes);
    column->addSpacing(16);

    column->addWidget(sectionHeader(QStringLiteral("Colors"), list));
    column->addWidget(buildColorLine(ColorField::background, QStringLiteral("Background"), list));
    column->addSpacing(8);
    column->addWidget(buildColorLine(ColorField::text, QStringLiteral("Text"), list));
    column->addSpacing(8);
    column->addWidget(buildColorLine(ColorField::border, QStringLiteral("Border"), list));
    column->addSpacing(16);

    column->addWidget(sectionHeader(QStringLiteral("Font"), list));
    auto* font = new FlowLayout(nullptr, 8);
    bold_ = choiceChip(QStringLiteral("B"), list);
    bold_->setObjectName(QStringLiteral("style_bold"));
    QFont boldFont = bold_->font();
    boldFont.setBold(true);
    bold_->setFont(boldFont);
    italic_ = choiceChip(QStringLiteral("I"), list);
    italic_->setObjectName(QStringLiteral("style_italic"));
    QFont italicFont = italic_->font();
    italicFont.setItalic(true);
    italic_->setFont(italicFont);
    // The signal carries the state after the click, so switching off stores false.
    connect(bold_, &QToolButton::clicked, this, [this](bool on) { setStyle(style_.copyWith({.bold = on})); });
    connect(italic_, &QToolButton::clicked, this, [this](bool on) { setStyle(style_.copyWith({.italic = on})); });
    fontSize_ = choice(QStringLiteral("style_font_size"), list);
    for (const double size : fontSizes)
        fontSize_->addItem(QString::number(size, 'f', 0), size);
    // The activated signal comes from a choice by the user and not from setCurrentIndex, so
    // refresh cannot re-enter setStyle here. It also comes when the shown entry is chosen again:
    // for a style without a size, picking the displayed 13 stores 13.
    connect(fontSize_, &QComboBox::activated, this,
            [this](int index) { setStyle(style_.copyWith({.fontSize = fontSize_->itemData(index).toDouble()})); });
    font->addWidget(bold_);
    font->addWidget(italic_);
    auto* sizeLabel = new QLabel(QStringLiteral("Size:"), list);
    sizeLabel->setContentsMargins(8, 0, 0, 0);
    font->addWidget(sizeLabel);
    font->addWidget(fontSize_);
    column->addLayout(font);
    column->addSpacing(16);

    column->addWidget(sectionHeader(QStringLiteral("Border"), list));
    auto* border = new FlowLayout(nullptr, 8);
    borderDash_ = choice(QStringLiteral("style_border_dash"), list);
    for (const DashPattern dash : dashPatterns)
        borderDash_->addItem(enumName(dash), int(dash));
    // The pattern is kept as an int in the entry's data and cast back here; refresh has to search
    // for the same int.
    connect(borderDash_, &QComboBox::activated, this, [this](int index) {
        setStyle(style_.copyWith({.borderDash = DashPattern(borderDash_->itemData(index).toInt())}));
    });
    borderWidth_ = choice(QStringLiteral("style_border_width"), list);
    for (const double width : borderWidths)
        borderWidth_->addItem(QString::number(width, 'f', 1) + QStringLiteral("px"), width);
    connect(borderWidth_, &QComboBox::activated, this, [this](int index) {
        setStyle(style_.copyWith({.borderWidth = borderWidth_->itemData(index).toDouble()}));
    });
    border->addWidget(new QLabel(QStringLiteral("Style:"), list));
    border->addWidget(borderDash_);
    auto* widthLabel = new QLabel(QStringLiteral("Width:"), list);
    widthLabel->setContentsMargins(8, 0, 0, 0);
    border->addWidget(widthLabel);
    border->addWidget(borderWidth_);
    column->addLayout(border);
    column->addStretch(1);
    return list;
}

// Stores the line's widgets in colorLines_ at the field's number. It has to run for all three
// fields before the first refresh, which visits every line.
QWidget* StylePanel::buildColorLine(ColorField field, const QString& label, QWidget* parent) {
    const QString prefix = QStringLiteral("style_color_") + fieldName(int(field));
    auto* line = new QWidget(parent);
    line->setObjectName(prefix);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* name = new QLabel(label, line);
    name->setFixedWidth(100);
    ColorLine& parts = colorLines_[int(field)];
    parts.swatch = new ColorSwatch(line);
    parts.swatch->setObjectName(prefix + QStringLiteral("_swatch"));
    parts.text = new QLabel(line);
    parts.text->setObjectName(prefix + QStringLiteral("_text"));
    parts.text->setProperty("textStyle", QStringLiteral("caption"));
    // The text comes from the node as it is. Without this the label would guess the format and
    // could render markup in it.
    parts.text->setTextFormat(Qt::PlainText);
    parts.reset = new QToolButton(line);
    parts.reset->setObjectName(prefix + QStringLiteral("_reset"));
    parts.reset->setToolTip(QStringLiteral("Reset"));
    parts.reset->setIconSize(QSize(16, 16));
    row->addWidget(name);
    row->addWidget(parts.swatch);
    row->addSpacing(8);
    row->addWidget(parts.text);
    row->addWidget(parts.reset);
    row->addStretch(1);
    connect(parts.swatch, &QToolButton::clicked, this, [this, field, label] { pick(field, label); });
    connect(parts.reset, &QToolButton::clicked, this, [this, field] { setColor(field, std::nullopt); });
    return line;
}

// Gives the stored text without parsing it; no value means that the default colour applies.
std::optional<QString> StylePanel::colorOf(ColorField field) const {
    switch (field) {
    case ColorField::background: return style_.backgroundColor();
    case ColorField::text: return style_.color();
    case ColorField::border: return style_.borderColor();
    }
    return std::nullopt;
}

void StylePanel::setColor(ColorField field, std::optional<QString> value) {
    using Change = std::optional<std::optional<QString>>;
    // The outer optional is filled even when the value is empty. Resetting the border thus passes
    // "replace with none" for the border and an empty Change for the other two, which stay as they
    // are.
    const Change given{value};
    setStyle(replaceStyleColor(style_, field == ColorField::text ? given : Change{},
                               field == ColorField::background ? given : Change{},
                               field == ColorField::border ? given : Change{}));
}

// Returns at once while the picker is open; the answer reaches the draft later through setColor.
// Without an overlay host no picker opens.
void StylePanel::pick(ColorField field, QString label) {
    auto* host = platform::OverlayHost::of(this);
    if (!host)
        return;
    QPointer<StylePanel> self(this);
    // The lambda captures nothing and takes all it needs as parameters, since these are copied
    // into the coroutine's frame. Captures would live in the temporary lambda, which is gone by
    // the time the coroutine resumes.
    platform::spawnDetached([](QPointer<StylePanel> panel, platform::OverlayHost* overlays, ColorField which,
                               std::optional<QString> current, QString title) -> QCoro::Task<void> {
        const ColorPickerDialogResult result = co_await showColorPickerDialog(overlays, current, title);
        // The panel may have been closed and deleted while the picker was open, so the pointer is
        // checked before it is used.
        if (!panel)
            co_return;
        // Any other action, such as leaving the picker without a choice, keeps the colour as it
        // was.
        if (result.action == ColorPickerDialogAction::apply)
            panel->setColor(which, result.hex);
        else if (result.action == ColorPickerDialogAction::reset)
            panel->setColor(which, std::nullopt);
    }(self, host, field, colorOf(field), label));
}

void StylePanel::setStyle(NodeStyle style) {
    style_ = std::move(style);
    refresh();
}

// Brings every control in line with the draft. It can run inside a control's own handler without a
// loop, since setChecked does not emit clicked and setCurrentIndex does not emit activated.
void StylePanel::refresh() {
    const auto& scheme = chromeScheme(this);
    const QString chips = chipStyle(scheme);
    for (auto& [shape, chip] : shapeChips_) {
        chip->setChecked(style_.shape() == shape);
        // Follows setChecked because the icon's colour depends on the checked state.
        chip->setIcon(shapeIcon(shape, chip->isChecked() ? scheme.onPrimaryContainer : scheme.onSurfaceVariant));
        chip->setStyleSheet(chips);
    }
    for (int i = 0; i < 3; ++i) {
        const std::optional<QString> text = colorOf(ColorField(i));
        ColorLine& parts = colorLines_[i];
        // The cast holds because buildColorLine puts a ColorSwatch there. A text that gives no
        // colour shows the prohibition sign, while the label still shows the text and the reset
        // button stays available.
        static_cast<ColorSwatch*>(parts.swatch)->setColor(text ? parseColorText(*text) : std::nullopt);
        parts.text->setText(text ? *text : QStringLiteral("default"));
        parts.reset->setIcon(glyphIcon(glyphs::clear, scheme.onSurfaceVariant, 16));
        parts.reset->setVisible(text.has_value());
    }
    bold_->setChecked(style_.bold());
    italic_->setChecked(style_.italic());
    bold_->setStyleSheet(chips);
    italic_->setStyleSheet(chips);
    selectValue(fontSize_, style_.fontSize().value_or(defaultFontSize), defaultFontSize);
    selectValue(borderWidth_, style_.borderWidth().value_or(defaultBorderWidth), defaultBorderWidth);
    // Blocks the box's signals until the end of the function, so lines added below would run under
    // it too.
    const QSignalBlocker quiet(borderDash_);
    borderDash_->setCurrentIndex(borderDash_->findData(int(style_.borderDash())));
}

// The form is chosen once, by the window's width at opening: from 600 a dialog, below that a
// sheet. Resizing the window later does not switch between them.
QCoro::Task<std::optional<NodeStyle>> StylePanel::show(platform::OverlayHost* host, MindMapNode node) {
    platform::OverlayHost& area = platform::OverlayHost::require(host);
    QWidget* window = area.hostWindow();
    if (window->width() >= 600) {
        auto* panel = new StylePanel(std::move(node), true);
        platform::DialogOptions options;
        options.objectName = QStringLiteral("modal_dialog");
        options.padding = QMargins();
        options.outerMargins = QMargins(40, 24, 40, 24);
        options.minimumSize = QSize(0, 0);
        const auto limit = [window] {
            return QSize(480, int(collapsedDialogMaxHeight(window->size())));
        };
        options.maximumSize = limit();
        auto* dialog = platform::ModalDialog::open(host, panel, std::move(options));
        // The height limit depends on the window, so it is computed again whenever the host's area
        // changes. With the dialog as context the connection ends when the dialog is deleted.
        QObject::connect(host, &platform::OverlayHost::areaChanged, dialog,
                         [dialog, limit] { dialog->setSizeLimits(QSize(0, 0), limit()); });
        auto outcome = dialog->result();
        co_return platform::overlayResultAs<NodeStyle>(co_await outcome);
    }
    auto* panel = new StylePanel(std::move(node), false);
    platform::SheetOptions options;
    // The sheet's handle keeps 8 above and below itself; the title follows right after.
    options.padding = QMargins();
    options.sizes = sheetSizes;
    auto shown = platform::showBottomSheet<NodeStyle>(host, panel, std::move(options));
    co_return co_await shown;
}

// The factory shares ownership of the database, so that lives at least as long as the factory. It
// can be called repeatedly, as each call copies what it holds into a new command.
RestyleCommandFactory restyleCommandFactory(std::shared_ptr<AppDatabase> database,
                                            std::optional<SheetLayout> layout) {
    return [database = std::move(database), layout = std::move(layout)](const MindMapNode& node,
                                                                        const NodeStyle& style) {
        return std::make_shared<RestyleNodeCommand>(database, node, style, layout);
    };
}

// The node is taken by value, as it has to outlast the wait for the panel; the command gets it as
// it was at opening. The history is a plain pointer used after that wait, so it has to live until
// the panel has closed.
QCoro::Task<bool> restyleNodeWithPanel(platform::OverlayHost* host, MindMapNode node, CommandStack* history,
                                       RestyleCommandFactory makeCommand) {
    const std::optional<NodeStyle> style = co_await StylePanel::show(host, node);
    if (!style || !history || !makeCommand)
        co_return false;
    // The chosen style is not compared with the old one, so Apply without any edit pushes a
    // command as well.
    history->push(makeCommand(node, *style));
    co_return true;
}

}  // namespace idealoom
