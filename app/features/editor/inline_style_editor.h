#pragma once

#include "features/editor/inline_style_controller.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QTextEdit;
class QToolButton;

namespace idealoom {

// The one rich-text editing box: a bordered, height-limited QTextEdit over the document of an
// InlineStyleController, optionally below a toolbar of the five inline styles. The controller
// stays the caller's.
class InlineStyleEditor : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString placeholder;
        bool autofocus = false;
        int minHeight = 120;
        int maxHeight = 280;
        bool showToolbar = true;
    };
    // The four uses of the program.
    static Options noteDialog();
    static Options detailsDialog();
    static Options chatRestyle();
    static Options chatInput();

    InlineStyleEditor(InlineStyleController* controller, const Options& options, QWidget* parent = nullptr);
    ~InlineStyleEditor() override;

    InlineStyleController* controller() const { return controller_; }
    QTextEdit* textEdit() const { return textEdit_; }

    // A toolbar entry pressed: the style set or removed on the selection, or on the range that was
    // selected before the click collapsed it, then the focus back in the box.
    void toggle(InlineStyle style);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildToolbar();
    void trackSelection();
    void refreshToolbar();
    void adoptControllerCursor();
    void fitHeight();

    QPointer<InlineStyleController> controller_;
    Options options_;
    QTextEdit* textEdit_ = nullptr;
    QWidget* box_ = nullptr;
    QWidget* toolbar_ = nullptr;
    std::vector<std::pair<InlineStyle, QToolButton*>> buttons_;
    std::optional<TextSelection> pointerDownSelection_;
    TextSelection lastRangeSelection_;
    bool syncing_ = false;
    bool autofocusDone_ = false;
};

}  // namespace idealoom
