#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

namespace idealoom {

// A grid of colour swatches (`color_swatch_RRGGBB`), the one equal to the current colour marked
// with a ring and a check; a click on a swatch makes its colour the current one.
class ColorBlockPicker : public QWidget {
    Q_OBJECT
public:
    ColorBlockPicker(QList<QColor> colors, QColor current, QWidget* parent = nullptr);

    QColor current() const { return current_; }
    void setCurrent(QColor color);
    const QList<QColor>& colors() const { return colors_; }

private:
    QList<QColor> colors_;
    QColor current_;
};

}  // namespace idealoom
