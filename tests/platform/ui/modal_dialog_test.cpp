/*
 * Checks modal dialogs from opening to answer, including the ready-made confirmation. A dialog is
 * opened over the fixture's host, is driven by clicks and keys, and its task is awaited for a
 * typed result, for nullopt after a dismissal, or for an error. While it is open, clicks, focus
 * and shortcuts must stay away from the page, and focus must return afterwards. Tests about
 * geometry call ModalDialog::open directly and work on the dialog object instead of a task.
 */
#include <QApplication>
#include <ostream>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <qcoro/qcorotask.h>

#include "overlay_fixture.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/overlay_panel.h"
#include "support/screenshot.h"

namespace idealoom::platform {
namespace {

// A small form: two fields and an OK button that closes the dialog with the first field's text.
QWidget* formContent() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("Rename map"), content);
    auto* name = new QLineEdit(QStringLiteral("Plans"), content);
    name->setObjectName(QStringLiteral("form_name"));
    auto* note = new QLineEdit(content);
    note->setObjectName(QStringLiteral("form_note"));
    auto* ok = new QPushButton(QStringLiteral("OK"), content);
    ok->setObjectName(QStringLiteral("form_ok"));
    // The field is read when the button is clicked, so the result is the text at that moment. The
    // tests leave it alone and therefore expect "Plans".
    QObject::connect(ok, &QPushButton::clicked, ok, [ok, name] { ModalOverlay::closeEnclosing(ok, name->text()); });
    // The list type is spelled out because the pointers have different types, from which a plain
    // braced list cannot deduce one.
    for (QWidget* w : std::initializer_list<QWidget*>{title, name, note, ok})
        column->addWidget(w);
    return content;
}

class ModalDialogTest : public testing::OverlayFixture {
protected:
    ModalOverlay* scrim() const { return find<ModalOverlay>("dialog_scrim"); }
    // A point on the scrim for any dialog of default size: at most 560 wide in an 800 window, the
    // panel starts at column 120 or later.
    QPoint outside() const { return QPoint(20, 20); }
};

TEST_F(ModalDialogTest, ReturnsWhatItsContentClosesItWith) {
    auto outcome = showModalDialog<QString>(host, formContent());
    clickOn(find("form_ok"));
    EXPECT_EQ(QCoro::waitFor(outcome), std::optional(QStringLiteral("Plans")));
    // The result arrives first and the cleanup may follow, so the scrim and the host are checked
    // after settle(). An empty host has to hide itself.
    settle();
    EXPECT_EQ(scrim(), nullptr);
    EXPECT_FALSE(host->isVisible());
}

enum class DialogDismissal { escape, clickOutside };

// One attempt to leave the dialog without using its button, and whether the options permit it.
struct DismissCase {
    const char* name;
    DialogDismissal how;
    bool dismissible;
};

// Makes GoogleTest print the case name instead of the bytes of the struct.
void PrintTo(const DismissCase& c, std::ostream* os) { *os << c.name; }

class DialogDismissalTest : public ModalDialogTest, public ::testing::WithParamInterface<DismissCase> {};

TEST_P(DialogDismissalTest, ClosesWithNoResultOnlyWhenDismissible) {
    const DismissCase c = GetParam();
    DialogOptions options;
    options.dismissible = c.dismissible;
    auto outcome = showModalDialog<QString>(host, formContent(), options);
    ASSERT_NE(scrim(), nullptr);

    // The key goes to the focused widget, or to the scrim if nothing has the focus, since keyClick
    // needs a widget.
    if (c.how == DialogDismissal::escape)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : scrim(), Qt::Key_Escape);
    else
        clickAt(outside());
    settle();

    EXPECT_EQ(pageClicks, 0) << "the scrim keeps every click from the page";
    if (c.dismissible) {
        EXPECT_EQ(QCoro::waitFor(outcome), std::nullopt);
        return;
    }
    // Here the attempt must have had no effect: the same dialog is still open, unfinished, and
    // answers normally through its own button. Forbidding dismissal does not stop the content from
    // closing it.
    ASSERT_NE(scrim(), nullptr);
    EXPECT_FALSE(scrim()->isFinished());
    clickOn(find("form_ok"));
    EXPECT_EQ(QCoro::waitFor(outcome), std::optional(QStringLiteral("Plans")));
}

// The lambda supplies the test suffixes, so the names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogDismissalTest,
    ::testing::Values(DismissCase{"EscapeDismissible", DialogDismissal::escape, true},
                      DismissCase{"EscapeForbidden", DialogDismissal::escape, false},
                      DismissCase{"OutsideDismissible", DialogDismissal::clickOutside, true},
                      DismissCase{"OutsideForbidden", DialogDismissal::clickOutside, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ModalDialogTest, AClickInsideThePanelKeepsItOpen) {
    auto outcome = showModalDialog<QString>(host, formContent());
    QWidget* panel = find("dialog");
    ASSERT_NE(panel, nullptr);
    // clickAt takes window coordinates, so the point inside the panel is mapped first.
    clickAt(panel->mapTo(window.get(), QPoint(4, 4)));  // the padding: no control there
    settle();
    ASSERT_NE(scrim(), nullptr);
    EXPECT_FALSE(scrim()->isFinished());
    scrim()->dismiss();
    EXPECT_EQ(QCoro::waitFor(outcome), std::nullopt);
}

TEST_F(ModalDialogTest, FocusGoesInsideAndTabStaysThere) {
    QWidget* pageEdit = find("page_edit");
    // The starting focus is asserted because the last check, that focus returns to this field,
    // would mean nothing without it.
    ASSERT_EQ(QApplication::focusWidget(), pageEdit);
    auto outcome = showModalDialog<QString>(host, formContent());
    QWidget* panel = find("dialog");
    EXPECT_EQ(QApplication::focusWidget(), find("form_name"));

    // The form has three controls, so from the name field seven presses go note, OK, name, note,
    // OK, name, note. That passes the end of the form twice, and at neither point may focus slip
    // out to the page.
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(panel->isAncestorOf(QApplication::focusWidget())) << "after Tab " << i + 1;
    }
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        ASSERT_TRUE(panel->isAncestorOf(QApplication::focusWidget())) << "after Backtab " << i + 1;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(QCoro::waitFor(outcome), std::nullopt);
    EXPECT_EQ(QApplication::focusWidget(), pageEdit) << "focus returns to where it was";
}

TEST_F(ModalDialogTest, PageShortcutsWaitWhileItIsOpen) {
    int fired = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), page);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
    // Proves that the shortcut works at all. Without this, an unchanged count under the dialog
    // could just mean that it never fired.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_EQ(fired, 1) << "the shortcut works on the page";

    auto outcome = showModalDialog<QString>(host, formContent());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(fired, 1);
    scrim()->dismiss();
    QCoro::waitFor(outcome);
    // The count goes from 1 to 2, so the press made under the dialog was dropped and not replayed,
    // and closing the dialog brings the shortcut back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(fired, 2);
}

TEST_F(ModalDialogTest, IsDismissedWhenItsOwnerGoesAway) {
    // The owner is only a widget on the page, not a parent of the dialog. Its deletion alone must
    // dismiss the dialog, so code waiting for the answer is released with nullopt.
    auto* owner = new QWidget(page);
    DialogOptions options;
    options.owner = owner;
    auto outcome = showModalDialog<QString>(host, formContent(), options);
    delete owner;
    EXPECT_EQ(QCoro::waitFor(outcome), std::nullopt);
}

TEST_F(ModalDialogTest, IsCentredWithinItsLimitsAndCanFillTheWindow) {
    // open() returns the dialog itself, so its limits can be changed while it is shown. The
    // geometry is read right after each call, which needs the setters to lay the panel out at
    // once.
    auto* dialog = ModalDialog::open(host, formContent());
    QWidget* panel = find("dialog");
    const QRect box = panel->geometry();
    EXPECT_NEAR(box.center().x(), 400, 1);
    EXPECT_NEAR(box.center().y(), 300, 1);
    EXPECT_GE(box.width(), 280);
    EXPECT_LE(box.width(), 560);

    // The outer margins have to go first, as they would keep the panel away from the window's
    // edges whatever the size limits say.
    dialog->setOuterMargins({});
    dialog->setSizeLimits(window->size(), window->size());
    EXPECT_EQ(panel->geometry(), window->rect());

    // A minimum of 2000 by 2000 cannot fit into 800 by 600. The window wins, so the panel is cut
    // to it and does not hang over the edges.
    dialog->setSizeLimits(QSize(2000, 2000), QSize(3000, 3000));
    EXPECT_EQ(panel->geometry(), window->rect()) << "the window bounds even the minimum";
    dialog->dismiss();
}

// The filler asks for 2000 pixels, yet the default margin of 24 holds at both ends, which leaves a
// panel of 600 - 48 = 552.
TEST_F(ModalDialogTest, TallContentStaysInsideTheWindow) {
    QWidget* content = formContent();
    auto* filler = new QWidget(content);
    filler->setMinimumHeight(2000);
    content->layout()->addWidget(filler);
    auto* dialog = ModalDialog::open(host, content);
    EXPECT_EQ(find("dialog")->geometry().top(), 24);
    EXPECT_EQ(find("dialog")->geometry().bottom() + 1, window->height() - 24);
    dialog->dismiss();
}

TEST_F(ModalDialogTest, AResultOfTheWrongTypeIsATypedError) {
    auto outcome = showModalDialog<int>(host, formContent());
    // close() takes the text although the caller asked for an int. The mismatch shows up only when
    // the task is awaited, and failureOf hands it back as an exception_ptr.
    find<ModalOverlay>("dialog_scrim")->close(QStringLiteral("not a number"));
    const std::exception_ptr failure = failureOf(std::move(outcome));
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), OverlayError);
}

TEST_F(ModalDialogTest, MisuseIsATypedError) {
    // Both errors are thrown straight from open(), for missing content and for a missing host, so
    // there is no task to await.
    EXPECT_THROW(ModalDialog::open(host, nullptr), OverlayError);
    EXPECT_THROW(ModalDialog::open(nullptr, new QWidget), OverlayError);
    settle();
}

enum class Answer { confirmButton, cancelButton, escape, clickOutside };

// One way of answering a confirmation and the plain bool it must give.
struct ConfirmCase {
    const char* name;
    Answer answer;
    bool expected;
};

void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

class ConfirmTest : public ModalDialogTest, public ::testing::WithParamInterface<ConfirmCase> {};

// Unlike showModalDialog, confirm has no third outcome: Escape and a click outside count as a no,
// the same as the cancel button. A caller can therefore act on true alone.
TEST_P(ConfirmTest, AnswersYesOnlyForTheConfirmButton) {
    const ConfirmCase c = GetParam();
    auto answer = confirm(host, QStringLiteral("Delete “Plans”?"), QStringLiteral("This action cannot be undone."),
                          QStringLiteral("Delete"), true);
    switch (c.answer) {
    case Answer::confirmButton:
        clickOn(find("dialog_confirm"));
        break;
    case Answer::cancelButton:
        clickOn(find("dialog_cancel"));
        break;
    case Answer::escape:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        break;
    case Answer::clickOutside:
        clickAt(outside());
        break;
    }
    EXPECT_EQ(QCoro::waitFor(answer), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfirmTest,
                         ::testing::Values(ConfirmCase{"Confirm", Answer::confirmButton, true},
                                           ConfirmCase{"Cancel", Answer::cancelButton, false},
                                           ConfirmCase{"Escape", Answer::escape, false},
                                           ConfirmCase{"ClickOutside", Answer::clickOutside, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ModalDialogTest, DestructiveConfirmationIsMarkedAndStartsOnCancel) {
    // Styles the confirm button only while its dynamic property "destructive" is true, so the
    // screenshot shows whether the mark reaches the style sheet. The sheet applies to the whole
    // application, which is why the test clears it at the end.
    qApp->setStyleSheet(QStringLiteral(
        "QPushButton#dialog_confirm[destructive=\"true\"] { background: #B3261E; color: white; border: none;"
        " border-radius: 16px; padding: 8px 20px; }"));
    auto answer = confirm(host, QStringLiteral("Delete “Weekly plans”?"),
                          QStringLiteral("This permanently removes the map and all of its nodes, edges, styles, and AI "
                                         "research notes.\n\nThis action cannot be undone."),
                          QStringLiteral("Delete"), true);
    auto* accept = find<QPushButton>("dialog_confirm");
    auto* cancel = find<QPushButton>("dialog_cancel");
    ASSERT_NE(accept, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(accept->property("destructive"), QVariant(true));
    EXPECT_EQ(accept->text(), QStringLiteral("Delete"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(QApplication::focusWidget(), cancel) << "Enter must not delete by accident";
    idealoom::testing::saveScreenshot(window.get(), QStringLiteral("dialog_confirm_destructive"));
    // Return presses the focused button. That is Cancel here, so the answer is false.
    QTest::keyClick(cancel, Qt::Key_Return);
    EXPECT_FALSE(QCoro::waitFor(answer));
    qApp->setStyleSheet(QString());
}

TEST_F(ModalDialogTest, PlainConfirmationStartsOnItsConfirmButton) {
    // Without the last argument the confirmation is not destructive, so the focus starts on the
    // confirm button and Return answers yes. The empty message must produce no label at all, not
    // an empty one.
    auto answer = confirm(host, QStringLiteral("Replace the template?"), QString(), QStringLiteral("Replace"));
    auto* accept = find<QPushButton>("dialog_confirm");
    EXPECT_EQ(accept->property("destructive"), QVariant(false));
    EXPECT_EQ(find("dialog_message"), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), accept);
    QTest::keyClick(accept, Qt::Key_Return);
    EXPECT_TRUE(QCoro::waitFor(answer));
}

}  // namespace
}  // namespace idealoom::platform
