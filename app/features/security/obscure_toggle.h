#pragma once

#include <QKeySequence>
#include <QList>
#include <QToolButton>

class QLineEdit;

namespace idealoom {

// The eye at the end of a passphrase field that shows and hides what was typed there and in the
// fields that go with it (a confirmation). It stays out of the Tab chain, so that Tab goes from the
// passphrase straight to its confirmation; a shortcut, when given, reaches it from the keyboard
// and is named in its tool tip.
class ObscureToggle : public QToolButton {
public:
    ObscureToggle(QLineEdit* field, QList<QLineEdit*> companions, const QString& objectName,
                  QKeySequence shortcut = {});

    bool obscured() const { return obscured_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    QLineEdit* field_;
    QList<QLineEdit*> companions_;
    QKeySequence shortcut_;
    bool obscured_ = true;
};

}  // namespace idealoom
