#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace idealoom {

// One line of the index details sheet: a muted label in a 90-pixel column and a value in small
// type, optionally in its own colour. Children: `detail_label`, `detail_value`.
class DetailRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int labelWidth = 90;

    DetailRow(const QString& label, const QString& value, std::optional<QColor> valueColor = std::nullopt,
              QWidget* parent = nullptr);

    QString valueText() const;
    void setValue(const QString& value, std::optional<QColor> valueColor = std::nullopt);

private:
    QLabel* label_;
    QLabel* value_;
};

}  // namespace idealoom
