#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace idealoom {

// Where the import and export file dialogs open: the folder of the file the user last chose in
// one of them, kept in the settings file, else (the first time, or when that folder is gone) the
// user's documents folder, or the home folder where there is no documents folder.
QCoro::Task<QString> fileDialogFolder();

// Keeps the folder of a file the user chose in a file dialog for the next one.
QCoro::Task<void> rememberFileDialogFolder(QString chosenFile);

}  // namespace idealoom
