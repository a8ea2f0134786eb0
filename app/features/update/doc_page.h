#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QStackedLayout;

namespace idealoom {

// A full page showing one of the program's text assets as Markdown with math, under a title bar
// with a way back.
class DocPage : public QWidget {
    Q_OBJECT
public:
    // `lead` is Markdown shown above the document (empty: none).
    DocPage(QString title, QString assetPath, QString lead = {}, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const QString& assetPath() const { return assetPath_; }

    // Opens a tapped link in the browser only when it is an http or https address; anchors,
    // relative links, mail and files do nothing. True when it was handed to the browser.
    static bool openLink(const QString& href);

private:
    static QCoro::Task<void> load(QPointer<DocPage> self);
    void goBack();

    QString title_;
    QString assetPath_;
    QString lead_;
    QStackedLayout* body_;
};

}  // namespace idealoom
