#pragma once

#include <QFrame>

#include "features/embeddings/embeddings.h"

class QLabel;

class QProgressBar;
class QToolButton;

namespace idealoom {

class EmbeddingTaskNotifier;
class ElidedLabel;

// The state of the semantic index on the AI tab: icon and one line by phase, the time left, a
// close button while a build runs (it stops the build), and while indexing a bar with the count.
// Element key "embedding-status-card".
class EmbeddingStatusCard : public QFrame {
    Q_OBJECT
public:
    EmbeddingStatusCard(EmbeddingTaskNotifier& task, QWidget* parent = nullptr);

    void setState(const EmbeddingTaskState& state);
    const EmbeddingTaskState& state() const { return state_; }
    // The outline and icon colour of the phase shown.
    QColor stateColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    EmbeddingTaskNotifier& task_;
    EmbeddingTaskState state_;
    QLabel* icon_;
    ElidedLabel* text_;
    QLabel* eta_;
    QToolButton* close_;
    QProgressBar* bar_;
    QLabel* count_;
};

}  // namespace idealoom
