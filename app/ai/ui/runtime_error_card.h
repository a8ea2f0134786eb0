#pragma once

#include <QFrame>
#include <QString>
#include <optional>

class QLabel;
class QPushButton;

namespace idealoom {

// The error box of the downloads and provision sheets: an error icon and the user's sentence for
// the raw failure (friendlyLocalRuntimeError), and, when the cleaned raw text says more than the
// sentence, a "Show details" button (its element key given by the caller) that reveals it as
// selectable monospace text. The box grows with the details; it does not scroll.
class RuntimeErrorCard : public QFrame {
    Q_OBJECT
public:
    RuntimeErrorCard(std::optional<QString> rawError, QString baseUrl, QString runtimeName, QString detailsButtonKey,
                     QWidget* parent = nullptr);

    // New inputs for the same card; whether the details are shown stays as it was.
    void setInputs(std::optional<QString> rawError, QString baseUrl, QString runtimeName);

    bool isExpanded() const { return expanded_; }
    QString message() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void toggle();
    void paintIcon();

    std::optional<QString> rawError_;
    QString baseUrl_;
    QString runtimeName_;
    bool expanded_ = false;
    QLabel* icon_;
    QLabel* message_;
    QPushButton* detailsButton_;
    QFrame* detailsBox_;
    QLabel* details_;
};

}  // namespace idealoom
