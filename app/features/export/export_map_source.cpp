#include "features/export/export_map_source.h"

#include "document/map_state.h"

namespace idealoom {
namespace {

// The map as the map view holds it: cached per map id, loaded from the database on first use.
class MapViewSource : public ExportMapSource {
public:
    QCoro::Task<MindMap> load(QString mapId) const override {
        co_return co_await mapDataProvider().get(mapId).future();
    }
};

}  // namespace

const platform::Provider<ExportMapSource> exportMapSourceProvider{[] { return std::make_unique<MapViewSource>(); }};

}  // namespace idealoom
