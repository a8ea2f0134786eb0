#pragma once

#include <qcoro/qcorotask.h>
#include <QMargins>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace idealoom {

class DialogExpandButton;

namespace platform {
class OverlayHost;
}

// The head of a sheet that opens as a dialog over the window: its icon, a small label above its
// title, and the buttons that expand the dialog to the window and close it. It keeps the dialog
// within the sheet's limits whenever the window changes size or the sheet is expanded.
//
// Element keys (for the key "research"): research_header_icon, research_header_label,
// research_header_title, dialog_expand_button, research_close.
class SheetDialogHeader : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QString key;  // the first word of the parts' element keys
        char16_t glyph;
        Qt::Alignment iconAlignment;
        QString label;
    };
    // The widths the dialog keeps and, for a window size, its greatest height while not expanded.
    struct Limits {
        int minWidth;
        int maxWidth;
        std::function<int(QSize window)> collapsedMaxHeight;
    };

    // `title` is the sheet's own label (plain or elided as the sheet wants it); the header gives it
    // the title's font. `sheet` is what the dialog shows.
    SheetDialogHeader(Look look, QLabel* title, Limits limits, QWidget* sheet);

    // Opens the header's sheet as a dialog over the window of `host` and resolves when it has
    // closed; it is dismissed when `owner` goes away.
    static QCoro::Task<void> open(platform::OverlayHost* host, SheetDialogHeader* header, QMargins padding,
                                  QWidget* owner);

    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);

private:
    void applyLimits();
    void closeDialog();

    QWidget* sheet_;
    Limits limits_;
    bool expanded_ = false;
    DialogExpandButton* expand_ = nullptr;
};

}  // namespace idealoom
