/*
 * Opens the node properties sheet over a test window and checks what it shows for different nodes
 * and AI contribution rows, how it closes and which links it opens. The fixture puts its own
 * plugin registry in place of the current one, so opened URLs land in a list. open() keeps the
 * task returned by show(), and closed() tells whether that task has finished; tests that open
 * several sheets close each one before the next. The age tests at the end call the formatter
 * directly and need no window.
 */
#include "features/editor/node_properties_sheet.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "widgets/dialog_chrome_window_fixture.h"
#include "widgets/dialog_scroll_chrome.h"
#include "widgets/rich_content_view.h"
#include "platform/plugins/plugin_registry.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/overlay_panel.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

// Notes each URL instead of launching anything and reports success. The registry owns the opener,
// so it writes to a list owned by the fixture, which the test can still read.
class RecordingUrlOpener : public platform::UrlOpener {
public:
    explicit RecordingUrlOpener(QList<QUrl>* opened) : opened_(opened) {}
    bool openUrl(const QUrl& url) override {
        opened_->append(url);
        return true;
    }

private:
    QList<QUrl>* opened_;
};

// Builds a row whose age is counted back from the present, so a larger secondsAgo means an older
// row. The id comes from the type ("link" gives "c-link"), so two rows of one type would share an
// id.
DbAiContribution contribution(const char* type, qint64 secondsAgo, std::optional<QString> preview = std::nullopt) {
    DbAiContribution row;
    row.id = QStringLiteral("c-") + QLatin1String(type);
    row.nodeId = QStringLiteral("n1");
    row.mapId = QStringLiteral("m1");
    row.contributionType = QString::fromLatin1(type);
    row.modelName = QStringLiteral("qwen2.5:7b");
    row.addedAt = LocalDateTime::now().addMSecs(-secondsAgo * 1000);
    row.contentPreview = std::move(preview);
    return row;
}

// A node with every section of the sheet filled. Each call builds equal values, so tests can call
// it again to get the expected text.
MindMapNode fullNode() {
    MindMapNode::Fields fields = testing::plainNode().fields();
    fields.text = QStringLiteral("Launch plan");
    fields.link = QStringLiteral("https://example.org/plan");
    fields.tags = {QStringLiteral("q3"), QStringLiteral("risk")};
    fields.attributes = {NodeAttribute(QStringLiteral("owner"), QStringLiteral("Ana")),
                         NodeAttribute(QStringLiteral("budget"), QStringLiteral("12k"))};
    fields.detailHtml = QStringLiteral("<p>Ship in <b>two</b> stages.</p>");
    fields.noteHtml = QStringLiteral("<p>Remember the $x^2$ rule.</p>");
    return MindMapNode(std::move(fields));
}

MindMapNode nodeWithLink(const QString& link) {
    MindMapNode::Fields fields = testing::plainNode().fields();
    fields.link = link;
    return MindMapNode(std::move(fields));
}

class NodePropertiesSheetTest : public testing::PanelWindowFixture {
protected:
    void SetUp() override {
        PanelWindowFixture::SetUp();
        // Saved so that TearDown can put it back. The registry is a member of the fixture, and the
        // global pointer would dangle once the test object is gone.
        previousRegistry = platform::PluginRegistry::current();
        registry.registerUrlOpener(std::make_unique<RecordingUrlOpener>(&opened));
        platform::PluginRegistry::current() = &registry;
    }
    void TearDown() override {
        // The base class is torn down first, so the test's registry is still the current one while
        // that happens.
        PanelWindowFixture::TearDown();
        platform::PluginRegistry::current() = previousRegistry;
    }

    // Starts the sheet and keeps its task in pending, replacing the task of an earlier call.
    // settle() then lets the sheet appear before the test looks for its widgets.
    void open(MindMapNode node, bool focusAi = false, std::function<void()> onResearch = {}) {
        pending.emplace(NodePropertiesSheet::show(host, std::move(node), focusAi, &rows, std::move(onResearch)));
        settle();
    }
    // Settles first, because closing finishes through the event loop. Before the first open()
    // there is no task and the answer is false.
    bool closed() {
        settle();
        return pending && pending->isReady();
    }
    NodePropertiesSheet* sheet() const { return find<NodePropertiesSheet>("node_properties_sheet"); }
    QString textOf(const char* name) const {
        if (auto* label = find<QLabel>(QLatin1String(name)))
            return label->text();
        // A marker instead of an empty string, so that a missing label and a label without text
        // give different failures.
        return QStringLiteral("<absent>");
    }
    // Collects the text of every label with this name, in the order in which findChildren meets
    // them. Tests compare whole lists, so a changed order fails as well.
    QStringList labels(const char* name) const {
        QStringList texts;
        for (const QLabel* label : window->findChildren<QLabel*>(QLatin1String(name)))
            texts << label->text();
        return texts;
    }

    // The loader yields no rows, so a sheet starts without contributions until a test puts some in
    // with set().
    AiContributionsHolder rows{[]() -> QCoro::Task<AiContributionRows> { co_return AiContributionRows{}; }};
    std::optional<QCoro::Task<void>> pending;
    // Declared before registry and so destroyed after it. The opener inside the registry holds a
    // pointer to this list.
    QList<QUrl> opened;
    platform::PluginRegistry registry;
    platform::PluginRegistry* previousRegistry = nullptr;
};

TEST_F(NodePropertiesSheetTest, ShowsWhatTheNodeHoldsInOrder) {
    open(fullNode());
    ASSERT_NE(sheet(), nullptr);
    EXPECT_FALSE(sheet()->isEmptyForm());
    EXPECT_EQ(textOf("properties_title"), QStringLiteral("Launch plan"));
    EXPECT_EQ(find<QPushButton>("properties_link")->text(), QStringLiteral("https://example.org/plan"));
    EXPECT_EQ(labels("properties_tag"), (QStringList{"q3", "risk"}));
    EXPECT_EQ(labels("properties_attribute_key"), (QStringList{"owner", "budget"}));
    EXPECT_EQ(labels("properties_attribute_value"), (QStringList{"Ana", "12k"}));
    EXPECT_EQ(find<RichContentView>("properties_details")->text(), *fullNode().detailHtml());
    EXPECT_EQ(find<RichContentView>("properties_note")->text(), *fullNode().noteHtml());
    EXPECT_EQ(find("properties_ai_section"), nullptr);
    // Without a research dialog there is no research entry.
    EXPECT_EQ(find("properties_research"), nullptr);
}

TEST_F(NodePropertiesSheetTest, ANodeWithNothingOpensTheEmptyFormAndCloses) {
    MindMapNode::Fields fields = testing::plainNode().fields();
    fields.text = QString();
    open(MindMapNode(fields));
    EXPECT_TRUE(sheet()->isEmptyForm());
    EXPECT_EQ(textOf("properties_empty_title"), QStringLiteral("No properties"));
    EXPECT_EQ(textOf("properties_empty_text"), QStringLiteral("This node has no links, tags, attributes, or notes yet."));
    click("properties_empty_close");
    EXPECT_TRUE(closed());

    // The same empty node opened with focusAi must skip the empty form and show the full one, with
    // placeholders for the note and the contributions and "(node)" in place of the missing title.
    open(MindMapNode(fields), true);
    EXPECT_FALSE(sheet()->isEmptyForm());
    EXPECT_EQ(textOf("properties_title"), QStringLiteral("(node)"));
    EXPECT_EQ(textOf("properties_note_placeholder"), QStringLiteral("No note yet. Use AI Research to generate one."));
    EXPECT_EQ(textOf("properties_ai_empty"), QStringLiteral("No AI contributions yet."));
}

TEST_F(NodePropertiesSheetTest, ContributionRowsArrivingTurnTheEmptyFormIntoTheFullOne) {
    open(testing::plainNode());
    EXPECT_TRUE(sheet()->isEmptyForm());
    // The second row has a type the sheet does not know, so its badge falls back to "AI". Its age
    // of 61 * 60 = 3660 seconds is one whole hour and reads "1h ago", while 30 seconds reads "just
    // now".
    rows.set(platform::AsyncValue<AiContributionRows>::data(
        {contribution("link", 30, QStringLiteral("Added a source")), contribution("mystery", 61 * 60)}));
    settle();
    EXPECT_FALSE(sheet()->isEmptyForm());
    EXPECT_EQ(textOf("properties_note_placeholder"), QStringLiteral("No note yet. Use AI Research to generate one."));
    EXPECT_NE(find("properties_ai_section"), nullptr);
    EXPECT_EQ(find("properties_ai_divider"), nullptr);
    EXPECT_EQ(labels("properties_contribution_badge"), (QStringList{"LINK", "AI"}));
    EXPECT_EQ(labels("properties_contribution_meta"),
              (QStringList{QStringLiteral("qwen2.5:7b  ·  just now"), QStringLiteral("qwen2.5:7b  ·  1h ago")}));
}

// Both ways into research must behave alike: the generate button, tried on a plain node, and the
// research button, tried on a full one.
TEST_F(NodePropertiesSheetTest, ResearchClosesTheSheetAndThenOpensTheResearchEntry) {
    for (const char* button : {"properties_generate", "properties_research"}) {
        bool sheetGoneWhenCalled = false;
        int calls = 0;
        const MindMapNode node = QLatin1String(button) == QLatin1String("properties_generate") ? testing::plainNode() : fullNode();
        open(node, false, [&] {
            ++calls;
            auto* overlay = platform::ModalOverlay::enclosing(sheet());
            // Evaluated inside the callback to catch the order of events. No overlay or a finished
            // one counts as gone, since a closed overlay may still exist as a widget at that
            // moment.
            sheetGoneWhenCalled = !overlay || overlay->isFinished();
        });
        click(button);
        EXPECT_EQ(calls, 1) << button;
        EXPECT_TRUE(sheetGoneWhenCalled) << button;
        EXPECT_TRUE(closed()) << button;
    }
}

TEST_F(NodePropertiesSheetTest, ExpandFillsTheWindowAndRestores) {
    open(fullNode());
    auto* dialog = qobject_cast<platform::ModalDialog*>(platform::ModalOverlay::enclosing(sheet()));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->maximumDialogSize(), QSize(520, 480));  // 600 × 0.8, within 400 .. 536
    click("dialog_expand_button");
    EXPECT_TRUE(sheet()->expanded());
    EXPECT_EQ(dialog->maximumDialogSize(), window->size());
    // The margins must go too: with 40 pixels left and right and 24 above and below, the panel
    // could not reach the window's size even under the larger maximum.
    EXPECT_EQ(dialog->outerMargins(), QMargins());
    EXPECT_EQ(dialog->panel()->size(), window->size());
    click("dialog_expand_button");
    EXPECT_EQ(dialog->outerMargins(), QMargins(40, 24, 40, 24));
    EXPECT_EQ(dialog->maximumDialogSize(), QSize(520, 480));
}

TEST_F(NodePropertiesSheetTest, LongNotesAreCutAtTenLines) {
    MindMapNode::Fields fields = testing::plainNode().fields();
    QString note;
    for (int i = 1; i <= 30; ++i)
        note += QStringLiteral("<p>Line %1</p>").arg(i);
    fields.noteHtml = note;
    fields.detailHtml = note;
    open(MindMapNode(fields));
    for (const char* name : {"properties_note", "properties_details"}) {
        // The view splits its text into parts, so the lines are added up over all of them. The
        // limit of ten holds for the whole view, here for a note of 30 one-line paragraphs.
        int lines = 0;
        for (const RichContentPart& part : find<RichContentView>(QLatin1String(name))->parts())
            lines += part.lineCount;
        EXPECT_EQ(lines, 10) << name;
    }
}

TEST_F(NodePropertiesSheetTest, ScreenshotsLightAndDark) {
    for (const bool dark : {false, true}) {
        withTheme(dark);
        rows.set(platform::AsyncValue<AiContributionRows>::data(
            {contribution("note", 120, QStringLiteral("A summary of the market research, with sources.")),
             contribution("child_node", 3 * 86400, QStringLiteral("Risks"))}));
        // The empty callback does nothing but counts as a research dialog, so the research entry
        // appears in the picture.
        open(fullNode(), false, [] {});
        // The full node's shot shows its title, link, tags and both contributions.
        EXPECT_EQ(find<QPushButton>("properties_link")->text(), QStringLiteral("https://example.org/plan"));
        EXPECT_EQ(labels("properties_tag"), (QStringList{"q3", "risk"}));
        EXPECT_EQ(window->findChildren<QWidget*>("properties_contribution").size(), 2);
        shootShowing(QStringLiteral("node_properties_sheet_") + (dark ? "dark" : "light"), sheet(), dark);
        click("properties_close");
        EXPECT_TRUE(closed());
        // Takes the contributions away again. With rows left in the holder, the plain node would
        // show the full form instead of the empty one.
        rows.set(platform::AsyncValue<AiContributionRows>::data({}));
        open(testing::plainNode(), false, [] {});
        ASSERT_NE(sheet(), nullptr);
        EXPECT_TRUE(sheet()->isEmptyForm()) << "a node with nothing to show says so";
        shootShowing(QStringLiteral("node_properties_empty_") + (dark ? "dark" : "light"), sheet(), dark);
        click("properties_empty_close");
        EXPECT_TRUE(closed());
    }
}

// A link and how the sheet must treat it. Where asks is false no question appears, and
// opensWhenAgreed then says whether the link opens straight away.
struct LinkCase {
    const char* name;
    const char* link;
    bool asks;
    bool opensWhenAgreed;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class NodeLinkTest : public NodePropertiesSheetTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(NodeLinkTest, WebAndMailOpenDirectlyOtherSchemesAskFirst) {
    const LinkCase& c = GetParam();
    for (const bool agree : {false, true}) {
        // Each link is tried twice in one test, and without this the URL from the first round
        // would still be counted in the second.
        opened.clear();
        open(nodeWithLink(QString::fromLatin1(c.link)));
        click("properties_link");
        QWidget* question = find("dialog_confirmation");
        EXPECT_EQ(question != nullptr, c.asks);
        if (question) {
            // The question must name the address, so that the user sees what they agree to.
            EXPECT_TRUE(find<QLabel>("dialog_message")->text().contains(QUrl(QString::fromLatin1(c.link)).toString()));
            click(agree ? "dialog_confirm" : "dialog_cancel");
        }
        // FileAsks expects 0 opened URLs when declined and 1 when agreed. Https has no question
        // and expects 1 in both rounds, and NotAUrl expects 0 in both.
        const bool expectOpened = c.asks ? agree && c.opensWhenAgreed : c.opensWhenAgreed;
        EXPECT_EQ(opened.size(), expectOpened ? 1 : 0) << (agree ? "agreed" : "declined");
        click("properties_close");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, NodeLinkTest,
    ::testing::Values(LinkCase{"Https", "https://example.org/a?b=1", false, true},
                      LinkCase{"Http", "http://example.org", false, true},
                      LinkCase{"Mailto", "mailto:team@example.org", false, true},
                      LinkCase{"FileAsks", "file:///home/user/run.sh", true, true},
                      LinkCase{"CustomSchemeAsks", "steam://run/42", true, true},
                      LinkCase{"NotAUrl", "just some words", false, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct AgeCase {
    const char* name;
    qint64 secondsAgo;
    const char* expected;
};

void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.name; }

class ContributionAgeTest : public ::testing::TestWithParam<AgeCase> {};

TEST_P(ContributionAgeTest, CountsWholeUnits) {
    // A fixed noon instead of the real clock keeps the results exact, above all the one that is a
    // calendar date.
    const LocalDateTime now = LocalDateTime::fromQDateTime(QDateTime(QDate(2024, 3, 15), QTime(12, 0))).value();
    // A negative secondsAgo puts the contribution in the future: -300 lies five minutes after now
    // and must still read "just now".
    const LocalDateTime added = now.addMSecs(-GetParam().secondsAgo * 1000);
    EXPECT_EQ(formatContributionAge(added, now), QString::fromLatin1(GetParam().expected));
}

// The values sit close to the limits between units. 5 * 60 + 59 seconds is one short of six
// minutes and gives "5m ago", and six days and 23 hours still give "6d ago". From exactly seven
// days the date is shown, here 15 March less 7 days, "2024-03-08".
INSTANTIATE_TEST_SUITE_P(Ages, ContributionAgeTest,
                         ::testing::Values(AgeCase{"Future", -300, "just now"}, AgeCase{"Seconds59", 59, "just now"},
                                           AgeCase{"Minutes", 5 * 60 + 59, "5m ago"},
                                           AgeCase{"Minutes61", 61 * 60, "1h ago"},
                                           AgeCase{"AlmostAWeek", 6 * 86400 + 23 * 3600, "6d ago"},
                                           AgeCase{"ExactlyAWeek", 7 * 86400, "2024-03-08"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
