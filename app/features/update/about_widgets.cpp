/*
 * Provides the small building blocks from which the About page's sections are put together: icons
 * drawn from a glyph font, a thin divider, two text styles and a clickable row. The free functions
 * return widgets owned by the given parent and tagged with an object name. ListRow is a button
 * that leaves its text to child labels and paints just a background for hover and focus.
 */
#include "features/update/about_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "platform/ui/icon_font.h"

namespace idealoom::about_widgets {
namespace {

constexpr char16_t chevronGlyph = 0xe5cc;      // Material "chevron_right"
constexpr char16_t openOutsideGlyph = 0xe89e;  // Material "open_in_new"

// Lets mouse events pass through to the row beneath. It returns the same label, so a creation can
// be wrapped in place.
QLabel* passive(QLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

// Draws at double resolution: a size of 18 gives a 36 by 36 pixel pixmap that still measures 18 by
// 18 in painter coordinates. The ratio must be set before the painter is opened, or the glyph
// would fill just a quarter of the area.
QIcon glyphIcon(char16_t glyph, const QColor& colour, int size) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    // A new pixmap has undefined contents, so it is cleared before the glyph is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(platform::iconFont(size));
    painter.setPen(colour);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(QChar(glyph)));
    return QIcon(pixmap);
}

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("about_divider"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    // A plain frame line is drawn in the WindowText colour, so fading that role to 15 percent
    // gives a faint line that suits the palette.
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.15);
    palette.setColor(QPalette::WindowText, colour);
    line->setPalette(palette);
    return line;
}

QLabel* heading(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setProperty("textStyle", QStringLiteral("titleSmall"));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* smallText(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setProperty("textStyle", QStringLiteral("caption"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The child names are derived from the row's own: about_website yields about_website_title,
// about_website_subtitle and about_website_mark. Renaming a row therefore renames its parts.
ListRow::ListRow(const QString& objectName, const QString& title, const QString& subtitle, Trailing trailing,
                 QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(objectName);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The button's own text is never set, so the name for assistive technology has to be given
    // explicitly.
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = passive(new QLabel(title, this));
    title_->setObjectName(objectName + QStringLiteral("_title"));
    title_->setTextFormat(Qt::PlainText);
    texts->addWidget(title_);
    subtitle_ = passive(smallText(subtitle, objectName + QStringLiteral("_subtitle"), this));
    // A hidden label takes no space in the layout, so a row without a subtitle shows its title
    // vertically centred.
    subtitle_->setVisible(!subtitle.isEmpty());
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    auto* mark = passive(new QLabel(this));
    mark->setObjectName(objectName + QStringLiteral("_mark"));
    const bool chevron = trailing == Trailing::chevron;
    mark->setFont(platform::iconFont(chevron ? 22 : 18));
    mark->setText(QString(QChar(chevron ? chevronGlyph : openOutsideGlyph)));
    mark->setProperty("trailing", chevron ? QStringLiteral("chevron") : QStringLiteral("open_outside"));
    row->addWidget(mark, 0, Qt::AlignVCenter);
}

// Takes the layout's size but at least 48 px of height: a hint of 200 by 40 becomes 200 by 48. The
// width is unaffected, since expandedTo keeps the larger value of each dimension.
QSize ListRow::sizeHint() const { return layout()->sizeHint().expandedTo(QSize(0, 48)); }

// The wash depends on underMouse(), so entering and leaving must each request a repaint; otherwise
// it could appear late or linger.
void ListRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    update();
}

void ListRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

// The labels hold the sole copy of the texts, so these read them back from there.
QString ListRow::title() const { return title_->text(); }
QString ListRow::subtitle() const { return subtitle_->text(); }

void ListRow::paintEvent(QPaintEvent*) {
    // Only the hover and focus wash: the labels draw the rest.
    if (!underMouse() && !hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor wash = palette().color(QPalette::WindowText);
    // Focus takes precedence over hover, so a focused row keeps the stronger wash when the mouse
    // is over it too.
    wash.setAlphaF(hasFocus() ? 0.1 : 0.06);
    painter.setPen(Qt::NoPen);
    painter.setBrush(wash);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace idealoom::about_widgets
