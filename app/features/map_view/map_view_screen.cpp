#include "features/map_view/map_view_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/navigator.h"

namespace idealoom {

// Until the canvas exists the page shows the title and a way back.
MapViewScreen::MapViewScreen(QString mapId, QString title, QWidget* parent)
    : QWidget(parent), mapId_(std::move(mapId)), title_(std::move(title)) {
    setObjectName(QStringLiteral("map_view_screen"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* back = new QPushButton(tr("Back"), this);
    back->setObjectName(QStringLiteral("map_view_back"));
    back->setProperty("variant", QStringLiteral("text"));
    connect(back, &QPushButton::clicked, this, [this] {
        if (auto* navigator = platform::Navigator::of(this))
            navigator->pop();
    });
    auto* titleLabel = new QLabel(title_, this);
    titleLabel->setObjectName(QStringLiteral("map_view_title"));
    titleLabel->setProperty("textStyle", QStringLiteral("title"));
    bar->addWidget(back);
    bar->addWidget(titleLabel, 1);
    layout->addLayout(bar);
    layout->addStretch(1);
}

}  // namespace idealoom
