#pragma once

#include <QKeySequence>

namespace idealoom::node_shortcuts {

// The canvas's keys, as its menu entries show them. The canvas takes a few more than it shows:
// Insert adds a child like Tab, and Ctrl+Y and Ctrl+Shift+Z both redo.
inline QKeySequence rename() { return QKeySequence(Qt::Key_F2); }
inline QKeySequence addChild() { return QKeySequence(Qt::Key_Tab); }
// Shown as "Enter"; the canvas takes both Enter keys.
inline QKeySequence addSibling() { return QKeySequence(Qt::Key_Enter); }
inline QKeySequence toggleCollapse() { return QKeySequence(Qt::Key_Space); }
inline QKeySequence cut() { return QKeySequence(QKeySequence::Cut); }
inline QKeySequence paste() { return QKeySequence(QKeySequence::Paste); }
inline QKeySequence remove() { return QKeySequence(QKeySequence::Delete); }
inline QKeySequence find() { return QKeySequence(QKeySequence::Find); }
inline QKeySequence fitToWindow() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_0); }

}  // namespace idealoom::node_shortcuts
