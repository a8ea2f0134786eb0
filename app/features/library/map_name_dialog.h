#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class QLineEdit;

namespace idealoom {

// Asks for a map's name (`map_name_dialog`): the title, the field `map_name_field` (hint "Map
// name", the initial text all selected), "Cancel" (`map_name_cancel`) and the filled confirm
// button (`map_name_confirm`). Enter submits too. A name that is empty after trimming keeps the
// dialog open; otherwise it closes with the trimmed name.
class MapNameDialog : public QWidget {
    Q_OBJECT
public:
    struct Settings {
        QString initialText;
        QString title;
        QString confirmLabel;
    };

    // The trimmed name, or none when the dialog was cancelled or dismissed.
    static QCoro::Task<std::optional<QString>> ask(QWidget* context, Settings settings);

    explicit MapNameDialog(const Settings& settings, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }

private:
    void submit();

    QLineEdit* field_;
};

}  // namespace idealoom
