/*
 * Turns the outcome of an import into the text the user reads. A success starts with one sentence
 * about the maps and, when importHasNotes finds something in the report, goes on with one line per
 * assumption or loss, the cut texts last. A failure is sorted by its exception type in describe,
 * which also decides whether the advice about a damaged file is added. The functions keep no
 * state, and line breaks separate the parts of a text.
 */
#include "features/library/import_messages.h"

#include <QLocale>

#include "core/storage/write_failure.h"
#include "parsers/shared/import_error.h"

namespace idealoom {

namespace {

const QString damagedRemedy =
    QStringLiteral("The file may be damaged \u2014 open it in the program that made it and save it again.");

// The English locale is fixed, so digits are grouped to match the English sentences on every
// system: 10000 gives "10,000 characters".
QString characters(qsizetype count) {
    return QLocale(QLocale::English).toString(static_cast<qint64>(count)) + QStringLiteral(" characters");
}

// One line per cut the report names, then the count of the others.
QString cutLines(const ImportReport& report) {
    using Part = CutText::Part;
    // Each line starts with its own line break, so the result can be appended directly to the
    // first sentence and stays empty when nothing was cut.
    QString text;
    for (const CutText& cut : report.cutTexts) {
        const QString node = cut.node.isEmpty() ? QStringLiteral("a node without text")
                                                : QStringLiteral("the node \"%1\"").arg(cut.node);
        // Shared by the parts that are dropped whole instead of shortened. It names the general
        // bound, not cut.size, because nothing of the text remains. Both values go in with one arg
        // call, so a "%2" inside a node's text is not taken for a place marker.
        const QString leftOut = QStringLiteral(" of %1 was longer than %2 and was left out.")
                                    .arg(node, characters(text_bounds::otherText));
        switch (cut.part) {
            case Part::text:
                text += QStringLiteral("\nThe text of %1 was cut to %2.").arg(node, characters(cut.size));
                break;
            case Part::note:
                text += QStringLiteral("\nThe note of %1 was cut to %2.").arg(node, characters(cut.size));
                break;
            case Part::details:
                text += QStringLiteral("\nThe details of %1 were cut to %2.").arg(node, characters(cut.size));
                break;
            case Part::attribute:
                text += QStringLiteral("\nThe attributes of %1 were cut to at most %2 each.")
                            .arg(node, characters(cut.size));
                break;
            case Part::tag:
                text += QStringLiteral("\nThe tags of %1 were cut to at most %2 each.")
                            .arg(node, characters(cut.size));
                break;
            case Part::link:
                text += QStringLiteral("\nThe link") + leftOut;
                break;
            case Part::image:
                text += QStringLiteral("\nThe image reference") + leftOut;
                break;
            case Part::styleRef:
                text += QStringLiteral("\nThe style name") + leftOut;
                break;
            case Part::look:
                text += QStringLiteral("\nA colour or font name") + leftOut;
                break;
        }
    }
    // cutNodeTexts counts the cuts named above as well, so the difference is what the list does
    // not name: 12 cuts with 10 listed gives "2 more texts". Zero adds no line.
    const int unnamed = report.cutNodeTexts - static_cast<int>(report.cutTexts.size());
    if (unnamed == 1)
        text += QStringLiteral("\n1 more text of a node was cut or left out.");
    else if (unnamed > 1)
        text += QStringLiteral("\n%1 more texts of nodes were cut or left out.").arg(unnamed);
    if (report.cutOtherTexts == 1)
        text += QStringLiteral("\n1 title, label or name longer than %1 was cut.")
                    .arg(characters(text_bounds::otherText));
    else if (report.cutOtherTexts > 1)
        text += QStringLiteral("\n%1 titles, labels or names longer than %2 were cut.")
                    .arg(report.cutOtherTexts)
                    .arg(characters(text_bounds::otherText));
    return text;
}

// What describe learns from an exception: the text to show, and whether the advice for a damaged
// file belongs under it.
struct FailureText {
    QString message;
    bool damaged = false;
};

// Rethrows the stored exception, since an exception_ptr can only be examined by catching what it
// holds. The pointer must not be null: rethrowing a null one is undefined behaviour.
FailureText describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ImportError& e) {
        using Kind = ImportError::Kind;
        const Kind kind = e.kind();
        // These four kinds say that the content did not parse as its format, so they alone bring
        // the advice to save the file again. Other kinds show just their message.
        return {e.message(), kind == Kind::malformedXml || kind == Kind::malformedJson || kind == Kind::malformedText ||
                                 kind == Kind::notAnArchive};
    } catch (const std::exception&) {
        // The pointer itself is passed on, so writeFailureReason can examine the original
        // exception; damaged keeps its default of false.
        return {writeFailureReason(error)};
    } catch (...) {
        return {QStringLiteral("Unknown error")};
    }
}

}  // namespace

// importSucceededText returns early on this answer, so a new kind of note has to be tested here
// too or its line would not appear when it is the only one.
bool importHasNotes(const ImportReport& report) {
    return report.assumedEncoding.has_value() || report.droppedIcons > 0 ||
           report.droppedCharacterReferences > 0 || report.cutNodeTexts > 0 || report.cutOtherTexts > 0;
}

QString importSucceededText(const ParsedImport& parsed, const QString& fileName) {
    QStringList titles;
    for (const MindMap& map : parsed.maps) titles.append(map.title());
    return importSucceededText(titles, parsed.report, fileName);
}

QString importSucceededText(const QStringList& titles, const ImportReport& report, const QString& fileName) {
    // Exactly one title is shown by name; any other number, zero included, gives the count and the
    // file. The count is filled in before the file name, so a "%1" in the name stays as it is.
    QString text = titles.size() == 1
                       ? QStringLiteral("Imported \"%1\"").arg(titles.front())
                       : QStringLiteral("Imported %1 maps from \"%2\"").arg(titles.size()).arg(fileName);
    if (!importHasNotes(report))
        return text;
    // The full stop is added only when lines follow; a notice without notes ends without one.
    text += u'.';
    if (report.assumedEncoding)
        text += QStringLiteral("\nThe file names no text encoding; it was read as %1.").arg(*report.assumedEncoding);
    if (report.droppedIcons == 1)
        text += QStringLiteral("\n1 icon or marker that the program has no icon for was left out.");
    else if (report.droppedIcons > 1)
        text += QStringLiteral("\n%1 icons or markers that the program has no icon for were left out.")
                    .arg(report.droppedIcons);
    if (report.droppedCharacterReferences == 1)
        text += QStringLiteral("\n1 character reference that XML does not allow was left out.");
    else if (report.droppedCharacterReferences > 1)
        text += QStringLiteral("\n%1 character references that XML does not allow were left out.")
                    .arg(report.droppedCharacterReferences);
    text += cutLines(report);
    return text;
}

// The file name is left out when the failure came before a file was picked.
QString importFailedText(const std::optional<QString>& fileName, std::exception_ptr error) {
    const FailureText failure = describe(error);
    QString text = QStringLiteral("Import failed: ");
    if (fileName)
        text += QStringLiteral("\"%1\": ").arg(*fileName);
    text += failure.message;
    if (failure.damaged)
        text += u'\n' + damagedRemedy;
    return text;
}

}  // namespace idealoom
