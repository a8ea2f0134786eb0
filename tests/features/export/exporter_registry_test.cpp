/*
 * Pins which exporters the registry lists, in which order and with which texts, by joining the
 * four strings of each exporter into one line.
 */
#include <gtest/gtest.h>

#include "export_fixture.h"
#include "features/export/exporter_registry.h"

namespace idealoom {
namespace {

TEST(ExporterRegistry, OffersHtmlThenMarkdown) {
    platform::StateScope scope;
    QStringList described;
    for (const auto& exporter : exporterRegistryProvider.in(scope).all())
        described << exporter->id() + u'|' + exporter->displayName() + u'|' + exporter->description() + u'|' +
                         exporter->extension();
    // The order counts too, so adding, moving or rewording an exporter means changing this list.
    EXPECT_EQ(described, QStringList({QString::fromUtf8("html|HTML|One self-contained file — opens anywhere, works offline|html"),
                                      QString::fromUtf8("markdown|Markdown|Nested list — opens in Obsidian, GitHub, any editor|md")}));
}

}  // namespace
}  // namespace idealoom
