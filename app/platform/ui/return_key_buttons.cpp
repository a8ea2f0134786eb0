/*
 * Gives a screen Return handling through an event filter that lives as the screen's child. An
 * unaccepted key press climbs from the focused widget through its parents, so the filter gets it
 * last, picks the focused button or else the default one, and clicks it.
 */
#include "platform/ui/return_key_buttons.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

namespace idealoom::platform {
namespace {

// Sees the Return that a focused button inside the screen ignored on its way up to the screen.
class ReturnKeyButtons : public QObject {
public:
    explicit ReturnKeyButtons(QWidget* screen) : QObject(screen), screen_(screen) {
        screen->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != screen_ || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries KeypadModifier, which is masked out; Shift+Return or
        // Ctrl+Return is left alone.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        QWidget* focus = QApplication::focusWidget();
        // isAncestorOf() is false for the screen itself, so nothing is pressed while the screen
        // has the focus.
        if (!focus || !screen_->isAncestorOf(focus) || answersReturnItself(focus))
            return false;
        auto* focused = qobject_cast<QAbstractButton*>(focus);
        const bool toggles = qobject_cast<QCheckBox*>(focus) || qobject_cast<QRadioButton*>(focus);
        // A check box or radio button hands Return to the default button instead of toggling. A
        // focused push button that is disabled does not fall back to the default one.
        QAbstractButton* pressed = focused && !toggles ? focused : defaultButton();
        if (!pressed || !pressed->isEnabled())
            return false;
        pressed->click();
        return true;
    }

private:
    // A text field acts on Return (or lets it pass as done): the screen must not act twice.
    static bool answersReturnItself(const QWidget* focus) {
        return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
               qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus) ||
               qobject_cast<const QComboBox*>(focus);
    }

    QAbstractButton* defaultButton() const {
        for (QPushButton* button : screen_->findChildren<QPushButton*>()) {
            // isVisibleTo() skips buttons hidden within the screen, such as those on a page not
            // being shown; the first match wins.
            if (button->isDefault() && button->isVisibleTo(screen_))
                return button;
        }
        return nullptr;
    }

    QWidget* screen_;
};

}  // namespace

void pressButtonsOnReturn(QWidget* screen) {
    if (screen)
        new ReturnKeyButtons(screen);
}

}  // namespace idealoom::platform
