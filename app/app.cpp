#include "app.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace idealoom {

App::App(QWidget* parent) : QWidget(parent), pages_(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("app_root"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);
    auto* home = new QLabel(QStringLiteral("Idealoom"), pages_);
    home->setObjectName(QStringLiteral("home_placeholder"));
    home->setAlignment(Qt::AlignCenter);
    pages_->addWidget(home);
}

}  // namespace idealoom
