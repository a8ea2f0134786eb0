/*
 * Shows a runtime failure as a readable sentence with optional raw details. The constructor lays
 * out the parts, then rebuild() fills them from the stored inputs and the expanded flag. New
 * inputs and clicks on the button both lead to rebuild(), while the icon's colour is handled apart
 * and follows palette changes.
 */
#include "ai/ui/runtime_error_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ai/messages/download_error_text.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/icon_font.h"

namespace idealoom {
namespace {

constexpr char16_t kErrorGlyph = 0xe000;  // Material "error"

}  // namespace

RuntimeErrorCard::RuntimeErrorCard(std::optional<QString> rawError, QString baseUrl, QString runtimeName,
                                   QString detailsButtonKey, QWidget* parent)
    : QFrame(parent), rawError_(std::move(rawError)), baseUrl_(std::move(baseUrl)), runtimeName_(std::move(runtimeName)) {
    setObjectName(QStringLiteral("runtime_error_card"));
    setProperty("tone", QStringLiteral("error"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    icon_ = new QLabel(QString(QChar(kErrorGlyph)), this);
    icon_->setObjectName(QStringLiteral("runtime_error_icon"));
    icon_->setFont(platform::iconFont(20));
    row->addWidget(icon_, 0, Qt::AlignTop);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("runtime_error_message"));
    message_->setProperty("textStyle", QStringLiteral("caption"));
    message_->setWordWrap(true);
    // Plain text keeps markup characters in the message from being read as rich text. The details
    // label below does the same for the raw error.
    message_->setTextFormat(Qt::PlainText);
    row->addWidget(message_, 1);
    column->addLayout(row);

    detailsButton_ = new QPushButton(this);
    detailsButton_->setObjectName(detailsButtonKey);
    detailsButton_->setProperty("variant", QStringLiteral("text"));
    detailsButton_->setCursor(Qt::PointingHandCursor);
    connect(detailsButton_, &QPushButton::clicked, this, &RuntimeErrorCard::toggle);
    column->addWidget(detailsButton_, 0, Qt::AlignLeft);

    detailsBox_ = new QFrame(this);
    detailsBox_->setObjectName(QStringLiteral("runtime_error_details_box"));
    // The id in the selector keeps the background off the label inside, because QLabel is a QFrame
    // too. The palette() colours follow the widget's palette.
    detailsBox_->setStyleSheet(QStringLiteral(
        "QFrame#runtime_error_details_box { background-color: palette(window); border-radius: 8px; }"
        "QLabel { color: palette(window-text); }"));
    auto* detailsLayout = new QVBoxLayout(detailsBox_);
    detailsLayout->setContentsMargins(10, 8, 10, 8);
    details_ = new QLabel(detailsBox_);
    details_->setObjectName(QStringLiteral("runtime_error_details"));
    details_->setTextFormat(Qt::PlainText);
    details_->setWordWrap(true);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono(QStringLiteral("monospace"));
    // The hint lets Qt choose another fixed-width font where no family of the given name exists.
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(11);
    details_->setFont(mono);
    detailsLayout->addWidget(details_);
    column->addWidget(detailsBox_);

    paintIcon();
    rebuild();
}

void RuntimeErrorCard::setInputs(std::optional<QString> rawError, QString baseUrl, QString runtimeName) {
    rawError_ = std::move(rawError);
    baseUrl_ = std::move(baseUrl);
    runtimeName_ = std::move(runtimeName);
    rebuild();
}

QString RuntimeErrorCard::message() const { return message_->text(); }

// Works out sentence and details together from the stored inputs, and sets every text and
// visibility anew. The expanded flag is kept even while there are no details, so after an error
// without any, the next one with details opens as the user left it.
void RuntimeErrorCard::rebuild() {
    const auto [details, message] = friendlyLocalRuntimeError(rawError_, baseUrl_, runtimeName_);
    message_->setText(message);
    // Details that are empty or repeat the sentence word for word add nothing, so the button and
    // the box are both hidden.
    const bool hasDetails = !details.isEmpty() && details != message;
    detailsButton_->setVisible(hasDetails);
    detailsButton_->setText(expanded_ ? QStringLiteral("Hide details") : QStringLiteral("Show details"));
    details_->setText(details);
    detailsBox_->setVisible(hasDetails && expanded_);
}

void RuntimeErrorCard::toggle() {
    expanded_ = !expanded_;
    rebuild();
}

// The icon takes the theme's error colour, which the palette does not carry: it is worked out
// from the program's seed for the brightness the palette shows.
void RuntimeErrorCard::paintIcon() {
    // Lightness runs from 0 to 255, so 128 splits it in the middle. A window colour of #202020 has
    // 32 and counts as dark, #fafafa has 250 and counts as light.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const auto scheme = platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor),
                                                        dark ? platform::Brightness::dark : platform::Brightness::light);
    icon_->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.error.name()));
}

void RuntimeErrorCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The icon's style sheet holds a fixed colour, so a switch between light and dark must set it
    // again. The texts do not depend on the palette and need no rebuild().
    if (event->type() == QEvent::PaletteChange)
        paintIcon();
}

}  // namespace idealoom
