#include "runner_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QVBoxLayout>

namespace idealoom::runner {

RunnerWindow::RunnerWindow(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("main_window"));
    setWindowTitle(QStringLiteral("idealoom"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

void RunnerWindow::setContent(QWidget* content) {
    if (content_ == content)
        return;
    if (content_)
        content_->deleteLater();
    content_ = content;
    if (content_) {
        layout_->addWidget(content_);
        content_->setFocus();
    }
}

RunnerWindow::~RunnerWindow() {
    // The content goes while the window is still whole: as it goes it may remove its close
    // listener or switch the interception off.
    delete content_.data();
}

int RunnerWindow::addCloseListener(std::function<void()> listener) {
    const int id = nextListenerId_++;
    listeners_.insert(id, std::move(listener));
    return id;
}

void RunnerWindow::removeCloseListener(int id) { listeners_.remove(id); }

void RunnerWindow::destroyWindow() {
    destroying_ = true;
    preventClose_ = false;
    listeners_.clear();
    close();
}

void RunnerWindow::closeEvent(QCloseEvent* event) {
    if (destroying_ || !preventClose_) {
        event->accept();
        // Queued: the application's quit closes every window again, which must not run inside
        // this close.
        if (quitOnClose_)
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    }
    event->ignore();
    // A listener may remove itself or others while being called.
    const auto listeners = listeners_;
    for (const auto& listener : listeners)
        listener();
}

}  // namespace idealoom::runner
