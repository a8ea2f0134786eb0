/*
 * Builds one centred column of badge, title, hint and button in the constructor; after that only
 * the button changes. A click is passed on as useTemplateRequested, so the code that holds the
 * widget decides what follows. Through setTemplateEnabled that code can switch the button off and
 * say why.
 */
#include "features/library/empty_state.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "features/library/import_picker.h"
#include "platform/ui/icon_font.h"
#include "widgets/glyph_disc.h"

namespace idealoom {
EmptyState::EmptyState(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("library_empty_state"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 48);
    column->setSpacing(0);
    // With the stretch of 2 at the end, a third of the spare height lies above the content and two
    // thirds below, which puts it above the middle.
    column->addStretch(1);

    auto* badge = new GlyphDisc(QString(QChar(platform::icons::accountTree)), 112, 56, this);
    badge->setObjectName(QStringLiteral("empty_state_icon"));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    auto* title = new QLabel(QStringLiteral("No mind maps yet"), this);
    title->setObjectName(QStringLiteral("empty_state_title"));
    title->setProperty("textStyle", QStringLiteral("headline"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(8);

    // The extensions come from the parser registry, so the hint follows the formats the import
    // reads.
    auto* hint = new QLabel(QStringLiteral("Start from a template, or import a %1 file")
                                .arg(importExtensionsText(QStringLiteral(" / "))),
                            this);
    hint->setObjectName(QStringLiteral("empty_state_hint"));
    hint->setProperty("textColor", QStringLiteral("muted"));
    hint->setAlignment(Qt::AlignHCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);
    column->addSpacing(24);

    useTemplate_ = new QPushButton(QStringLiteral("Start from a template"), this);
    useTemplate_->setObjectName(QStringLiteral("empty_state_use_template"));
    useTemplate_->setProperty("variant", QStringLiteral("filled"));
    useTemplate_->setMinimumHeight(40);
    connect(useTemplate_, &QPushButton::clicked, this, &EmptyState::useTemplateRequested);
    column->addWidget(useTemplate_, 0, Qt::AlignHCenter);
    column->addStretch(2);
}

void EmptyState::setTemplateEnabled(bool enabled, const QString& reason) {
    useTemplate_->setEnabled(enabled);
    // Enabling clears the tooltip, otherwise the reason of an earlier block would stay on a
    // working button.
    useTemplate_->setToolTip(enabled ? QString() : reason);
}

}  // namespace idealoom
