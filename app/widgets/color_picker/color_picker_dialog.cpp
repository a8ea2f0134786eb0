/*
 * Builds the colour dialog and turns the way it closes into one result value. The text given as
 * the current colour is parsed into a start colour, the swatch grid holds the choice while the
 * dialog is open, and each button closes the enclosing overlay with its own action. The coroutine
 * then resumes and hands that value to its caller, with a colour text in it only on apply.
 */
#include "widgets/color_picker/color_picker_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/models/color_text.h"
#include "widgets/color_picker/color_block_picker.h"
#include "platform/ui/modal_dialog.h"

namespace idealoom {

namespace {

QPushButton* actionButton(const QString& text, const QString& name, const char* variant, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setProperty("variant", QString::fromLatin1(variant));
    button->setAutoDefault(true);
    return button;
}

}  // namespace

const QList<QColor>& colorPickerPalette() {
    static const QList<QColor> palette = [] {
        QList<QColor> colors;
        // The literals carry no alpha; QColor::fromRgb(QRgb) ignores that byte, so each entry
        // comes out opaque.
        for (const QRgb rgb : {0xF44336u, 0xE91E63u, 0x9C27B0u, 0x673AB7u, 0x3F51B5u, 0x2196F3u, 0x03A9F4u,
                               0x00BCD4u, 0x009688u, 0x4CAF50u, 0x8BC34Au, 0xCDDC39u, 0xFFEB3Bu, 0xFFC107u,
                               0xFF9800u, 0xFF5722u, 0x795548u, 0x9E9E9Eu, 0x607D8Bu, 0x000000u})
            colors.append(QColor::fromRgb(rgb));
        return colors;
    }();
    return palette;
}

// Index 5 counts from zero and lands on 0x2196F3, so reordering the palette can change the
// default.
QColor colorPickerDefaultColor() { return colorPickerPalette().at(5); }

QCoro::Task<ColorPickerDialogResult> showColorPickerDialog(platform::OverlayHost* host,
                                                           std::optional<QString> current, QString label) {
    // Absent and unreadable text both end up as no value, and value_or then picks the default.
    const std::optional<QColor> parsed = current ? parseColorText(*current) : std::nullopt;
    const QColor start = parsed.value_or(colorPickerDefaultColor());

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("color_picker"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* title = new QLabel(label + QStringLiteral(" color"), content);
    title->setObjectName(QStringLiteral("color_picker_title"));
    title->setProperty("textStyle", QStringLiteral("title"));
    column->addWidget(title);
    auto* blocks = new ColorBlockPicker(colorPickerPalette(), start, content);
    column->addWidget(blocks, 0, Qt::AlignHCenter);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto* reset = actionButton(QStringLiteral("Default"), QStringLiteral("color_picker_default"), "text", content);
    auto* cancel = actionButton(QStringLiteral("Cancel"), QStringLiteral("color_picker_cancel"), "text", content);
    auto* apply = actionButton(QStringLiteral("Apply"), QStringLiteral("color_picker_apply"), "filled", content);
    actions->addWidget(reset);
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(apply);
    column->addLayout(actions);

    // The overlay is looked up from the button that was pressed, so the handlers need no pointer
    // to the dialog, which is not open yet when they are connected.
    const auto closeWith = [](QWidget* inside, ColorPickerDialogAction action, std::optional<QString> hex) {
        platform::ModalOverlay::closeEnclosing(inside, QVariant::fromValue(ColorPickerDialogResult{action, hex}));
    };
    QObject::connect(reset, &QPushButton::clicked, reset,
                     [reset, closeWith] { closeWith(reset, ColorPickerDialogAction::reset, std::nullopt); });
    QObject::connect(cancel, &QPushButton::clicked, cancel,
                     [cancel, closeWith] { closeWith(cancel, ColorPickerDialogAction::cancel, std::nullopt); });
    // The colour is read at the click, not when the connection is made, so swatches chosen
    // meanwhile count.
    QObject::connect(apply, &QPushButton::clicked, apply, [apply, blocks, closeWith] {
        closeWith(apply, ColorPickerDialogAction::apply, colorText(blocks->current()));
    });

    platform::DialogOptions options;
    options.objectName = QStringLiteral("modal_dialog");
    // 360 for the swatches inside the panel's padding.
    options.minimumSize = QSize(360 + 48, 0);
    // Equal minimum and maximum widths, 360 + 48 = 408, fix the width; the height stays free.
    options.maximumSize = QSize(360 + 48, QWIDGETSIZE_MAX);
    options.initialFocus = apply;
    auto shown = platform::showModalDialog<ColorPickerDialogResult>(host, content, std::move(options));
    const std::optional<ColorPickerDialogResult> result = co_await shown;
    // No result means the dialog closed without one of the buttons; the default value has action
    // cancel and no hex.
    co_return result.value_or(ColorPickerDialogResult{});
}

}  // namespace idealoom
