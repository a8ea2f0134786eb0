#pragma once

#include <QString>
#include <QStringView>
#include <initializer_list>
#include <utility>

namespace idealoom::prompt_internal {

// Fills the «name» insertions of a prompt template in one pass, so that an inserted node text
// that itself holds "«short id»" stays as it is. An unknown name is left in place.
inline QString fillTemplate(QStringView text, std::initializer_list<std::pair<QStringView, QString>> values) {
    static const QChar open(0x00AB);
    static const QChar close(0x00BB);
    QString out;
    out.reserve(text.size() * 2);
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(open, from);
        const qsizetype end = start < 0 ? -1 : text.indexOf(close, start + 1);
        if (end < 0) {
            out += text.mid(from);
            return out;
        }
        out += text.mid(from, start - from);
        const QStringView name = text.mid(start + 1, end - start - 1);
        bool known = false;
        for (const auto& [key, value] : values) {
            if (key == name) {
                out += value;
                known = true;
                break;
            }
        }
        if (!known)
            out += text.mid(start, end - start + 1);
        from = end + 1;
    }
}

}  // namespace idealoom::prompt_internal
