#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QProgressBar;

namespace idealoom {

namespace platform {
class BusyIndicator;
}

enum class PhaseRowStatus { pending, active, done, failed, skipped };

// One stage of the connection test: an icon for its state, the label, a note under it ("Not
// checked" when skipped, else the detail), and a moving bar while it runs. Element keys of its
// parts: phase-row-icon (its property "glyph" is the icon's code point), phase-row-spinner,
// phase-row-label, phase-row-note, phase-row-progress.
class PhaseRow : public QWidget {
    Q_OBJECT
public:
    PhaseRow(QString label, PhaseRowStatus status, std::optional<QString> detail, QWidget* parent = nullptr);

    void setInputs(QString label, PhaseRowStatus status, std::optional<QString> detail);

    const QString& label() const { return label_; }
    PhaseRowStatus status() const { return status_; }
    // The note under the label as shown; empty when there is none.
    QString noteText() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QString label_;
    PhaseRowStatus status_;
    std::optional<QString> detail_;
    QLabel* icon_;
    platform::BusyIndicator* spinner_;
    QLabel* labelText_;
    QLabel* note_;
    QProgressBar* progress_;
};

}  // namespace idealoom
