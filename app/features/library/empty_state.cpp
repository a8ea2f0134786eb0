#include "features/library/empty_state.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "features/common/dialog_chrome_style.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/icon_font.h"

namespace idealoom {
namespace {

// The large tree glyph on a tonal disc.
class TreeBadge : public QWidget {
public:
    explicit TreeBadge(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("empty_state_icon"));
        setFixedSize(112, 112);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& scheme = chromeScheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(scheme.primaryContainer);
        painter.drawEllipse(QRectF(rect()));
        painter.setFont(platform::iconFont(56));
        painter.setPen(scheme.onPrimaryContainer);
        painter.drawText(rect(), Qt::AlignCenter, QString(QChar(platform::icons::accountTree)));
    }
};

}  // namespace

EmptyState::EmptyState(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("library_empty_state"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 48);
    column->setSpacing(0);
    column->addStretch(1);

    column->addWidget(new TreeBadge(this), 0, Qt::AlignHCenter);
    column->addSpacing(24);

    auto* title = new QLabel(QStringLiteral("No mind maps yet"), this);
    title->setObjectName(QStringLiteral("empty_state_title"));
    title->setProperty("textStyle", QStringLiteral("headline"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(8);

    auto* hint = new QLabel(QStringLiteral("Start from a template, or import a .mm / .xmind file"), this);
    hint->setObjectName(QStringLiteral("empty_state_hint"));
    hint->setProperty("textColor", QStringLiteral("muted"));
    hint->setAlignment(Qt::AlignHCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);
    column->addSpacing(24);

    auto* button = new QPushButton(QStringLiteral("Start from a template"), this);
    button->setObjectName(QStringLiteral("empty_state_use_template"));
    button->setProperty("variant", QStringLiteral("filled"));
    button->setMinimumHeight(40);
    connect(button, &QPushButton::clicked, this, &EmptyState::useTemplateRequested);
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(2);
}

}  // namespace idealoom
