/*
 * Builds the body of a modal prompt for one line of text and hands the answer back through a
 * coroutine. ask() gives the widget to showModalDialog and awaits it; the buttons and Enter then
 * act on the overlay around the widget, not on the coroutine. submit() closes that overlay with a
 * value, Cancel dismisses it without one.
 */
#include "features/library/map_name_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/modal_dialog.h"

namespace idealoom {

MapNameDialog::MapNameDialog(const Settings& settings, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("map_name_dialog_body"));
    setMinimumWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* heading = new QLabel(settings.title, this);
    heading->setObjectName(QStringLiteral("dialog_title"));
    heading->setTextFormat(Qt::PlainText);
    QFont headingFont = heading->font();
    // Scaled from the label's own font, so the title grows with the text size: 10 pt becomes 14
    // pt.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    heading->setFont(headingFont);
    column->addWidget(heading);

    field_ = new QLineEdit(settings.initialText, this);
    field_->setObjectName(QStringLiteral("map_name_field"));
    field_->setPlaceholderText(QStringLiteral("Map name"));
    field_->setMinimumHeight(36);
    field_->selectAll();
    connect(field_, &QLineEdit::returnPressed, this, &MapNameDialog::submit);
    column->addWidget(field_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("map_name_cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Looked up at the click, since the constructor runs before ask() passes the widget on to
        // be shown. Outside an overlay the click does nothing.
        if (auto* overlay = platform::ModalOverlay::enclosing(this))
            overlay->dismiss();
    });
    auto* confirm = new QPushButton(settings.confirmLabel, this);
    confirm->setObjectName(QStringLiteral("map_name_confirm"));
    confirm->setProperty("variant", QStringLiteral("filled"));
    connect(confirm, &QPushButton::clicked, this, &MapNameDialog::submit);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);
}

void MapNameDialog::submit() {
    const QString name = field_->text().trimmed();
    if (name.isEmpty())
        return;
    // The value is a QString, the type ask() names in showModalDialog; change both together.
    platform::ModalOverlay::closeEnclosing(this, name);
}

QCoro::Task<std::optional<QString>> MapNameDialog::ask(QWidget* context, Settings settings) {
    auto* host = context ? platform::OverlayHost::of(context) : nullptr;
    // Made without a parent, and before the options, because initialFocus needs its field.
    auto* content = new MapNameDialog(settings);
    platform::DialogOptions options;
    options.objectName = QStringLiteral("map_name_dialog");
    options.owner = context;
    options.initialFocus = content->field();
    auto asked = platform::showModalDialog<QString>(host, content, std::move(options));
    co_return co_await asked;
}

}  // namespace idealoom
