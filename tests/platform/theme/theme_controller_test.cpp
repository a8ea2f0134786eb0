/*
 * Exercises ThemeController from the choice of a brightness or text size to what widgets end up
 * showing. A fake desktop supplies the system's preference, and the controller combines it with
 * the mode and scale set by the program, then pushes palette, font and style sheet to the
 * application or to a shown window. The first tests run with animations off and check the
 * resulting values. Later ones turn them on to check the timing of the cross-fade, the changes
 * that must skip it, and how often each widget is restyled. Since this state belongs to the whole
 * process, the fixture saves and restores it around each test.
 */
#include "platform/theme/theme_controller.h"

#include "platform/theme/app_style.h"
#include "support/screenshot.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

namespace idealoom::platform {
namespace {

class FakeDesktop : public DesktopAppearance {
public:
    std::optional<Brightness> preferredBrightness() const override { return brightness; }
    double textScaleFactor() const override { return textScale; }

    // Plays a change made while the program runs. The new values are stored before the signal goes
    // out, because a listener that asks for them while handling it must get the new ones.
    void change(std::optional<Brightness> b, double scale = 1.0) {
        brightness = b;
        textScale = scale;
        emit changed();
    }
    // Plays the desktop's first reply, which is announced through read and not changed; the
    // controller has to take it over without a blend.
    void answerFirst(std::optional<Brightness> b) {
        brightness = b;
        emit read();
    }

    std::optional<Brightness> brightness;
    double textScale = 1.0;
};

// apply() changes process-wide state; every test hands the application back as it found it.
class ThemeControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedFont_ = QApplication::font();
        // The name is kept and not the pointer, since QApplication deletes the old style when
        // another is set. TearDown builds a new one from the name.
        savedStyle_ = QApplication::style()->name();
        // With animations off a change is complete when the setter returns, so tests can check it
        // on the next line. Tests about blending switch them on themselves.
        ThemeController::setAnimationsEnabled(false);
        auto fake = std::make_unique<FakeDesktop>();
        // The controller takes over the fake, so this pointer only borrows it and is valid until
        // the controller is destroyed in TearDown.
        desktop = fake.get();
        controller = std::make_unique<ThemeController>(std::move(fake));
    }

    void TearDown() override {
        // The controller goes first, so that it no longer exists while the application's look is
        // being put back.
        controller.reset();
        ThemeController::setAnimationsEnabled(true);
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStyleFactory::create(savedStyle_));
        // The palette is taken from the style set on the line before, so these two steps must keep
        // their order.
        QApplication::setPalette(QApplication::style()->standardPalette());
        QApplication::setFont(savedFont_);
    }

    // The scheme a test expects, computed from the same seed colour independently of the
    // controller's own state.
    static ColorScheme seeded(Brightness b) { return ColorScheme::fromSeed(QColor::fromRgba(idealoomSeedColor), b); }

    FakeDesktop* desktop = nullptr;
    std::unique_ptr<ThemeController> controller;

private:
    QFont savedFont_;
    QString savedStyle_;
};

TEST_F(ThemeControllerTest, FollowsTheModeAndInSystemModeTheDesktop) {
    controller->apply(*qApp);
    QSignalSpy changes(controller.get(), &ThemeController::schemeChanged);
    EXPECT_EQ(controller->brightness(), Brightness::light);  // system mode, desktop without preference

    // System mode without a preference already resolved to light, so choosing light explicitly
    // changes the mode but not the scheme, and nothing is announced.
    controller->setMode(ThemeMode::light);
    EXPECT_EQ(changes.count(), 0);
    controller->setMode(ThemeMode::dark);
    EXPECT_EQ(controller->scheme(), seeded(Brightness::dark));
    EXPECT_EQ(changes.count(), 1);

    // The mode is still dark here, so the desktop's answer has no visible effect until the switch
    // to system mode on the next line.
    desktop->change(Brightness::dark);
    controller->setMode(ThemeMode::system);
    EXPECT_EQ(controller->brightness(), Brightness::dark);
    EXPECT_EQ(changes.count(), 1);  // already dark: nothing to redo

    // Now in system mode, the desktop's change goes straight through to the scheme and the
    // application palette.
    desktop->change(Brightness::light);
    EXPECT_EQ(controller->scheme(), seeded(Brightness::light));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), seeded(Brightness::light).surface);
    EXPECT_EQ(changes.count(), 2);

    // The desktop is ignored while the user has chosen a brightness.
    controller->setMode(ThemeMode::dark);
    desktop->change(Brightness::light);
    EXPECT_EQ(controller->brightness(), Brightness::dark);
}

TEST_F(ThemeControllerTest, AppliesThePaletteRolesToTheApplication) {
    // The mode is set before apply(), so this also checks that a choice made before the
    // application is attached is carried over to it.
    controller->setMode(ThemeMode::dark);
    controller->apply(*qApp);
    const ColorScheme dark = seeded(Brightness::dark);
    // Created after apply(), the label shows what a new widget inherits from the application, not
    // just what the controller reports.
    QLabel label(QStringLiteral("x"));
    const QPalette palette = label.palette();
    EXPECT_EQ(palette.color(QPalette::Window), dark.surface);
    EXPECT_EQ(palette.color(QPalette::WindowText), dark.onSurface);
    EXPECT_EQ(palette.color(QPalette::Highlight), dark.primary);
    EXPECT_EQ(palette.color(QPalette::HighlightedText), dark.onPrimary);
    EXPECT_EQ(palette.color(QPalette::ToolTipBase), dark.inverseSurface);
    EXPECT_EQ(palette.color(QPalette::Link), dark.primary);
    EXPECT_EQ(qApp->styleSheet(), styleSheetFor(dark, 1.0, controller->baseFont().pointSizeF()));
}

TEST_F(ThemeControllerTest, TextScaleMultipliesSystemAndProgramFactors) {
    // Read before apply() and compared again at the end: scaling must leave the base font alone,
    // or a second change would multiply a size that was already scaled.
    const double base = controller->baseFont().pointSizeF();
    controller->apply(*qApp);
    QSignalSpy scaled(controller.get(), &ThemeController::textScaleChanged);
    desktop->change(std::nullopt, 1.25);
    controller->setTextScale(1.2);
    // Each factor announces itself once: 1.25 from the desktop first, then 1.25 * 1.2 = 1.5 after
    // the program's own factor.
    ASSERT_EQ(scaled.count(), 2);
    EXPECT_DOUBLE_EQ(scaled.last().at(0).toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(controller->scaledFont().pointSizeF(), base * 1.5);
    EXPECT_DOUBLE_EQ(controller->baseFont().pointSizeF(), base);  // what the canvas draws with
    QLabel label(QStringLiteral("Text"));
    EXPECT_DOUBLE_EQ(label.font().pointSizeF(), base * 1.5);
    EXPECT_EQ(label.font().family(), controller->baseFont().family());
}

TEST_F(ThemeControllerTest, BrokenTextFactorsNeitherVanishNorExplodeTheText) {
    const double base = controller->baseFont().pointSizeF();
    // A value that is not a number counts as 1.0. Clamping alone would not catch it, since
    // comparisons with NaN are false.
    controller->setTextScale(std::nan(""));
    EXPECT_EQ(controller->textScale(), 1.0);
    // The effective scale stays between 0.5 and 3.0: 0.0 and -2.0 both end at 0.5, and 40.0 ends
    // at 3.0.
    controller->setTextScale(0.0);
    EXPECT_DOUBLE_EQ(controller->scaledFont().pointSizeF(), base * 0.5);
    controller->setTextScale(-2.0);
    EXPECT_DOUBLE_EQ(controller->effectiveTextScale(), 0.5);
    controller->setTextScale(40.0);
    EXPECT_DOUBLE_EQ(controller->effectiveTextScale(), 3.0);
    // A broken factor from the desktop is replaced by 1.0 before multiplying, so the program's 2.0
    // comes through as 1.0 * 2.0.
    desktop->change(std::nullopt, std::nan(""));
    controller->setTextScale(2.0);
    EXPECT_DOUBLE_EQ(controller->effectiveTextScale(), 2.0);
}

// A change the user makes restyles the program once, at once: a blend of restyled steps froze
// the window for a second. The blend is a picture of the old look over the window, fading out
// over 200 ms, which lets every input through.
TEST_F(ThemeControllerTest, BrightnessChangeRestylesOnceAndFadesTheOldLookOut) {
    ThemeController::setAnimationsEnabled(true);
    QWidget window;
    window.resize(100, 60);
    window.show();
    controller->apply(*qApp);
    const ColorScheme dark = seeded(Brightness::dark);
    QList<ColorScheme> pushed;
    // Connected after apply(), so the list holds only schemes pushed by the mode changes below.
    QObject::connect(controller.get(), &ThemeController::schemeChanged, controller.get(),
                     [&pushed](const ColorScheme& s) { pushed.append(s); });
    controller->setMode(ThemeMode::dark);
    // No event loop has run since setMode(), so a scheme in the list proves that the restyle
    // happened inside the call.
    ASSERT_EQ(pushed.size(), 1) << "one restyle, at once";
    EXPECT_EQ(pushed.first(), dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), dark.surface);
    auto* fade = window.findChild<QWidget*>(QStringLiteral("theme_cross_fade"));
    ASSERT_NE(fade, nullptr);
    EXPECT_TRUE(controller->isChanging());
    EXPECT_TRUE(fade->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(fade->geometry(), window.rect());
    // Waits until the picture is gone from the window's children, not merely hidden, as findChild
    // also returns hidden widgets. The 5 seconds are only an upper limit for a 200 ms fade.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.findChild<QWidget*>(QStringLiteral("theme_cross_fade")) == nullptr; }, 5000));
    EXPECT_FALSE(controller->isChanging());
    EXPECT_EQ(pushed.size(), 1) << "nothing restyles again while the picture fades";

    // A change in the middle of a fade starts the next one from what is on screen.
    controller->setMode(ThemeMode::light);
    // No event loop runs between the two calls, so this change meets the previous fade still in
    // progress. Both restyle, taking the list from 1 to 3, but only one picture may stay visible.
    controller->setMode(ThemeMode::dark);
    EXPECT_EQ(pushed.size(), 3);
    // Carries out deletions posted with deleteLater(), which would otherwise wait for the event
    // loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int fades = 0;
    for (QWidget* child : window.findChildren<QWidget*>(QStringLiteral("theme_cross_fade")))
        fades += child->isVisible() ? 1 : 0;
    EXPECT_EQ(fades, 1);
}

// Restyling a big window takes its time inside the change; the clock of the blend starts at the
// change, so the user waits for the blend or the restyle, whichever is longer, not for both.
struct SlowRestyle {
    const char* name;
    // How long the schemeChanged handler below sleeps, standing for the time a large window needs
    // to restyle.
    int restyleMs;
};

class ThemeControllerBlendTest : public ThemeControllerTest,
                                 public ::testing::WithParamInterface<SlowRestyle> {};

// The change should end at the later of two moments, 200 ms or the end of the restyle: a restyle
// of 0 or 150 ms gives about 200, one of 350 ms gives about 350. The window's mean lightness is
// sampled throughout to show that the fade never turns back.
TEST_P(ThemeControllerBlendTest, TheLookIsFinishedWhenTheBlendOrTheRestyleEndsAndFadesSteadily) {
    constexpr int blendMs = 200;
    constexpr int frameMs = 16;
    constexpr int slackMs = 60;  // a loaded machine's late timers
    const SlowRestyle slow = GetParam();
    ThemeController::setAnimationsEnabled(true);
    QWidget window;
    // Set without a transition, so that no blend is running when the light look is measured.
    controller->setMode(ThemeMode::light, ThemeTransition::atOnce);
    controller->apply(*qApp, &window);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QLabel(QStringLiteral("Theme")));
    auto* filled = new QPushButton(QStringLiteral("Dark"));
    filled->setProperty("variant", QStringLiteral("filled"));
    column->addWidget(filled);
    window.resize(160, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const double lightLook = testing::meanLightness(&window);
    QElapsedTimer sinceChange;
    qint64 restyledMs = -1;
    qint64 finishedMs = -1;
    // The handler runs inside setMode(), so its sleep lengthens the change itself. restyledMs
    // stays at -1 if the signal never comes, which is asserted further down.
    QObject::connect(controller.get(), &ThemeController::schemeChanged, controller.get(), [&] {
        QThread::msleep(slow.restyleMs);
        restyledMs = sinceChange.elapsed();
    });
    // Records the moment the picture is hidden, which is when the user sees the finished look; its
    // deletion may come later. Returning false lets the event go on to the widget.
    class HideWatch : public QObject {
    public:
        std::function<void()> hidden;

    protected:
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Hide)
                hidden();
            return false;
        }
    } watch;
    watch.hidden = [&] {
        // Only the first hide counts, so a later one cannot move the measured end.
        if (finishedMs < 0)
            finishedMs = sinceChange.elapsed();
    };
    sinceChange.start();
    controller->setMode(ThemeMode::dark);
    auto* fade = window.findChild<QWidget*>(QStringLiteral("theme_cross_fade"));
    // After a restyle of 350 ms the 200 ms are already used up when setMode() returns, so there
    // may be no visible picture to watch. The change is then finished at this point.
    if (!fade || !fade->isVisible())
        finishedMs = sinceChange.elapsed();
    else
        fade->installEventFilter(&watch);

    // Starts with the light look, so the first sampled frame is also checked against it.
    std::vector<double> seen{lightLook};
    bool shotMidway = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Tested before sampling, so a change that ended inside setMode() adds no frame here
            // and takes no midway picture.
            if (finishedMs >= 0)
                return true;
            seen.push_back(testing::meanLightness(&window));
            if (!shotMidway && sinceChange.elapsed() >= blendMs / 2) {
                shotMidway = true;
                testing::saveScreenshot(&window,
                                        QStringLiteral("theme_blend_midway_") + QLatin1String(slow.name));
            }
            return false;
        },
        5000));
    EXPECT_FALSE(controller->isChanging());
    // Gives the window one more frame to draw itself without the picture before the final look is
    // measured.
    QTest::qWait(frameMs);
    const double darkLook = testing::meanLightness(&window);
    seen.push_back(darkLook);
    testing::saveScreenshot(&window, QStringLiteral("theme_blend_after_") + QLatin1String(slow.name));

    ASSERT_GE(restyledMs, 0);
    const qint64 due = std::max<qint64>(blendMs, restyledMs);
    // One millisecond is allowed for rounding, as the blend's time and this clock are read at
    // different moments.
    EXPECT_GE(finishedMs, due - 1) << "the blend lasts its full time";
    // A blend started after the restyle would end a full blend after it: anything sooner shows the
    // clock ran from the change, with room for a loaded machine's late timers. Without a restyle to
    // speak of the two do not differ.
    if (slow.restyleMs > 0) {
        // For a restyle of exactly 150 ms the first term is 200 + 16 + 60 = 276 and the second 150
        // + 200 - 1 = 349, so 349 is the limit. A blend started after the restyle could not end
        // before 350.
        const qint64 latest = std::max<qint64>(due + frameMs + slackMs, restyledMs + blendMs - 1);
        EXPECT_LE(finishedMs, latest) << "the blend ran after the restyle, not from the change";
    }
    EXPECT_LT(darkLook, lightLook - 0.2);
    // The window goes from light to dark, so no sample may be brighter than the one before it. The
    // 0.01 absorbs small differences between captures.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i], seen[i - 1] + 0.01) << "frame " << i << " went back towards the old look";
}

// The three times lie at zero, below and above the 200 ms of the blend, so each side of the
// maximum is covered.
INSTANTIATE_TEST_SUITE_P(RestyleTimes, ThemeControllerBlendTest,
                         ::testing::Values(SlowRestyle{"quick", 0}, SlowRestyle{"most_of_the_blend", 150},
                                           SlowRestyle{"longer_than_the_blend", 350}),
                         [](const ::testing::TestParamInfo<SlowRestyle>& param) {
                             return std::string(param.param.name);
                         });

// What was chosen before the window opened, the stored mode or the desktop's look, is no change to
// watch: it lands in one step while a window is shown, so no frame shows the other theme.
TEST_F(ThemeControllerTest, AValueChosenBeforeThisRunLandsAtOnceInAShownWindow) {
    // Animations are on deliberately: with them off each change lands in one step, and the test
    // would show nothing.
    ThemeController::setAnimationsEnabled(true);
    QWidget window;
    window.resize(100, 60);
    window.show();
    controller->apply(*qApp);
    QSignalSpy changes(controller.get(), &ThemeController::schemeChanged);
    // The controller is in system mode, so the first answer decides the scheme. It counts as one
    // change, and the explicit light below as the second.
    desktop->answerFirst(Brightness::dark);
    EXPECT_EQ(controller->scheme(), seeded(Brightness::dark));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), seeded(Brightness::dark).surface);
    controller->setMode(ThemeMode::light, ThemeTransition::atOnce);
    EXPECT_EQ(controller->scheme(), seeded(Brightness::light));
    EXPECT_EQ(changes.count(), 2);
    // Longer than the 200 ms of a blend, so a scheme pushed by a late step would have been counted
    // by now.
    QTest::qWait(300);
    EXPECT_EQ(changes.count(), 2) << "no blend follows";
}

TEST_F(ThemeControllerTest, WithoutAVisibleWindowTheChangeLandsAtOnce) {
    // Animations are on, yet no window is shown, so the scheme has to be in place as soon as
    // setMode() returns.
    ThemeController::setAnimationsEnabled(true);
    controller->apply(*qApp);
    controller->setMode(ThemeMode::dark);
    EXPECT_EQ(controller->scheme(), seeded(Brightness::dark));
}

// Counts the restyles (style changes) each widget takes.
class StyleChanges : public QObject {
public:
    // Keyed by the receiving object. The filter is installed on the application, so it sees the
    // events of all widgets on this thread without being attached to each.
    QHash<QObject*, int> counts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::StyleChange)
            ++counts[watched];
        return false;
    }
};

// One change away from the starting look of light at scale 1.0. A field that keeps its starting
// value asks for no restyle, which the limit in the test takes into account.
struct WindowChange {
    const char* name;
    ThemeMode mode;
    double textScale;
};

class ThemeControllerWindowTest : public ThemeControllerTest,
                                  public ::testing::WithParamInterface<WindowChange> {};

// A change while the window is shown restyles that window alone: replacing the application's
// sheet polished each widget once per ancestor (a second and more with a full library), and
// taking a sheet away on the way reset fonts set after the first polish.
TEST_P(ThemeControllerWindowTest, AChangeRestylesTheShownWindowOnceAndKeepsWhatWidgetsSet) {
    const WindowChange change = GetParam();
    QWidget window;
    controller->setMode(ThemeMode::light, ThemeTransition::atOnce);
    // Passing the window makes it the one that carries later changes. The application's sheet is
    // recorded right after, as it must stay the same throughout.
    controller->apply(*qApp, &window);
    const QString startSheet = qApp->styleSheet();
    QWidget* deepest = &window;
    // Nests twelve widgets, each in its parent's layout. Restyling once per ancestor would reach
    // the innermost ones a dozen times or more, well over the limit checked below.
    for (int depth = 0; depth < 12; ++depth) {
        auto* inner = new QWidget(deepest);
        (new QVBoxLayout(deepest))->addWidget(inner);
        deepest = inner;
    }
    auto* column = new QVBoxLayout(deepest);
    auto* caption = new QLabel(QStringLiteral("caption"));
    caption->setProperty("textStyle", QStringLiteral("caption"));
    column->addWidget(caption);
    auto* chosen = new QLabel(QStringLiteral("chosen size"));
    column->addWidget(chosen);
    auto* filled = new QPushButton(QStringLiteral("Filled"));
    filled->setProperty("variant", QStringLiteral("filled"));
    column->addWidget(filled);
    column->addWidget(new QLineEdit(QStringLiteral("field")));
    window.resize(260, 320);
    window.show();
    // Set after the window is shown and its widgets are polished, so the 15 points are a widget's
    // own choice that no later sheet change may reset or scale.
    QFont big = chosen->font();
    big.setPointSizeF(15);
    chosen->setFont(big);
    const double captionPoints = caption->font().pointSizeF();
    // Built and polished before it has a parent, as screens are before they are pushed.
    auto* later = new QLabel(QStringLiteral("later"));
    later->setProperty("textStyle", QStringLiteral("caption"));
    // Polishing without a parent gives this label the application's light sheet. It has to take on
    // the window's look when it is added after the change.
    later->ensurePolished();

    StyleChanges changes;
    qApp->installEventFilter(&changes);
    controller->setMode(change.mode, ThemeTransition::atOnce);
    controller->setTextScale(change.textScale);
    // Removed before the late label joins the window, so that its own polishing is not counted as
    // part of the change.
    qApp->removeEventFilter(&changes);
    column->addWidget(later);
    later->show();

    const ColorScheme& scheme = controller->scheme();
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both style sheets
    // in full.
    EXPECT_TRUE(window.styleSheet() ==
                styleSheetFor(scheme, change.textScale, controller->baseFont().pointSizeF()))
        << "the window carries the new look";
    EXPECT_TRUE(qApp->styleSheet() == startSheet) << "the application's sheet stays as it was at the start";
    int most = 0;
    // Takes the worst count among the window's descendants; a widget that saw no style change
    // counts as 0.
    for (QWidget* widget : window.findChildren<QWidget*>())
        most = std::max(most, changes.counts.value(widget));
    // Counts the settings that really changed: dark alone gives 1 and a limit of 3 style changes
    // per widget, dark with smaller text gives 2 and a limit of 6.
    const int restyles = int(change.mode != ThemeMode::light) + int(change.textScale != 1.0);
    EXPECT_LE(most, 3 * restyles) << "a widget restyled once per ancestor";
    EXPECT_DOUBLE_EQ(chosen->font().pointSizeF(), 15.0);
    // The caption gets its size from the style sheet and so follows the scale, unlike the label
    // with its own font. The tolerance leaves room for rounded sizes.
    EXPECT_NEAR(caption->font().pointSizeF(), captionPoints * change.textScale, 0.06);
    for (QLabel* label : {caption, later})
        EXPECT_EQ(label->palette().color(QPalette::WindowText), scheme.onSurfaceVariant)
            << label->text().toStdString();
    EXPECT_NEAR(later->font().pointSizeF(), caption->font().pointSizeF(), 0.01);
    EXPECT_EQ(filled->palette().color(QPalette::ButtonText), scheme.onPrimary);
    testing::saveScreenshot(&window, QStringLiteral("theme_window_") + QLatin1String(change.name));

    // Back to the start's look, which the application's sheet alone gives.
    controller->setMode(ThemeMode::light, ThemeTransition::atOnce);
    // Undoing both settings covers every row, as the one that was not changed is simply set to its
    // current value. The fonts are checked again because going back is another sheet change, which
    // could also reset them.
    controller->setTextScale(1.0);
    EXPECT_TRUE(qApp->styleSheet() == startSheet);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), seeded(Brightness::light).onSurfaceVariant);
    EXPECT_NEAR(caption->font().pointSizeF(), captionPoints, 0.01);
    EXPECT_DOUBLE_EQ(chosen->font().pointSizeF(), 15.0);
}

INSTANTIATE_TEST_SUITE_P(Changes, ThemeControllerWindowTest,
                         ::testing::Values(WindowChange{"dark", ThemeMode::dark, 1.0},
                                           WindowChange{"larger_text", ThemeMode::light, 1.3},
                                           WindowChange{"dark_and_smaller_text", ThemeMode::dark, 0.85}),
                         [](const ::testing::TestParamInfo<WindowChange>& param) {
                             return std::string(param.param.name);
                         });

// Uses the controller's default desktop source and asks before any event loop has run, so no
// queued answer can have been delivered and the starting values show.
TEST(ThemeControllerPortal, WithoutADesktopAnswerSystemModeIsLight) {
    ThemeController controller;
    EXPECT_EQ(controller.mode(), ThemeMode::system);
    EXPECT_EQ(controller.brightness(), Brightness::light);
    EXPECT_EQ(controller.systemTextScale(), 1.0);
}

}  // namespace
}  // namespace idealoom::platform
