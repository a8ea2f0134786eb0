#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

namespace idealoom {

struct StarterTemplate;

// The "Start from a template" dialog (`template_picker`): one tile per starter template
// (`template_<id>`) and "Cancel" (`template_picker_cancel`). A tap saves a fresh map of that
// template with its nodes placed, refreshes the library's list, closes the dialog and opens the
// new map. Every tap saves a map of its own; a failed save leaves the dialog open.
class TemplatePicker : public QWidget {
    Q_OBJECT
public:
    // Opens the picker over the window of `context`, which also opens the new map; completes
    // when the dialog closes.
    static QCoro::Task<void> show(QWidget* context);
    using QWidget::show;

    explicit TemplatePicker(QWidget* context, QWidget* parent = nullptr);

private:
    static QCoro::Task<void> create(QPointer<TemplatePicker> picker, const StarterTemplate& starter);

    QPointer<QWidget> context_;
};

}  // namespace idealoom
