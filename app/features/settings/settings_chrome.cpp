/*
 * Supplies the small parts that the settings widgets share: glyph labels, captions, icon buttons,
 * a label that shortens its text, section headers and info cards. Looks are mostly requested
 * through dynamic properties such as "textStyle" and "tone", while glyphs are drawn as pixmaps in
 * a given colour.
 */
#include "features/settings/settings_chrome.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

#include "widgets/dialog_chrome_style.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/icon_font.h"

namespace idealoom {

// The colour is fixed in the pixmap, so a caller whose colour comes from the theme must call this
// again when the palette changes. The fixed size keeps the layout steady when the glyph changes.
void setGlyph(QLabel* label, char16_t codePoint, const QColor& color, int pixelSize) {
    label->setPixmap(glyphIcon(codePoint, color, pixelSize).pixmap(pixelSize, pixelSize));
    label->setFixedSize(pixelSize, pixelSize);
}

QLabel* captionLabel(const QString& text, QWidget* parent, const QString& key) {
    auto* label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("caption"));
    label->setWordWrap(true);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

QToolButton* iconButton(const QString& key, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    return button;
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    // Ignoring the width hint stops a long text from widening the row; the layout decides the
    // width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

// Computed from the current width at each call, so a resize needs no extra handling and text()
// keeps the full string.
QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

// QLabel's own painting is not called, as it would draw the uncut text.
void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), int(Qt::AlignVCenter | Qt::AlignLeft) | Qt::TextSingleLine, shownText());
}

SectionHeader::SectionHeader(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setProperty("textStyle", QStringLiteral("titleSmall"));
    setProperty("textColor", QStringLiteral("primary"));
    setContentsMargins(0, 12, 0, 4);
}

InfoCard::InfoCard(const QString& objectName, const QString& text, QWidget* parent) : QFrame(parent) {
    setObjectName(objectName);
    setProperty("tone", QStringLiteral("info"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    icon_ = new QLabel(this);
    text_ = new QLabel(text, this);
    text_->setWordWrap(true);
    text_->setObjectName(objectName + QStringLiteral("-text"));
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
    paintGlyph();
}

QString InfoCard::text() const { return text_->text(); }

void InfoCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        paintGlyph();
}

void InfoCard::paintGlyph() { setGlyph(icon_, platform::icons::info, chromeScheme(this).onSecondaryContainer, 20); }

}  // namespace idealoom
