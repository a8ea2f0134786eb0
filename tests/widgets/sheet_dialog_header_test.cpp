/*
 * Opens a sheet holding only a SheetDialogHeader in a modal dialog and checks what the header does
 * to that dialog: it names its parts after the sheet's key, limits the dialog's size, lifts the
 * limits while expanded and closes it. Each test calls openSheet first, then finds widgets by
 * object name and clicks them as a user would.
 */
#include "widgets/sheet_dialog_header.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async/detached.h"
#include "platform/ui/modal_dialog.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/dialog_chrome_window_fixture.h"

namespace idealoom {
namespace {

using testing::PanelWindowFixture;

// A sheet of nothing but its header, which keeps its dialog between 320 and 600 wide and at
// most half the window high.
class SheetDialogHeaderTest : public PanelWindowFixture {
protected:
    // Opening is asynchronous: the task is started detached, and settle lets the dialog appear
    // before the header is returned.
    SheetDialogHeader* openSheet() {
        auto* sheet = new QWidget;
        sheet->setObjectName(QStringLiteral("plain_sheet"));
        auto* column = new QVBoxLayout(sheet);
        // The key "plain" becomes the prefix of the object names looked up below.
        auto* header = new SheetDialogHeader(
            {QStringLiteral("plain"), glyphs::autoAwesome, Qt::AlignTop, QStringLiteral("Plain")},
            new QLabel(QStringLiteral("A title"), sheet),
            {320, 600, [](QSize area) { return area.height() / 2; }}, sheet);
        column->addWidget(header);
        platform::spawnDetached(SheetDialogHeader::open(host, header, QMargins(20, 18, 20, 16), nullptr));
        settle();
        return header;
    }
    // Searches afresh on each call and gives null when the sheet is not open.
    platform::ModalDialog* dialog() const {
        QWidget* sheet = find(QStringLiteral("plain_sheet"));
        return sheet ? qobject_cast<platform::ModalDialog*>(platform::ModalOverlay::enclosing(sheet))
                     : nullptr;
    }
};

TEST_F(SheetDialogHeaderTest, NamesItsPartsByTheSheetsKey) {
    openSheet();
    for (const char* key : {"plain_header_icon", "plain_header_label", "plain_header_title",
                            "dialog_expand_button", "plain_close"})
        EXPECT_NE(find(QString::fromLatin1(key)), nullptr) << key;
    EXPECT_EQ(find<QLabel>(QStringLiteral("plain_header_label"))->text(), QStringLiteral("Plain"));
    EXPECT_EQ(find<QToolButton>(QStringLiteral("plain_close"))->toolTip(), QStringLiteral("Close"));
}

TEST_F(SheetDialogHeaderTest, KeepsTheDialogInItsLimitsUntilExpanded) {
    SheetDialogHeader* header = openSheet();
    ASSERT_NE(dialog(), nullptr);
    // The width is the header's upper limit, the height half of the window's.
    EXPECT_EQ(dialog()->maximumDialogSize(), QSize(600, 300));

    click(QStringLiteral("dialog_expand_button"));
    EXPECT_TRUE(header->expanded());
    EXPECT_EQ(dialog()->maximumDialogSize(), window->size());
    EXPECT_EQ(dialog()->outerMargins(), QMargins());

    window->resize(900, 700);
    settle();
    // While expanded, the limit follows the window when it is resized.
    EXPECT_EQ(dialog()->maximumDialogSize(), QSize(900, 700));

    header->setExpanded(false);
    // Collapsing works from the window's present height: half of 700 is 350, not the earlier 300.
    EXPECT_EQ(dialog()->maximumDialogSize(), QSize(600, 350));
    EXPECT_EQ(dialog()->outerMargins(), QMargins(40, 24, 40, 24));
}

TEST_F(SheetDialogHeaderTest, CloseDismissesTheDialog) {
    openSheet();
    ASSERT_NE(dialog(), nullptr);
    click(QStringLiteral("plain_close"));
    EXPECT_EQ(find(QStringLiteral("plain_sheet")), nullptr);
}

}  // namespace
}  // namespace idealoom
