#include "widgets/passphrase_field.h"

#include <QShortcut>
#include <QToolButton>

#include "platform/ui/icon_font.h"

namespace idealoom {

PassphraseField::PassphraseField(QWidget* parent, QString secretName)
    : QLineEdit(parent), secretName_(std::move(secretName)), eye_(new QToolButton(this)) {
    eye_->setFont(platform::iconFont(20));
    eye_->setCursor(Qt::ArrowCursor);
    // Out of the Tab chain: Tab goes from the passphrase to its confirmation, not to the eye.
    eye_->setFocusPolicy(Qt::NoFocus);
    eye_->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"));
    connect(eye_, &QToolButton::clicked, this, [this] { setObscured(!obscured_); });
    // Only while the focus is in a field of its group, so that the key stays free elsewhere.
    auto* shortcut = new QShortcut(toggleShortcut(), this);
    shortcut->setContext(Qt::WidgetShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { setObscured(!obscured_); });
    showObscured(true);
}

// Shows or hides the typed passphrases, as password managers bind it.
QKeySequence PassphraseField::toggleShortcut() {
    return QKeySequence(Qt::CTRL | Qt::Key_H);
}

void PassphraseField::addFollower(PassphraseField* follower) {
    if (!follower || follower == this)
        return;
    follower->leader_ = this;
    follower->eye_->hide();
    follower->setTextMargins(0, 0, 0, 0);
    follower->showObscured(obscured_);
    followers_.append(follower);
}

void PassphraseField::setObscured(bool obscured) {
    if (leader_) {
        leader_->setObscured(obscured);
        return;
    }
    if (obscured == obscured_)
        return;
    showObscured(obscured);
    for (const QPointer<PassphraseField>& follower : std::as_const(followers_)) {
        if (follower)
            follower->showObscured(obscured);
    }
}

void PassphraseField::showObscured(bool obscured) {
    obscured_ = obscured;
    setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    // An open eye offers to show the text, a crossed-out one to hide it again.
    eye_->setText(QString(QChar(obscured ? platform::icons::visibility : platform::icons::visibilityOff)));
    const QString name = (obscured ? QStringLiteral("Show ") : QStringLiteral("Hide ")) + secretName_;
    eye_->setAccessibleName(name);
    eye_->setToolTip(name + QStringLiteral(" (") + toggleShortcut().toString(QKeySequence::NativeText) +
                     QLatin1Char(')'));
}

void PassphraseField::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    placeEye();
}

// Inside the field at its end, the text kept clear of it.
void PassphraseField::placeEye() {
    if (leader_)
        return;
    const int side = std::max(height() - 8, 0);
    eye_->setGeometry(width() - side - 4, 4, side, side);
    setTextMargins(0, 0, side, 0);
}

}  // namespace idealoom
