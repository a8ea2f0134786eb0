#include "features/export/export_map_source.h"

#include "features/export/export_error.h"

namespace idealoom {
namespace {

class UnavailableMapSource : public ExportMapSource {
public:
    QCoro::Task<MindMap> load(QString) const override {
        throw ExportError(QStringLiteral("Maps cannot be loaded yet"));
        co_return MindMap({.createdAt = LocalDateTime::fromSecsSinceEpoch(0),
                           .modifiedAt = LocalDateTime::fromSecsSinceEpoch(0)});
    }
};

}  // namespace

const platform::Provider<ExportMapSource> exportMapSourceProvider{
    [] { return std::make_unique<UnavailableMapSource>(); }};

}  // namespace idealoom
