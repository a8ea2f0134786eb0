/*
 * Shows which node was cut and lets the user call the cut off. The whole line is kept in
 * fullText_, and both a new text and a resize go through elide(), which derives the visible text
 * from it. Cancel only emits a signal; ending the cut is left to whoever is connected.
 */
#include "features/map_view/canvas/cut_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "widgets/dialog_chrome_style.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/icon_font.h"

namespace idealoom {

namespace {
constexpr char16_t scissorsGlyph = 0xe14e;  // content_cut
}

CutBanner::CutBanner(QWidget* parent) : QWidget(parent), text_(new QLabel(this)) {
    setObjectName(QStringLiteral("cut_banner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 8, 6);
    row->setSpacing(10);
    auto* icon = new QLabel(QString(QChar(scissorsGlyph)), this);
    icon->setObjectName(QStringLiteral("cut_banner_icon"));
    icon->setFont(platform::iconFont(18));
    text_->setObjectName(QStringLiteral("cut_banner_text"));
    // Node text is user input: markup such as <b> must appear as typed.
    text_->setTextFormat(Qt::PlainText);
    // Ignores the text's own width, so a long line cannot widen the banner; the stretch below
    // gives the label the remaining room.
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cut_banner_cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setCursor(Qt::PointingHandCursor);
    connect(cancel, &QPushButton::clicked, this, &CutBanner::cancelRequested);
    row->addWidget(icon);
    row->addWidget(text_, 1);
    row->addWidget(cancel);
}

QString CutBanner::lineFor(const QString& nodeText) {
    return QStringLiteral("Cut \"") + nodeText + QStringLiteral("\" \u2014 select a node and press Paste");
}

void CutBanner::setNodeText(const QString& text) {
    fullText_ = lineFor(text);
    text_->setToolTip(fullText_);
    elide();
}

void CutBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

// Starts from the whole line each time, so widening the banner brings cut words back. The width
// passed on is at least 1, even for a label of width 0.
void CutBanner::elide() {
    // Line breaks in a node text would make the banner grow; the banner is one line.
    QString line = fullText_;
    line.replace(u'\n', u' ');
    text_->setText(text_->fontMetrics().elidedText(line, Qt::ElideRight, std::max(text_->width(), 1)));
}

void CutBanner::paintEvent(QPaintEvent*) {
    const platform::ColorScheme& scheme = chromeScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    // The half-pixel inset keeps the 1-pixel outline inside: at width 200 the path runs from 0.5
    // to 199.5 and its stroke covers 0 to 200.
    panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(panel, scheme.secondaryContainer);
    painter.setPen(QPen(scheme.outlineVariant, 1));
    painter.drawPath(panel);
}

}  // namespace idealoom
