#include "features/library/map_card.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>
#include <QStyleOptionMenuItem>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/theme/app_style.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/icon_font.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/glyph_disc.h"

namespace idealoom {
namespace {

constexpr char16_t editGlyph = 0xe3c9;
constexpr char16_t cardDeleteGlyph = 0xe872;
constexpr char16_t shareGlyph = 0xe6b8;
constexpr int menuGlyphSize = 18;
constexpr int iconDiameter = 40;
constexpr int iconGlyphSize = 22;
constexpr const char* destructiveProperty = "destructive";

// A one-line label that ends in an ellipsis instead of growing its parent.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

// The date line: the caption text style's colour, painted, as the card sets its font.
class CaptionLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(chromeScheme(this).onSurfaceVariant);
        painter.setFont(font());
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// A compact rounded label in the secondary container colours.
class Chip : public QWidget {
public:
    Chip(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
        setObjectName(QStringLiteral("map_source_chip"));
        setAccessibleName(text_);
        QFont small = font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        small.setWeight(QFont::Medium);
        setFont(small);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text_) + 20, metrics.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& scheme = chromeScheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        shape.addRoundedRect(box, 8, 8);
        painter.fillPath(shape, scheme.secondaryContainer);
        painter.setPen(scheme.onSecondaryContainer);
        painter.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

// Items marked destructive are drawn in the theme's error colour: they pose as the menu's
// default item, the one per-item state that the style sheet can colour.
class OptionsMenu : public QMenu {
public:
    explicit OptionsMenu(QWidget* parent) : QMenu(parent) {
        setStyleSheet(QStringLiteral("QMenu::item:default { color: %1; }").arg(chromeScheme(parent).error.name()));
    }

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
        QMenu::initStyleOption(option, action);
        if (!action->property(destructiveProperty).toBool())
            return;
        option->menuItemType = QStyleOptionMenuItem::DefaultItem;
        option->font.setBold(false);
    }
};

}  // namespace

QString MapCard::dateText(const LocalDateTime& modifiedAt) {
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(modifiedAt.toQDateTime().date(), QStringLiteral("MMM d, yyyy"));
}

MapCard::MapCard(DbMap map, QWidget* parent) : QAbstractButton(parent), map_(std::move(map)) {
    setObjectName(QStringLiteral("map_card_") + map_.id);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setText(map_.title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 8, 12);
    row->setSpacing(16);

    // The tree icon is painted by the card: every child widget is restyled at each theme switch,
    // hundreds of times over in a full library.
    iconSlot_ = new QSpacerItem(iconDiameter, iconDiameter, QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addSpacerItem(iconSlot_);
    // A layout puts no spacing beside an empty item.
    row->addSpacing(row->spacing());

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The card gives its labels their text styles itself: a label whose font comes from the
    // style sheet is re-measured at each theme switch, and a library holds hundreds of them.
    title_ = new ElidedLabel(map_.title, this);
    title_->setObjectName(QStringLiteral("map_card_title"));
    date_ = new CaptionLabel(dateText(map_.modifiedAt), this);
    date_->setObjectName(QStringLiteral("map_card_date"));
    applyTextStyles();
    title_->installEventFilter(this);
    date_->installEventFilter(this);
    texts->addWidget(title_);
    texts->addWidget(date_);
    row->addLayout(texts, 1);
    for (QLabel* label : {title_, date_}) {
        // Inside a button a label would take the button's text colour.
        label->setForegroundRole(QPalette::WindowText);
        label->setTextFormat(Qt::PlainText);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    auto* chip = new Chip(map_.sourceFormat, this);
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chip, 0, Qt::AlignVCenter);

    options_ = new QToolButton(this);
    options_->setObjectName(QStringLiteral("map_options_") + map_.id);
    options_->setToolTip(QStringLiteral("Map options"));
    options_->setAccessibleName(QStringLiteral("Map options"));
    options_->setText(QString(QChar(platform::icons::moreVert)));
    options_->setFont(platform::iconFont(20));
    options_->setFixedSize(36, 36);
    options_->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(options_, 0, Qt::AlignVCenter);

    connect(options_, &QToolButton::clicked, this, [this] {
        buildMenu();
        menu_->popup(options_->mapToGlobal(QPoint(options_->width() - menu_->sizeHint().width(), options_->height())));
    });
    connect(this, &QAbstractButton::clicked, this, [this] { emit openRequested(map_); });
}

QWidget* MapCard::optionsButton() const {
    return options_;
}

// Made at every opening, so that its icons carry the colours of the theme shown now.
void MapCard::buildMenu() {
    if (menu_)
        menu_->deleteLater();
    menu_ = new OptionsMenu(this);
    menu_->setObjectName(QStringLiteral("map_options_menu"));
    const auto& scheme = chromeScheme(this);
    const auto add = [this](char16_t glyph, const QColor& color, const QString& label, const QString& value) {
        QAction* action = menu_->addAction(glyphIcon(glyph, color, menuGlyphSize), label);
        action->setObjectName(QStringLiteral("map_options_") + value);
        action->setData(value);
        return action;
    };
    add(editGlyph, scheme.onSurfaceVariant, QStringLiteral("Rename"), QStringLiteral("rename"));
    add(shareGlyph, scheme.onSurfaceVariant, QStringLiteral("Export"), QStringLiteral("export"));
    menu_->addSeparator();
    add(cardDeleteGlyph, scheme.error, QStringLiteral("Delete"), QStringLiteral("delete"))
        ->setProperty(destructiveProperty, true);
    connect(menu_, &QMenu::triggered, this, [this](QAction* action) { emit menuSelected(map_, action->data().toString()); });
}

void MapCard::applyTextStyles() {
    if (!title_ || !date_)
        return;
    title_->setFont(platform::textStyleFont(platform::TextStyle::titleSmall, font()));
    date_->setFont(platform::textStyleFont(platform::TextStyle::caption, font()));
}

// The text size setting reaches the card as a new application font.
void MapCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        applyTextStyles();
    QAbstractButton::changeEvent(event);
}

// A restyle may give a label back the font it had at its first polish (when no window carries a
// sheet): the styles are set again after it.
bool MapCard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::StyleChange && (watched == title_ || watched == date_))
        applyTextStyles();
    return QAbstractButton::eventFilter(watched, event);
}

// Enter opens the map as a tap does; the menu key opens the options.
void MapCard::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        return;
    case Qt::Key_Menu:
        options_->click();
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

void MapCard::paintEvent(QPaintEvent*) {
    const auto& scheme = chromeScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(shape, scheme.surfaceContainerLow);
    if (underMouse() || isDown()) {
        QColor wash = scheme.onSurface;
        wash.setAlphaF(isDown() ? 0.10 : 0.06);
        painter.fillPath(shape, wash);
    }
    const bool focused = hasFocus();
    painter.setPen(QPen(focused ? scheme.primary : scheme.outlineVariant, focused ? 2 : 1));
    painter.drawPath(shape);
    if (!iconSlot_)
        return;
    QRect disc(QPoint(), QSize(iconDiameter, iconDiameter));
    disc.moveCenter(iconSlot_->geometry().center());
    paintGlyphDisc(painter, disc, QString(QChar(platform::icons::accountTree)), iconGlyphSize, this);
}

}  // namespace idealoom
