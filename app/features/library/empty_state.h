#pragma once

#include <QWidget>

namespace idealoom {

// What an empty library shows (`library_empty_state`): a tree icon, "No mind maps yet", a muted
// hint and the button "Start from a template" (`empty_state_use_template`).
class EmptyState : public QWidget {
    Q_OBJECT
public:
    explicit EmptyState(QWidget* parent = nullptr);

signals:
    void useTemplateRequested();
};

}  // namespace idealoom
