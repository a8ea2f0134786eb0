/*
 * Runs whole imports through the library window and checks the notice it shows against the rows in
 * the database afterwards. LibraryImportTest stores one map first, so a failed import is measured
 * against that map and a good one is counted on top of it. A test sets the dialog's answer, clicks
 * the import button and waits for a notice; the parameterised suites feed shared files, damaged
 * files, pipes and fixtures through the same steps. The order matters: theme, home folder and
 * parser overrides are set before the window opens, and a notice is dismissed before the next
 * import is awaited.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/logging/logger.h"
#include "core/storage/app_settings_file.h"
#include "features/library/map_list.h"
#include "library_fixture.h"
#include "parsers/freeplane_parser.h"
#include "parsers/parser_registry.h"
#include "parsers/xmind_parser.h"
#include "support/scoped_home.h"
#include "support/screenshot.h"
#include "support/shared_test_data.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using testing::awaitTask;
using testing::drainEvents;
using testing::LibraryWindowTest;
using testing::sampleMap;

using testing::q;

// Both tests that read from here call the skip macro before anything else, so a checkout without
// the shared files skips them instead of failing.
QString importsDir() { return testing::sharedTestFile(QStringLiteral("imports")); }

// The seeded map has 3 nodes on 1 sheet. Those numbers are the base of the counts in the tests
// below, so a change to the seed has to be carried into `expectLibraryUntouched` and into every `1
// +` and `3 +`.
class LibraryImportTest : public LibraryWindowTest {
protected:
    void SetUp() override {
        // The base set-up comes first, because the seed is saved through what it prepares.
        LibraryWindowTest::SetUp();
        // What is already in the library must survive every import, good or bad.
        save(sampleMap(q("kept"), q("Keep me"), LocalDateTime::fromSecsSinceEpoch(1'700'000'000),
                       SourceFormat::native, 2));
    }

    // Picks `path` in the file dialog and waits for the import's notice.
    QString importAndWait(const QString& path) {
        // The dialog is asked for within the click, so its answer has to be in place before it.
        dialogs->openAnswer = path;
        click(q("btn_import"));
        // Ends at the first text that is not empty, so a notice left from an earlier import would
        // end the wait at once: a test that imports twice dismisses the first notice in between.
        // If no notice comes, the empty text is returned and the caller's comparison fails.
        settle([this] { return !noticeText().isEmpty(); });
        return noticeText();
    }

    // Counts nodes and sheets besides the titles, so rows that a failed import left behind without
    // their map are noticed too.
    void expectLibraryUntouched() {
        EXPECT_EQ(storedTitles(), QStringList{q("Keep me")});
        EXPECT_EQ(count(q("nodes")), 3);
        EXPECT_EQ(count(q("sheets")), 1);
    }

    // Returns the full path inside the test's folder. The file is closed when `file` goes out of
    // scope, so its bytes are on disk before the caller imports it. The ending of `name` matters,
    // since the import picks its parser by it.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
};

TEST_F(LibraryImportTest, TheDialogOpensInTheDocumentsFolderFirstAndThenWhereTheLastFileWas) {
    // Here the home has a Documents folder from the start; the next test passes false and makes
    // the folder itself halfway through.
    const testing::ScopedHome home(true);
    const QString key = q("last_file_dialog_folder");
    // A remembered folder is offered before any default, so one stored by an earlier import would
    // hide the Documents folder this test is about.
    testing::awaitTask(AppSettingsFile::update([&](QJsonObject& settings) { settings.remove(key); }));
    openLibrary();
    const QString file = writeFile(q("first.mm"), "<map><node TEXT=\"First\"/></map>");
    importAndWait(file);
    // An assertion that stops the test, because the next line indexes the list.
    ASSERT_EQ(dialogs->openRequests.size(), 1);
    EXPECT_EQ(dialogs->openRequests[0].folder, home.documents());

    // The first import's notice goes first, so that the wait below is for the second one's.
    dismissNotice();
    importAndWait(file);
    ASSERT_EQ(dialogs->openRequests.size(), 2);
    // `writeFile` puts the file in the test's own folder, which is not the Documents folder, so
    // the two requests can be told apart.
    EXPECT_EQ(dialogs->openRequests[1].folder, QFileInfo(file).absolutePath());
    // Kept in the settings file, so the next start opens there too.
    EXPECT_EQ(testing::awaitTask(AppSettingsFile::read()).value(key).toString(), QFileInfo(file).absolutePath());
}

// Where the user's home has no Documents folder, opening the dialog there would show nothing and
// leave Open disabled: the home folder stands in, until a Documents folder exists.
TEST_F(LibraryImportTest, WithoutADocumentsFolderTheDialogOpensInTheHomeFolder) {
    const testing::ScopedHome home(false);
    const QString key = q("last_file_dialog_folder");
    // Needed twice: once for what earlier imports left in the settings, and once for what this
    // test's own first import stores.
    const auto forgetLastFolder = [&key] {
        awaitTask(AppSettingsFile::update([&key](QJsonObject& settings) { settings.remove(key); }));
    };
    forgetLastFolder();
    openLibrary();
    const QString file = writeFile(q("first.mm"), "<map><node TEXT=\"First\"/></map>");
    importAndWait(file);
    ASSERT_EQ(dialogs->openRequests.size(), 1);
    EXPECT_EQ(dialogs->openRequests[0].folder, home.path());

    dismissNotice();
    // The import above has just stored its file's folder. With that removed, the second dialog has
    // to work out its default again.
    forgetLastFolder();
    // The folder is made while the window is open, which shows that the dialog looks for it at
    // each opening and does not keep the answer from the first.
    ASSERT_TRUE(QDir(home.path()).mkdir(q("Documents")));
    importAndWait(file);
    ASSERT_EQ(dialogs->openRequests.size(), 2);
    EXPECT_EQ(dialogs->openRequests[1].folder, home.documents());
}

// One shared file and what its import must give. A case that leaves out the last two members has
// `maps` 0 and so takes the failure path of the test.
struct RealFileCase {
    // Becomes part of the test's name, where GoogleTest allows only letters, digits and
    // underscores: hence "fm_features_0_8_0" for the file "fm_features_0.8.0.mm".
    const char* name;
    const char* path;  // below testdata/imports
    const char* notice;
    int maps = 0;  // 0: the import fails and `notice` is the start of the message
    // Nodes of all the file's maps together, roots included: a file holding a lone central topic
    // has 1.
    int nodes = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would print the struct as raw bytes.
void PrintTo(const RealFileCase& c, std::ostream* os) { *os << c.name; }

class RealFileImportTest : public LibraryImportTest, public ::testing::WithParamInterface<RealFileCase> {};

// One body for both outcomes. A case with no maps checks the start of the message, the log and the
// untouched library, then returns; the others compare the whole notice and count the rows added to
// the seed.
TEST_P(RealFileImportTest, ImportsWithTheNoticeOrFailsAndLosesNothing) {
    IDEALOOM_SKIP_WITHOUT_SHARED_TEST_DATA();
    const RealFileCase& c = GetParam();
    const QString path = importsDir() + u'/' + q(c.path);
    useTheme(platform::Brightness::light);
    openLibrary();
    const QString notice = importAndWait(path);
    testing::saveScreenshot(window.get(), q("library_import_") + q(c.name));

    if (c.maps == 0) {
        EXPECT_TRUE(notice.startsWith(q(c.notice))) << notice.toStdString();
        // Looks at the last line logged, so the import must not log anything after reporting its
        // failure.
        EXPECT_TRUE(logging_internal::lastLineForTests().contains(q("[import] import failed")))
            << logging_internal::lastLineForTests().toStdString();
        expectLibraryUntouched();
        return;
    }
    EXPECT_EQ(notice, q(c.notice));
    // The seeded map is the 1. Each sheet of a file becomes a map of its own with a single sheet,
    // so the file of 23 sheets leaves 24 rows in both `maps` and `sheets`.
    EXPECT_EQ(count(q("maps")), 1 + c.maps);
    EXPECT_EQ(count(q("sheets")), 1 + c.maps);
    // For the largest file this is 3 + 1460 = 1463 rows.
    EXPECT_EQ(count(q("nodes")), 3 + c.nodes);
    // The folder in the case's path decides the format expected. The seeded map is native, so it
    // falls out of the count and the total is exactly the imported maps.
    EXPECT_EQ(count(q("maps"), q("source_format = ?"), {q(QString(q(c.path)).startsWith(q("mm/")) ? "freeplane" : "xmind")}),
              c.maps);
    // Placed before saving: every non-root node that the layout reaches has a position.
    if (c.nodes > c.maps) {
        // Files that hold nothing but roots are left out by the condition, as they have no node to
        // place. The seeded map is excluded by its id, since it did not come through the import.
        EXPECT_GT(count(q("nodes"), q("map_id <> 'kept' AND parent_id IS NOT NULL AND position_x IS NOT NULL")), 0)
            << "no node was placed";
    }
    // A long library holds cards only near its view: every map is a row, those in view have cards.
    EXPECT_TRUE(settle([&] {
        // The list is looked up on every round and may be null, so the condition simply stays
        // false until it is there with all its rows.
        auto* list = find<MapList>(q("library-map-list"));
        return list && list->rowCount() == 1 + c.maps && list->allCardsMade();
    }));
    // With two rows both are in view and the number of cards is exact. For longer libraries it
    // depends on the height of the window, so it is not compared.
    if (c.maps == 1) {
        EXPECT_EQ(cards().size(), 1 + c.maps);
    }
}

// The notices are compared whole for files that import, so a change in wording, in the icons known
// to the program or in what a parser leaves out shows up here. The encrypted file gives no counts
// and so expects a failure.
INSTANTIATE_TEST_SUITE_P(
    SharedFiles, RealFileImportTest,
    ::testing::Values(
        RealFileCase{"fp_userguide", "mm/fp_userguide.mm",
                     "Imported \"Tutorial Freeplane 1.7\".\n"
                     "64 icons or markers that the program has no icon for were left out.", 1, 1460},
        RealFileCase{"fp_functions", "mm/fp_functions.mm",
                     "Imported \"Basic Freeplane Functions\".\n"
                     "3 icons or markers that the program has no icon for were left out.", 1, 69},
        RealFileCase{"fp_applications", "mm/fp_applications.mm",
                     "Imported \"Getting Things Done With Freeplane\".\n"
                     "12 icons or markers that the program has no icon for were left out.", 1, 41},
        RealFileCase{"fp_test_richtext", "mm/fp_test_richtext.mm", "Imported \"Notes and rich-text nodes\"", 1, 7},
        RealFileCase{"fp_test_structuredmap", "mm/fp_test_structuredmap.mm", "Imported \"Title of the Map\"", 1, 59},
        RealFileCase{"fm_features_0_8_0", "mm/fm_features_0.8.0.mm", "Imported \"Features 0.8.0\"", 1, 62},
        RealFileCase{"fm_features_0_9_0", "mm/fm_features_0.9.0.mm", "Imported \"Features 0.9.0\"", 1, 54},
        RealFileCase{"fm_legacy_doc_maps_freemind", "mm/fm_legacy_doc_maps_freemind.mm",
                     "Imported \"FreeMind\".\n"
                     "3 icons or markers that the program has no icon for were left out.", 1, 360},
        RealFileCase{"edofro_TutorialStepByStep", "mm/edofro_TutorialStepByStep.mm",
                     "Imported \"Tutorial-o-Matic Step by Step\".\n"
                     "62 icons or markers that the program has no icon for were left out.", 1, 555},
        RealFileCase{"xmind8_core_tests_test", "xmind/xmind8_core_tests_test.xmind", "Imported \"Central Topic\"", 1, 1},
        RealFileCase{"xmindparser_xmind_pro", "xmind/xmindparser_xmind_pro.xmind",
                     "Imported 2 maps from \"xmindparser_xmind_pro.xmind\".\n"
                     "3 icons or markers that the program has no icon for were left out.", 2, 46},
        RealFileCase{"xmindparser_xmind_zen", "xmind/xmindparser_xmind_zen.xmind",
                     "Imported 2 maps from \"xmindparser_xmind_zen.xmind\".\n"
                     "2 icons or markers that the program has no icon for were left out.", 2, 28},
        RealFileCase{"lwsdkjs_simple", "xmind/lwsdkjs_simple.xmind",
                     "Imported \"Projekty\".\n"
                     "5 icons or markers that the program has no icon for were left out.", 1, 14},
        RealFileCase{"x2tl_zen_v1", "xmind/x2tl_zen_v1.xmind", "Imported \"zen test v1\"", 1, 17},
        RealFileCase{"xmindsdkswift_example0", "xmind/xmindsdkswift_example0.xmind",
                     "Imported 2 maps from \"xmindsdkswift_example0.xmind\".\n"
                     "3 icons or markers that the program has no icon for were left out.", 2, 11},
        RealFileCase{"xmindsdkswift_example1", "xmind/xmindsdkswift_example1.xmind",
                     "Import failed: \"xmindsdkswift_example1.xmind\": Encrypted XMind files are not supported"},
        RealFileCase{"xmtech_internet_23sheets", "xmind/xmtech_internet_23sheets.xmind",
                     "Imported 23 maps from \"xmtech_internet_23sheets.xmind\"", 23, 794}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Its one reference to a character that XML forbids is dropped, as Freeplane reads the file, and
// the notice says so.
INSTANTIATE_TEST_SUITE_P(SharedFilesWithForbiddenReferences, RealFileImportTest,
                         ::testing::Values(RealFileCase{
                             "fm_flash_index", "mm/fm_flash_index.mm",
                             "Imported \"Freemind 0.8.0 ToDos\".\n"
                             "1 character reference that XML does not allow was left out.",
                             1, 80}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Checks the single group of file types handed to the dialog, then that a dialog closed without a
// choice leaves neither a notice nor a row.
TEST_F(LibraryImportTest, AsksForMindMapsOnlyAndACancelDoesNothing) {
    openLibrary();
    // An empty optional stands for Cancel.
    dialogs->openAnswer.reset();
    click(q("btn_import"));
    ASSERT_EQ(dialogs->openRequests.size(), 1);
    const auto& groups = dialogs->openRequests.front().groups;
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.front().label, q("Mind maps"));
    EXPECT_EQ(groups.front().extensions, QStringList({q("mm"), q("xmind")}));
    // Lets queued work run first, so that a notice arriving late would still be caught by the
    // checks below.
    drainEvents();
    EXPECT_EQ(noticeText(), QString());
    expectLibraryUntouched();
}

// A format is named once, by its parser: the dialog and both texts follow the registry.
class OutlineParser : public MindMapParser {
public:
    QStringList extensions() const override { return {q("opml")}; }
    // Only the extensions of this parser are used: the test cancels the dialog, so no file reaches
    // it.
    QCoro::Task<MindMap> parse(QByteArray, QString) const override { throw std::logic_error("unused"); }
};

// Built on the plain window fixture, not on the import one: the hint it reads belongs to the empty
// library, and a seeded map would put the list in its place.
TEST_F(LibraryWindowTest, AFormatAddedToTheRegistryIsOfferedAndNamedEverywhere) {
    // Overridden before the window is built, so the tooltip and the hint are made from these three
    // parsers. Their order in the vector is the order in which the texts and the dialog name the
    // extensions.
    platform::StateScope::global().overrideWith(
        parserRegistryProvider,
        std::make_unique<ParserRegistry>(std::vector<std::shared_ptr<const MindMapParser>>{
            std::make_shared<FreeplaneParser>(), std::make_shared<XMindParser>(),
            std::make_shared<OutlineParser>()}));
    openLibrary();
    EXPECT_EQ(find(q("btn_import"))->toolTip(), q("Import .mm or .xmind or .opml file"));
    EXPECT_EQ(find<QLabel>(q("empty_state_hint"))->text(),
              q("Start from a template, or import a .mm / .xmind / .opml file"));
    dialogs->openAnswer.reset();
    click(q("btn_import"));
    ASSERT_EQ(dialogs->openRequests.size(), 1);
    EXPECT_EQ(dialogs->openRequests.front().groups.front().extensions,
              QStringList({q("mm"), q("xmind"), q("opml")}));
}

// A file written on the spot with bytes that cannot be imported, and the message that must say so.
struct BadFileCase {
    const char* name;
    // The ending chooses between the two kinds of message: an unknown one is refused as
    // unsupported, a known one reaches its parser and fails there.
    const char* fileName;
    // Made from a string literal, so it ends at the first zero byte; a case that needs one must
    // give the length as well.
    QByteArray bytes;
    const char* notice;  // the start of the message
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class BadFileImportTest : public LibraryImportTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFileImportTest, SaysWhyAndLosesNothing) {
    const BadFileCase& c = GetParam();
    openLibrary();
    const QString path = writeFile(q(c.fileName), c.bytes);
    const QString notice = importAndWait(path);
    // Compares only the start, because what follows may be the wording of an XML or ZIP library.
    EXPECT_TRUE(notice.startsWith(q(c.notice))) << notice.toStdString();
    expectLibraryUntouched();
}

// The upper-case "empty.MM" must fail as a damaged file and not as an unsupported one, so endings
// are matched without regard to case. "plan." has a dot but nothing after it, and counts as
// unsupported.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFileImportTest,
    ::testing::Values(
        BadFileCase{"unsupportedExtension", "notes.opml", "<opml/>", "Unsupported format: notes.opml"},
        BadFileCase{"nameEndingInADot", "plan.", "x", "Unsupported format: plan."},
        BadFileCase{"truncatedFreeplane", "broken.mm", "<map version=\"1.0.1\"><node TEXT=\"a\">",
                    "Import failed: \"broken.mm\": The .mm file is not well-formed XML"},
        BadFileCase{"xmindThatIsNoArchive", "fake.xmind", "PK\x03\x04 not really a zip",
                    "Import failed: \"fake.xmind\": Not a readable .xmind (ZIP) archive"},
        BadFileCase{"emptyFile", "empty.MM", "", "Import failed: \"empty.MM\": "}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The folder "gone" is never made, so opening the file fails before any parser sees it.
TEST_F(LibraryImportTest, AFileThatCannotBeReadIsReportedNotLost) {
    openLibrary();
    const QString missing = folder.filePath(q("gone/plan.mm"));
    const QString notice = importAndWait(missing);
    // Cuts off the system's own reason, which differs between machines. The search for the colon
    // starts at the end of the path, so the one after "Import failed" is passed over, and the text
    // is kept up to the colon that follows the file name.
    EXPECT_EQ(notice.left(notice.indexOf(u':', notice.indexOf(missing) + missing.size())),
              q("Import failed: Could not read ") + missing);
    expectLibraryUntouched();
}

// The file is read on the import's worker, so a file that comes slowly (a pipe whose writer waits
// here, as a network folder or a waking disk would) leaves the window answering meanwhile, with
// the reading shown.
TEST_F(LibraryImportTest, TheFileIsReadWhileTheWindowGoesOn) {
    useTheme(platform::Brightness::light);
    openLibrary();
    const QString pipe = folder.filePath(q("slow.mm"));
    // Opening a pipe for reading blocks until a writer opens it, which gives a slow file without
    // any timing. Asserted before the thread is started, since leaving the test with a running
    // thread would end the program.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Set on the interface thread and polled by the writer, so it has to be atomic.
    // `answeredBeforeTheWrite` can be a plain bool because it is read only after the join.
    std::atomic<bool> answered = false;
    QString shownMeanwhile;
    bool answeredBeforeTheWrite = false;
    // At most 2000 rounds of 5 ms, so about 10 seconds, before it writes anyway.
    std::thread writer([&] {
        // Gives up waiting after a while: a read on the interface thread then fails the test
        // instead of hanging it.
        for (int i = 0; i < 2000 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Copied before the pipe is opened: `answered` may still turn true later, and that would
        // hide a window that was blocked while it waited for the file.
        answeredBeforeTheWrite = answered;
        QFile out(pipe);
        if (out.open(QIODevice::WriteOnly))
            out.write("<map><node TEXT=\"Slow\"/></map>");
    });
    dialogs->openAnswer = pipe;
    // Queued before the click, but run only when the event loop turns, while the import is waiting
    // for the pipe. If the reading blocked the interface thread, this would come after the writer
    // had given up.
    QTimer::singleShot(0, window.get(), [&] {
        shownMeanwhile = find<QLabel>(q("import_progress_text"))->text();
        // The bar just became visible: its layout is applied before the window paints.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        testing::saveScreenshot(window.get(), q("library_import_reading"));
        // Set last, so the text and the picture are both taken while the pipe is still empty.
        answered = true;
    });
    click(q("btn_import"));
    // An expectation and not an assertion: returning here would skip the join below and destroy a
    // running thread.
    EXPECT_TRUE(settle([this] { return !noticeText().isEmpty(); }));
    writer.join();
    EXPECT_TRUE(answeredBeforeTheWrite);
    EXPECT_EQ(shownMeanwhile, q("Reading \"slow.mm\"\u2026"));
    EXPECT_EQ(noticeText(), q("Imported \"Slow\""));
    // The seeded map and the new one.
    EXPECT_EQ(storedTitles().size(), 2);
}

// The same bytes offered in two ways, since only a regular file can be opened a second time and
// give them again.
struct LineEndCase {
    const char* name;
    bool pipe;  // a pipe cannot be read twice
};

void PrintTo(const LineEndCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowsLineEndImportTest : public LibraryImportTest,
                                 public ::testing::WithParamInterface<LineEndCase> {};

// Carriage returns make the reading start over from the file's bytes: from the file read again,
// or from the bytes held when it cannot be read again.
TEST_P(WindowsLineEndImportTest, ImportsTheWholeMap) {
    const LineEndCase& c = GetParam();
    openLibrary();
    // Three nodes, the root "Crlf" with "a" and "b" under it, and a carriage return at every line
    // end, including those between the child nodes.
    const QByteArray bytes =
        "<map version=\"1.0.1\">\r\n<node TEXT=\"Crlf\">\r\n<node TEXT=\"a\"/>\r\n"
        "<node TEXT=\"b\"/>\r\n</node>\r\n</map>\r\n";
    // For the pipe only the path is made here: `mkfifo` fails where a file already exists.
    const QString path = c.pipe ? folder.filePath(q("crlf.mm")) : writeFile(q("crlf.mm"), bytes);
    std::thread writer;
    if (c.pipe) {
        ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // The lambda uses `path` and `bytes` by reference; both outlive the thread, which is
        // joined before the test ends.
        writer = std::thread([&] {
            QFile out(path);
            if (out.open(QIODevice::WriteOnly))
                out.write(bytes);
        });
    }
    const QString notice = importAndWait(path);
    // For a regular file no thread was started, and joining an empty one would throw.
    if (writer.joinable())
        writer.join();
    EXPECT_EQ(notice, q("Imported \"Crlf\""));
    // Exactly three more than the seed: a restart that kept nodes from the first attempt would
    // give more, and one that lost the beginning would give fewer.
    EXPECT_EQ(count(q("nodes")), 3 + 3);
    EXPECT_EQ(storedTitles().size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Files, WindowsLineEndImportTest,
                         ::testing::Values(LineEndCase{"regularFile", false}, LineEndCase{"pipe", true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The file holds two maps, so the import can be stopped after one of them has been written.
TEST_F(LibraryImportTest, AFailureMidwayLeavesNoneOfTheFilesMaps) {
    IDEALOOM_SKIP_WITHOUT_SHARED_TEST_DATA();
    const QString path = importsDir() + q("/xmind/xmindparser_xmind_pro.xmind");
    openLibrary();
    // A fault device in the real database: the second sheet's map cannot be written.
    awaitTask(db().customStatement(q("CREATE TRIGGER fail_second BEFORE INSERT ON maps WHEN "
                                     "(SELECT COUNT(*) FROM maps) >= 2 BEGIN SELECT RAISE(ABORT, 'disk is full'); END")));
    // The trigger counts the maps before each insert. The first sheet finds only the seeded map,
    // 1, and passes; the second finds 2 and is aborted with the message looked for below.
    const QString notice = importAndWait(path);
    EXPECT_TRUE(notice.startsWith(q("Import failed: "))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(q("disk is full"))) << notice.toStdString();
    // The first sheet's map was written whole before the failure, and is taken back with the rest.
    expectLibraryUntouched();
    // The seeded map has no rows in these three tables, so a sum of 0 shows that nothing of the
    // first sheet stayed behind.
    EXPECT_EQ(count(q("edges")) + count(q("named_styles")) + count(q("boundaries")), 0);
    // Makes the list read the database again, so the card counted below reflects the stored rows
    // and not what the list held before the import.
    mapsListProvider().invalidate();
    EXPECT_TRUE(settle([this] { return !mapsListProvider().peek().isLoading(); }));
    EXPECT_EQ(cards().size(), 1);
}

// The folder comes from the build as a macro. These fixtures belong to the tests themselves, so
// the tests that use them do not skip.
QString fixturePath(const char* name) { return QStringLiteral(IDEALOOM_IMPORT_FIXTURES_DIR "/") + q(name); }

// Returns the first visible notice, or null. Hidden ones may still be children of the window, so
// finding one by name is not enough. The window owns the result, and it should not be kept across
// a dismissal.
platform::Notice* shownNotice(QWidget* window) {
    for (platform::Notice* notice : window->findChildren<platform::Notice*>(QStringLiteral("notice")))
        if (notice->isVisible())
            return notice;
    return nullptr;
}

TEST_F(LibraryImportTest, AFailedImportNamesTheFileSaysWhatToDoAndStaysUntilDismissed) {
    openLibrary();
    // An archive cut off halfway, as an interrupted download leaves it.
    const QString notice = importAndWait(fixturePath("truncated.xmind"));
    // The start and the end of the message are checked apart, because the ZIP reader's own reason
    // stands between them.
    EXPECT_TRUE(notice.startsWith(q("Import failed: \"truncated.xmind\": Not a readable .xmind (ZIP) archive: ")))
        << notice.toStdString();
    EXPECT_TRUE(notice.endsWith(
        q("\nThe file may be damaged — open it in the program that made it and save it again.")))
        << notice.toStdString();
    platform::Notice* shown = shownNotice(window.get());
    ASSERT_NE(shown, nullptr);
    // No duration means that no timer takes the notice away, so the user has time to read the
    // remedy.
    EXPECT_EQ(shown->duration(), std::nullopt);
    testing::saveScreenshot(window.get(), q("library_import_failed_light"));
    click(q("notice_close"));
    EXPECT_TRUE(settle([this] { return noticeText().isEmpty(); }));
    expectLibraryUntouched();
}

// A notice that waits to be read speaks for the library: opening a map takes it away, where it
// would lie over the map's action bar.
TEST_F(LibraryImportTest, ANoticeThatWaitsLeavesWithTheLibraryWhenAMapOpens) {
    openLibrary();
    importAndWait(fixturePath("truncated.xmind"));
    ASSERT_NE(shownNotice(window.get()), nullptr);
    testing::saveScreenshot(window.get(), q("library_notice_waiting"));
    clickWidget(card(q("kept")), QPoint(80, 20));
    // Asserted before the notice is looked at, so the next wait cannot pass on a notice that went
    // while the library was still showing.
    ASSERT_TRUE(settle([this] { return navigator->current() != screen; }));
    EXPECT_TRUE(settle([this] { return shownNotice(window.get()) == nullptr; }))
        << "the library's notice stayed over the map: " << noticeText().toStdString();
    testing::saveScreenshot(window.get(), q("library_notice_left_with_the_library"));
}

// The XML is well formed but has no node, so saving it again would not help. The comparison is of
// the whole notice, which shows that no second line of advice is added.
TEST_F(LibraryImportTest, AFailureWithoutARemedyOnlyNamesTheFile) {
    openLibrary();
    const QString notice = importAndWait(writeFile(q("stub.mm"), "<map><hook NAME=\"MapStyle\"/></map>"));
    EXPECT_EQ(notice, q("Import failed: \"stub.mm\": No root node in .mm file"));
}

// A file that imports, but with something to report. The stored title is given apart from the
// notice, so a wrongly decoded text is caught in the database as well as on the screen.
struct NotedImportCase {
    const char* name;
    const char* file;
    const char* notice;
    const char* storedTitle;
};

void PrintTo(const NotedImportCase& c, std::ostream* os) { *os << c.name; }

class NotedImportTest : public LibraryImportTest, public ::testing::WithParamInterface<NotedImportCase> {};

TEST_P(NotedImportTest, SaysWhatTheReadingAssumedOrLeftOutAndStays) {
    const NotedImportCase& c = GetParam();
    // The end of the case's name picks the theme, so "windows1252Dark" is drawn dark and a case
    // with another ending is drawn light. The name goes into the screenshot's name too.
    const bool dark = std::string(c.name).ends_with("Dark");
    useTheme(dark ? platform::Brightness::dark : platform::Brightness::light);
    openLibrary();
    const QString notice = importAndWait(fixturePath(c.file));
    EXPECT_EQ(notice, q(c.notice));
    platform::Notice* shown = shownNotice(window.get());
    ASSERT_NE(shown, nullptr);
    // An import that succeeded with remarks stays like a failed one, and therefore needs the close
    // button checked below.
    EXPECT_EQ(shown->duration(), std::nullopt);
    EXPECT_NE(find(q("notice_close")), nullptr);
    EXPECT_TRUE(storedTitles().contains(q(c.storedTitle))) << storedTitles().join(u'|').toStdString();
    testing::saveScreenshot(window.get(), q("library_import_") + q(c.name));
}

// Between them the cases need both guesses of the encoding. The first also has an unknown icon,
// which fixes the order of the remarks: the title, then the encoding, then what was left out.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, NotedImportTest,
    ::testing::Values(
        NotedImportCase{"windows1251Light", "freemind_windows1251.mm",
                        "Imported \"Планы на год\".\nThe file names no text encoding; it was read as Windows-1251.\n"
                        "1 icon or marker that the program has no icon for was left out.",
                        "Планы на год"},
        NotedImportCase{"windows1252Dark", "freemind_windows1252.mm",
                        "Imported \"Größere Pläne für 2010\".\nThe file names no text encoding; it was read as "
                        "Windows-1252.",
                        "Größere Pläne für 2010"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(LibraryImportTest, AnImportWithNothingToSayKeepsTheShortNotice) {
    openLibrary();
    // The icon "idea" is one the program has, so nothing is left out and the notice has only its
    // first line.
    const QString notice =
        importAndWait(writeFile(q("plain.mm"), "<map><node TEXT=\"Plain\"><icon BUILTIN=\"idea\"/></node></map>"));
    EXPECT_EQ(notice, q("Imported \"Plain\""));
    platform::Notice* shown = shownNotice(window.get());
    ASSERT_NE(shown, nullptr);
    // The counterpart of the tests above: with nothing to read up on, the notice goes away by
    // itself.
    EXPECT_EQ(shown->duration(), platform::defaultNoticeDuration);
}

// One node whose text is far longer than any a person writes: it is stored cut, and the notice,
// which stays, names the node and says to what size.
TEST_F(LibraryImportTest, ALongNodeIsStoredCutAndTheNoticeSaysSo) {
    openLibrary();
    // 23 characters of text and 200,000 more, well over the limit of 65,536. The readable start is
    // there so that the notice has something to name the node by: it shows the first 40 characters
    // and an ellipsis.
    const QByteArray text = "Minutes of the meeting " + QByteArray(200000, 'x');
    const QString notice = importAndWait(
        writeFile(q("long.mm"), "<map><node TEXT=\"Plan\"><node TEXT=\"" + text + "\"/></node></map>"));
    EXPECT_EQ(notice,
              q("Imported \"Plan\".\nThe text of the node \"Minutes of the meeting xxxxxxxxxxxxxxxxx\u2026\" "
                "was cut to 65,536 characters."));
    EXPECT_EQ(shownNotice(window.get())->duration(), std::nullopt);
    // SQLite's LENGTH counts characters for text, the same unit as in the notice. One node at
    // exactly the limit and none above it means that the long text was cut and not dropped.
    EXPECT_EQ(count(q("nodes"), q("LENGTH(node_text) = 65536")), 1);
    EXPECT_EQ(count(q("nodes"), q("LENGTH(node_text) > 65536")), 0);
    testing::saveScreenshot(window.get(), q("library_import_long_node"));
}

}  // namespace
}  // namespace idealoom
