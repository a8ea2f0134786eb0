/*
 * Creates the default registry with one shared, immutable exporter per format; the order of this
 * list is the order of the dialog's rows.
 */
#include "features/export/exporter_registry.h"

#include "features/export/html_exporter.h"
#include "features/export/markdown_exporter.h"

namespace idealoom {

ExporterRegistry::ExporterRegistry()
    : exporters_{std::make_shared<const HtmlExporter>(), std::make_shared<const MarkdownExporter>()} {}

const platform::Provider<ExporterRegistry> exporterRegistryProvider{[] { return std::make_unique<ExporterRegistry>(); }};

}  // namespace idealoom
