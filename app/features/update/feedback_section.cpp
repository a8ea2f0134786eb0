/*
 * Builds the feedback block and turns a click into a mail draft. The click handler reads the
 * package information, builds a mailto link with the version in its subject when that is known,
 * and hands it to the shared opener for outside links. If that reports failure or throws, a notice
 * shows the address instead, so the user can still write by hand.
 */
#include "features/update/feedback_section.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/package_info_provider.h"
#include "features/update/about_widgets.h"
#include "features/update/update_dialogs.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {
namespace {

constexpr char16_t mailGlyph = 0xe158;  // Material "mail"

// The mail glyph follows the button's text colour, which the theme's style sheet sets.
class MailButton : public QPushButton {
public:
    MailButton(const QString& text, QWidget* parent) : QPushButton(text, parent) { paintGlyph(); }

protected:
    // The base class goes first, so the palette read for the glyph is the updated one. Setting an
    // icon changes neither palette nor style, so this does not trigger itself again.
    void changeEvent(QEvent* event) override {
        QPushButton::changeEvent(event);
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
            paintGlyph();
    }
    // A style sheet's colours reach the button when it is polished, after the constructor has
    // already drawn the glyph once. Without this repaint the icon could keep the earlier colour.
    bool event(QEvent* event) override {
        const bool handled = QPushButton::event(event);
        if (event->type() == QEvent::Polish)
            paintGlyph();
        return handled;
    }

private:
    void paintGlyph() { setIcon(about_widgets::glyphIcon(mailGlyph, palette().color(QPalette::ButtonText), 18)); }
};

}  // namespace

FeedbackSection::FeedbackSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("feedback_section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(about_widgets::divider(this));
    column->addWidget(about_widgets::heading(QStringLiteral("Feedback"), QStringLiteral("feedback_heading"), this));
    column->addWidget(about_widgets::smallText(
        QStringLiteral("This app is free and built by one person. The most useful thing you can send is what is "
                       "missing or broken."),
        QStringLiteral("feedback_text"), this));
    auto* send = new MailButton(QStringLiteral("Send feedback"), this);
    send->setObjectName(QStringLiteral("about_feedback_button"));
    send->setProperty("variant", QStringLiteral("tonal"));
    column->addWidget(send, 0, Qt::AlignLeft);
    connect(send, &QPushButton::clicked, this, &FeedbackSection::sendFeedback);
}

// For version "2.1.0+7" the subject is "Idealoom feedback (v2.1.0+7)" and its encoded form
// "Idealoom%20feedback%20(v2.1.0%2B7)". Encoding the plus matters, since some mail programs read a
// bare one as a space.
QUrl FeedbackSection::feedbackMailLink(const std::optional<QString>& fullVersion) {
    const QString version = fullVersion.value_or(QString());
    const QString subject = version.isEmpty() ? QStringLiteral("Idealoom feedback")
                                              : QStringLiteral("Idealoom feedback (v") + version + QLatin1Char(')');
    // The subject as a URI component: only the unreserved marks stay as they are.
    const QByteArray encoded = QUrl::toPercentEncoding(subject, "!~*'()");
    return QUrl(QStringLiteral("mailto:") + QLatin1String(feedbackAddress) + QStringLiteral("?subject=") +
                    QString::fromLatin1(encoded),
                QUrl::StrictMode);
}

void FeedbackSection::sendFeedback() {
    // The package information may still be loading or have failed; the mail then goes out without
    // a version rather than waiting.
    const auto& info = packageInfoProvider().value();
    const std::optional<QString> version =
        info.hasValue() ? std::optional<QString>(info.value().fullVersion()) : std::nullopt;
    // Stays false when building or opening the link throws, so an exception leads to the same
    // notice as a plain refusal.
    bool opened = false;
    try {
        opened = openOutside(feedbackMailLink(version));
    } catch (...) {
    }
    if (!opened)
        showFallback();
}

void FeedbackSection::showFallback() {
    // A section that is not on screen, for instance behind another tab, raises no notice.
    if (!isVisible())
        return;
    platform::showNotice(platform::OverlayHost::of(this),
                         QStringLiteral("Could not open a mail app. Write to ") + QLatin1String(feedbackAddress),
                         platform::NoticeOptions::lasting(std::chrono::seconds(6)));
}

}  // namespace idealoom
