#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>

#include "features/embeddings/embeddings.h"
#include "platform/state/subscription.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace idealoom {

class EmbeddingTaskNotifier;

// The query field, result counter and navigation over a sheet's canvas, with a status row and
// progress while the search prepares, indexes or ranks. It shows the search state it is given
// (setState, after every change of the sheet's search) and watches the program-wide task state
// itself. "Details" opens the index details sheet, whose "Cancel indexing" uses this bar's cancel.
//
// Placement: while floating (the default) it places itself over its parent, 16 pixels from the
// top and the sides, centred, at most 680 wide, following the parent's size and its own height.
// The bar owns the query field; the owner reads and sets it through queryText / setQueryText.
//
// objectNames: `semantic_search_bar`, `search_icon`, `search_query_field`, `search_query_hint`,
// `search_clear`, `search_counter`, `search_previous`, `search_next`, `search_status_row`,
// `search_progress`, `search_status_text`, `search_details`, `search_cancel`.
class SemanticSearchBar : public QFrame {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const QString& text)> submit;  // Enter: the field's whole text
        std::function<void()> clear;  // called after the bar has emptied its field
        std::function<void()> previous;
        std::function<void()> next;
        std::function<void()> cancel;
    };

    static constexpr int maximumBarWidth = 680;
    static constexpr int margin = 16;

    // Watches embeddingTaskProvider() of the program's state.
    explicit SemanticSearchBar(Callbacks callbacks, QWidget* parent = nullptr);
    SemanticSearchBar(Callbacks callbacks, EmbeddingTaskNotifier& task, QWidget* parent = nullptr);
    ~SemanticSearchBar() override;

    // `foldedHits`: how many of the state's results lie in folded branches (the canvas knows);
    // the status row then says so.
    void setState(const SemanticSearchState& state, int foldedHits = 0);
    const SemanticSearchState& state() const { return state_; }

    QLineEdit* queryField() const { return field_; }
    QString queryText() const;
    // Replaces the field's text with the cursor at its end; an equal text is left alone.
    void setQueryText(const QString& text);

    // The status line in full (the label cuts it with an ellipsis).
    QString statusText() const;

    // Opens the index details sheet over the bar's window (nothing without an overlay host).
    void showDetailsSheet();

    // Where the bar floats within an area of its parent: top and sides 16, centred, at most 680.
    QRect placementIn(const QRect& area) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void refresh();
    void applyLook();
    void place();
    void applySmallFonts();

    Callbacks callbacks_;
    QPointer<EmbeddingTaskNotifier> task_;
    SemanticSearchState state_;
    int foldedHits_ = 0;
    platform::Subscription taskWatch_;
    QPointer<QWidget> placedIn_;

    QLabel* icon_ = nullptr;
    QLabel* hint_ = nullptr;
    QLineEdit* field_ = nullptr;
    QToolButton* clear_ = nullptr;
    QLabel* counter_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QStackedWidget* progressSlot_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* details_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool applyingLook_ = false;
};

}  // namespace idealoom
