#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace idealoom {

// The strip over the canvas while a subtree is cut: a scissors glyph, "Cut "<text>" — select a
// node and press Paste" on one line (elided) and "Cancel". Controls: `cut_banner`,
// `cut_banner_text`, `cut_banner_cancel`.
class CutBanner : public QWidget {
    Q_OBJECT
public:
    explicit CutBanner(QWidget* parent = nullptr);

    void setNodeText(const QString& text);
    // The whole line, before eliding.
    const QString& fullText() const { return fullText_; }

    static QString lineFor(const QString& nodeText);

signals:
    void cancelRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void elide();

    QLabel* text_;
    QString fullText_;
};

}  // namespace idealoom
