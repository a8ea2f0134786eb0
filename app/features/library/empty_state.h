#pragma once

#include <QWidget>

class QPushButton;

namespace idealoom {

// What an empty library shows (`library_empty_state`): a tree icon, "No mind maps yet", a muted
// hint and the button "Start from a template" (`empty_state_use_template`).
class EmptyState : public QWidget {
    Q_OBJECT
public:
    explicit EmptyState(QWidget* parent = nullptr);

    // Off while something else holds the database (an import being saved), the reason as tooltip.
    void setTemplateEnabled(bool enabled, const QString& reason = {});

signals:
    void useTemplateRequested();

private:
    QPushButton* useTemplate_;
};

}  // namespace idealoom
