#pragma once

#include <QWidget>

class QStackedWidget;

namespace idealoom {

// The root view: themes every screen, scales its text and shows the home page.
class App : public QWidget {
    Q_OBJECT
public:
    explicit App(QWidget* parent = nullptr);

    QStackedWidget* pages() const { return pages_; }

private:
    QStackedWidget* pages_;
};

}  // namespace idealoom
