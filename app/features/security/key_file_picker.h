#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace idealoom {

struct PickedKeyFile {
    QString name;  // the file's name, without its folder
    QByteArray bytes;
};

// Asks for a key file and reads it whole; none when the user cancels. Throws with the reason when
// no file dialog is available or the file cannot be read.
std::optional<PickedKeyFile> pickKeyFile();

}  // namespace idealoom
