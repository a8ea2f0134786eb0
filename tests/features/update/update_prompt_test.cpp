/*
 * Runs the update prompt in a shown window against a loopback HTTPS feed and checks what the user
 * sees and what is stored. A test sets the install source and the feed reply, starts the prompt as
 * a detached coroutine, waits for a widget by its object name, clicks, and waits for promptDone. A
 * prompt stays suspended while its dialog is open, so it has to be answered before the next one
 * starts. The last tests open the download dialog by itself, with install steps of their own.
 */
#include "features/update/prompt_fixture.h"

#include "features/update/update_dialogs.h"
#include "features/update/update_installer.h"
#include "platform/ui/modal_dialog.h"
#include "support/fake_tls_server_fixture.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace idealoom {
namespace {

using testing::FakeTlsServer;
using testing::FeedReply;
using testing::PromptFixture;

// The fixture runs version 2.0.0 and wants an asset of exactly this name, so a cdn copy is offered
// 2.1.0 with an install button. A changed name would lead to the managed dialog instead.
constexpr char withInstaller[] = R"({"version": "2.1.0", "notes": "## What changed\n- Faster canvas\n- Fewer crashes",
    "assets": [{"name": "idealoom-windows-setup.exe", "url": "files/idealoom-windows-setup.exe"}]})";
constexpr char withoutInstaller[] = R"({"version": "2.1.0", "notes": "- Faster canvas"})";

struct PromptCase {
    const char* name;
    const char* feed;  // nullptr: the feed fails
    bool force;
    const char* stamp;
    bool plainHttp;
    const char* notice;  // nullptr: none
    const char* dialog;  // nullptr: none
};

// PromptFixture already brings in gtest's Test base, so the parameter comes from
// WithParamInterface. TestWithParam would add a second Test base.
class UpdatePromptBranchTest : public PromptFixture, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(UpdatePromptBranchTest, ShowsWhatTheCheckFound) {
    const PromptCase& c = GetParam();
    // The service's options read source through a lambda when they are called, so setting it after
    // SetUp has built the service still takes effect.
    source = channel(c.stamp);
    if (c.feed)
        serveFeed(c.feed);
    else
        feed->on("/updates/latest.json", FeedReply{503, "text/plain", "busy"});
    // The stored address takes the place of the built-in feed base. Nothing needs to listen on it,
    // as the expected notice is about the scheme.
    if (c.plainHttp)
        store({{"update_feed_url", "http://127.0.0.1:9/updates/"}});
    startPrompt(c.force);
    if (c.dialog) {
        EXPECT_TRUE(shown(c.dialog)) << c.dialog;
        // The prompt is still waiting for an answer here. The dialog is left open on purpose:
        // TearDown destroys the window, which ends the prompt.
        EXPECT_FALSE(promptDone);
    } else {
        ASSERT_TRUE(testing::waitUntil([&] { return promptDone; }));
        EXPECT_FALSE(visible("update_dialog") || visible("managed_update_dialog"));
    }
    EXPECT_EQ(noticeText(), c.notice ? QString::fromUtf8(c.notice) : QString());
}

// The force flag decides whether an empty outcome is spoken: the same failure or equal version is
// silent for an automatic check and gives a notice for a forced one. A newer version opens a
// dialog either way. Which dialog depends on the source and the assets: winget gets the managed
// one even though the feed has an installer.
INSTANTIATE_TEST_SUITE_P(
    Branches, UpdatePromptBranchTest,
    ::testing::Values(
        PromptCase{"automaticUnreachable", nullptr, false, "cdn", false, nullptr, nullptr},
        PromptCase{"forcedUnreachable", nullptr, true, "cdn", false, "Unable to check updates right now.", nullptr},
        PromptCase{"automaticUpToDate", R"({"version": "2.0.0"})", false, "cdn", false, nullptr, nullptr},
        PromptCase{"forcedUpToDate", R"({"version": "2.0.0"})", true, "cdn", false,
                   "You already have the latest version.", nullptr},
        PromptCase{"forcedPlainHttpFeed", withInstaller, true, "cdn", true,
                   "Updates are fetched over HTTPS only; the address http://127.0.0.1:9/updates/ is not HTTPS.", nullptr},
        PromptCase{"automaticPlainHttpFeedIsSilent", withInstaller, false, "cdn", true, nullptr, nullptr},
        PromptCase{"ownDownloadWithInstaller", withInstaller, false, "cdn", false, nullptr, "update_dialog"},
        PromptCase{"ownDownloadWithoutInstaller", withoutInstaller, false, "cdn", false, nullptr,
                   "managed_update_dialog"},
        PromptCase{"packageManagerCopy", withInstaller, true, "winget", false, nullptr, "managed_update_dialog"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A feed whose certificate this machine does not trust: the notice says the check failed, and its
// details say why.
TEST_F(PromptFixture, AFeedRefusedForItsCertificateNamesTheCauseInTheDetails) {
    FakeTlsServer untrusted;
    store({{"update_feed_url", untrusted.baseUrl() + "/updates/"}});
    startPrompt(true);
    ASSERT_TRUE(testing::waitUntil([&] { return promptDone; }));
    EXPECT_EQ(noticeText(), "Unable to check updates right now.");
    // The prompt has already ended. The notice stays and its action button opens the details.
    click("notice_action");
    ASSERT_TRUE(shown("update_check_failed_dialog"));
    const QString details = text("update_check_failed_details");
    // Only the beginning is compared, because the reason after the colon comes from the TLS layer
    // and its wording can differ between systems.
    EXPECT_TRUE(details.startsWith("The update feed at " + untrusted.baseUrl() +
                                   "/updates/latest.json could not be "
                                   "read: the server's TLS certificate was rejected: "))
        << details.toStdString();
    screenshotBothThemes("update_check_failed_dialog", "update_check_failed_dialog");
    click("update_check_failed_ok");
    EXPECT_TRUE(testing::waitUntil([&] { return !visible("update_check_failed_dialog"); }));
}

TEST_F(PromptFixture, TheUpdateDialogShowsTheNotesAndSkippingSilencesTheNextAutomaticCheck) {
    serveFeed(withInstaller);
    startPrompt(false);
    ASSERT_TRUE(shown("update_dialog"));
    EXPECT_EQ(text("dialog_title"), "Update available: 2.1.0");
    EXPECT_EQ(text("update_dialog_current_version"), "Current version: 2.0.0");
    EXPECT_TRUE(find("update_dialog_notes"));
    EXPECT_FALSE(find("update_dialog_no_notes"));
    for (const char* button : {"update_skip", "update_later", "update_install"})
        EXPECT_TRUE(find(button)) << button;
    EXPECT_EQ(find<QPushButton>("update_install")->property("variant").toString(), "filled");
    const QSize panel = screenshotBothThemes("update_dialog", "update_dialog");
    EXPECT_EQ(find("update_dialog")->width(), 560);
    // The content is 560 pixels wide and the panel around it adds 48, which makes 608.
    EXPECT_EQ(panel.width(), 560 + 48);
    // Short notes take their own height: nothing to scroll.
    auto* notes = find<QScrollArea>("update_dialog_notes");
    EXPECT_EQ(notes->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(notes->height(), 320);

    // Skipping writes the offered version to the settings. The second automatic prompt below finds
    // it there and ends without a dialog.
    click("update_skip");
    ASSERT_TRUE(testing::waitUntil([&] { return promptDone; }));
    EXPECT_EQ(stored().value("update_skip_version").toString(), "2.1.0");
    EXPECT_FALSE(visible("update_dialog"));

    startPrompt(false);
    ASSERT_TRUE(testing::waitUntil([&] { return promptDone; }));
    EXPECT_FALSE(visible("update_dialog"));
    EXPECT_EQ(feedRequests(), 1);  // the skip is answered from the cache
}

TEST_F(PromptFixture, LaterClosesAndWithoutNotesTheDialogSaysANewerVersionIsAvailable) {
    serveFeed(R"({"version": "2.1.0", "assets": [{"name": "idealoom-windows-setup.exe", "url": "s.exe"}]})");
    startPrompt(true);
    ASSERT_TRUE(shown("update_dialog"));
    EXPECT_EQ(text("update_dialog_no_notes"), "A newer version is available.");
    click("update_later");
    ASSERT_TRUE(testing::waitUntil([&] { return promptDone; }));
    // Later stores nothing, so this version can be offered again.
    EXPECT_FALSE(stored().contains("update_skip_version"));
    EXPECT_EQ(noticeText(), "");
}

TEST_F(PromptFixture, InstallNowRunsTheDownloadDialogAndShowsItsMessage) {
    serveFeed(withInstaller);
    startPrompt(false);
    ASSERT_TRUE(shown("update_dialog"));
    click("update_install");
    ASSERT_TRUE(testing::waitUntil([&] { return promptDone; }));
#ifndef Q_OS_WIN
    // Away from Windows the install step gives this message instead of a download, and the prompt
    // passes it on as a notice.
    EXPECT_EQ(noticeText(), "This build does not install updates itself. Get the new version from your package "
                            "manager or the downloads page.");
#endif
}

TEST_F(PromptFixture, AnOwnDownloadWithoutInstallerPointsAtTheDownloadsPage) {
    serveFeed(withoutInstaller);
    startPrompt(false);
    ASSERT_TRUE(shown("managed_update_dialog"));
    EXPECT_EQ(text("dialog_title"), "Update available: 2.1.0");
    EXPECT_EQ(text("managed_update_explanation"), "No installer for this platform is available in this release yet.");
    // The cdn source has no update command, so there is no command to copy, and the button for the
    // downloads page takes the place of OK.
    EXPECT_FALSE(find("command_row"));
    EXPECT_TRUE(find("managed_update_notes"));
    EXPECT_FALSE(find("managed_update_ok"));
    click("managed_update_open_downloads");
    ASSERT_TRUE(testing::waitUntil([&] { return promptDone; }));
    // The fixture's recording opener catches the address, so no browser starts. The downloads page
    // is the feed's base address.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(feedBase())});
}

TEST_F(PromptFixture, APackageManagerCopyGetsItsCommandAndOk) {
    source = channel("winget");
    serveFeed(withInstaller);
    startPrompt(false);
    ASSERT_TRUE(shown("managed_update_dialog"));
    EXPECT_EQ(text("managed_update_current_version"), "Current version: 2.0.0");
    EXPECT_EQ(text("managed_update_explanation"), "This copy was installed from winget, which manages its updates.");
    EXPECT_EQ(text("command_row_text"), "winget upgrade quorvane.Idealoom");
    EXPECT_EQ(find("command_row_copy")->toolTip(), "Copy command");
    EXPECT_FALSE(find("managed_update_open_downloads"));
    // Either sign of a monospaced font will do, since the platform may substitute another family
    // for the one asked for.
    EXPECT_TRUE(find("command_row_text")->font().fixedPitch() ||
                find("command_row_text")->font().family().contains("Mono"));
    const QSize panel = screenshotBothThemes("managed_update_dialog", "managed_update_dialog");
    EXPECT_EQ(panel.width(), 560 + 48);

    click("command_row_copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "winget upgrade quorvane.Idealoom");
    EXPECT_EQ(noticeText(), "Command copied.");
    click("managed_update_ok");
    ASSERT_TRUE(testing::waitUntil([&] { return promptDone; }));
    EXPECT_TRUE(opened.isEmpty());
}

// In a window narrower than the dialogs' 560 pixels, each dialog takes the window's width and
// every button stays inside it, so the dialog can be answered.
TEST_F(PromptFixture, InANarrowWindowTheDialogsAndTheirButtonsFit) {
    window->resize(520, 480);
    drainEvents();
    for (const char* stamp : {"winget", "cdn"}) {
        source = channel(stamp);
        serveFeed(withInstaller);
        startPrompt(true);
        const QString content = std::string_view(stamp) == "cdn" ? "update_dialog" : "managed_update_dialog";
        ASSERT_TRUE(shown(content)) << stamp;
        // Lets pending layout and resize events run first; otherwise the buttons could be measured
        // at outdated positions.
        drainEvents();
        const QRect inside = window->rect();
        for (QAbstractButton* button : find(content)->findChildren<QAbstractButton*>()) {
            if (!button->isVisible())
                continue;
            // The button's corner is mapped into window coordinates, because the window's rect
            // starts at 0,0 and a button's own position is relative to its parent.
            const QRect box(button->mapTo(window.get(), QPoint()), button->size());
            EXPECT_TRUE(inside.contains(box))
                << stamp << ": " << button->text().toStdString() << " is cut off";
        }
        testing::saveScreenshot(window.get(), QStringLiteral("narrow_") + content);
        // The dialog must be answered before the next round. startPrompt() overwrites prompt_, and
        // a coroutine still running from that lambda reads its captures there.
        click(std::string_view(stamp) == "cdn" ? "update_later" : "managed_update_ok");
        ASSERT_TRUE(testing::waitUntil([&] { return promptDone; }));
    }
}

TEST_F(PromptFixture, SkippingInTheManagedDialogStoresTheVersion) {
    source = channel("scoop");
    serveFeed(withInstaller);
    startPrompt(false);
    ASSERT_TRUE(shown("managed_update_dialog"));
    click("update_skip");
    ASSERT_TRUE(testing::waitUntil([&] { return promptDone; }));
    EXPECT_EQ(stored().value("update_skip_version").toString(), "2.1.0");
}

TEST_F(PromptFixture, TheStartUpPromptAndCheckForUpdatesTogetherShowOneDialog) {
    // The last two values make the server announce the length and hold the reply after 0 body
    // bytes until release(), which keeps the check in flight while the second prompt starts.
    feed->on("/updates/latest.json", FeedReply{200, "application/json", withInstaller, true, 0});
    startPrompt(false);
    ASSERT_TRUE(testing::waitUntil([&] { return feedRequests() == 1; }));
    // The second prompt's end lands in a share of its own: should an assertion give up first, the
    // test returns while that prompt still runs.
    auto secondDone = std::make_shared<bool>(false);
    // This does not use startPrompt(), which would replace the lambda the first prompt still runs
    // from. The lambda here is a temporary, so it captures nothing and takes parameters instead:
    // those are copied into the coroutine's frame and live as long as it does.
    platform::spawnDetached(
        [](QWidget* on, platform::StateScope* in, std::shared_ptr<bool> done) -> QCoro::Task<void> {
            co_await maybePromptForUpdate(on, true, in);
            *done = true;
        }(view, &scope, secondDone));
    feed->release();
    ASSERT_TRUE(shown("update_dialog"));
    // The second prompt ends while the first still waits in its open dialog, so the forced check
    // neither opens another dialog nor waits for that one.
    ASSERT_TRUE(testing::waitUntil([&] { return *secondDone; }));
    int dialogs = 0;
    // Counts visible dialogs only, as a closed one can linger in the tree until its deferred
    // deletion.
    for (QWidget* dialog : window->findChildren<QWidget*>("update_dialog"))
        dialogs += dialog->isVisible();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(noticeText(), "");  // not "You already have the latest version."
    EXPECT_EQ(feedRequests(), 1);
}

TEST_F(PromptFixture, APromptWhoseViewWentAwayShowsNothing) {
    feed->on("/updates/latest.json", FeedReply{200, "application/json", withInstaller, true, 0});
    startPrompt(true);
    ASSERT_TRUE(testing::waitUntil([&] { return feedRequests() == 1; }));
    // The view goes while the reply is held, so the prompt resumes with its view already deleted.
    // It must still end, which the wait for promptDone checks.
    delete view;
    view = nullptr;
    feed->release();
    ASSERT_TRUE(testing::waitUntil([&] { return promptDone; }));
    EXPECT_FALSE(visible("update_dialog"));
}

// The download dialog on its own, fed by the real transfer step over loopback HTTPS.
class DownloadDialogTest : public PromptFixture {
protected:
    // A dialog still open when its window goes answers a turn or more later, into dialogResult
    // and closed: that must land while they are still here.
    void TearDown() override {
        // The base class waits only for prompts begun with startPrompt(), so this dialog needs its
        // own wait. It comes before the base TearDown because that also takes down the feed.
        window.reset();
        if (opened_) {
            EXPECT_TRUE(testing::waitUntil([this] { return closed; })) << "the download dialog never closed";
        }
        PromptFixture::TearDown();
    }

    QString openDialog(DownloadDialog::Install install) {
        dialogResult.reset();
        closed = false;
        opened_ = true;
        auto* content = new DownloadDialog(std::move(install));
        platform::DialogOptions options;
        options.dismissible = false;
        options.objectName = "download_dialog_panel";
        auto* dialog = platform::ModalDialog::open(platform::OverlayHost::of(view), content, options);
        // The lambda is kept in a member because its coroutine reads this and dialog from the
        // closure after each suspension. A temporary closure would be gone by then.
        waiter_ = [this, dialog]() -> QCoro::Task<void> {
            auto outcome = dialog->result();
            dialogResult = platform::overlayResultAs<QString>(co_await outcome);
            closed = true;
        };
        platform::spawnDetached(waiter_());
        return {};
    }
    // Looked up by name on each call, so it gives null when no dialog is there rather than a stale
    // pointer.
    DownloadDialog* dialog() const { return find<DownloadDialog>("download_dialog"); }

    std::optional<QString> dialogResult;
    bool closed = false;
    platform::HttpClient client;

private:
    std::function<QCoro::Task<void>()> waiter_;
    bool opened_ = false;
};

TEST_F(DownloadDialogTest, ShowsTheShareReceivedAndCancelsOnRequest) {
    // The server announces 20000 bytes and holds after 10000, so the share stops at 10000 / 20000
    // = 50% and the text can be compared exactly.
    feed->on("/s.exe", FeedReply{200, "application/octet-stream", QByteArray(20000, 'x'), true, 10000});
    platform::CancelToken seen;
    openDialog([&](platform::CancelToken cancel, UpdateProgressFn progress) {
        seen = cancel;
        return update_installer::fetchInstaller(client, feed->url("/s.exe"), "s.exe", cancel, progress)
            .then([](std::variant<update_installer::DownloadedInstaller, UpdateInstallResult> fetched) {
                // A cancelled fetch yields the result alternative. Had the download completed,
                // std::get would throw and the expected message would not appear.
                return std::get<UpdateInstallResult>(fetched);
            });
    });
    ASSERT_TRUE(testing::waitUntil([&] { return dialog() && dialog()->progress(); }));
    EXPECT_EQ(text("download_dialog_text"), "Downloading update... 50%");
    EXPECT_EQ(find("download_dialog_progress")->size(), QSize(24, 24));
    screenshotBothThemes("download_dialog", "download_dialog");

    QTest::keyClick(find("download_dialog_panel"), Qt::Key_Escape);  // not dismissible
    EXPECT_TRUE(dialog());
    click("download_cancel");
    // The text and the button change within the click itself, before the transfer has ended, so a
    // second click finds the button disabled.
    EXPECT_EQ(text("download_dialog_text"), "Cancelling...");
    EXPECT_FALSE(find<QPushButton>("download_cancel")->isEnabled());
    EXPECT_EQ(seen.reason(), "user_cancelled");
    // The feed was not released and still holds the other half, so it is the cancellation that
    // ends the transfer and closes the dialog.
    ASSERT_TRUE(testing::waitUntil([&] { return closed; }));
    EXPECT_EQ(dialogResult, "Update download cancelled.");
}

TEST_F(DownloadDialogTest, WithoutAnAnnouncedTotalTheTextHasNoShare) {
    feed->on("/s.exe", FeedReply{200, "application/octet-stream", QByteArray(20000, 'x'), false, 10000});
    bool received = false;
    openDialog([&](platform::CancelToken cancel, UpdateProgressFn progress) {
        // Wraps the dialog's own progress function to note that bytes have arrived. Without a
        // share to wait for, this is how the test knows the dialog has been told.
        const UpdateProgressFn noting = [&received, progress](qint64 got, qint64 expected) {
            received = got > 0;
            progress(got, expected);
        };
        return update_installer::fetchInstaller(client, feed->url("/s.exe"), "s.exe", cancel, noting)
            .then([](std::variant<update_installer::DownloadedInstaller, UpdateInstallResult>) {
                return UpdateInstallResult{"done"};
            });
    });
    ASSERT_TRUE(testing::waitUntil([&] { return received; }));
    EXPECT_EQ(text("download_dialog_text"), "Downloading update...");
    EXPECT_FALSE(dialog()->progress());
    feed->release();
    ASSERT_TRUE(testing::waitUntil([&] { return closed; }));
    EXPECT_EQ(dialogResult, "done");
}

TEST_F(DownloadDialogTest, AFailureInsteadOfAResultStillClosesAndSaysSo) {
    openDialog([](platform::CancelToken, UpdateProgressFn) -> QCoro::Task<UpdateInstallResult> {
        throw std::runtime_error("the update download folder could not be made");
        // Not reached, but a co_return is what makes this lambda a coroutine. The exception is
        // then kept in the returned task and surfaces when that is awaited, instead of leaving the
        // call itself.
        co_return UpdateInstallResult{};
    });
    ASSERT_TRUE(testing::waitUntil([&] { return closed; }));
    EXPECT_EQ(dialogResult, "The update could not be installed: the update download folder could not be made");
}

}  // namespace
}  // namespace idealoom
