#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

namespace idealoom {

// Where the key header and the settings file live. By default the database's lookup
// (`dataDirectoryNow`: preference "data_dir", else the application-support folder); tests install
// a temporary folder.
using DataDirectoryResolver = std::function<QCoro::Task<QString>()>;

// An empty resolver restores the built-in one.
void setDataDirectoryResolver(DataDirectoryResolver resolver);

// The data folder, created with its parents when missing. Throws std::runtime_error when it can
// be neither found nor made.
QCoro::Task<QString> dataDirectory();

}  // namespace idealoom
