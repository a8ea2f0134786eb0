/*
 * Drives the export dialog in a real window, from opening it to the written file and the notice
 * shown afterwards. The fixture puts a fake map source into the global state scope and fake file
 * dialogs into the plugin registry, so a test decides what loads and which path gets chosen. A
 * test sets those answers first, opens the dialog, clicks by object name and then waits for the
 * task returned by open(), which ends when the dialog closes. Failures must leave the dialog open,
 * while success and cancelling close it.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "core/logging/logger.h"
#include "export_fixture.h"
#include "features/export/export_dialog.h"
#include "features/export/export_error.h"
#include "features/export/export_map_source.h"
#include "features/export/html_exporter.h"
#include "features/export/markdown_exporter.h"
#include "file_dialogs_fixture.h"
#include "platform/state/state_scope.h"
#include "platform/theme/app_style.h"
#include "platform/ui/modal_overlay.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"
#include "support/screenshot.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using platform::ModalOverlay;
using platform::Notice;

using testing::q;

// Wraps a task without a result in one that yields true, giving waitForOutcome() a value to
// report. An exception in the inner task comes out of co_await and so reaches the outcome as well.
QCoro::Task<bool> completed(QCoro::Task<void> task) {
    co_await std::move(task);
    co_return true;
}

// Waits until the dialog's task has ended; a failure of the task fails the test.
void waitUntilClosed(QCoro::Task<void> shown) {
    const auto outcome = testing::waitForOutcome(completed(std::move(shown)));
    EXPECT_FALSE(outcome.error) << outcome.error->toStdString();
}

// Maps by id; a closed gate holds every load until it opens, and a missing id fails the load.
class FakeMapSource : public ExportMapSource {
public:
    std::map<QString, MindMap> maps;
    // Not owned; null lets loads run straight through. A gate set here must outlive the loads that
    // wait on it.
    testing::Gate* gate = nullptr;

    // The id is taken by value so that the coroutine keeps its own copy while it is suspended at
    // the gate.
    QCoro::Task<MindMap> load(QString mapId) const override {
        if (gate)
            co_await testing::passThrough(gate);
        const auto found = maps.find(mapId);
        if (found == maps.end())
            throw ExportError(q("No map ") + mapId);
        co_return found->second;
    }
};

class ExportDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::OverlayHost::setAnimationsEnabled(false);
        window = std::make_unique<QWidget>();
        window->setObjectName(q("main_window"));
        window->resize(800, 600);
        auto* column = new QVBoxLayout(window.get());
        auto* page = new QLabel(q("Library"), window.get());
        page->setAlignment(Qt::AlignCenter);
        column->addWidget(page);
        platform::OverlayHost::install(window.get());
        window->show();
        // click() sends its events to the native window handle, so the window must be on screen
        // before a test starts.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());

        auto source = std::make_unique<FakeMapSource>();
        // Keeps a plain pointer before ownership moves to the state scope. It stays valid until
        // TearDown() resets that scope.
        maps = source.get();
        // The slash and the colon in the name each become a hyphen in the suggested file name,
        // giving "a-b-c". The second node names the first as its parent.
        maps->maps.emplace(q("m1"), testing::makeMap(q("a/b:c"), {{q("r"), std::nullopt, q("Root")},
                                                                 {q("c"), q("r"), q("Child")}}));
        platform::StateScope::global().overrideWith(exportMapSourceProvider, std::move(source));
    }

    void TearDown() override {
        // The window goes first, then pending events run, and the scope with the map source is
        // reset last, so late work from the dialog still finds its source.
        window.reset();
        testing::drainEvents();
        platform::StateScope::global().reset();
    }

    // Opens the dialog the way the library card's menu does; the task completes when it closes.
    QCoro::Task<void> open(const QString& mapId = q("m1")) {
        // QCoro tasks start running when called, so the dialog is already being shown here.
        // Draining the events lets it settle before the test looks for its widgets.
        auto shown = ExportDialog::show(window.get(), mapId);
        testing::drainEvents();
        return shown;
    }

    template <typename T = QWidget>
    T* find(const QString& name) const {
        // Searches all levels below the window and gives null when the name or the type does not
        // match.
        return window->findChild<T*>(name);
    }
    ModalOverlay* scrim() const { return find<ModalOverlay>(q("dialog_scrim")); }
    // The overlay object may still exist after it has finished, so its presence alone does not
    // mean that the dialog is open.
    bool dialogOpen() const { return scrim() && !scrim()->isFinished(); }
    QString noticeText() const {
        auto* notice = find<Notice>(q("notice"));
        // Gives an empty string when there is no notice, which lets a test check for silence.
        return notice ? notice->text() : QString();
    }

    void click(const char* name) {
        QWidget* target = find(q(name));
        ASSERT_NE(target, nullptr) << name;
        // The click goes to the window at the target's centre and not straight to the widget, so
        // whatever lies on top receives it, as with a real mouse.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          target->mapTo(window.get(), target->rect().center()));
        testing::drainEvents();
    }

    QByteArray fileContent(const QString& path) const {
        QFile file(path);
        // An unreadable file and an empty one both give an empty array.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<QWidget> window;
    FakeMapSource* maps = nullptr;
    // Records each save request and replies with the path in answer; with no answer set, the save
    // dialog counts as cancelled.
    testing::ScopedFileDialogs plugins;
    QTemporaryDir folder;
};

TEST_F(ExportDialogTest, ListsTheFormatsInOrderWithTheirTexts) {
    auto shown = open();
    ASSERT_TRUE(dialogOpen());
    EXPECT_NE(find(q("export_dialog")), nullptr);
    auto* html = find<QAbstractButton>(q("export_format_html"));
    auto* markdown = find<QAbstractButton>(q("export_format_markdown"));
    ASSERT_TRUE(html && markdown);
    // Both positions are mapped to the window, so they can be compared whatever the parents of the
    // rows are.
    EXPECT_LT(html->mapTo(window.get(), QPoint()).y(), markdown->mapTo(window.get(), QPoint()).y());
    // Both rows use the same object names for their labels, so the search has to start at the row
    // and not at the window.
    const auto textsOf = [](QWidget* row) {
        return row->findChild<QLabel*>(q("export_format_title"))->text() + u'|' +
               row->findChild<QLabel*>(q("export_format_description"))->text();
    };
    EXPECT_EQ(textsOf(html), q("HTML|One self-contained file — opens anywhere, works offline"));
    EXPECT_EQ(textsOf(markdown), q("Markdown|Nested list — opens in Obsidian, GitHub, any editor"));
    EXPECT_EQ(find<QLabel>(q("dialog_title"))->text(), q("Export map"));
    EXPECT_EQ(find(q("export_dialog_body"))->width(), 380);
    EXPECT_FALSE(find(q("export_progress"))->isVisible());
    EXPECT_TRUE(find(q("export_cancel"))->isEnabled());

    click("export_cancel");
    waitUntilClosed(std::move(shown));
    EXPECT_FALSE(dialogOpen());
    EXPECT_TRUE(plugins.dialogs->saveRequests.isEmpty());
}

struct FormatCase {
    // Completes the button's object name and also serves as the test's name suffix.
    const char* id;
    const char* suggested;
};

// Adds the parameter through WithParamInterface because ExportDialogTest already derives from
// Test; TestWithParam would bring in a second Test base.
class ExportDialogFormatTest : public ExportDialogTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ExportDialogFormatTest, SavingClosesTheDialogAndNamesThePath) {
    const FormatCase c = GetParam();
    // The name has no extension on purpose: the file must be written to exactly the path that was
    // chosen, and the notice must repeat it unchanged.
    const QString path = folder.filePath(q("out"));
    plugins.dialogs->answer = path;
    auto shown = open();
    click((std::string("export_format_") + c.id).c_str());
    waitUntilClosed(std::move(shown));

    EXPECT_FALSE(dialogOpen());
    ASSERT_EQ(plugins.dialogs->saveRequests.size(), 1);
    EXPECT_EQ(plugins.dialogs->saveRequests.front().suggestedName, q(c.suggested));
    EXPECT_EQ(noticeText(), q("Exported to ") + path);
    const MindMap& map = maps->maps.at(q("m1"));
    // The expected bytes come straight from the exporters, so this checks that the dialog picks
    // the right one and writes UTF-8, not how the formats look.
    EXPECT_EQ(fileContent(path), (q(c.id) == q("html") ? HtmlExporter::page(map) : MarkdownExporter::outline(map)).toUtf8());
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportDialogFormatTest,
                         ::testing::Values(FormatCase{"html", "a-b-c.html"}, FormatCase{"markdown", "a-b-c.md"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.id); });

TEST_F(ExportDialogTest, CancellingTheSaveDialogClosesSilentlyAndWritesNothing) {
    auto shown = open();
    click("export_format_html");
    waitUntilClosed(std::move(shown));
    EXPECT_FALSE(dialogOpen());
    // The save dialog was asked once, so the silence comes from cancelling and not from a click
    // that missed.
    EXPECT_EQ(plugins.dialogs->saveRequests.size(), 1);
    EXPECT_EQ(noticeText(), QString());
    // Hidden entries are included so that a leftover temporary file would be noticed too.
    EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(ExportDialogTest, AWriteFailureKeepsTheDialogSoTheUserCanTryAgain) {
    // The folder "missing" is not created, so the file cannot be opened for writing.
    const QString unwritable = folder.filePath(q("missing/out.md"));
    plugins.dialogs->answer = unwritable;
    auto shown = open();
    click("export_format_markdown");

    ASSERT_TRUE(dialogOpen());
    EXPECT_TRUE(noticeText().startsWith(q("Export failed: Could not write ") + unwritable)) << noticeText().toStdString();
    EXPECT_TRUE(logging_internal::lastLineForTests().contains(q("[export] export failed: ExportError: Could not write")));
    EXPECT_TRUE(find(q("export_format_html"))->isEnabled());
    EXPECT_TRUE(find(q("export_format_markdown"))->isEnabled());
    EXPECT_TRUE(find(q("export_cancel"))->isEnabled());
    EXPECT_FALSE(find(q("export_progress"))->isVisible());
    testing::saveScreenshot(window.get(), q("export_dialog_failed"));

    const QString good = folder.filePath(q("out.md"));
    // The first task is still pending after the failure. A second click in the same dialog, now
    // with a usable path, has to complete it.
    plugins.dialogs->answer = good;
    click("export_format_markdown");
    waitUntilClosed(std::move(shown));
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(noticeText(), q("Exported to ") + good);
    EXPECT_FALSE(fileContent(good).isEmpty());
}

TEST_F(ExportDialogTest, ALoadFailureOrAMissingFileServiceIsShownAndTheDialogStays) {
    auto shown = ExportDialog::show(window.get(), q("nope"));
    testing::drainEvents();
    click("export_format_html");
    ASSERT_TRUE(dialogOpen());
    EXPECT_EQ(noticeText(), q("Export failed: No map nope"));
    // The map is loaded before a path is asked for, so a failed load does not reach the save
    // dialog.
    EXPECT_TRUE(plugins.dialogs->saveRequests.isEmpty());
    scrim()->dismiss();
    waitUntilClosed(std::move(shown));

    platform::PluginRegistry bare;
    // current() gives access to the pointer itself, so an empty registry can take the place of the
    // fixture's one. The old pointer has to be put back before bare goes out of scope.
    platform::PluginRegistry::current() = &bare;
    auto again = open();
    click("export_format_markdown");
    ASSERT_TRUE(dialogOpen());
    EXPECT_EQ(noticeText(), q("Export failed: The file dialog service is not available"));
    platform::PluginRegistry::current() = &plugins.registry;
    scrim()->dismiss();
    waitUntilClosed(std::move(again));
}

TEST_F(ExportDialogTest, WhileExportingRowsAndCancelAreDisabledAndTheDialogStays) {
    // Declared before the task, so it is destroyed after it and outlives the load waiting on it.
    testing::Gate gate;
    maps->gate = &gate;
    plugins.dialogs->answer = folder.filePath(q("slow.html"));
    auto shown = open();
    click("export_format_html");

    ASSERT_TRUE(find<ExportDialog>(q("export_dialog_body"))->isBusy());
    EXPECT_FALSE(find(q("export_format_html"))->isEnabled());
    EXPECT_FALSE(find(q("export_format_markdown"))->isEnabled());
    EXPECT_FALSE(find(q("export_cancel"))->isEnabled());
    EXPECT_TRUE(find(q("export_progress"))->isVisible());
    testing::saveScreenshot(window.get(), q("export_dialog_busy"));

    // Escape and a click near the window's corner both try to dismiss the overlay while the load
    // is held at the gate.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : scrim(), Qt::Key_Escape);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    testing::drainEvents();
    EXPECT_TRUE(dialogOpen()) << "an export in progress is not abandoned unseen";

    // Lets the held load finish; the save request, the writing and the closing follow from it.
    gate.open();
    waitUntilClosed(std::move(shown));
    EXPECT_EQ(plugins.dialogs->saveRequests.size(), 1) << "one export despite the extra clicks";
    EXPECT_EQ(noticeText(), q("Exported to ") + folder.filePath(q("slow.html")));
}

TEST_F(ExportDialogTest, AnOwnerGoneMidExportEndsQuietly) {
    testing::Gate gate;
    maps->gate = &gate;
    plugins.dialogs->answer = folder.filePath(q("late.html"));
    auto shown = open();
    click("export_format_html");
    // Destroys the window and its dialog while the load is still waiting. From here on the lookup
    // helpers cannot be used, as they go through window.
    window.reset();
    testing::drainEvents();
    gate.open();
    waitUntilClosed(std::move(shown));
    testing::drainEvents();
    // The export the user asked for is still written, with nowhere left to tell them.
    EXPECT_EQ(plugins.dialogs->saveRequests.size(), 1);
    // QFileInfo reports size 0 for a file that does not exist, so this covers both a missing file
    // and an empty one.
    EXPECT_TRUE(QFileInfo(folder.filePath(q("late.html"))).size() > 0);
}

class ExportDialogLookTest : public ExportDialogTest, public ::testing::WithParamInterface<platform::Brightness> {};

TEST_P(ExportDialogLookTest, Screenshot) {
    const auto scheme = platform::ColorScheme::fromSeed(QColor(0xFF3A7BD5), GetParam());
    // The palette and the style sheet belong to the whole application, so they are saved here and
    // put back at the end to keep later tests unaffected.
    const QPalette savedPalette = QApplication::palette();
    const QString savedSheet = qApp->styleSheet();
    QApplication::setPalette(platform::paletteFor(scheme));
    qApp->setStyleSheet(platform::styleSheetFor(scheme, 1.0));
    auto shown = open();
    // Gives one row the keyboard focus so that the screenshot shows a focused and an unfocused
    // row.
    find(q("export_format_markdown"))->setFocus();
    testing::drainEvents();
    testing::saveScreenshot(window.get(), GetParam() == platform::Brightness::dark ? q("export_dialog_dark")
                                                                                   : q("export_dialog_light"));
    for (const char* format : {"export_format_html", "export_format_markdown"})
        EXPECT_TRUE(find(q(format))->isVisible()) << format;
    QWidget* panel = find(q("export_format_markdown"))->parentWidget();
    // Works in both directions: the panel must be darker than the midpoint in the dark theme and
    // must not be in the light one.
    EXPECT_EQ(testing::meanLightness(panel) < 0.5, GetParam() == platform::Brightness::dark);
    scrim()->dismiss();
    waitUntilClosed(std::move(shown));
    qApp->setStyleSheet(savedSheet);
    QApplication::setPalette(savedPalette);
}

INSTANTIATE_TEST_SUITE_P(Themes, ExportDialogLookTest,
                         ::testing::Values(platform::Brightness::light, platform::Brightness::dark),
                         [](const auto& caseInfo) { return caseInfo.param == platform::Brightness::dark ? "dark" : "light"; });

}  // namespace
}  // namespace idealoom
