#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

class QToolButton;

namespace idealoom::chat_screen_internal {

class ReasoningText;

// The reasoning of a reply behind a "Reasoning" header. Open at first while the model is only
// thinking; a tap is the user's choice from then on.
class ReasoningDisclosure : public QWidget {
public:
    explicit ReasoningDisclosure(QWidget* parent);

    void setContent(const QString& reasoning, const QColor& textColor, bool startsOpen);
    bool expanded() const { return choice_.value_or(startsOpen_); }

private:
    void refresh();

    QToolButton* toggle_;
    ReasoningText* text_;
    QString reasoning_;
    QColor textColor_;
    QColor shownColor_;
    bool startsOpen_ = false;
    std::optional<bool> choice_;
};

}  // namespace idealoom::chat_screen_internal
