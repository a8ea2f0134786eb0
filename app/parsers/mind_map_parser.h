#pragma once

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/models/mind_map.h"

namespace idealoom {

// One import format. A parser reads only the bytes it is given (no database, file, network or
// log) and keeps nothing between parses; a file it cannot read makes parse throw ImportError.
class MindMapParser {
public:
    virtual ~MindMapParser() = default;

    // The extension in lower case, without the dot.
    virtual bool canParse(const QString& extension) const = 0;
    // fileName: the name with its extension and without a folder, the title of last resort.
    virtual QCoro::Task<MindMap> parse(QByteArray bytes, QString fileName) const = 0;
};

}  // namespace idealoom
