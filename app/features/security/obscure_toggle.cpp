/*
 * Keeps one flag, obscured_, which refresh() turns into the echo mode of the field and its
 * companions and into the button's own glyph, name and tool tip. A click flips the flag and
 * refreshes; the constructor refreshes once, so the fields start out hidden. The button is a child
 * of the field and places itself by filtering the field's resize events.
 */
#include "features/security/obscure_toggle.h"

#include <QEvent>
#include <QLineEdit>

#include "platform/ui/icon_font.h"

namespace idealoom {

ObscureToggle::ObscureToggle(QLineEdit* field, QList<QLineEdit*> companions, const QString& objectName,
                             QKeySequence shortcut)
    : QToolButton(field), field_(field), companions_(std::move(companions)), shortcut_(std::move(shortcut)) {
    setObjectName(objectName);
    setFont(platform::iconFont(20));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"));
    field_->installEventFilter(this);
    connect(this, &QToolButton::clicked, this, [this] {
        obscured_ = !obscured_;
        refresh();
    });
    refresh();
}

bool ObscureToggle::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::Resize) {
        // A field 40 high gives a side of 32: the button sits 4 from the top, bottom and right
        // edges, and 32 is kept free at the right of the text.
        const int side = field_->height() - 8;
        setGeometry(field_->width() - side - 4, 4, side, side);
        field_->setTextMargins(0, 0, side, 0);
    }
    return QToolButton::eventFilter(watched, event);
}

void ObscureToggle::refresh() {
    const QLineEdit::EchoMode echo = obscured_ ? QLineEdit::Password : QLineEdit::Normal;
    field_->setEchoMode(echo);
    for (QLineEdit* companion : companions_) companion->setEchoMode(echo);
    setText(QString(QChar(obscured_ ? platform::icons::visibility : platform::icons::visibilityOff)));
    const QString name = obscured_ ? QStringLiteral("Show passphrase") : QStringLiteral("Hide passphrase");
    setAccessibleName(name);
    setToolTip(shortcut_.isEmpty() ? name
                                   : name + QStringLiteral(" (") +
                                         shortcut_.toString(QKeySequence::NativeText) + QLatin1Char(')'));
}

}  // namespace idealoom
