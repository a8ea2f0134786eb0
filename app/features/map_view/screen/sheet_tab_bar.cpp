/*
 * Shows sheet titles as a row of tabs in a horizontally scrolling strip and reports a click as the
 * tab's index through a callback. A click does not move the highlight by itself; that happens when
 * setTabs is called with the new index. setTabs rebuilds the row when the titles differ and
 * otherwise restyles just the tabs whose selection changed, so that their colours can blend. Each
 * tab animates a single number and mixes its fill and text colours from it when painting.
 */
#include "features/map_view/screen/sheet_tab_bar.h"

#include <QAbstractButton>
#include <algorithm>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include "widgets/dialog_chrome_style.h"
#include "platform/theme/color_scheme.h"

namespace idealoom {

namespace {

// Outside the state scope: one switch for the whole process, like a Qt attribute.
bool blendEnabled = true;
constexpr int blendMs = 150;
constexpr qreal tabPointSize = 12.0;

// Linear in each channel, alpha included: red 0.2 towards 0.6 at t 0.25 gives 0.3. Keeping t
// within 0 to 1 keeps the channels in range.
QColor mix(const QColor& from, const QColor& to, qreal t) {
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t,
                            from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

}  // namespace

// One tab: its title (also the tooltip) on a rounded fill; `selectedness` runs 0 → 1 as the tab
// becomes selected, so colours blend instead of jumping.
class SheetTab : public QAbstractButton {
public:
    SheetTab(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setToolTip(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        QFont f = font();
        f.setPointSizeF(tabPointSize);
        setFont(f);
        blend_.setDuration(blendMs);
        blend_.setEasingCurve(QEasingCurve::InOutQuad);
        connect(&blend_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            selectedness_ = value.toReal();
            update();
        });
    }

    void setSelected(bool selected, bool animate) {
        const qreal target = selected ? 1.0 : 0.0;
        // Set at once, while selectedness_ may still be on its way, so isSelectedTab answers with
        // the target state even during a blend.
        selected_ = selected;
        QFont f = font();
        f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
        setFont(f);
        // Stopped first so that an older blend cannot overwrite the value set below. A new blend
        // starts from the current value: reversed at 0.5, it runs from 0.5 back to 0 without a
        // jump.
        blend_.stop();
        // qFuzzyCompare is relative and does not work near 0, hence the 1 added to both sides.
        if (!animate || !blendEnabled || qFuzzyCompare(selectedness_ + 1, target + 1)) {
            selectedness_ = target;
            update();
            return;
        }
        blend_.setStartValue(selectedness_);
        blend_.setEndValue(target);
        blend_.start();
    }
    bool isSelectedTab() const { return selected_; }

    QSize sizeHint() const override {
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        // Measured in the selected weight whatever the current one, so a tab keeps its width when
        // selected and its neighbours do not shift. A title 100 wide gives 128; a long one stops
        // at 240 and is elided when painted.
        const int width = QFontMetrics(bold).horizontalAdvance(text()) + 28;
        return QSize(std::min(width, 240), 30);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const platform::ColorScheme& scheme = chromeScheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(mix(scheme.surfaceContainerHighest, scheme.primary, selectedness_));
        painter.drawRoundedRect(box, 8, 8);
        if (hasFocus()) {
            painter.setPen(QPen(scheme.outline, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 7, 7);
        }
        painter.setPen(mix(scheme.onSurface, scheme.onPrimary, selectedness_));
        const QRect textArea = rect().adjusted(12, 0, -12, 0);
        painter.drawText(textArea, Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
    }

private:
    QVariantAnimation blend_;
    qreal selectedness_ = 0;
    bool selected_ = false;
};

SheetTabBar::SheetTabBar(std::function<void(int)> chosen, QWidget* parent)
    : QWidget(parent), chosen_(std::move(chosen)), scroll_(new QScrollArea(this)) {
    setObjectName(QStringLiteral("sheet_tab_bar"));
    setFixedHeight(barHeight);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_->setObjectName(QStringLiteral("sheet_tab_scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget(scroll_);
    inner->setObjectName(QStringLiteral("sheet_tab_strip"));
    inner->setAutoFillBackground(false);
    strip_ = new QHBoxLayout(inner);
    strip_->setContentsMargins(12, 5, 12, 5);
    strip_->setSpacing(6);
    strip_->addStretch(1);
    scroll_->setWidget(inner);
    outer->addWidget(scroll_);
}

void SheetTabBar::setTabs(const QStringList& titles, int selectedIndex) {
    if (titles != titles_) {
        // Deleting a tab also takes it out of the strip's layout, leaving just the trailing
        // stretch, so the inserts below can count from 0 again.
        for (SheetTab* tab : std::as_const(tabs_))
            delete tab;
        tabs_.clear();
        titles_ = titles;
        for (int i = 0; i < titles.size(); ++i) {
            auto* tab = new SheetTab(titles[i], scroll_->widget());
            tab->setObjectName(QStringLiteral("sheet_tab_%1").arg(i));
            // A new tab takes its final colours immediately, as there is no earlier state to blend
            // from.
            tab->setSelected(i == selectedIndex, false);
            connect(tab, &QAbstractButton::clicked, this, [this, i] {
                if (chosen_)
                    chosen_(i);
            });
            // Inserted at its own index, ahead of the stretch, which keeps the tabs packed to the
            // left.
            strip_->insertWidget(i, tab);
            tabs_.append(tab);
        }
        selected_ = selectedIndex;
        return;
    }
    for (int i = 0; i < tabs_.size(); ++i) {
        // Unchanged tabs are skipped, so a repeated call does not cut short a running blend. An
        // index outside the list, such as -1, deselects every tab.
        if (tabs_[i]->isSelectedTab() != (i == selectedIndex))
            tabs_[i]->setSelected(i == selectedIndex, true);
    }
    selected_ = selectedIndex;
    if (selectedIndex >= 0 && selectedIndex < tabs_.size())
        scroll_->ensureWidgetVisible(tabs_[selectedIndex], 12, 0);
}

void SheetTabBar::setAnimationsEnabled(bool enabled) { blendEnabled = enabled; }
bool SheetTabBar::animationsEnabled() { return blendEnabled; }

}  // namespace idealoom
