#pragma once

#include <QWidget>

namespace idealoom::platform {

// A small turning arc in the palette's highlight colour, for busy buttons and waiting rows.
class BusyIndicator final : public QWidget {
public:
    explicit BusyIndicator(QWidget* parent = nullptr, int size = 16);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int angle_ = 0;
};

}  // namespace idealoom::platform
