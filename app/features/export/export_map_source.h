#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/models/mind_map.h"
#include "platform/state/provider.h"

namespace idealoom {

// Where the export dialog reads a map, the way the map view loads it. The map view's loader is
// put in place of the default when the shell starts; until then loading fails with ExportError.
class ExportMapSource {
public:
    virtual ~ExportMapSource() = default;
    virtual QCoro::Task<MindMap> load(QString mapId) const = 0;
};

extern const platform::Provider<ExportMapSource> exportMapSourceProvider;

}  // namespace idealoom
