/*
 * Calls storedHtmlToPlainText only when a note exists, so no caller has to unwrap the optional.
 */
#include "features/export/html_plain_text.h"

#include "core/util/stored_html.h"

namespace idealoom {

QString htmlToPlainText(const std::optional<QString>& html) {
    return html ? storedHtmlToPlainText(*html) : QString();
}

}  // namespace idealoom
