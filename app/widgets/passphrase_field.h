#pragma once

#include <QKeySequence>
#include <QLineEdit>
#include <QList>
#include <QPointer>

class QToolButton;

namespace idealoom {

// The one field for a secret (a passphrase, a key): what is typed hides behind dots, and an eye at
// the field's end shows and hides it. Fields that belong together, a passphrase and its
// confirmation, share the first field's eye. The eye stays out of the Tab chain, so that Tab goes
// from one field straight to the next; pressed in any of the fields, `toggleShortcut()` works it
// from the keyboard, and its tool tip names the shortcut.
class PassphraseField : public QLineEdit {
public:
    // `secretName` ends the eye's words: "passphrase" gives "Show passphrase" and "Hide passphrase".
    explicit PassphraseField(QWidget* parent = nullptr, QString secretName = QStringLiteral("passphrase"));

    static QKeySequence toggleShortcut();

    // `follower` hides and shows with this field, by this field's eye; its own eye goes.
    void addFollower(PassphraseField* follower);
    bool isObscured() const { return obscured_; }
    void setObscured(bool obscured);
    QToolButton* eye() const { return eye_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showObscured(bool obscured);
    void placeEye();

    QString secretName_;
    QToolButton* eye_;
    QPointer<PassphraseField> leader_;
    QList<QPointer<PassphraseField>> followers_;
    bool obscured_ = true;
};

}  // namespace idealoom
