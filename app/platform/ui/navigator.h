#pragma once

#include <QObject>
#include <QPointer>
#include <stdexcept>

class QStackedWidget;
class QWidget;

namespace idealoom::platform {

// Misuse of the navigator (no screen, a screen pushed twice or pushed again after leaving).
class NavigationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The screen stack of the main window over a QStackedWidget: the top screen is the one shown.
// Screens leave by pop or replace and are deleted later, so a coroutine of a screen that has
// left can still ask isStillShown(this) after its wait and find false.
class Navigator : public QObject {
    Q_OBJECT
public:
    // Becomes a child of `stack` and takes over the widgets already in it as the bottom screens.
    explicit Navigator(QStackedWidget* stack);

    // The navigator whose stack holds `widget` (or one of its ancestors), or nullptr.
    static Navigator* of(const QWidget* widget);

    // Takes over `screen` and shows it on top.
    void push(QWidget* screen);
    // Removes the top screen; the last screen is never popped (use replace): answers false then.
    bool pop();
    // Swaps the top screen for `screen` (pushes it on an empty stack).
    void replace(QWidget* screen);

    QWidget* current() const;
    int depth() const;
    // True only while `screen` is on the stack and on top. Compares addresses only, so a
    // pointer to a screen that has been deleted since is safe to pass.
    bool isStillShown(const QWidget* screen) const;
    QStackedWidget* stack() const { return stack_; }

signals:
    void changed();

private:
    void checkPushable(QWidget* screen) const;
    void retire(QWidget* screen);
    void showTop();

    QStackedWidget* stack_;
    bool changing_ = false;
};

}  // namespace idealoom::platform
