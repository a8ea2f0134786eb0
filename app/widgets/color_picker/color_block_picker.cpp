/*
 * Shows a list of colours as a grid of round, checkable swatches and remembers the chosen one.
 * Clicks and the initial colour both go through setCurrent, which stores the colour and sets the
 * check state of each swatch again, so the marks follow the stored colour and not the buttons' own
 * toggling.
 */
#include "widgets/color_picker/color_block_picker.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

#include "widgets/dialog_chrome_style.h"
#include "platform/theme/color_scheme.h"

namespace idealoom {

namespace {

constexpr int swatchSize = 44;
constexpr int columns = 5;

class Swatch : public QAbstractButton {
public:
    Swatch(QColor color, QWidget* parent) : QAbstractButton(parent), color_(color) {
        // The name holds the upper-case hex digits without the hash sign: red 255, green 128, blue
        // 0 gives color_swatch_FF8000.
        setObjectName(QStringLiteral("color_swatch_") + color.name(QColor::HexRgb).mid(1).toUpper());
        setToolTip(color.name(QColor::HexRgb).toUpper());
        setFixedSize(swatchSize, swatchSize);
        setCursor(Qt::PointingHandCursor);
        setCheckable(true);
    }

    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& scheme = chromeScheme(this);
        // Leaves a circle 36 across in the 44 wide button, with room around it for the selection
        // ring.
        const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
        p.setPen(QPen(scheme.outlineVariant, 1));
        p.setBrush(color_);
        p.drawEllipse(box);
        if (!isChecked())
            return;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(scheme.onSurface, 2));
        // The pen is 2 wide and centred on the outline, so an inset of 1 keeps the ring inside the
        // widget.
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        // A check in white or black, whichever stands out on the swatch.
        const QColor mark = color_.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
        p.setFont(materialIconFont(20));
        p.setPen(mark);
        p.drawText(box, Qt::AlignCenter, QString(QChar(char16_t(0xE5CA))));
    }

private:
    QColor color_;
};

}  // namespace

ColorBlockPicker::ColorBlockPicker(QList<QColor> colors, QColor current, QWidget* parent)
    : QWidget(parent), colors_(std::move(colors)) {
    setObjectName(QStringLiteral("color_block_picker"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    for (int i = 0; i < colors_.size(); ++i) {
        auto* swatch = new Swatch(colors_[i], this);
        // Fills row by row: with 5 columns, index 7 lands in row 1, column 2.
        grid->addWidget(swatch, i / columns, i % columns, Qt::AlignCenter);
        // A click on the checked swatch has already unchecked it when this runs; setCurrent checks
        // it again.
        connect(swatch, &QAbstractButton::clicked, this, [this, swatch] { setCurrent(swatch->color()); });
    }
    setCurrent(current);
}

void ColorBlockPicker::setCurrent(QColor color) {
    current_ = color;
    for (auto* swatch : findChildren<QAbstractButton*>()) {
        // The cast relies on each button below this widget being a Swatch, so another kind of
        // button must not be added here.
        auto* s = static_cast<Swatch*>(swatch);
        // rgb() leaves out alpha, so colours differing only in opacity match. Duplicates in the
        // list are checked together, and a colour not in the list leaves none checked.
        s->setChecked(s->color().rgb() == color.rgb());
    }
}

}  // namespace idealoom
