#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QScrollArea;

namespace idealoom {

class SheetTab;

// A horizontally scrolling strip of one tab per sheet title, 40 pixels high (`sheet_tab_bar`,
// tabs `sheet_tab_<index>`). The selected tab is filled with the primary colour; a change of
// selection blends the colours over 150 ms. Choosing a tab calls back with its index; the owner
// decides what is selected and calls setTabs.
class SheetTabBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 40;

    explicit SheetTabBar(std::function<void(int index)> chosen, QWidget* parent = nullptr);

    void setTabs(const QStringList& titles, int selectedIndex);
    QStringList titles() const { return titles_; }
    int selectedIndex() const { return selected_; }

    // Tests switch the colour blend off so that a screenshot shows the settled colours.
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();

private:
    std::function<void(int)> chosen_;
    QScrollArea* scroll_;
    QHBoxLayout* strip_;
    QList<SheetTab*> tabs_;
    QStringList titles_;
    int selected_ = -1;
};

}  // namespace idealoom
