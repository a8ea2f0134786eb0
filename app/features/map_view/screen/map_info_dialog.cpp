/*
 * Turns a map into three text lines, shows them as labels under its title and runs that widget as
 * a modal dialog. The widget reads the map only while it is being built, so later changes to the
 * map do not show. Its button closes the overlay around it, which lets the waiting coroutine
 * finish.
 */
#include "features/map_view/screen/map_info_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/models/model_enums.h"
#include "platform/ui/modal_dialog.h"

namespace idealoom {

QStringList mapInfoLines(const MindMap& map) {
    return {QStringLiteral("Format: ") + enumName(map.sourceFormat()),
            QStringLiteral("Sheets: ") + QString::number(map.sheets().size()),
            QStringLiteral("Nodes: ") + QString::number(map.nodes().size())};
}

MapInfoDialog::MapInfoDialog(const MindMap& map, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("map_info_dialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* title = new QLabel(map.title(), this);
    title->setObjectName(QStringLiteral("map_info_title"));
    title->setProperty("textStyle", QStringLiteral("title"));
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(4);
    const QStringList lines = mapInfoLines(map);
    // Paired by index with the lines of mapInfoLines: reordering them there moves the names to
    // other values, and a fourth line would need a fourth name here.
    const char* names[] = {"map_info_format", "map_info_sheets", "map_info_nodes"};
    for (int i = 0; i < lines.size(); ++i) {
        auto* line = new QLabel(lines[i], this);
        line->setObjectName(QLatin1String(names[i]));
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(line);
    }
    layout->addSpacing(8);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("map_info_close"));
    close->setProperty("variant", QStringLiteral("text"));
    // The result is an int to match showModalDialog<int>; its value is not used.
    connect(close, &QPushButton::clicked, this, [this] { platform::ModalOverlay::closeEnclosing(this, QVariant(0)); });
    actions->addWidget(close);
    layout->addLayout(actions);
}

// The map is taken by value so that the coroutine owns its copy, whatever happens to the caller's.
QCoro::Task<void> showMapInfoDialog(platform::OverlayHost* host, MindMap map, QWidget* owner) {
    platform::DialogOptions options;
    options.objectName = QStringLiteral("map_info");
    options.owner = owner;
    co_await platform::showModalDialog<int>(host, new MapInfoDialog(map), std::move(options));
}

}  // namespace idealoom
