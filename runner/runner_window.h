#pragma once

#include <QMap>
#include <QPointer>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace idealoom::runner {

// The one main window. It hosts the application code's root view and turns close requests into
// listener calls while the application code asks for that.
class RunnerWindow : public QWidget {
    Q_OBJECT
public:
    explicit RunnerWindow(QWidget* parent = nullptr);
    ~RunnerWindow() override;

    void setContent(QWidget* content);
    QWidget* content() const { return content_.data(); }

    void setPreventClose(bool prevent) { preventClose_ = prevent; }
    bool isPreventClose() const { return preventClose_; }
    int addCloseListener(std::function<void()> listener);
    void removeCloseListener(int id);

    // Closes for good: no interception, no listeners.
    void destroyWindow();

    // When on, the window's closing ends the application's event loop, whoever closes it: a
    // window that the quit sequence hid first no longer counts as the last one closing.
    void setQuitOnClose(bool quit) { quitOnClose_ = quit; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QVBoxLayout* layout_;
    QPointer<QWidget> content_;
    bool preventClose_ = false;
    bool destroying_ = false;
    bool quitOnClose_ = false;
    int nextListenerId_ = 1;
    QMap<int, std::function<void()>> listeners_;
};

}  // namespace idealoom::runner
