#pragma once

#include "features/export/mind_map_exporter.h"

namespace idealoom {

// One self-contained web page: the first sheet's outline as a nested list with connector lines,
// inline styles that follow the reader's light or dark scheme, and no scripts. Only http, https
// and mailto links become live; any other link is shown as text after its node.
class HtmlExporter : public MindMapExporter {
public:
    QString id() const override { return QStringLiteral("html"); }
    QString displayName() const override { return QStringLiteral("HTML"); }
    QString description() const override {
        return QStringLiteral("One self-contained file — opens anywhere, works offline");
    }
    QString extension() const override { return QStringLiteral("html"); }
    QCoro::Task<QByteArray> exportMap(MindMap map) const override;

    // The page as text, for the task above and for callers that need no task.
    static QString page(const MindMap& map);
    // Whether a link may be written as a live href: http, https or mailto, any letter case.
    static bool isSafeHref(const QString& link);
};

}  // namespace idealoom
