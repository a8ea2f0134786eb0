/*
 * Shows the undo and redo state of one map's command stack and turns clicks into edits. The
 * stack's listener calls refresh, which reads canUndo and canRedo again, so the buttons follow the
 * history whoever changed it. A click does not touch the buttons itself: undo starts a detached
 * coroutine and redo is a plain call, both going through the global state scope with the map's id.
 */
#include "features/map_view/screen/undo_redo_buttons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

#include "document/commands/command_stack_provider.h"
#include "document/commands/push_edit.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"
#include "platform/theme/color_scheme.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {

namespace {

constexpr char16_t undoGlyph = 0xE166;
constexpr char16_t redoGlyph = 0xE15A;

// Static, with its own copy of the id: the buttons may go while the undo runs.
QCoro::Task<void> undoDetached(QString mapId, QPointer<QWidget> shownOn) {
    co_await undoEdit(platform::StateScope::global(), mapId, shownOn);
}

}  // namespace

UndoRedoButtons::UndoRedoButtons(QString mapId, QWidget* parent)
    : QWidget(parent), mapId_(std::move(mapId)), undo_(new QToolButton(this)), redo_(new QToolButton(this)) {
    setObjectName(QStringLiteral("undo_redo_buttons"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    undo_->setObjectName(QStringLiteral("btn_undo"));
    redo_->setObjectName(QStringLiteral("btn_redo"));
    for (QToolButton* button : {undo_, redo_}) {
        button->setIconSize(QSize(22, 22));
        layout->addWidget(button);
    }
    applyIcons();
    connect(undo_, &QToolButton::clicked, this,
            [this] { platform::spawnDetached(undoDetached(mapId_, QPointer<QWidget>(this))); });
    connect(redo_, &QToolButton::clicked, this,
            [this] { redoEdit(platform::StateScope::global(), mapId_, this); });

    CommandStackHolder& holder = commandStackFamilyProvider().get(mapId_);
    holder_ = &holder;
    // The listener holds a guarded pointer instead of `this`, so a call that arrives after the
    // widget is gone does nothing.
    QPointer<UndoRedoButtons> self(this);
    listenerId_ = holder.stack().addListener([self] {
        if (self)
            self->refresh();
    });
    // Sets the enabled states and tooltips now, without waiting for the first change of the stack.
    refresh();
}

UndoRedoButtons::~UndoRedoButtons() {
    // holder_ turns null if the holder was destroyed first, and then there is no stack left to
    // remove the listener from.
    if (holder_)
        holder_->stack().removeListener(listenerId_);
}

// Reads everything from the stack anew and keeps no state of its own. Once the holder is gone both
// buttons are disabled and the tooltips stay as they were.
void UndoRedoButtons::refresh() {
    if (!holder_) {
        for (QToolButton* button : {undo_, redo_})
            button->setEnabled(false);
        return;
    }
    const CommandStack& stack = holder_->stack();
    undo_->setEnabled(stack.canUndo());
    undo_->setToolTip(stack.canUndo() ? QStringLiteral("Undo: ") + stack.undoDescription().value_or(QString())
                                      : QStringLiteral("Nothing to undo"));
    redo_->setEnabled(stack.canRedo());
    redo_->setToolTip(stack.canRedo() ? QStringLiteral("Redo: ") + stack.redoDescription().value_or(QString())
                                      : QStringLiteral("Nothing to redo"));
}

// The colour is passed in when the icons are made, so a palette change needs new icons;
// changeEvent calls this again for that.
void UndoRedoButtons::applyIcons() {
    const QColor color = chromeScheme(this).onSurface;
    undo_->setIcon(glyphIcon(undoGlyph, color, 22));
    redo_->setIcon(glyphIcon(redoGlyph, color, 22));
}

void UndoRedoButtons::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyIcons();
}

}  // namespace idealoom
