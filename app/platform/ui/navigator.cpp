/*
 * Keeps a stack of screens in a QStackedWidget, whose last index is the top and the one shown.
 * push(), pop() and replace() alter the stack with changing_ set, so the removal handler stays
 * quiet and each emits changed() once, at the end. Screens that leave go through retire(), which
 * marks them and deletes them later.
 */
#include "platform/ui/navigator.h"

#include <QStackedWidget>
#include <QVariant>

namespace idealoom::platform {
namespace {

// Marks a screen that is off the stack but not yet deleted, which indexOf() alone could not tell
// from a new one.
constexpr const char* leavingProperty = "idealoomLeavingScreen";

}  // namespace

Navigator::Navigator(QStackedWidget* stack) : QObject(stack), stack_(stack) {
    if (!stack)
        throw NavigationError("Navigator needs a stacked widget");
    setObjectName(QStringLiteral("navigator"));
    // A screen deleted by someone else leaves the stack; the new top is then shown.
    connect(stack, &QStackedWidget::widgetRemoved, this, [this] {
        if (changing_)
            return;
        showTop();
        emit changed();
    });
    showTop();
}

Navigator* Navigator::of(const QWidget* widget) {
    // Stacks without a navigator as a direct child are passed over, so a plain QStackedWidget
    // inside a screen does not hide the outer navigator.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<const QStackedWidget*>(w)) {
            if (auto* navigator = stack->findChild<Navigator*>(QString(), Qt::FindDirectChildrenOnly))
                return navigator;
        }
    }
    return nullptr;
}

void Navigator::checkPushable(QWidget* screen) const {
    if (!screen)
        throw NavigationError("Navigator: no screen to show");
    if (stack_->indexOf(screen) >= 0)
        throw NavigationError("Navigator: the screen is already on the stack");
    if (screen->property(leavingProperty).toBool())
        throw NavigationError("Navigator: the screen has left and is being deleted");
}

void Navigator::push(QWidget* screen) {
    // Checked before anything changes, so a throw leaves the stack and changing_ as they were.
    checkPushable(screen);
    changing_ = true;
    stack_->addWidget(screen);
    showTop();
    changing_ = false;
    emit changed();
}

bool Navigator::pop() {
    if (depth() <= 1)
        return false;
    changing_ = true;
    retire(current());
    showTop();
    changing_ = false;
    emit changed();
    return true;
}

void Navigator::replace(QWidget* screen) {
    checkPushable(screen);
    changing_ = true;
    // Read before the new screen is added, since current() then means the new one. Adding first
    // also keeps the stack from being empty in between: a depth of 1 goes to 2 and back to 1.
    QWidget* leaving = current();
    stack_->addWidget(screen);
    showTop();
    if (leaving)
        retire(leaving);
    changing_ = false;
    emit changed();
}

QWidget* Navigator::current() const { return depth() > 0 ? stack_->widget(depth() - 1) : nullptr; }

int Navigator::depth() const { return stack_->count(); }

bool Navigator::isStillShown(const QWidget* screen) const { return screen && screen == current(); }

void Navigator::retire(QWidget* screen) {
    screen->setProperty(leavingProperty, true);
    stack_->removeWidget(screen);
    screen->hide();
    // Deferred, because the call may come from a handler of this very screen.
    screen->deleteLater();
}

void Navigator::showTop() {
    if (depth() > 0)
        stack_->setCurrentIndex(depth() - 1);
}

}  // namespace idealoom::platform
