#pragma once

#include <QFrame>
#include <QLabel>

class QToolButton;

namespace idealoom {

// The heading that opens each section of the settings tabs: the large label style in the
// scheme's primary colour.
class SectionHeader : public QLabel {
    Q_OBJECT
public:
    explicit SectionHeader(const QString& text, QWidget* parent = nullptr);
};

// A card with an information icon and one line of text, closing a tab's section.
class InfoCard : public QFrame {
    Q_OBJECT
public:
    InfoCard(const QString& objectName, const QString& text, QWidget* parent = nullptr);
    QString text() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintGlyph();

    QLabel* icon_;
    QLabel* text_;
};

// One line of text cut with an ellipsis to the width it is given; text() is the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    // The text as painted at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A Material Icons glyph drawn into a label as a pixmap, in a colour.
void setGlyph(QLabel* label, char16_t codePoint, const QColor& color, int pixelSize);

// A wrapping line in the caption style, under or beside a field.
QLabel* captionLabel(const QString& text, QWidget* parent, const QString& key = {});

// A flat button that shows a glyph, set by the tab that paints its glyphs.
QToolButton* iconButton(const QString& key, const QString& tooltip, QWidget* parent);

}  // namespace idealoom
