#pragma once

#include <QStackedWidget>
#include <functional>

namespace idealoom {

namespace platform {
class BusyIndicator;
}

namespace chat_screen_internal {

class GlyphButton;

// Send, or while a reply is being generated a stop button inside a progress ring.
class SendButton : public QStackedWidget {
public:
    SendButton(std::function<void()> onSend, std::function<void()> onStop, QWidget* parent);

    void setGenerating(bool generating);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    GlyphButton* send_;
    QWidget* stopHolder_;
    GlyphButton* stop_;
    platform::BusyIndicator* ring_;
};

}  // namespace chat_screen_internal
}  // namespace idealoom
