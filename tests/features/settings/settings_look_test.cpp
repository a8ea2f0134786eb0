/*
 * Draws the settings page in four looks, light and dark at two widths, and checks what a user
 * would see: colours, sizes and positions, with screenshots on the way. Expected colours come from
 * a ColorScheme built from the program's seed colour and are compared with single pixels of
 * grabbed widgets. SettingsLook adds a fake Ollama and a scripted runtime to the settings fixture.
 * The theme, window size, runtime client and stored settings are put in place before open(), and
 * the tests then walk through the tabs or open the drop-downs one after another.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>

#include "ai/downloads/download_queue_fixture.h"
#include "ai/models/model_registry.h"
#include "features/embeddings/embedding_task_notifier.h"
#include "features/settings/settings_fixture.h"
#include "platform/theme/color_scheme.h"
#include "support/fake_ollama_fixture.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

using testing::waitUntil;

// The width is that of the window in pixels; the height is 720 in all cases.
struct LookCase {
    bool dark;
    int width;
};

// Every tab of the page, light and dark, in the program's window size and in a narrow window.
// The runtime is scripted, so the addresses typed to show the warnings reach no other machine.
class SettingsLook : public testing::SettingsScreenFixture, public ::testing::WithParamInterface<LookCase> {
protected:
    QString name(const QString& what) const {
        // The first arg() fills both %1 and %2 and the second fills %3, so "ai" in the dark,
        // narrow case becomes "settings_ai_dark_560".
        return QStringLiteral("settings_%1_%2_%3").arg(what, GetParam().dark ? "dark" : "light").arg(GetParam().width);
    }

    testing::FakeOllama ollama;
    // Used only where a test passes it to useClient(); the drop-down test keeps the real clients,
    // which talk to the fake Ollama.
    std::shared_ptr<testing::ScriptedRuntime> runtime = std::make_shared<testing::ScriptedRuntime>(true);
};

TEST_P(SettingsLook, EveryTab) {
    testing::ProgramTheme theme;
    theme.setMode(GetParam().dark);
    // The window is older than this theme, so the palette is handed to it explicitly.
    window->setPalette(QApplication::palette());
    window->resize(GetParam().width, 720);
    const QString first = curatedModelsFor(QStringLiteral("ollama")).first().id;
    // Only the first curated model is scripted with a size and as installed, and it is also the
    // one the settings name.
    runtime->sizes = {{first, 4'683'087'332}};
    runtime->hasModelAnswers = {{first, testing::ScriptedRuntime::Answer::yes}};
    useClient(runtime);
    holdSettings(testing::ollamaSettings(ollama.openAiBaseUrl(), first));
    open();
    const std::size_t curated = curatedModelsFor(QStringLiteral("ollama")).size();
    // Waits for an answer about each curated model, so that no late reply changes the page between
    // the screenshots.
    ASSERT_TRUE(waitUntil([&] { return screen->installedFlags().size() == curated; }));
    EmbeddingTaskNotifier& task = embeddingTaskProvider.in(scope);
    // Puts an embedding task at 30 of 120, a quarter done, so that its status card has something
    // to show. The notifier comes from the same scope as the screen.
    task.reportStart(120);
    task.reportProgress(30, 120);
    QApplication::processEvents();

    // Built from the same seed and brightness as the theme under test, so the checks hold no
    // colour values of their own for these roles.
    const auto scheme = platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor),
                                                        GetParam().dark ? platform::Brightness::dark
                                                                        : platform::Brightness::light);
    auto* save = find<QPushButton>(QStringLiteral("settings-save-button"));
    const QImage saveImage = save->grab().toImage();
    // A point near the left edge at half height reads the button's fill rather than its label.
    EXPECT_EQ(saveImage.pixelColor(QPoint(4, saveImage.height() / 2)).name(), scheme.primary.name());
    // Maps the button's right edge into window coordinates; in the narrow case it must not lie
    // beyond 560.
    EXPECT_LE(save->mapTo(window.get(), QPoint(save->width(), 0)).x(), GetParam().width) << "Save stays in the window";
    auto* tabs = find<QTabBar>(QStringLiteral("settings-tabs"));
    ASSERT_EQ(tabs->count(), 5);
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Security"));
    EXPECT_EQ(tabs->tabText(4), QStringLiteral("About"));

    testing::saveScreenshot(window.get(), name("ai"));
    auto* aiScroll = find<QScrollArea>(QStringLiteral("ai-tab"));
    // Grabs the widget inside the scroll area, which includes the part that is scrolled out of
    // view in the picture before.
    testing::saveScreenshot(aiScroll->widget(), name("ai_whole"));
    EXPECT_TRUE(find<QWidget>(QStringLiteral("embedding-status-card"))->isVisible());
    EXPECT_LE(find<QComboBox>(QStringLiteral("model-dropdown"))->width(), GetParam().width);

    // A server on the local network: the amber warning under the field.
    auto* url = find<QLineEdit>(QStringLiteral("base-url-field"));
    // With everything selected, the first key replaces the old address. Typing also emits
    // textEdited(), which setText() does not.
    url->selectAll();
    QTest::keyClicks(url, QStringLiteral("http://192.168.1.20:11434/v1"));
    QApplication::processEvents();
    auto* warning = find<QWidget>(QStringLiteral("endpoint-reach-warning"));
    ASSERT_TRUE(warning->isVisible());
    const QImage warningImage = warning->grab().toImage();
    // One pixel in from the left reads the edge of the warning, away from its text.
    EXPECT_EQ(warningImage.pixelColor(QPoint(1, warningImage.height() / 2)).name(), QColor(0xFFB300).name());
    testing::saveScreenshot(window.get(), name("ai_lan_warning"));
    url->setText(ollama.openAiBaseUrl());

    // Public internet: the error colours.
    QTest::keyClicks(url, QStringLiteral("x"));
    url->selectAll();
    QTest::keyClicks(url, QStringLiteral("http://example.com/v1"));
    QApplication::processEvents();
    // The same widget as before is grabbed again, since the warning changes its colours with the
    // address.
    const QImage publicImage = warning->grab().toImage();
    EXPECT_EQ(publicImage.pixelColor(QPoint(1, publicImage.height() / 2)).name(), scheme.error.name());
    testing::saveScreenshot(warning, name("ai_public_warning"));

    screen->showTab(SettingsScreen::dataTab);
    QApplication::processEvents();
    testing::saveScreenshot(window.get(), name("data"));
    // The default comes from the fixture's environment, which answers with its own temporary
    // folder.
    EXPECT_EQ(find<QLabel>(QStringLiteral("data-dir-default"))->text(), QStringLiteral("Default: ") + folder);
    // The folder is chosen with the button beside the field, which looks as read-only as it is:
    // filled, with no outline to type into.
    auto* dataDir = find<QLineEdit>(QStringLiteral("data-dir-field"));
    // Key presses must leave the field empty, because it takes its value from the chooser alone.
    QTest::keyClicks(dataDir, QStringLiteral("/typed"));
    EXPECT_TRUE(dataDir->text().isEmpty());
    const QImage field = dataDir->grab().toImage();
    // Six pixels in lies on the fill, while the check after it reads column 0, where an outline
    // would be drawn.
    EXPECT_EQ(field.pixelColor(6, field.height() / 2).name().toStdString(),
              scheme.surfaceContainerHighest.name().toStdString())
        << "filled";
    EXPECT_NE(field.pixelColor(0, field.height() / 2).name().toStdString(),
              scheme.outline.name().toStdString())
        << "no outline";
    const QWidget* choose = find<QWidget>(QStringLiteral("choose-data-dir-button"));
    // Both boxes are mapped into window coordinates, so they can be compared whatever their
    // parents are.
    const QRect fieldBox(dataDir->mapTo(window.get(), QPoint()), dataDir->size());
    const QRect chooseBox(choose->mapTo(window.get(), QPoint()), choose->size());
    // QRect::right() is left plus width minus 1. A field at 100 with a width of 300 ends at 399,
    // so a button at 408 gives a difference of 9, within the limit of 16.
    EXPECT_GE(chooseBox.left(), fieldBox.right());
    EXPECT_LE(chooseBox.left() - fieldBox.right(), 16) << "beside the field";
    // Uses the field's own centre for x, so this tests the height alone: the middle of the button
    // must lie within the field's top and bottom.
    EXPECT_TRUE(fieldBox.contains(QPoint(fieldBox.center().x(), chooseBox.center().y())));
    EXPECT_TRUE(find<QWidget>(QStringLiteral("data-dir-restart-note"))->isVisible());

    screen->showTab(SettingsScreen::securityTab);
    QApplication::processEvents();
    EXPECT_NE(screen->tabPage(SettingsScreen::securityTab), nullptr);
    EXPECT_TRUE(find<QWidget>(QStringLiteral("security_tab"))->isVisible());
    testing::saveScreenshot(window.get(), name("security"));

    screen->showTab(SettingsScreen::displayTab);
    QApplication::processEvents();
    testing::saveScreenshot(window.get(), name("display"));
    auto* system = find<QPushButton>(QStringLiteral("theme-system"));
    // The page's own choice is still "system" here, whichever mode the test gave to ProgramTheme.
    EXPECT_TRUE(system->isChecked());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("text-size-normal"))->isChecked());
    const QImage segment = system->grab().toImage();
    // Read near the right end of the segment, to meet the fill and not the label.
    EXPECT_EQ(segment.pixelColor(QPoint(segment.width() - 6, segment.height() / 2)).name(),
              scheme.secondaryContainer.name())
        << "the chosen segment is filled";
    EXPECT_LE(find<QWidget>(QStringLiteral("text-size-segments"))->width(), GetParam().width);

    screen->showTab(SettingsScreen::aboutTab);
    QApplication::processEvents();
    // The tab is built when first shown: its rows settle a turn later.
    QScrollArea* about = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (about = find<QScrollArea>(QStringLiteral("about_tab_list"))) != nullptr; }, 3000));
    EXPECT_NE(screen->tabPage(SettingsScreen::aboutTab), nullptr);
    ASSERT_NE(about, nullptr) << "the About tab is the update feature's";
    EXPECT_TRUE(about->isVisible());
    EXPECT_LE(about->width(), GetParam().width);
    testing::saveScreenshot(window.get(), name("about"));
    // Ends the task that was left at 30 of 120, before TearDown takes the scope apart.
    task.reset();
}

// The open drop-downs show every choice at once, below the field, whichever is chosen: two
// providers need no scrolling and no scroll arrow.
TEST_P(SettingsLook, OpenDropDownsShowAllTheirRows) {
    testing::ProgramTheme theme;
    theme.setMode(GetParam().dark);
    window->setPalette(QApplication::palette());
    window->resize(GetParam().width, 720);
    // Without a model argument the settings name the default one; this test looks at the lists,
    // not at what is installed.
    holdSettings(testing::ollamaSettings(ollama.openAiBaseUrl()));
    open();
    for (const QString& key :
         {QStringLiteral("provider-dropdown"), QStringLiteral("embedding-model-dropdown")}) {
        auto* box = find<QComboBox>(key);
        // The row checks below are written for two choices, so a third one stops the test here
        // first.
        ASSERT_EQ(box->count(), 2);
        // Some Qt styles place the list so that the current row covers the field. The position
        // would then depend on the choice, so each one is tried.
        for (int chosen = 0; chosen < box->count(); ++chosen) {
            box->setCurrentIndex(chosen);
            box->showPopup();
            QApplication::processEvents();
            QAbstractItemView* view = box->view();
            ASSERT_TRUE(view->isVisible()) << key.toStdString();
            // Adds up the real row heights: two rows of 32 pixels, for example, need a viewport of
            // at least 64.
            int rows = 0;
            for (int i = 0; i < box->count(); ++i)
                rows += view->visualRect(view->model()->index(i, 0)).height();
            EXPECT_EQ(view->verticalScrollBar()->maximum(), 0) << key.toStdString() << ": no scrolling";
            EXPECT_GE(view->viewport()->height(), rows) << key.toStdString();
            // The arrows are private Qt widgets without a public type, so they are recognised by
            // their class name. view->window() is the popup itself.
            for (QWidget* part : view->window()->findChildren<QWidget*>()) {
                EXPECT_FALSE(part->isVisible() &&
                             QByteArray(part->metaObject()->className()).contains("Scroller"))
                    << key.toStdString() << ": a scroll arrow";
            }
            // Allows an overlap of one pixel for a shared border: with the field's bottom at 200,
            // the list may start at 199.
            EXPECT_GE(view->window()->geometry().top(), box->mapToGlobal(QPoint(0, box->height())).y() - 1)
                << key.toStdString() << ": the list opens below the field";
            // One picture per look is enough: the provider list with its second entry chosen.
            if (key == QStringLiteral("provider-dropdown") && chosen == 1)
                testing::saveScreenshot(view->window(), name("provider_popup"));
            // Closed before the next choice, so that the list is opened and placed afresh each
            // time.
            box->hidePopup();
            QApplication::processEvents();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, SettingsLook,
                         ::testing::Values(LookCase{false, 1280}, LookCase{true, 1280}, LookCase{false, 560},
                                           LookCase{true, 560}),
                         [](const auto& caseInfo) {
                             // Produces names such as "light_560", within the letters, digits and
                             // underscores GoogleTest allows.
                             return std::string(caseInfo.param.dark ? "dark" : "light") + "_" +
                                    std::to_string(caseInfo.param.width);
                         });

}  // namespace
}  // namespace idealoom
