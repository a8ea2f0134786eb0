#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace idealoom {

// The visible text of a piece of HTML as FreeMind and Freeplane write it into a node's TEXT
// (HTML, not XML: unclosed <br>, <img> and <p> are common): tags dropped, the content of head,
// style and script left out, line-breaking tags and white-space runs made single spaces, entities
// decoded. None when no text is left.
std::optional<QString> plainTextOfHtml(QStringView html);

class XmlElement;

// The same for such HTML read as XML, as the html element of a richcontent: the element's visible
// text by the same rules, so that a line break reads as a space there too.
std::optional<QString> plainTextOfHtml(const XmlElement& html);

}  // namespace idealoom
