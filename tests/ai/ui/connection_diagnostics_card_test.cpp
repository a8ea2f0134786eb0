/*
 * Runs LLM connection tests against a fake Ollama server and checks what the diagnostics card
 * shows while they run and after they end. A ShownTest owns one server and the notifier that
 * drives the test; the fixture puts cards for such notifiers into one window and reads their
 * labels and buttons by object name. A card has to be added and the window shown before its
 * widgets are read, and run() returns only when the test has ended or hangs where it was told to.
 * The button row and the stage icons are tested alone, without a server.
 */
#include "ai/ui/connection_diagnostics_card.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "ai/models/ai_failures.h"
#include "platform/net/http_failure.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"
#include "support/fake_ollama_fixture.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

using St = LlmDiagnosticStatus;

// One test against its own fake Ollama, in a state of our choosing, shown by its card.
struct ShownTest {
    // Members are destroyed in reverse order: the task first, then the notifier it was started
    // from, and the server last.
    testing::FakeOllama fake;
    std::unique_ptr<LlmDiagnosticsNotifier> notifier =
        std::make_unique<LlmDiagnosticsNotifier>(std::make_shared<const AiService>(nullptr, nullptr, nullptr));
    std::optional<QCoro::Task<void>> running;
    bool hangs = false;

    ShownTest() {
        // The list holds the very model that settings() asks for, so a ShownTest left as it is
        // passes its model stage.
        fake.setModels({{"qwen2.5:7b", 1}});
        fake.setChat({{}, {"p"}, {}});
    }
    // The test reply never comes: the request waits until it is cancelled.
    void hang() {
        // Remembered for run(), which must then wait for another sign than the end of the test.
        // Call hang() before run(), or the request is answered normally.
        hangs = true;
        fake.on("POST", "/v1/chat/completions", testing::FakeReply::silent());
    }
    AiSettings settings() const {
        AiSettings value;
        value.providerId = "ollama";
        value.baseUrl = fake.openAiBaseUrl();
        value.model = "qwen2.5:7b";
        return value;
    }
    // Until the test has ended, or for a hanging one until it waits for the test reply.
    void run() {
        running.emplace(notifier->run(settings()));
        // A hanging test keeps its phase at running, so waiting for the phase to change would use
        // up the 3000 ms; its completion stage being at work is the sign instead. A failed ASSERT
        // leaves run() alone, and the calling test goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const LlmDiagnosticsState& state = notifier->value();
            if (hangs)
                return state.stageFor(LlmDiagnosticStage::completion).status == St::running;
            return state.phase != LlmDiagnosticPhase::running;
        }, 3000));
        testing::drainEvents();
    }
};

class DiagnosticsCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::OverlayHost::setAnimationsEnabled(false);
        window = std::make_unique<QWidget>();
        window->resize(560, 900);
        column = new QVBoxLayout(window.get());
        host = platform::OverlayHost::install(window.get());
    }
    void TearDown() override {
        // The window takes its cards with it, so it goes before the ShownTests kept in tests,
        // whose notifiers those cards were built on.
        window.reset();
        tests.clear();
        testing::drainEvents();
    }

    // The window owns the card, so the returned pointer is good until TearDown. The retry callback
    // just counts: a click on Retry raises retries and starts no new test.
    AiConnectionDiagnosticsCard* addCard(ShownTest& test, const QString& name) {
        auto* card = new AiConnectionDiagnosticsCard([this] { ++retries; }, *test.notifier, window.get());
        card->setProperty("testName", name);
        column->addWidget(card);
        return card;
    }
    // Call it after the last addCard: the stretch goes to the end of the column and takes the
    // spare height, so the cards stay at the top instead of being pulled apart.
    void show() {
        column->addStretch(1);
        window->show();
        QApplication::processEvents();
    }
    template <typename T = QWidget>
    static T* in(QWidget* card, const QString& key) {
        return card->findChild<T*>(key);
    }
    // False for a missing widget as well as for a hidden one. Visibility is judged relative to the
    // card, so the state of the card itself does not count.
    static bool shown(QWidget* card, const QString& key) {
        QWidget* widget = in(card, key);
        return widget && widget->isVisibleTo(card);
    }
    static QString text(QWidget* card, const QString& key) { return in<QLabel>(card, key)->text(); }

    std::unique_ptr<QWidget> window;
    QVBoxLayout* column = nullptr;
    platform::OverlayHost* host = nullptr;
    // For a test that needs several at once; the others keep their ShownTest as a local variable.
    std::vector<std::unique_ptr<ShownTest>> tests;
    int retries = 0;
};

TEST_F(DiagnosticsCardTest, AnIdleTestHasNoCard) {
    ShownTest test;
    auto* card = addCard(test, "idle");
    show();
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(card->height() * int(card->isVisible()), 0);
    test.run();
    EXPECT_TRUE(card->isVisible());
    test.notifier->reset();
    EXPECT_FALSE(card->isVisible());
}

TEST_F(DiagnosticsCardTest, ARunningTestOffersOnlyCancel) {
    ShownTest test;
    test.hang();
    auto* card = addCard(test, "running");
    show();
    test.run();
    EXPECT_EQ(text(card, "diagnostics-headline"), "Testing connection…");
    EXPECT_TRUE(shown(card, "diagnostics-cancel-button"));
    EXPECT_FALSE(shown(card, "diagnostics-retry-button"));
    EXPECT_FALSE(shown(card, "diagnostics-copy-button"));
    auto* completion = in<PhaseRow>(card, "diagnostic-stage-completion");
    EXPECT_EQ(completion->status(), PhaseRowStatus::active);
    EXPECT_TRUE(shown(completion, "phase-row-spinner"));
    EXPECT_TRUE(shown(completion, "phase-row-progress"));
    EXPECT_EQ(in<PhaseRow>(card, "diagnostic-stage-endpoint")->status(), PhaseRowStatus::done);

    QTest::mouseClick(in<QPushButton>(card, "diagnostics-cancel-button"), Qt::LeftButton);
    // Cancel only asks the run to stop. Awaiting its task lets the coroutine finish, so the phase
    // and the stage rows read below are the final ones.
    testing::awaitTask(std::move(*test.running));
    EXPECT_EQ(test.notifier->value().phase, LlmDiagnosticPhase::canceled);
    EXPECT_EQ(text(card, "diagnostics-headline"), "Test canceled");
    EXPECT_FALSE(shown(card, "diagnostics-cancel-button"));
    EXPECT_TRUE(shown(card, "diagnostics-retry-button"));
    EXPECT_TRUE(shown(card, "diagnostics-copy-button"));
    EXPECT_EQ(completion->status(), PhaseRowStatus::skipped);
    QTest::mouseClick(in<QPushButton>(card, "diagnostics-retry-button"), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
}

TEST_F(DiagnosticsCardTest, AnUncheckedModelSaysNotCheckedWhileTheReportNamesTheModel) {
    ShownTest test;
    // With an empty model list there is nothing to compare the wanted model with. The stage then
    // counts as not checked, and the whole test still passes.
    test.fake.setModels({});
    auto* card = addCard(test, "unchecked");
    show();
    test.run();
    ASSERT_EQ(test.notifier->value().phase, LlmDiagnosticPhase::passed);
    auto* model = in<PhaseRow>(card, "diagnostic-stage-model");
    EXPECT_EQ(model->label(), "Model available");
    EXPECT_EQ(model->noteText(), "Not checked");
    EXPECT_TRUE(shown(card, "diagnostics-sample-reply"));
    QTest::mouseClick(in<QPushButton>(card, "diagnostics-copy-button"), Qt::LeftButton);
    const QString report = QGuiApplication::clipboard()->text();
    // The line breaks at both ends pin the complete line of the report, so extra words before or
    // after it would fail the check.
    EXPECT_TRUE(report.contains("\n- Model available: notChecked — qwen2.5:7b\n")) << report.toStdString();
    // The notice is looked up from the window, since the overlay host is installed there and not
    // in the card.
    auto* notice = window->findChild<QWidget*>("notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(window->findChild<QLabel*>("notice_text")->text(), "Copied");
}

TEST_F(DiagnosticsCardTest, DetailsThatSayNoMoreThanTheMessageGetNoButton) {
    ShownTest same;
    ShownTest more;
    more.fake.on("GET", "/v1/models", testing::FakeReply::json("{}", 401));
    auto* sameCard = addCard(same, "same");
    auto* moreCard = addCard(more, "more");
    show();
    // A failure whose technical text is the message itself.
    LlmDiagnosticsState failed = same.notifier->value().copyWith(
        {.phase = LlmDiagnosticPhase::failed, .failedStage = LlmDiagnosticStage::completion,
         .friendlyError = QString("Something odd happened"), .rawError = QString("Something odd happened")});
    // This state is set by hand and the test is never run, because it needs an error whose raw and
    // friendly texts are equal. The other card gets its failure from a real 401 reply.
    same.notifier->set(failed);
    more.run();
    EXPECT_EQ(text(sameCard, "ai_error_message"), "Something odd happened");
    EXPECT_FALSE(shown(sameCard, "diagnostics-show-details-button"));
    EXPECT_EQ(text(moreCard, "ai_error_message"), "Authentication failed (401) — check your API key in Settings.");
    EXPECT_TRUE(shown(moreCard, "diagnostics-show-details-button"));
}

TEST_F(DiagnosticsCardTest, ButtonsStandInARowFromFourHundredTwentyPixels) {
    DiagnosticsActions actions([] {}, [] {}, [] {});
    actions.resize(419, 100);
    actions.show();
    QApplication::processEvents();
    EXPECT_FALSE(actions.isRow());
    auto* retry = actions.findChild<QPushButton*>("diagnostics-retry-button");
    auto* copy = actions.findChild<QPushButton*>("diagnostics-copy-button");
    // One pixel below the limit the buttons stand in a column: each takes the full 419 pixels,
    // with a gap of 4 between them. At 420 they share a line with a gap of 8.
    EXPECT_EQ(retry->width(), 419);
    EXPECT_EQ(copy->y() - (retry->y() + retry->height()), 4);
    actions.resize(420, 100);
    QApplication::processEvents();
    EXPECT_TRUE(actions.isRow());
    EXPECT_EQ(retry->y(), copy->y());
    EXPECT_EQ(copy->x() - (retry->x() + retry->width()), 8);
    // QRect::right() is x + width - 1, so 419 is the last pixel column of a 420 pixel wide row:
    // the buttons fill it to the edge.
    EXPECT_EQ(copy->geometry().right(), 419);
}

// A check mark means a stage passed: a stage that was never checked shows another mark.
TEST(PhaseRowIcons, OnlyAPassedStageWearsACheckMark) {
    constexpr int checkMark = 0xe86c;
    QList<int> glyphs;
    // The active state is left out here; the running test above looks for its spinner.
    for (const PhaseRowStatus status :
         {PhaseRowStatus::pending, PhaseRowStatus::done, PhaseRowStatus::failed, PhaseRowStatus::skipped}) {
        PhaseRow row(QStringLiteral("Model available"), status, std::nullopt);
        const QVariant glyph = row.findChild<QLabel*>(QStringLiteral("phase-row-icon"))->property("glyph");
        // An invalid QVariant turns into 0, which is not the check mark, so without this check a
        // missing glyph would pass for the states other than done.
        ASSERT_TRUE(glyph.isValid());
        EXPECT_EQ(glyph.toInt() == checkMark, status == PhaseRowStatus::done) << int(status);
        EXPECT_FALSE(glyphs.contains(glyph.toInt())) << "each state has its own mark";
        glyphs << glyph.toInt();
    }
}

// Testing, OK, failed and canceled, in light and dark.
class DiagnosticsCardLook : public DiagnosticsCardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DiagnosticsCardLook, EveryPhaseInLightAndDark) {
    const bool dark = GetParam();
    testing::ProgramTheme theme;
    theme.setMode(dark);
    // SetUp made the window before the theme was chosen, so it is given the new palette by hand.
    window->setPalette(QApplication::palette());
    // The index ties everything together: tests[i], cards[i] and bars[i] are 0 testing, 1 OK, 2
    // failed and 3 canceled.
    for (int i = 0; i < 4; ++i)
        tests.push_back(std::make_unique<ShownTest>());
    tests[0]->hang();
    // The server offers two models, neither of them the one in settings(), so the model stage
    // fails. The error further down names them in alphabetical order, not in the order given here.
    tests[2]->fake.setModels({{"mistral:7b", 1}, {"gemma3n:e4b", 1}});
    tests[3]->hang();
    QList<AiConnectionDiagnosticsCard*> cards;
    // The size is read before the new card is appended, so it is the index of the test that
    // belongs to it.
    for (const char* name : {"testing", "ok", "failed", "canceled"})
        cards << addCard(*tests[cards.size()], name);
    show();
    for (auto& test : tests)
        test->run();
    // Until here it was in the same state as tests[0], waiting for a reply; the cancel is what
    // sets the two cards apart.
    tests[3]->notifier->cancel();
    QApplication::processEvents();

    EXPECT_EQ(text(cards[0], "diagnostics-headline"), "Testing connection…");
    EXPECT_EQ(text(cards[1], "diagnostics-headline"), "Connection OK");
    EXPECT_EQ(text(cards[2], "diagnostics-headline"), "Connection failed");
    EXPECT_EQ(text(cards[3], "diagnostics-headline"), "Test canceled");
    EXPECT_EQ(text(cards[1], "diagnostics-elapsed").right(2), " s");
    EXPECT_EQ(text(cards[2], "ai_error_message"),
              "Model \"qwen2.5:7b\" is not available on this server. Available: gemma3n:e4b, mistral:7b.");
    QTest::mouseClick(in<QPushButton>(cards[2], "diagnostics-show-details-button"), Qt::LeftButton);
    QApplication::processEvents();
    testing::saveScreenshot(window.get(), dark ? "diagnostics_card_dark" : "diagnostics_card_light");

    const auto scheme = platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor),
                                                        dark ? platform::Brightness::dark : platform::Brightness::light);
    const QColor bars[] = {scheme.primary, scheme.primary, scheme.error, scheme.onSurfaceVariant};
    for (int i = 0; i < 4; ++i) {
        const QImage image = cards[i]->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        // One pixel in from the left edge lies the coloured bar that tells the phase; four pixels
        // from the right edge lies the plain card. The image is in device pixels, so points are
        // scaled: at ratio 2, x = 1 becomes x = 2.
        EXPECT_EQ(image.pixelColor(QPoint(1, cards[i]->height() / 2) * ratio).name(), bars[i].name()) << i;
        EXPECT_EQ(image.pixelColor(QPoint(cards[i]->width() - 4, cards[i]->height() / 2) * ratio).name(),
                  scheme.surfaceContainerHighest.name())
            << i;
    }
    // tests[0] still waits for a reply that never comes, so it must be cancelled before TearDown
    // takes it apart.
    for (auto& test : tests)
        test->notifier->cancel();
}

INSTANTIATE_TEST_SUITE_P(Themes, DiagnosticsCardLook, ::testing::Values(false, true),
                         [](const auto& caseInfo) { return std::string(caseInfo.param ? "dark" : "light"); });

}  // namespace
}  // namespace idealoom
