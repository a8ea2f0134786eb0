#pragma once

#include "core/util/rich_document.h"

#include <QString>

namespace idealoom {

// Stored rich HTML: one <p> per line with the inline elements b, i, u, s and mark. The reader
// also accepts br, div, li, strong, em, strike, del, names with a namespace prefix and a few
// entities, and never fails.

// The editor's document of a stored rich HTML text; always ends with a line feed.
RichDocument htmlToDelta(const QString& html);

// The stored form of a document; the empty text for an empty document. Attributes other than
// the five inline styles and embedded objects are not written.
QString deltaToHtml(const RichDocument& document);

// The four replacements of the stored form: &, <, >, and the double quote (not the apostrophe).
QString escape(const QString& text);

// &nbsp; (as a plain space), &lt;, &gt;, &quot;, &#39; and last &amp;; other entities stay.
QString unescape(const QString& text);

// The background the reader gives every mark element, and the highlight of the editor.
inline constexpr const char* markBackground = "#FFF176";

}  // namespace idealoom
