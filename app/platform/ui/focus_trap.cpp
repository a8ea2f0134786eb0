/*
 * Keeps keyboard focus inside one widget's subtree. Both entry points collect the subtree's usable
 * Tab stops in focus-chain order, then choose one; when there are none, the root itself is asked
 * to take focus.
 */
#include "platform/ui/focus_trap.h"

#include <QApplication>
#include <QList>
#include <QWidget>

namespace idealoom::platform {
namespace {

QList<QWidget*> focusableWithin(QWidget* root) {
    QList<QWidget*> found;
    // The chain is circular and runs through the whole window, so the walk ends on returning to
    // root and filters out widgets outside it.
    for (QWidget* w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
        if (root->isAncestorOf(w) && w->isVisibleTo(root) && w->isEnabled() && !w->focusProxy() &&
            (w->focusPolicy() & Qt::TabFocus))
            found << w;
    }
    return found;
}

QWidget* currentFocus(QWidget* root) {
    if (QWidget* w = QApplication::focusWidget())
        return w;
    return root->window()->focusWidget();
}

}  // namespace

void cycleFocusWithin(QWidget* root, bool next) {
    const QList<QWidget*> chain = focusableWithin(root);
    if (chain.isEmpty()) {
        root->setFocus(Qt::OtherFocusReason);
        return;
    }
    const qsizetype n = chain.size();
    const qsizetype at = chain.indexOf(currentFocus(root));
    qsizetype target = next ? 0 : n - 1;
    // Adding n - 1 steps back without going negative: with three stops, 0 goes back to (0 + 2) % 3
    // = 2. Focus outside the list starts at the first stop, or the last when going back.
    if (at >= 0)
        target = (at + (next ? 1 : n - 1)) % n;
    chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void focusInto(QWidget* root, QWidget* preferred) {
    if (preferred && root->isAncestorOf(preferred)) {
        preferred->setFocus(Qt::PopupFocusReason);
        return;
    }
    const QList<QWidget*> chain = focusableWithin(root);
    if (!chain.isEmpty()) {
        chain.first()->setFocus(Qt::PopupFocusReason);
        return;
    }
    root->setFocus(Qt::PopupFocusReason);
}

}  // namespace idealoom::platform
