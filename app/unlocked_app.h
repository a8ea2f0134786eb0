#pragma once

#include <QWidget>

namespace idealoom {

// The application shell shown while the session is unlocked; made anew at every unlock. It
// places every node without a stored position and loads the stored display settings.
class UnlockedApp : public QWidget {
    Q_OBJECT
public:
    explicit UnlockedApp(QWidget* parent = nullptr);
};

}  // namespace idealoom
