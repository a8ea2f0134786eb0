#pragma once

#include <QColor>
#include <QWidget>

namespace idealoom::chat_screen_internal {

// The coloured box of one message; the corner at the bottom on the speaker's side is sharper.
class BubbleBox : public QWidget {
public:
    BubbleBox(bool fromUser, QWidget* parent);

    QColor fill() const;
    QColor textColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool fromUser_;
};

}  // namespace idealoom::chat_screen_internal
