#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

namespace idealoom {

namespace platform {
class StateScope;
}

// The floating bar shown while an AI batch of the map awaits review (`ai_changes_banner`): a
// wand, "<n> AI changes — keep or undo?" (`ai_changes_text`), "Keep" (`ai_changes_keep`) and
// "Undo" (`ai_changes_undo`). Keep ends the review, Undo reverts the batch; neither waits.
class AiChangesBanner : public QFrame {
    Q_OBJECT
public:
    AiChangesBanner(platform::StateScope& scope, QString mapId, int count, QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return count_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    platform::StateScope& scope_;
    QString mapId_;
    int count_;
    QLabel* wand_;
    QLabel* text_;
    QPushButton* keep_;
    QPushButton* undo_;
};

}  // namespace idealoom
