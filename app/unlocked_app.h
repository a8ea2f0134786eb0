#pragma once

#include <QWidget>

namespace idealoom {

namespace platform {
class WindowManager;
}

// The application shell shown while the session is unlocked; made anew at every unlock. It
// places every node without a stored position, loads the stored display settings, and while it
// exists a close request of the window runs the quit sequence instead of closing at once.
class UnlockedApp : public QWidget {
    Q_OBJECT
public:
    explicit UnlockedApp(QWidget* parent = nullptr);
    ~UnlockedApp() override;

private:
    void onWindowClose();
    void tellIfNotRemembered();

    platform::WindowManager* windows_ = nullptr;
    int closeListener_ = 0;
    bool migrationStarted_ = false;
    bool closing_ = false;
};

}  // namespace idealoom
