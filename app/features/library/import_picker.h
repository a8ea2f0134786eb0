#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

#include "platform/state/provider.h"

namespace idealoom {

// One chosen import file: its name with the extension (no folder) and where it is. The import
// reads it on its worker: a file of tens of megabytes read here would hold the window.
struct PickedImportFile {
    QString name;
    QString path;
};

// The file could not be chosen or read; the message says why and names the file.
class ImportPickError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the library's import gets its file; none when the user cancels.
class ImportFilePicker {
public:
    virtual ~ImportFilePicker() = default;
    virtual QCoro::Task<std::optional<PickedImportFile>> pickMindMap() = 0;
};

// The extensions the import reads, as the library's texts name them: ".mm or .xmind" with the
// separator " or ". They come from the parser registry, which alone knows the formats.
QString importExtensionsText(const QString& separator);

// The system's open-file dialog (the file-dialogs plug-in) with the one group "Mind maps" of the
// extensions the parser registry reads. A missing plug-in throws ImportPickError.
class PlatformImportFilePicker : public ImportFilePicker {
public:
    QCoro::Task<std::optional<PickedImportFile>> pickMindMap() override;
};

// The one picker the library uses; tests put another in its place.
inline const platform::Provider<ImportFilePicker> importFilePickerProvider{
    [] { return std::unique_ptr<ImportFilePicker>(std::make_unique<PlatformImportFilePicker>()); }};

}  // namespace idealoom
