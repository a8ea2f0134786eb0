#pragma once

#include <QLayout>
#include <QList>

namespace idealoom {

// A row of items that wraps onto further lines when the width runs out (chips, choice rows),
// items centred vertically within their line.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 8);
    ~FlowLayout() override;

    // The width the layout asks for: all items on one line, at most this wide.
    void setPreferredWidth(int width) { preferredWidth_ = width; invalidate(); }

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    int spacing() const { return spacing_; }

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int spacing_;
    int preferredWidth_ = 440;
};

}  // namespace idealoom
