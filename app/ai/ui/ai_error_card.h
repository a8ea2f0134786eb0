#pragma once

#include <QFrame>
#include <QPointer>
#include <QSize>
#include <QString>

class QLabel;
class QPushButton;
class QTextEdit;

namespace idealoom {

// The one way an AI failure is drawn: the user message in plain words, and the technical details
// only when the user asks for them ("Show details"). The details box scrolls inside a height that
// follows the window's.
//
// Element keys: ai_error_card, ai_error_icon, ai_error_message, the toggle under the key the
// embedding card gives, and ai_error_details (the selectable, scrolling details box).
class AiErrorCard : public QFrame {
    Q_OBJECT
public:
    AiErrorCard(QString message, QString details, QString detailsToggleKey, QWidget* parent = nullptr);

    // 0.3 of the window's height, within 96 to 220 logical pixels.
    static int detailsMaxHeight(QSize windowSize);

    // New texts for the card on screen; whether the details are shown stays as it was.
    void setContent(QString message, QString details);

    const QString& message() const { return message_; }
    const QString& details() const { return details_; }
    bool showDetails() const { return showDetails_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void restyle();
    void fitDetailsHeight();
    bool offersDetails() const;

    QString message_;
    QString details_;
    bool showDetails_ = false;
    QLabel* icon_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QPushButton* toggle_ = nullptr;
    QTextEdit* detailsBox_ = nullptr;
    QPointer<QWidget> watchedWindow_;
};

}  // namespace idealoom
