#include "features/library/empty_state.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/icon_font.h"

namespace idealoom {

EmptyState::EmptyState(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("library_empty_state"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 48);
    column->setSpacing(0);
    column->addStretch(1);

    auto* icon = new QLabel(QString(QChar(platform::icons::accountTree)), this);
    icon->setObjectName(QStringLiteral("empty_state_icon"));
    icon->setFont(platform::iconFont(72));
    icon->setProperty("textColor", QStringLiteral("primary"));
    icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(icon);
    column->addSpacing(16);

    auto* title = new QLabel(QStringLiteral("No mind maps yet"), this);
    title->setObjectName(QStringLiteral("empty_state_title"));
    title->setProperty("textStyle", QStringLiteral("headline"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(8);

    auto* hint = new QLabel(QStringLiteral("Start from a template, or import a .mm / .xmind file"), this);
    hint->setObjectName(QStringLiteral("empty_state_hint"));
    hint->setProperty("textColor", QStringLiteral("muted"));
    hint->setAlignment(Qt::AlignHCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);
    column->addSpacing(24);

    auto* button = new QPushButton(QStringLiteral("Start from a template"), this);
    button->setObjectName(QStringLiteral("empty_state_use_template"));
    button->setProperty("variant", QStringLiteral("filled"));
    button->setMinimumHeight(40);
    connect(button, &QPushButton::clicked, this, &EmptyState::useTemplateRequested);
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(2);
}

}  // namespace idealoom
