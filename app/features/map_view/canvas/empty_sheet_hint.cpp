/*
 * Builds a fixed column of an icon and two lines of text, all in the constructor. Nothing changes
 * afterwards, so no pointers to the labels are kept.
 */
#include "features/map_view/canvas/empty_sheet_hint.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/ui/icon_font.h"

namespace idealoom {

namespace {
constexpr char16_t touchAppGlyph = 0xe913;
}

EmptySheetHint::EmptySheetHint(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("empty_sheet_hint"));
    // Covers the child labels too: without it, presses on the hint would not reach the widget
    // beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    // Each label gets this widget as its parent, so Qt deletes them together with the hint.
    auto* icon = new QLabel(QString(QChar(touchAppGlyph)), this);
    icon->setFont(platform::iconFont(40));
    icon->setAlignment(Qt::AlignCenter);
    icon->setProperty("textColor", QStringLiteral("muted"));
    auto* title = new QLabel(tr("Tap a node to select it"), this);
    title->setObjectName(QStringLiteral("empty_sheet_hint_title"));
    title->setAlignment(Qt::AlignCenter);
    title->setProperty("textStyle", QStringLiteral("title"));
    title->setProperty("textColor", QStringLiteral("muted"));
    auto* detail = new QLabel(tr("Double-tap to rename \u00b7 Drag to reposition"), this);
    detail->setObjectName(QStringLiteral("empty_sheet_hint_detail"));
    detail->setAlignment(Qt::AlignCenter);
    detail->setProperty("textStyle", QStringLiteral("caption"));
    column->addWidget(icon);
    column->addWidget(title);
    column->addWidget(detail);
}

}  // namespace idealoom
