#pragma once

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/models/mind_map.h"

namespace idealoom {

// One export format. Implementations are stateless constant objects.
class MindMapExporter {
public:
    virtual ~MindMapExporter() = default;

    virtual QString id() const = 0;
    virtual QString displayName() const = 0;
    virtual QString description() const = 0;
    // The file extension without the dot.
    virtual QString extension() const = 0;
    // The whole file content. (`export` itself is a reserved word in C++.)
    virtual QCoro::Task<QByteArray> exportMap(MindMap map) const = 0;
};

}  // namespace idealoom
