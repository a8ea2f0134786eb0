/*
 * Maps icon names to labels and glyphs and paints them with the icon font. Plain names have a
 * glyph in a table; priority names are recognised by their prefix, and what follows it is drawn as
 * text over a circle. A new plain icon therefore needs an entry in both the name list and the
 * glyph table.
 */
#include "widgets/node_icon_names.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>

#include "widgets/dialog_chrome_style.h"

namespace idealoom {

namespace {

constexpr char16_t circleOutline = 0xE836;  // radio_button_unchecked

// The Debian font holds the filled set plus a few outlined glyphs under their own names; where
// an outlined glyph is missing the closest one stands in (coffee: the filled cup).
const QHash<QString, char16_t>& glyphTable() {
    static const QHash<QString, char16_t> table{
        {QStringLiteral("checkmark"), 0xE92D},    // check_circle_outline
        {QStringLiteral("important"), 0xE645},    // priority_high
        {QStringLiteral("warning"), 0xF083},      // warning_amber
        {QStringLiteral("help"), 0xE8FD},         // help_outline
        {QStringLiteral("idea"), 0xE90F},         // lightbulb_outline
        {QStringLiteral("flag"), 0xE16E},         // outlined_flag
        {QStringLiteral("star"), 0xF06F},         // star_outline
        {QStringLiteral("bookmark"), 0xE867},     // bookmark_border
        {QStringLiteral("link"), 0xE157},         // link
        {QStringLiteral("coffee"), 0xEFEF},       // coffee
        {QStringLiteral("thumbs_up"), 0xE9F3},    // thumb_up_off_alt
        {QStringLiteral("thumbs_down"), 0xE9F2},  // thumb_down_off_alt
        {QStringLiteral("stop"), 0xE14B},         // block
    };
    return table;
}

const QString priorityPrefix = QStringLiteral("priority_");

}  // namespace

const QStringList& nodeIconNames() {
    static const QStringList names = [] {
        QStringList list{QStringLiteral("checkmark"), QStringLiteral("important"), QStringLiteral("warning"),
                         QStringLiteral("help"),      QStringLiteral("idea"),      QStringLiteral("flag"),
                         QStringLiteral("star"),      QStringLiteral("bookmark"),  QStringLiteral("link"),
                         QStringLiteral("coffee"),    QStringLiteral("thumbs_up"), QStringLiteral("thumbs_down"),
                         QStringLiteral("stop")};
        // Adds priority_1 to priority_9 after the 13 plain names, which makes 22.
        for (int digit = 1; digit <= 9; ++digit)
            list.append(priorityPrefix + QString::number(digit));
        return list;
    }();
    return names;
}

// Tests the prefix alone, so a name such as priority_12 counts too, though the list does not offer
// it.
bool isPriorityIcon(const QString& name) { return name.startsWith(priorityPrefix); }

QString nodeIconLabel(const QString& name) {
    static const QRegularExpression wordStart(QStringLiteral("^\\w"), QRegularExpression::UseUnicodePropertiesOption);
    QString label = name;
    label.replace(QLatin1Char('_'), QLatin1Char(' '));
    // An empty name does not match, which keeps label[0] from reading past the end.
    if (wordStart.match(label).hasMatch())
        label[0] = label[0].toUpper();
    return label;
}

QString nodeIconShortLabel(const QString& name) {
    if (isPriorityIcon(name))
        return QStringLiteral("P") + name.mid(priorityPrefix.size());
    return nodeIconLabel(name);
}

// Priorities are left out of the table on purpose of this fallback: the circle leaves room for the
// digit that paintNodeIcon draws inside.
char16_t nodeIconGlyph(const QString& name) { return glyphTable().value(name, circleOutline); }

void paintNodeIcon(QPainter& painter, const QRectF& box, const QString& name, const QColor& color, qreal size,
                   bool withPriorityDigit) {
    painter.save();
    painter.setPen(color);
    painter.setFont(materialIconFont(qRound(size)));
    // Centred on the box but sized by `size` alone, so glyph and digit share one middle whatever
    // the shape of the box.
    const QRectF square(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    painter.drawText(square, Qt::AlignCenter, QString(QChar(nodeIconGlyph(name))));
    if (withPriorityDigit && isPriorityIcon(name)) {
        QFont digit;  // the interface font: the icon font has no digits
        // Half the icon size fits inside the circle: 22 gives 11 pixels. The lower bound of 1 is
        // there because Qt refuses a pixel size of zero.
        digit.setPixelSize(std::max(1, qRound(size / 2)));
        digit.setWeight(QFont::Bold);
        painter.setFont(digit);
        painter.drawText(square, Qt::AlignCenter, name.mid(priorityPrefix.size()));
    }
    // Gives the caller back its own pen and font.
    painter.restore();
}

}  // namespace idealoom
