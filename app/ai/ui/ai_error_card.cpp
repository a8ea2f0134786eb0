/*
 * Shows an error as a rounded card with an icon, a message and, when there is more to tell, a
 * button that unfolds a selectable details box. Text and the folded state pass through rebuild(),
 * colours through restyle(), and the height of the box through fitDetailsHeight(). That height
 * depends on the card's width and on the size of the surrounding window, so it is measured again
 * when the card is shown or changes width, and when the window, watched through an event filter,
 * is resized.
 */
#include "ai/ui/ai_error_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "widgets/dialog_chrome_style.h"
#include "platform/theme/color_scheme.h"

namespace idealoom {
namespace {

constexpr char16_t errorGlyph = 0xE000;  // Material Icons "error"
constexpr int iconSize = 20;
constexpr int cornerRadius = 12;

QFont detailsFont() {
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(11);
    return font;
}

}  // namespace

AiErrorCard::AiErrorCard(QString message, QString details, QString detailsToggleKey, QWidget* parent)
    : QFrame(parent), message_(std::move(message)), details_(std::move(details)) {
    setObjectName(QStringLiteral("ai_error_card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);

    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("ai_error_icon"));
    icon_->setFixedSize(iconSize, iconSize);
    messageLabel_ = new QLabel(this);
    messageLabel_->setObjectName(QStringLiteral("ai_error_message"));
    // Keeps markup inside an error message from being rendered as rich text.
    messageLabel_->setTextFormat(Qt::PlainText);
    messageLabel_->setWordWrap(true);
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(messageLabel_, 1);
    column->addLayout(row);

    toggle_ = new QPushButton(this);
    toggle_->setObjectName(detailsToggleKey);
    toggle_->setProperty("variant", QStringLiteral("text"));
    toggle_->setCursor(Qt::PointingHandCursor);
    column->addWidget(toggle_, 0, Qt::AlignLeft);
    connect(toggle_, &QPushButton::clicked, this, [this] {
        // Only a click changes this flag; setContent() leaves it alone, so an unfolded card stays
        // unfolded when its text is replaced.
        showDetails_ = !showDetails_;
        rebuild();
    });

    detailsBox_ = new QTextEdit(this);
    detailsBox_->setObjectName(QStringLiteral("ai_error_details"));
    detailsBox_->setReadOnly(true);
    // Selecting is how the user copies; the card has no copy button.
    detailsBox_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    detailsBox_->setAcceptRichText(false);
    detailsBox_->setFont(detailsFont());
    // Long unbroken strings such as paths may break anywhere, since the horizontal scroll bar is
    // off.
    detailsBox_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    detailsBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailsBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    detailsBox_->setFrameShape(QFrame::NoFrame);
    // The layout must not stretch the box vertically, because fitDetailsHeight() sets its height.
    detailsBox_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(detailsBox_);

    // Both calls use the child widgets without checking them, so they come after all of them are
    // created.
    restyle();
    rebuild();
}

// Takes 30% of the window height, rounded down and kept within 96 to 220 pixels: 605 gives 181,
// 300 gives 96 instead of 90, and 1000 gives 220 instead of 300.
int AiErrorCard::detailsMaxHeight(QSize windowSize) {
    return std::clamp(static_cast<int>(std::floor(windowSize.height() * 0.3)), 96, 220);
}

void AiErrorCard::setContent(QString message, QString details) {
    message_ = std::move(message);
    details_ = std::move(details);
    rebuild();
}

// Details that merely repeat the message are not worth a button.
bool AiErrorCard::offersDetails() const { return !details_.isEmpty() && details_ != message_; }

void AiErrorCard::rebuild() {
    messageLabel_->setText(message_);
    const bool offered = offersDetails();
    toggle_->setVisible(offered);
    toggle_->setText(showDetails_ ? QStringLiteral("Hide details") : QStringLiteral("Show details"));
    // Setting the same text again would lose the user's selection and scroll position.
    if (detailsBox_->toPlainText() != details_)
        detailsBox_->setPlainText(details_);
    // Visibility has to be settled before the measuring below, which skips a hidden box.
    detailsBox_->setVisible(offered && showDetails_);
    fitDetailsHeight();
}

void AiErrorCard::restyle() {
    const platform::ColorScheme& s = chromeScheme(this);
    icon_->setPixmap(glyphIcon(errorGlyph, s.error, iconSize).pixmap(iconSize, iconSize));
    messageLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(s.onErrorContainer.name()));
    toggle_->setStyleSheet(QStringLiteral("color: %1;").arg(s.onErrorContainer.name()));
    detailsBox_->setStyleSheet(QStringLiteral("QTextEdit { background: %1; color: %2; border: none; border-radius: 8px; "
                                              "padding: 4px; }")
                                   .arg(s.surface.name(), s.onSurface.name()));
    // The card's own background is painted in paintEvent() rather than by a style sheet, so it
    // needs a repaint to take the new colour.
    update();
}

// As tall as the details need, but never taller than the window allows; beyond that it scrolls.
void AiErrorCard::fitDetailsHeight() {
    // Asks whether the box would show if the card did, so measuring also works before the card
    // itself is on screen.
    if (!detailsBox_->isVisibleTo(this))
        return;
    const QWidget* top = window();
    const int limit = detailsMaxHeight(top ? top->size() : size());
    QTextDocument* document = detailsBox_->document();
    // The document must wrap at the current viewport width first, or its height would not match
    // the lines shown. With a limit of 181, a wanted height of 130 is used as it is, while 400
    // becomes 181 and scrolls.
    document->setTextWidth(detailsBox_->viewport()->width());
    const int frame = detailsBox_->frameWidth() * 2 + detailsBox_->contentsMargins().top() +
                      detailsBox_->contentsMargins().bottom();
    const int wanted = static_cast<int>(std::ceil(document->size().height())) + frame;
    detailsBox_->setFixedHeight(std::min(wanted, limit));
}

void AiErrorCard::paintEvent(QPaintEvent*) {
    const platform::ColorScheme& s = chromeScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    p.fillPath(box, s.errorContainer);
}

void AiErrorCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The colours in the child style sheets and the icon are fixed when set, so a new palette
    // means setting them again.
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void AiErrorCard::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    QWidget* top = window();
    // The card may have moved to another window since it was last shown, so the filter moves from
    // the old window to the new one. A card that is its own window watches nothing.
    if (top != watchedWindow_) {
        if (watchedWindow_)
            watchedWindow_->removeEventFilter(this);
        watchedWindow_ = top != this ? top : nullptr;
        if (watchedWindow_)
            watchedWindow_->installEventFilter(this);
    }
    fitDetailsHeight();
}

void AiErrorCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // Only a new width changes how the text wraps; fitting the box can alter the card's height,
    // and that should not start another measurement.
    if (event->size().width() != event->oldSize().width())
        fitDetailsHeight();
}

bool AiErrorCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_ && event->type() == QEvent::Resize)
        fitDetailsHeight();
    // The event is passed on, so the window still handles its own resize.
    return QFrame::eventFilter(watched, event);
}

}  // namespace idealoom
