#pragma once

#include <memory>
#include <vector>

#include "features/export/mind_map_exporter.h"
#include "platform/state/provider.h"

namespace idealoom {

// The export formats in the order the export dialog lists them: HTML, then Markdown.
class ExporterRegistry {
public:
    using Exporters = std::vector<std::shared_ptr<const MindMapExporter>>;

    ExporterRegistry();
    explicit ExporterRegistry(Exporters exporters) : exporters_(std::move(exporters)) {}

    const Exporters& all() const { return exporters_; }

private:
    Exporters exporters_;
};

extern const platform::Provider<ExporterRegistry> exporterRegistryProvider;

}  // namespace idealoom
