/*
 * Shows a pill-shaped strip with a text for a number of AI changes and the buttons Keep and Undo.
 * Both buttons only pass the scope and the map id on; the strip neither changes its count nor
 * hides itself on a click, and a new number comes in through setCount(). Its colours take two
 * paths: the wand is a stored pixmap made by restyle(), while the background is read from the
 * scheme at each paint.
 */
#include "features/map_view/actions/ai_changes_banner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "widgets/dialog_chrome_style.h"
#include "document/commands/ai_review_actions.h"
#include "features/map_view/actions/node_action_glyphs.h"
#include "platform/theme/color_scheme.h"

namespace idealoom {
namespace {

constexpr int wandSize = 20;
// Amber, the colour of AI marks on the canvas, in both themes.
const QColor amber(0xFF, 0xB3, 0x00);

}  // namespace

AiChangesBanner::AiChangesBanner(platform::StateScope& scope, QString mapId, int count, QWidget* parent)
    : QFrame(parent), scope_(scope), mapId_(std::move(mapId)), count_(count) {
    setObjectName(QStringLiteral("ai_changes_banner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 8, 6);
    row->setSpacing(10);
    wand_ = new QLabel(this);
    wand_->setObjectName(QStringLiteral("ai_changes_wand"));
    text_ = new QLabel(aiChangesBannerText(count), this);
    text_->setObjectName(QStringLiteral("ai_changes_text"));
    text_->setTextFormat(Qt::PlainText);
    keep_ = new QPushButton(QStringLiteral("Keep"), this);
    keep_->setObjectName(QStringLiteral("ai_changes_keep"));
    keep_->setProperty("variant", QStringLiteral("text"));
    undo_ = new QPushButton(QStringLiteral("Undo"), this);
    undo_->setObjectName(QStringLiteral("ai_changes_undo"));
    undo_->setProperty("variant", QStringLiteral("filled"));
    undo_->setProperty("destructive", true);
    row->addWidget(wand_);
    // The text takes the spare width, which keeps the buttons at the right end.
    row->addWidget(text_, 1);
    row->addWidget(keep_);
    row->addWidget(undo_);
    connect(keep_, &QPushButton::clicked, this, [this] { pressKeepAiChanges(scope_, mapId_); });
    connect(undo_, &QPushButton::clicked, this, [this] { pressUndoAiChanges(scope_, mapId_); });
    // The wand label is empty until this first call; later calls come from palette changes.
    restyle();
}

void AiChangesBanner::setCount(int count) {
    count_ = count;
    text_->setText(aiChangesBannerText(count));
}

void AiChangesBanner::restyle() {
    wand_->setPixmap(glyphIcon(node_action_glyphs::aiExtend, amber, wandSize).pixmap(wandSize, wandSize));
    // Schedules the repaint in which paintEvent() reads the scheme again.
    update();
}

void AiChangesBanner::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void AiChangesBanner::paintEvent(QPaintEvent*) {
    const platform::ColorScheme& s = chromeScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Half the height rounds the ends fully: 20 for a strip 40 high.
    const qreal radius = height() / 2.0;
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the outline inside the
    // widget: at the left edge it covers 0 to 1.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.fillPath(card, s.surfaceContainerHighest);
    p.setPen(QPen(amber, 1));
    p.drawPath(card);
}

}  // namespace idealoom
