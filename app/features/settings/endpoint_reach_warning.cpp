/*
 * Warns about where an AI endpoint lies, as a box with a coloured bar, an icon and two texts.
 * setInputs() stores the reach and the runtime's name, and refresh() turns them into visibility,
 * wording and text colours, while paintEvent() draws the background and the bar from the same
 * reach. Loopback, which is also the starting value, hides the whole box.
 */
#include "features/settings/endpoint_reach_warning.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "widgets/dialog_chrome_style.h"
#include "features/settings/settings_chrome.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/icon_font.h"

namespace idealoom {

EndpointReachWarning::EndpointReachWarning(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("endpoint-reach-warning"));
    auto* row = new QHBoxLayout(this);
    // The left margin is wider than the right one to clear the 4-pixel bar that paintEvent() draws
    // along that edge.
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(10);
    icon_ = new QLabel(this);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("endpoint-reach-text"));
    headline_->setWordWrap(true);
    QFont bold = headline_->font();
    bold.setBold(true);
    headline_->setFont(bold);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("cleartext-hint"));
    hint_->setWordWrap(true);
    texts->addWidget(headline_);
    texts->addWidget(hint_);
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    refresh();
}

void EndpointReachWarning::setInputs(EndpointReach reach, const QString& runtimeName) {
    // Repeated calls with the same values stop here, so a caller may pass the inputs on as often
    // as it likes without relayout or repaint.
    if (reach == reach_ && runtimeName == runtimeName_)
        return;
    reach_ = reach;
    runtimeName_ = runtimeName;
    refresh();
}

QColor EndpointReachWarning::accent() const {
    return reach_ == EndpointReach::publicInternet ? chromeScheme(this).error : QColor::fromRgba(amber);
}

void EndpointReachWarning::refresh() {
    // For loopback neither branch below runs: the labels keep their former texts, which are out of
    // sight until another reach replaces them.
    setVisible(reach_ != EndpointReach::loopback);
    if (reach_ == EndpointReach::privateNetwork) {
        headline_->setText(QStringLiteral("This ") + runtimeName_ +
                           QStringLiteral(" server is on your local network. Make sure it's a machine you trust — anyone "
                                          "who can reach it can read the prompts you send."));
        hint_->setText(QStringLiteral("HTTP (unencrypted) works only on your local network; a public server must use HTTPS."));
    } else if (reach_ == EndpointReach::publicInternet) {
        headline_->setText(QStringLiteral(
            "This endpoint is on the public internet, not your local network. Everything the AI sees — your map outline, "
            "notes, and chat — will be sent there. Only use a server you run and trust."));
        hint_->setText(QStringLiteral("Plain HTTP to a public server is blocked, so use an https:// address."));
    }
    const platform::ColorScheme& scheme = chromeScheme(this);
    const QColor text = reach_ == EndpointReach::publicInternet ? scheme.onErrorContainer : scheme.onSurface;
    // The text colour is set on each label's own palette because it depends on the reach, not just
    // on the theme: the public box has an error-coloured background that needs its matching text
    // colour.
    for (QLabel* label : {headline_, hint_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, text);
        label->setPalette(palette);
    }
    setGlyph(icon_, platform::icons::warning, accent(), 20);
    update();
}

void EndpointReachWarning::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 8, 8);
    // Clipping to the rounded box also rounds the outer corners of the bar, which is filled as a
    // plain rectangle.
    painter.setClipPath(box);
    QColor background = accent();
    if (reach_ == EndpointReach::publicInternet)
        background = chromeScheme(this).errorContainer;
    else
        background.setAlphaF(0.16);
    painter.fillRect(rect(), background);
    painter.fillRect(QRect(0, 0, 4, height()), accent());
}

void EndpointReachWarning::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The label palettes and the icon pixmap hold colours of the old scheme, so they have to be
    // set again.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

}  // namespace idealoom
