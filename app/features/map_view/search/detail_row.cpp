/*
 * Lays out two labels side by side, a fixed-width one for the name and a stretching one for the
 * value. Later changes go through setValue, which touches the value label only where text or
 * colour differ, so a caller may repeat it at every refresh.
 */
#include "features/map_view/search/detail_row.h"

#include <QHBoxLayout>
#include <QLabel>

namespace idealoom {

DetailRow::DetailRow(const QString& label, const QString& value, std::optional<QColor> valueColor, QWidget* parent)
    : QWidget(parent), label_(new QLabel(label, this)), value_(new QLabel(value, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(8);
    label_->setObjectName(QStringLiteral("detail_label"));
    label_->setProperty("textColor", QStringLiteral("muted"));
    label_->setFixedWidth(labelWidth);
    // Keeps the label level with the first line when a long value wraps.
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    value_->setObjectName(QStringLiteral("detail_value"));
    value_->setWordWrap(true);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small = value_->font();
    // Relative to the inherited size: 10 points become 9.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    value_->setFont(small);
    // The text is already in place, so this call only applies the colour.
    setValue(value, valueColor);
    layout->addWidget(label_);
    layout->addWidget(value_, 1);
}

void DetailRow::setValue(const QString& value, std::optional<QColor> valueColor) {
    if (value_->text() != value)
        value_->setText(value);
    // A style sheet rule, because the application's sheet would win over a palette colour.
    const QString sheet =
        valueColor ? QStringLiteral("color: %1;").arg(valueColor->name(QColor::HexArgb)) : QString();
    // Without a colour the sheet is empty, which takes away a colour set by an earlier call.
    if (value_->styleSheet() != sheet)
        value_->setStyleSheet(sheet);
}

QString DetailRow::valueText() const { return value_->text(); }

}  // namespace idealoom
