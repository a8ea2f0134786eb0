#pragma once

// Small pieces the About tab's sections share.

#include <QAbstractButton>
#include <QString>

class QLabel;

namespace idealoom::about_widgets {

QWidget* divider(QWidget* parent);
QLabel* heading(const QString& text, const QString& objectName, QWidget* parent);
// Wrapped plain text in the caption style.
QLabel* smallText(const QString& text, const QString& objectName, QWidget* parent);

// A Material glyph drawn as an icon.
QIcon glyphIcon(char16_t glyph, const QColor& colour, int size);

// A tappable row: title, subtitle and a trailing mark (a chevron for a page inside the program,
// an "open outside" mark for the browser).
class ListRow : public QAbstractButton {
    Q_OBJECT
public:
    enum class Trailing { chevron, openOutside };
    ListRow(const QString& objectName, const QString& title, const QString& subtitle, Trailing trailing,
            QWidget* parent = nullptr);
    QString title() const;
    QString subtitle() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QLabel* title_;
    QLabel* subtitle_;
};

}  // namespace idealoom::about_widgets
