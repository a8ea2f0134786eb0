#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace idealoom::testing {

// The flags /proc/self/smaps gives the mapping that holds `address` ("dd": left out of core
// dumps, "hg": huge pages asked for); empty when no mapping holds it.
inline QStringList mappingFlags(const void* address) {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const auto wanted = reinterpret_cast<quintptr>(address);
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.startsWith("VmFlags")) {
            bool startOk = false;
            bool endOk = false;
            const quintptr start = line.left(dash).toULongLong(&startOk, 16);
            const quintptr end = line.mid(dash + 1, space - dash - 1).toULongLong(&endOk, 16);
            if (startOk && endOk) {
                inside = start <= wanted && wanted < end;
                continue;
            }
        }
        if (inside && line.startsWith("VmFlags:"))
            return QString::fromLatin1(line.mid(8)).split(u' ', Qt::SkipEmptyParts);
    }
    return {};
}

}  // namespace idealoom::testing
