#pragma once

#include <QString>
#include <QTextBrowser>

namespace idealoom::chat_screen_internal {

// A model's reasoning as selectable plain text at its own line height. It grows at its end while
// the model thinks; only what arrived since the last change is added to the document.
class ReasoningText : public QTextBrowser {
public:
    explicit ReasoningText(QWidget* parent);

    // The reasoning so far, trimmed as it is shown, its bidirectional controls isolated.
    void setReasoning(const QString& reasoning);

    QSize sizeHint() const override { return {200, minimumHeight()}; }
    QSize minimumSizeHint() const override { return {50, minimumHeight()}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitToDocument();

    qsizetype start_ = -1;  // the shown stretch of the reasoning
    qsizetype end_ = -1;
    QString head_;  // its first characters, to tell a continuation
};

}  // namespace idealoom::chat_screen_internal
