#pragma once

#include <QWidget>

namespace idealoom::platform {

// The surface a modal dialog or sheet draws its content on: a rounded rectangle in the
// palette's window colour (the theme restyles it through its objectName or the `surface`
// property). It keeps clicks on its empty parts from reaching the scrim behind it.
class OverlayPanel : public QWidget {
    Q_OBJECT
public:
    explicit OverlayPanel(QWidget* parent);

    void setCornerRadius(qreal radius) { radius_ = radius; update(); }
    qreal cornerRadius() const { return radius_; }
    // Sheets round only their top corners.
    void setRoundBottom(bool round) { roundBottom_ = round; update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qreal radius_ = 16;
    bool roundBottom_ = true;
};

}  // namespace idealoom::platform
