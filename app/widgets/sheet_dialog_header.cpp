/*
 * Builds the head row of a sheet and ties it to the dialog the sheet is shown in. The dialog is
 * not stored: resizing and closing look up the modal overlay around the header each time, and do
 * nothing while there is none. The expanded flag changes only in setExpanded, which tells the
 * button and then recomputes the limits; open hands the same recomputation to the dialog code as a
 * callback.
 */
#include "widgets/sheet_dialog_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/theme/color_scheme.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/overlay_host.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/dialog_expansion.h"

namespace idealoom {

SheetDialogHeader::SheetDialogHeader(Look look, QLabel* title, Limits limits, QWidget* sheet)
    : QWidget(sheet), sheet_(sheet), limits_(std::move(limits)) {
    const platform::ColorScheme& s = chromeScheme(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 12);
    row->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setObjectName(look.key + QStringLiteral("_header_icon"));
    icon->setPixmap(glyphIcon(look.glyph, s.primary, 24).pixmap(24, 24));
    row->addWidget(icon, 0, look.iconAlignment);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* label = new QLabel(look.label, this);
    label->setObjectName(look.key + QStringLiteral("_header_label"));
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(s.onSurfaceVariant.name()));
    texts->addWidget(label);
    title->setObjectName(look.key + QStringLiteral("_header_title"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    texts->addWidget(title);
    // The column has no widget of its own until it joins the row; this step makes the header the
    // parent of the label and of the caller's title. The stretch of 1 gives the texts the spare
    // width, which keeps the buttons at the far edge.
    row->addLayout(texts, 1);
    expand_ = new DialogExpandButton(expanded_, 18, this);
    connect(expand_, &DialogExpandButton::changed, this, &SheetDialogHeader::setExpanded);
    row->addWidget(expand_, 0, Qt::AlignTop);
    auto* close = new QToolButton(this);
    close->setObjectName(look.key + QStringLiteral("_close"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAutoRaise(true);
    close->setIcon(glyphIcon(glyphs::close, s.onSurfaceVariant, 18));
    close->setIconSize(QSize(18, 18));
    connect(close, &QToolButton::clicked, this, &SheetDialogHeader::closeDialog);
    row->addWidget(close, 0, Qt::AlignTop);
}

QCoro::Task<void> SheetDialogHeader::open(platform::OverlayHost* host, SheetDialogHeader* header,
                                          QMargins padding, QWidget* owner) {
    platform::DialogOptions options;
    options.objectName = QStringLiteral("modal_dialog");
    options.padding = padding;
    options.minimumSize = QSize(header->limits_.minWidth, 0);
    // The height stays open here because its cap depends on the window's size; applyLimits works
    // it out.
    options.maximumSize = QSize(header->limits_.maxWidth, QWIDGETSIZE_MAX);
    options.owner = owner;
    const std::function<void()> applyLimits = [header] { header->applyLimits(); };
    auto shown = showSizeLimitedDialog(host, header->sheet_, std::move(options), applyLimits);
    // The callback holds a bare pointer to the header, which must live as long as the callback can
    // run. Nothing touches the header after the wait.
    co_await shown;
}

void SheetDialogHeader::setExpanded(bool expanded) {
    // A click on the button arrives here and the button is set again below; this check, with the
    // flag stored first, ends any echo.
    if (expanded == expanded_)
        return;
    expanded_ = expanded;
    expand_->setExpanded(expanded);
    applyLimits();
}

void SheetDialogHeader::applyLimits() {
    auto* dialog = qobject_cast<platform::ModalDialog*>(platform::ModalOverlay::enclosing(this));
    if (!dialog)
        return;
    // The cap is worked out anew from the dialog's present size on each call. collapsedMaxHeight
    // must hold a function, since calling an empty std::function throws.
    const QSize most(limits_.maxWidth, limits_.collapsedMaxHeight(dialog->size()));
    applyDialogExpansion(dialog, {QSize(limits_.minWidth, 0), most}, expanded_);
}

void SheetDialogHeader::closeDialog() {
    if (auto* overlay = platform::ModalOverlay::enclosing(this))
        overlay->dismiss();
}

}  // namespace idealoom
