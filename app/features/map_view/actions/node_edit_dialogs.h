#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

namespace idealoom {

namespace platform {
class OverlayHost;
}

// The six dialogs through which the node actions ask for one text. Each is modal, answers the
// edited text on its save button (`dialog_save`) and none on "Cancel" (`dialog_cancel`), Escape
// or a click outside; once the text differs from what it opened with, a click outside leaves
// the dialog open instead. None of them validates or interprets the text. The dialog surface holds a
// content widget named after the dialog (`edit_node_dialog`, `edit_note_dialog`, …), its title
// label (`<dialog>_title`) and its field (`edit_node_field`, `edit_note_field`, …). When `owner`
// is destroyed while the dialog is open, the dialog closes with none.

// "Node text": a multi-line field 1 to 5 lines high; Enter saves, Shift+Enter breaks the line.
// The answer is not trimmed.
class EditNodeDialog {
public:
    static QCoro::Task<std::optional<QString>> show(platform::OverlayHost* host, QString initialText,
                                                    QPointer<QWidget> owner = {});
};

// "Add note" when `isNew`, else "Edit note": the rich-text editor over the note; the answer is
// the edited rich HTML, an empty text when the editor is empty.
class EditNoteDialog {
public:
    static QCoro::Task<std::optional<QString>> show(platform::OverlayHost* host, std::optional<QString> initialHtml,
                                                    bool isNew, QPointer<QWidget> owner = {});
};

// "Edit link": one line with a sample address as hint; Enter saves; the answer is not trimmed.
class EditLinkDialog {
public:
    static QCoro::Task<std::optional<QString>> show(platform::OverlayHost* host, QString initialText,
                                                    QPointer<QWidget> owner = {});
};

// "Edit tags": a field 4 to 10 lines high; Ctrl+Enter saves.
class EditTagsDialog {
public:
    static QCoro::Task<std::optional<QString>> show(platform::OverlayHost* host, QString initialText,
                                                    QPointer<QWidget> owner = {});
};

// "Edit attributes": a field 5 to 12 lines high; Ctrl+Enter saves.
class EditAttributesDialog {
public:
    static QCoro::Task<std::optional<QString>> show(platform::OverlayHost* host, QString initialText,
                                                    QPointer<QWidget> owner = {});
};

// "Edit details": as the note dialog, over the node's details.
class EditDetailsDialog {
public:
    static QCoro::Task<std::optional<QString>> show(platform::OverlayHost* host, std::optional<QString> initialHtml,
                                                    QPointer<QWidget> owner = {});
};

}  // namespace idealoom
