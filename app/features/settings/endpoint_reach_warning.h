#pragma once

#include <QFrame>

#include "ai/models/known_providers.h"

class QLabel;

namespace idealoom {

// Under the Base URL field: nothing for this machine; an amber box for a server on the local
// network; a box in the error colours for one on the public internet. Each names what reaches the
// server and says when plain HTTP works. Element key "endpoint-reach-warning".
class EndpointReachWarning : public QFrame {
    Q_OBJECT
public:
    static constexpr QRgb amber = 0xFFFFB300;

    explicit EndpointReachWarning(QWidget* parent = nullptr);

    void setInputs(EndpointReach reach, const QString& runtimeName);
    EndpointReach reach() const { return reach_; }
    // The bar and icon colour of the current reach.
    QColor accent() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    EndpointReach reach_ = EndpointReach::loopback;
    QString runtimeName_;
    QLabel* icon_;
    QLabel* headline_;
    QLabel* hint_;
};

}  // namespace idealoom
