/*
 * Exercises the About tab, its update source dialog and the document pages it opens, inside a
 * navigator in a test window. SetUp replaces the providers for package, install source and release
 * notes with fixed values, and a test may override one again before openTab builds the tab.
 * Because the tab's parts load asynchronously, tests wait for a widget to appear before judging
 * its text or the absence of another. Settings are checked through store and stored, and outgoing
 * links through the opened list. Parameterized suites cover install channels, release note states
 * and link kinds.
 */
#include "features/update/prompt_fixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>

#include "core/package_info_provider.h"
#include "widgets/math_markdown_view.h"
#include "features/update/about_tab.h"
#include "features/update/about_widgets.h"
#include "features/update/doc_page.h"
#include "features/update/feedback_section.h"
#include "features/update/update_section.h"
#include "platform/ui/navigator.h"

namespace idealoom {
namespace {

using platform::AsyncHolder;
using testing::drainEvents;
using testing::waitUntil;

// The About tab on a navigator's stack, with the package, install source and release notes of
// the test's choosing.
class AboutTabTest : public testing::PromptFixture {
protected:
    // The base SetUp comes first, since the layout and the overrides below use its view and scope.
    // Version 2.0.0 and build 57 are the values behind every "2.0.0+57" expected in these tests.
    void SetUp() override {
        PromptFixture::SetUp();
        auto* layout = new QVBoxLayout(view);
        layout->setContentsMargins(0, 0, 0, 0);
        stack = new QStackedWidget(view);
        layout->addWidget(stack);
        navigator = new platform::Navigator(stack);
        scope.overrideWith(packageInfoProvider, std::make_unique<AsyncHolder<PackageInfo>>(
                                                    []() -> QCoro::Task<PackageInfo> { co_return PackageInfo{"2.0.0", "57"}; }));
        useSource();
        useNotes(R"(# Idealoom 2.0.0

- A **faster** canvas)");
    }

    // The loader reads the source member when it runs, not when the override is installed. A test
    // can therefore assign source after SetUp, as long as it does so before opening the tab.
    void useSource() {
        scope.overrideWith(installSourceProvider, std::make_unique<AsyncHolder<InstallSource>>(
                                                      [this]() -> QCoro::Task<InstallSource> { co_return InstallSource(source); }));
    }
    // The version in the file name and the one passed to the loader must stay equal, or the notes
    // written here would not be the ones asked for.
    void useNotes(const QByteArray& markdown) {
        writeAsset("docs/releases/v2.0.0.md", markdown);
        scope.overrideWith(currentVersionReleaseNotesProvider,
                           std::make_unique<AsyncHolder<std::optional<CachedReleaseNotes>>>(
                               []() { return loadBundledReleaseNotes(QStringLiteral("2.0.0")); }));
    }
    // Returns once the last-check line is filled in. The version, the install source and the
    // switches load separately, so a test that needs one of them waits for it itself.
    AboutTab* openTab() {
        auto* tab = new AboutTab(&scope);
        navigator->push(tab);
        drainEvents();
        waitUntil([&] { return text("last_update_check").startsWith("Last update check"); });
        return tab;
    }
    QString rowTitle(const QString& name) const { return find<about_widgets::ListRow>(name)->title(); }
    QString rowSubtitle(const QString& name) const { return find<about_widgets::ListRow>(name)->subtitle(); }

    QStackedWidget* stack = nullptr;
    platform::Navigator* navigator = nullptr;
};

TEST_F(AboutTabTest, ShowsWhoTheProgramIsAndItsHelpAndLegalRows) {
    ProgramAssets::setFolderForTests({});  // the program's own icon
    openTab();
    auto* icon = find<QLabel>("about_icon");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), QSize(80, 80));
    EXPECT_FALSE(icon->pixmap().isNull());  // the bundled icon was found
    EXPECT_EQ(text("about_name"), "Idealoom");
    EXPECT_EQ(text("about_tagline"), "A powerful, cross-platform mind map editor with AI assistance");
    // The version label is shown after the package information has loaded, so its text is read
    // behind this wait.
    ASSERT_TRUE(waitUntil([&] { return find("about_version")->isVisible(); }));
    EXPECT_EQ(text("about_version"), "Version 2.0.0+57");

    // Each entry holds the row's object name, title, subtitle and trailing mark. Rows that hand an
    // address to the system carry "open_outside", while those that push a page inside the program
    // carry "chevron".
    const QList<std::tuple<const char*, QString, QString, const char*>> rows{
        {"about_user_guide", "User guide", "Features, AI setup, your data, troubleshooting", "chevron"},
        {"about_website", "Website", "https://idealoom.app", "open_outside"},
        {"about_license", "MIT License", "", "chevron"},
        {"about_license_online", "License online", "https://idealoom.app/license", "open_outside"},
        {"about_oss_licenses", "Open-source licenses", "Licenses of the packages this app is built on", "chevron"}};
    for (const auto& [key, title, subtitle, mark] : rows) {
        EXPECT_EQ(rowTitle(key), title) << key;
        EXPECT_EQ(rowSubtitle(key), subtitle) << key;
        // The mark is a separate widget named after its row, for example "about_license_mark", and
        // it exposes its kind as a dynamic property.
        EXPECT_EQ(find(QString(key) + "_mark")->property("trailing").toString(), mark) << key;
    }
    for (const char* key : {"about_license", "about_license_online", "about_oss_licenses"})
        EXPECT_TRUE(find("license_section")->isAncestorOf(find(key))) << key;

    find<QAbstractButton>("about_website")->click();
    find<QAbstractButton>("about_license_online")->click();
    // Comparing the whole list checks the order of the two clicks as well as that nothing else was
    // opened.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://idealoom.app"), QUrl("https://idealoom.app/license")}));

    testing::ProgramTheme theme;
    for (const bool dark : {false, true}) {
        theme.setMode(dark);
        drainEvents();
        auto* list = find<QScrollArea>("about_tab_list");
        // The end of the loop body leaves the list scrolled to the bottom, so the second theme has
        // to go back to the top first.
        list->verticalScrollBar()->setValue(0);
        testing::saveScreenshot(window.get(), dark ? "about_tab_dark" : "about_tab_light");
        const QImage shot = window->grab().toImage();
        // Lightness runs from 0 to 255, so a corner pixel below 100 counts as dark. The comparison
        // must be true in the dark pass and false in the light one.
        EXPECT_EQ(shot.pixelColor(10, 10).lightness() < 100, dark);
        // The lower half: feedback, help and legal rows.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        // Lets the scroll take effect before the picture is taken and the row's position is
        // measured.
        drainEvents();
        testing::saveScreenshot(window.get(), dark ? "about_tab_bottom_dark" : "about_tab_bottom_light");
        // The row's rectangle is moved into window coordinates, because contains compares it with
        // the window's own rectangle and needs the whole row inside.
        const QRect lastRow(find("about_oss_licenses")->mapTo(window.get(), QPoint()), find("about_oss_licenses")->size());
        EXPECT_TRUE(window->rect().contains(lastRow)) << "the last row can be scrolled into view";
    }
}

TEST_F(AboutTabTest, AnOwnDownloadCopyOffersTheUpdateSourceAndNoChannelCard) {
    openTab();
    // The button appears after the install source is known. Without this wait, the missing channel
    // card would prove nothing, as it is also missing during detection.
    ASSERT_TRUE(waitUntil([&] { return find("update_source_button"); }));
    EXPECT_FALSE(find("managed_by_channel"));
    EXPECT_EQ(find<QPushButton>("check_for_updates_button")->text(), "Check for updates");
    EXPECT_EQ(text("last_update_check"), "Last update check: never");
    EXPECT_EQ(find<QPushButton>("reset_skipped_version_button")->text(), "Reset skipped version");
    EXPECT_EQ(text("auto_check_title"), "Auto-check for updates on startup");
}

// One install channel: the stamp is the input, while title, line and command are the texts
// expected on the card. The name becomes the test's suffix.
struct ChannelCase {
    const char* name;
    const char* stamp;
    const char* title;
    const char* line;
    const char* command;  // nullptr: no command row
};

class AboutTabChannelTest : public AboutTabTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(AboutTabChannelTest, APackagedCopySaysWhereItsUpdatesComeFrom) {
    // Replaces the fixture's source before the tab is built. The override from SetUp then delivers
    // this value, so no new override is needed.
    source = *parseInstallChannelStamp(QString::fromUtf8(GetParam().stamp));
    openTab();
    ASSERT_TRUE(waitUntil([&] { return find("managed_by_channel"); }));
    EXPECT_FALSE(find("update_source_button"));
    EXPECT_EQ(text("managed_by_channel_title"), GetParam().title);
    EXPECT_EQ(text("managed_by_channel_text"), GetParam().line);
    // A null command requires the row to be absent altogether, not merely empty.
    if (GetParam().command)
        EXPECT_EQ(text("command_row_text"), GetParam().command);
    else
        EXPECT_FALSE(find("command_row"));
}

// The three cases cover a channel with a command to run, one that updates by itself, and a stamp
// that brings its own name. In the last, "Distro packages" from the stamp's second line must
// appear in both title and text. Case names use letters alone because GoogleTest accepts no spaces
// or dashes in a suffix.
INSTANTIATE_TEST_SUITE_P(
    Channels, AboutTabChannelTest,
    ::testing::Values(ChannelCase{"scoop", "channel=scoop", "Installed from Scoop",
                                  "Updates come from Scoop. To update now, run:", "scoop update idealoom"},
                      ChannelCase{"microsoftStore", "channel=msstore", "Installed from Microsoft Store",
                                  "Microsoft Store keeps this app up to date.", nullptr},
                      ChannelCase{"stampWithItsOwnName", "channel=distro\nname=Distro packages",
                                  "Installed from Distro packages", "Distro packages keeps this app up to date.", nullptr}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(AboutTabTest, WhileTheSourceIsDetectedNeitherCardNorButtonShows) {
    // The gate holds the loader at its first step, which makes the otherwise brief detection state
    // last until the test has looked at it.
    testing::Gate gate;
    scope.overrideWith(installSourceProvider,
                       std::make_unique<AsyncHolder<InstallSource>>([&gate]() -> QCoro::Task<InstallSource> {
                           co_await testing::passThrough(&gate);
                           co_return InstallSource{"cdn", std::nullopt, std::nullopt};
                       }));
    // Opening works while the source is pending, because openTab waits for the last-check line and
    // not for the source.
    openTab();
    EXPECT_FALSE(find("update_source_button"));
    EXPECT_FALSE(find("managed_by_channel"));
    // With the gate open the loader finishes with "cdn", and the same tab must now gain the button
    // without being reopened.
    gate.open();
    EXPECT_TRUE(waitUntil([&] { return find("update_source_button"); }));
}

TEST(UpdateSectionTextTest, TheLastCheckIsWrittenForEnUs) {
    EXPECT_EQ(UpdateSection::lastCheckText(std::nullopt), "Last update check: never");
    // The afternoon hour 15:05 becomes 3:05 PM.
    EXPECT_EQ(UpdateSection::lastCheckText(QDateTime(QDate(2026, 12, 14), QTime(15, 5))),
              "Last update check: Dec 14, 2026 3:05 PM");
    // Midnight is the edge of the 12-hour clock: 00:07 must read 12:07 AM, not 0:07. The day is a
    // single digit and gets no leading zero.
    EXPECT_EQ(UpdateSection::lastCheckText(QDateTime(QDate(2027, 1, 2), QTime(0, 7))),
              "Last update check: Jan 2, 2027 12:07 AM");
}

TEST_F(AboutTabTest, TheLastCheckAndTheSkipResetReadAndWriteTheSettings) {
    store({{"update_last_checked_at", "2026-12-14T15:05:00.000Z"}, {"update_skip_version", "2.1.0"}});
    openTab();
    // The setting is stored in UTC but shown in local time. Converting the same instant here keeps
    // the test independent of the machine's zone: at UTC+2 both sides read 5:05 PM.
    const QDateTime local = QDateTime(QDate(2026, 12, 14), QTime(15, 5), Qt::UTC).toLocalTime();
    EXPECT_EQ(text("last_update_check"), UpdateSection::lastCheckText(local));
    click("reset_skipped_version_button");
    // The notice marks the end of the reset, so the stored settings are read after it.
    ASSERT_TRUE(waitUntil([&] { return !noticeText().isEmpty(); }));
    EXPECT_EQ(noticeText(), "Skipped update version reset.");
    EXPECT_FALSE(stored().contains("update_skip_version"));
}

TEST_F(AboutTabTest, TheAutoCheckSwitchShowsAndWritesTheSetting) {
    // Stored as false, so that the single click below has one possible result, true, which differs
    // from the starting value.
    store({{"update_auto_check", false}});
    openTab();
    auto* toggle = find<QCheckBox>("auto_check_switch");
    ASSERT_TRUE(waitUntil([&] { return toggle->isVisible(); }));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(find("auto_check_spinner")->isVisible());
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    // The click has two effects that are awaited one after the other: the value reaches the
    // settings, then the switch is visible and checked.
    ASSERT_TRUE(waitUntil([&] { return stored().value("update_auto_check").toBool(); }));
    ASSERT_TRUE(waitUntil([&] { return toggle->isVisible() && toggle->isChecked(); }));
}

TEST_F(AboutTabTest, TheAutoCheckRowShowsLoadingAndFailure) {
    testing::Gate gate;
    // The loader first waits at the gate and then throws, so one test passes through both states:
    // spinner while held, error text once opened.
    scope.overrideWith(updateAutoCheckProvider, std::make_unique<AsyncHolder<bool>>([&gate]() -> QCoro::Task<bool> {
                           co_await testing::passThrough(&gate);
                           throw std::runtime_error("settings unreadable");
                       }));
    openTab();
    EXPECT_TRUE(find("auto_check_spinner")->isVisible());
    EXPECT_FALSE(find("auto_check_switch")->isVisible());
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return find("auto_check_error")->isVisible(); }));
    EXPECT_EQ(text("auto_check_error"), "Unable to load update settings.");
    // A failed load must not leave a switch on screen, since there is no known value for it to
    // show.
    EXPECT_FALSE(find("auto_check_switch")->isVisible());
}

// One state of the "what's new" part. The key names the widget that must become visible, and text
// is compared with it if it is a label.
struct NotesStateCase {
    const char* name;
    int state;  // 0 loading, 1 error, 2 none, 3 notes
    const char* key;
    const char* text;  // nullptr: not a label
};

class AboutTabNotesTest : public AboutTabTest, public ::testing::WithParamInterface<NotesStateCase> {};

TEST_P(AboutTabNotesTest, WhatsNewShowsTheBundledNotesState) {
    // Not opened anywhere in this test, so state 0 remains in loading for as long as the test
    // looks.
    testing::Gate never;
    const int state = GetParam().state;
    // State 3 keeps the notes that SetUp wrote. The other states replace the provider before the
    // tab is opened.
    if (state != 3)
        scope.overrideWith(currentVersionReleaseNotesProvider,
                           std::make_unique<AsyncHolder<std::optional<CachedReleaseNotes>>>(
                               [state, &never]() -> QCoro::Task<std::optional<CachedReleaseNotes>> {
                                   // State 0 stops here, state 1 passes on to the throw, and state
                                   // 2 falls through both conditions to the empty result.
                                   if (state == 0)
                                       co_await testing::passThrough(&never);
                                   if (state == 1)
                                       throw std::runtime_error("unreadable");
                                   co_return std::nullopt;
                               }));
    openTab();
    ASSERT_TRUE(waitUntil([&] { return visible(GetParam().key); })) << GetParam().key;
    if (GetParam().text) {
        EXPECT_EQ(text(GetParam().key), GetParam().text);
    }
    // The key of this case checks the version line, so the body of the notes needs its own check.
    if (state == 3) {
        EXPECT_TRUE(visible("release_notes_text"));
    }
}

INSTANTIATE_TEST_SUITE_P(States, AboutTabNotesTest,
                         ::testing::Values(NotesStateCase{"loading", 0, "release_notes_spinner", nullptr},
                                           NotesStateCase{"failed", 1, "release_notes_error",
                                                          "Unable to load cached release notes."},
                                           NotesStateCase{"none", 2, "release_notes_none",
                                                          "No release notes are bundled with this build."},
                                           NotesStateCase{"bundled", 3, "release_notes_version", "This release: 2.0.0"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Adds the two steps its tests repeat: openDialog waits for the button, which depends on the
// detected source, and save types an address and presses the save button.
class UpdateSourceDialogTest : public AboutTabTest {
protected:
    void openDialog() {
        drainEvents();  // a closed dialog's content goes first
        ASSERT_TRUE(waitUntil([&] { return find("update_source_button"); }));
        click("update_source_button");
        ASSERT_TRUE(shown("update_source_dialog"));
    }
    void save(const QString& address) {
        auto* field = find<QLineEdit>("update_source_field");
        // With the old address selected, the typed text replaces it instead of being appended.
        field->selectAll();
        QTest::keyClicks(field, address);
        // Typing an empty string sends no keys, so the selected old text would stay in the field
        // without an explicit clear.
        if (address.isEmpty())
            field->clear();
        click("update_source_save");
    }
};

TEST_F(UpdateSourceDialogTest, SavesAnHttpsOverrideAndAnEmptyFieldRemovesIt) {
    openTab();
    openDialog();
    // With no override stored, the dialog shows the feed's base address from the fixture.
    EXPECT_EQ(text("update_source_current"), feedBase());
    EXPECT_EQ(text("update_source_note"), "(built-in default — no override set)");
    auto* field = find<QLineEdit>("update_source_field");
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->placeholderText(), "https://example.com/idealoom/updates/");
    screenshotBothThemes("update_source_dialog", "update_source_dialog");

    save("https://mirror.example.org/idealoom/");
    ASSERT_TRUE(waitUntil([&] { return noticeText() == "Update source saved."; }));
    EXPECT_EQ(stored().value("update_feed_url").toString(), "https://mirror.example.org/idealoom/");
    // The dialog has to be gone before it is opened again, or the lookups by name could meet the
    // old one.
    ASSERT_TRUE(waitUntil([&] { return !visible("update_source_dialog"); }));

    openDialog();
    EXPECT_EQ(text("update_source_current"), "https://mirror.example.org/idealoom/");
    EXPECT_EQ(text("update_source_note"), "(per-install override)");
    EXPECT_EQ(find<QLineEdit>("update_source_field")->text(), "https://mirror.example.org/idealoom/");
    save("");
    // Saving an empty field must remove the key itself; an empty string stored under it would fail
    // this check.
    ASSERT_TRUE(waitUntil([&] { return !stored().contains("update_feed_url"); }));
    ASSERT_TRUE(waitUntil([&] { return !visible("update_source_dialog"); }));
    // The third opening shows that removal brings the default back, after the second one showed
    // the override in use.
    openDialog();
    EXPECT_EQ(text("update_source_note"), "(built-in default — no override set)");
}

TEST_F(UpdateSourceDialogTest, APlainHttpAddressIsNotTakenAndCancelChangesNothing) {
    openTab();
    openDialog();
    save("http://mirror.example.org/");
    EXPECT_TRUE(visible("update_source_error"));
    EXPECT_EQ(text("update_source_error"), "Only an HTTPS address (https://...) can be used.");
    // A refused address leaves the dialog open with its error, so the user can correct it. The
    // settings are checked after cancelling, which covers both steps.
    EXPECT_TRUE(visible("update_source_dialog"));
    click("update_source_cancel");
    ASSERT_TRUE(waitUntil([&] { return !visible("update_source_dialog"); }));
    EXPECT_FALSE(stored().contains("update_feed_url"));
}

TEST_F(AboutTabTest, CheckForUpdatesFetchesANewSourceAtOnceDespiteTheCache) {
    // This feed offers 2.1.0 while the mirror below offers 2.0.0, the installed version. The two
    // answers lead to different notices, so the text tells which feed was used.
    serveFeed(R"({"version": "2.1.0", "assets": [{"name": "idealoom-windows-setup.exe", "url": "s.exe"}]})");
    // Runs a check against the first feed before the address changes, so that an earlier result
    // exists when the button is pressed.
    check();
    feed->on("/mirror/latest.json", testing::FeedReply{200, "application/json", R"({"version": "2.0.0"})"});
    store({{"update_feed_url", feed->url("/mirror/")}});
    openTab();
    click("check_for_updates_button");
    ASSERT_TRUE(waitUntil([&] { return !noticeText().isEmpty(); }));
    EXPECT_EQ(noticeText(), "You already have the latest version.");
    // A request to the mirror proves that the answer was fetched and not taken from the earlier
    // check, and the exact count rules out a second fetch.
    EXPECT_EQ(feed->requestCount("/mirror/latest.json"), 1);
}

TEST_F(AboutTabTest, FeedbackOpensAMailWithTheVersionInItsSubject) {
    openTab();
    ASSERT_TRUE(waitUntil([&] { return find("about_version")->isVisible(); }));
    EXPECT_EQ(text("feedback_heading"), "Feedback");
    EXPECT_EQ(text("feedback_text"), "This app is free and built by one person. The most useful thing you can send is "
                                     "what is missing or broken.");
    // The section reads the program's own package information.
    scope.overrideWith(packageInfoProvider, std::make_unique<AsyncHolder<PackageInfo>>(
                                                []() -> QCoro::Task<PackageInfo> { co_return PackageInfo{"2.0.0", "57"}; }));
    click("about_feedback_button");
    // Fatal, because the following checks index the first element.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), "mailto");
    EXPECT_EQ(opened[0].path(), "feedback@idealoom.app");
    // The first 8 characters are the seven letters of "subject" and the equals sign, so this
    // checks that the query begins with the subject without fixing its value.
    EXPECT_EQ(opened[0].query(QUrl::FullyEncoded).left(8), "subject=");

    // In the encoded form a space is %20 and the plus before the build number is %2B. A bare plus
    // could be read as a space by a mail program.
    EXPECT_EQ(FeedbackSection::feedbackMailLink(QString("2.0.0+57")).toString(QUrl::FullyEncoded),
              "mailto:feedback@idealoom.app?subject=Idealoom%20feedback%20(v2.0.0%2B57)");
    EXPECT_EQ(FeedbackSection::feedbackMailLink(std::nullopt).toString(QUrl::FullyEncoded),
              "mailto:feedback@idealoom.app?subject=Idealoom%20feedback");
    // An empty version is treated like an absent one: the subject gets no empty parentheses.
    EXPECT_EQ(FeedbackSection::feedbackMailLink(QString()).query(QUrl::FullyDecoded), "subject=Idealoom feedback");

    // Makes the attempt to open an address report failure, so the second click has to fall back to
    // a notice that spells out the mail address.
    opens = false;
    click("about_feedback_button");
    ASSERT_TRUE(waitUntil([&] { return !noticeText().isEmpty(); }));
    EXPECT_EQ(noticeText(), "Could not open a mail app. Write to feedback@idealoom.app");
    const auto notices = window->findChildren<platform::Notice*>("notice");
    EXPECT_EQ(notices.last()->duration(), std::chrono::milliseconds(6000));
}

// One link from a document and whether it may be handed to the system.
struct LinkCase {
    const char* name;
    const char* href;
    bool opens;
};

class DocPageLinkTest : public AboutTabTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(DocPageLinkTest, OnlyWebAddressesOpen) {
    // The return value and the effect are checked separately: a refused link must return false and
    // also leave the opened list empty.
    EXPECT_EQ(DocPage::openLink(GetParam().href), GetParam().opens);
    EXPECT_EQ(opened.size(), GetParam().opens ? 1 : 0);
}

// Just http and https links are accepted, and the scheme's letter case does not matter. The
// refused ones are links with no scheme (an anchor, a relative file), other schemes, and an
// address with a space in its host and a broken percent code.
INSTANTIATE_TEST_SUITE_P(Links, DocPageLinkTest,
                         ::testing::Values(LinkCase{"https", "https://idealoom.app/guide", true},
                                           LinkCase{"httpUpperCase", "HTTP://idealoom.app", true},
                                           LinkCase{"anchor", "#ai-setup", false},
                                           LinkCase{"relativeFile", "../LICENSE", false},
                                           LinkCase{"mail", "mailto:someone@example.com", false},
                                           LinkCase{"file", "file:///etc/passwd", false},
                                           LinkCase{"javascript", "javascript:alert(1)", false},
                                           LinkCase{"notAnAddress", "https://exa mple.com/%zz", false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(AboutTabTest, TheUserGuideOpensAsAPageAndGoesBack) {
    ProgramAssets::setFolderForTests({});  // the program's own documents
    openTab();
    click("about_user_guide");
    // The scroll area's name ends in the document's path, so finding it shows which document was
    // loaded, not merely that some page opened.
    ASSERT_TRUE(waitUntil([&] { return find("doc_page_scroll_docs/user-guide.md"); }));
    auto* page = qobject_cast<DocPage*>(navigator->current());
    ASSERT_TRUE(page);
    EXPECT_EQ(text("doc_page_title"), "User guide");
    auto* scroll = find<QScrollArea>("doc_page_scroll_docs/user-guide.md");
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(find<MathMarkdownView>("doc_page_text")->toPlainText().contains("Troubleshooting"));
    testing::ProgramTheme theme;
    for (const bool dark : {false, true}) {
        theme.setMode(dark);
        drainEvents();
        testing::saveScreenshot(window.get(), dark ? "doc_page_user_guide_dark" : "doc_page_user_guide_light");
        // The sample point lies well inside the page, so the window has to be larger than 500 by
        // 700 pixels for it to exist.
        EXPECT_EQ(window->grab().toImage().pixelColor(500, 700).lightness() < 100, dark);
    }
    click("doc_page_back");
    // Depth 1 means the tab alone is left on the navigator.
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(AboutTabTest, TheLicenceAndTheLibraryLicencesAreBundled) {
    ProgramAssets::setFolderForTests({});
    openTab();
    click("about_license");
    ASSERT_TRUE(waitUntil([&] { return find("doc_page_scroll_LICENSE"); }));
    EXPECT_EQ(text("doc_page_title"), "License");
    EXPECT_TRUE(find<MathMarkdownView>("doc_page_text")->toPlainText().contains("MIT License"));
    click("doc_page_back");
    // Lets the closed page be cleaned up before the next one is opened and searched for.
    drainEvents();
    click("about_oss_licenses");
    ASSERT_TRUE(waitUntil([&] { return find("doc_page_scroll_docs/open-source-licenses.md"); }));
    // Searched from the navigator's current page and not from the window, so the text cannot come
    // from the licence page shown before.
    const QString shownText = qobject_cast<DocPage*>(navigator->current())->findChild<MathMarkdownView*>("doc_page_text")->toPlainText();
    // The page begins with the program's name and version, using the package values set in SetUp.
    EXPECT_TRUE(shownText.startsWith("Idealoom 2.0.0+57"));
    for (const char* library : {"Qt 6", "QCoro", "SQLCipher", "OpenSSL", "nlohmann/json", "libzip", "cmark-gfm"})
        EXPECT_TRUE(shownText.contains(library)) << library;
}

TEST_F(AboutTabTest, AMissingDocumentSaysSo) {
    // The page is pushed directly, with no tab beneath it, and the message must repeat the path
    // given here.
    navigator->push(new DocPage("Guide", "docs/missing.md"));
    ASSERT_TRUE(waitUntil([&] { return find("doc_page_error"); }));
    EXPECT_EQ(text("doc_page_error"), "Could not load docs/missing.md.");
}

}  // namespace
}  // namespace idealoom
