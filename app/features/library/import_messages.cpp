#include "features/library/import_messages.h"

#include "core/storage/write_failure.h"
#include "parsers/shared/import_error.h"

namespace idealoom {

namespace {

const QString damagedRemedy =
    QStringLiteral("The file may be damaged \u2014 open it in the program that made it and save it again.");

struct FailureText {
    QString message;
    bool damaged = false;
};

FailureText describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ImportError& e) {
        using Kind = ImportError::Kind;
        const Kind kind = e.kind();
        return {e.message(), kind == Kind::malformedXml || kind == Kind::malformedJson || kind == Kind::malformedText ||
                                 kind == Kind::notAnArchive};
    } catch (const std::exception&) {
        return {writeFailureReason(error)};
    } catch (...) {
        return {QStringLiteral("Unknown error")};
    }
}

}  // namespace

bool importHasNotes(const ImportReport& report) {
    return report.assumedEncoding.has_value() || report.droppedIcons > 0 ||
           report.droppedCharacterReferences > 0;
}

QString importSucceededText(const ParsedImport& parsed, const QString& fileName) {
    QStringList titles;
    for (const MindMap& map : parsed.maps) titles.append(map.title());
    return importSucceededText(titles, parsed.report, fileName);
}

QString importSucceededText(const QStringList& titles, const ImportReport& report, const QString& fileName) {
    QString text = titles.size() == 1
                       ? QStringLiteral("Imported \"%1\"").arg(titles.front())
                       : QStringLiteral("Imported %1 maps from \"%2\"").arg(titles.size()).arg(fileName);
    if (!importHasNotes(report))
        return text;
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
    return text;
}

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
