#pragma once

#include "core/util/rich_document.h"

#include <QObject>
#include <QString>
#include <QTextCursor>
#include <optional>

class QTextDocument;

namespace idealoom {

// The five inline styles of notes, details and styled chat messages.
enum class InlineStyle { bold, italic, underline, strike, background };

// A selection in document offsets; line ends count one each, as in the editor's document.
struct TextSelection {
    int base = 0;
    int extent = 0;

    bool isCollapsed() const { return base == extent; }
    int start() const { return std::min(base, extent); }
    int end() const { return std::max(base, extent); }
    bool operator==(const TextSelection&) const = default;
};

// Owns the document being edited in an InlineStyleEditor: built from stored rich HTML and given
// back as rich HTML or plain text. It outlives the editor views that show it; its owner deletes
// it (dispose) when the dialog, bubble or screen that made it goes away.
class InlineStyleController : public QObject {
    Q_OBJECT
public:
    // None, blank or unreadable HTML gives an empty document.
    explicit InlineStyleController(const std::optional<QString>& html = std::nullopt, QObject* parent = nullptr);
    ~InlineStyleController() override;

    // None for an empty or blank document. A document opened and left as it was gives back the
    // HTML it was opened with, byte for byte.
    std::optional<QString> toHtml() const;
    // The document's text, trimmed at both ends.
    QString plainText() const;
    // Empties the document and puts the selection at offset 0.
    void clear();
    // Releases the controller once control returns to the event loop.
    void dispose();

    RichDocument document() const;
    // Characters including the final line end.
    int length() const;

    TextSelection selection() const;
    void setSelection(TextSelection selection);
    // Whether the style holds at the selection: on every selected character, or for a collapsed
    // selection, for the text typed next.
    bool isActive(InlineStyle style) const;
    // Sets or removes the style on the selected range, or for the text typed next when the
    // selection is collapsed.
    void formatSelection(InlineStyle style, bool on);

    // The editing box's document and the caret it shares with the controller.
    QTextDocument* textDocument() const { return document_; }
    QTextCursor textCursor() const { return cursor_; }
    void adoptTextCursor(const QTextCursor& cursor);

signals:
    // The document or the selection changed.
    void changed();
    // The controller moved the caret or changed its typing style; views take textCursor() over.
    void cursorReplaced();

private:
    void load(const RichDocument& document);

    QTextDocument* document_;
    QTextCursor cursor_;
    std::optional<QString> openedHtml_;
    RichDocument openedDocument_;
};

}  // namespace idealoom
