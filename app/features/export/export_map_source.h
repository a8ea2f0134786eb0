#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/models/mind_map.h"
#include "platform/state/provider.h"

namespace idealoom {

// Where the export dialog reads a map: by default the map view's cached map; tests put their own.
class ExportMapSource {
public:
    virtual ~ExportMapSource() = default;
    virtual QCoro::Task<MindMap> load(QString mapId) const = 0;
};

extern const platform::Provider<ExportMapSource> exportMapSourceProvider;

}  // namespace idealoom
