#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/fs/data_directory.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"
#include "document/commands/database_completion.h"
#include "document/library_provider.h"
#include "features/library/library_screen.h"
#include "features/settings/settings.h"
#include "features/settings/settings_screen.h"
#include "loopback_server.h"
#include "platform/state/state_scope.h"
#include "platform/theme/desktop_appearance.h"
#include "platform/theme/theme_controller.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"
#include "routes/routes.h"
#include "thread_clock.h"

// A theme switch as the user makes it: the library (with its cards) under the settings screen in a
// shown window with the program's look, the Display tab open; a click (mouse press and release) on
// "Dark" (then "Light"), and the event loop runs until the new look has fully landed (the picture
// of the old look hidden) and a frame of it is painted, and the loop has answered after that
// paint. Reported: that span, the first paint in the new look (the slowest of the runs), the
// longest time the loop did not answer, the largest processor time of one such gap, the most
// widget paints of one switch and the most widget style changes (restyles) of one switch.
// Beside it, the same span for a text-size change and for the way back to the library (whose
// screen, hidden under the settings, may take the new look only then).
namespace idealoom {
namespace {

using platform::Brightness;
using platform::ColorScheme;
using platform::ThemeController;

class LightDesktop : public platform::DesktopAppearance {
public:
    std::optional<Brightness> preferredBrightness() const override { return Brightness::light; }
    double textScaleFactor() const override { return 1.0; }
};

// Sees every paint in the window once the new look has landed, and counts the widgets' style
// changes (one per widget restyled, a figure that a loaded machine does not blur).
class FramePaints : public QObject {
public:
    std::function<void(QObject*)> seen;
    int styleChanges = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && seen)
            seen(watched);
        if (event->type() == QEvent::StyleChange && watched->isWidgetType())
            ++styleChanges;
        return false;
    }
};

struct SwitchAnswer {
    double toFrameMs = -1;
    double toFirstFrameMs = -1;  // the first paint in the new look (under the fading picture)
    double longestStallMs = 0;
    double longestBusyMs = 0;
    int paints = 0;
    int styleChanges = 0;
};

MindMap libraryMap(int index) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const LocalDateTime now = LocalDateTime::now();
    const QString title = QStringLiteral("Map %1").arg(index);
    MindMapNode root({.id = id + QStringLiteral("-root"),
                      .mapId = id,
                      .sheetId = id + QStringLiteral("-sheet"),
                      .text = title,
                      .createdAt = now,
                      .modifiedAt = now});
    return MindMap(
        {.id = id,
         .title = title,
         .createdAt = now,
         .modifiedAt = now,
         .sheets = ModelList<Sheet>({Sheet({id + QStringLiteral("-sheet"), id, title, root.id(), 0})}),
         .nodes = ModelList<MindMapNode>({root})});
}

// The window: a library of `cards` maps, the settings screen pushed over it on its Display tab,
// and the theme holder wired to the controller as the root view wires it.
class ThemeWindow {
public:
    explicit ThemeWindow(int cards) {
        platform::StateScope& global = platform::StateScope::global();
        global.reset();
        std::array<unsigned char, MasterKey::kLength> bytes{};
        bytes.fill(0x3c);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        setDataDirectoryLookup([dir = folder_.path()] { return dir; });
        global.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([dir = folder_.path()] {
                                return std::make_shared<AppDatabase>(
                                    AppDatabase::Options{.dataDirectory = [dir] { return dir; }});
                            }));
        for (int i = 0; i < cards; ++i) finishNow(databaseProvider().database()->maps().save(libraryMap(i)));
        routes().settingsScreen = makeSettingsScreen;
        platform::OverlayHost::setAnimationsEnabled(false);
        ThemeController::setAnimationsEnabled(true);
        theme_ = std::make_unique<ThemeController>(std::make_unique<LightDesktop>());
        theme_->setMode(platform::ThemeMode::light, platform::ThemeTransition::atOnce);
        window_ = std::make_unique<QWidget>();
        theme_->apply(*qApp, window_.get());
        window_->resize(1280, 720);
        auto* column = new QVBoxLayout(window_.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto* stack = new QStackedWidget(window_.get());
        column->addWidget(stack);
        auto* navigator = new platform::Navigator(stack);
        platform::OverlayHost::install(window_.get());
        navigator->push(new LibraryScreen);
        window_->show();
        bench::runLoopUntil([] { return !mapsListProvider().peek().isLoading(); }, 20'000);
        auto* settings = new SettingsScreen(false);
        navigator->push(settings);
        settings->showTab(SettingsScreen::displayTab);
        auto& mode = themeModeProvider();
        watch_ = mode.watch(window_.get(), [this](platform::ThemeMode next) { theme_->setMode(next); });
        scaleWatch_ =
            uiTextScaleProvider().watch(window_.get(), [this](double next) { theme_->setTextScale(next); });
        navigator_ = navigator;
        library_ = qobject_cast<LibraryScreen*>(stack->widget(0));
        bench::runLoopFor(300);
    }

    // Opens the settings screen again on its Display tab, after the way back.
    void openSettings() {
        auto* settings = new SettingsScreen(false);
        navigator_->push(settings);
        settings->showTab(SettingsScreen::displayTab);
        bench::runLoopFor(100);
    }

    // Turns the settings screen on top to its Display tab, as the switch clicks need it.
    void showDisplayTab() {
        auto* settings =
            qobject_cast<SettingsScreen*>(window_->findChild<QStackedWidget*>()->currentWidget());
        if (settings)
            settings->showTab(SettingsScreen::displayTab);
        bench::runLoopFor(100);
    }

    LibraryScreen* library() const { return library_; }
    platform::ThemeController& theme() { return *theme_; }

    ~ThemeWindow() {
        watch_ = {};
        scaleWatch_ = {};
        window_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThreadPool::globalInstance()->waitForDone();
        platform::StateScope::global().reset();
        theme_.reset();
        qApp->setStyleSheet(QString());
        QCoreApplication::processEvents();
        ActiveMasterKey::clear();
    }

    QAbstractButton* segment(const char* name) const {
        return window_->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }

    // Clicks the segment and follows the loop until a frame of the finished look is painted.
    SwitchAnswer clickAndWait(QAbstractButton* button, Brightness target) {
        const ColorScheme wanted =
            ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor), target);
        return clickAndWaitFor(
            button, [&](QWidget*) { return theme_->scheme() == wanted; },
            [&](QWidget*) { return theme_->scheme() == wanted && !theme_->isChanging(); });
    }

    // Clicks `button` (a press and a release where the user would) and follows the loop until a
    // paint for which `finished` holds; `first` tells the first paint of the outcome.
    SwitchAnswer clickAndWaitFor(QAbstractButton* button, const std::function<bool(QWidget*)>& first,
                                 const std::function<bool(QWidget*)>& finished) {
        SwitchAnswer answer;
        bench::AnswerLoop loop;
        FramePaints paints;
        QElapsedTimer sinceClick;
        paints.seen = [&](QObject* watched) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget || widget->window() != window_.get())
                return;
            ++answer.paints;
            if (answer.toFirstFrameMs < 0 && first(widget))
                answer.toFirstFrameMs = double(sinceClick.nsecsElapsed()) / 1e6;
            if (!loop.frameSeen() && finished(widget))
                loop.frameShown();
        };
        qApp->installEventFilter(&paints);
        const QPointF at = QRectF(button->rect()).center();
        const QPointF global = button->mapToGlobal(at);
        loop.run(
            [&] {
                sinceClick.start();
                QCoreApplication::postEvent(
                    button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                            Qt::LeftButton, Qt::NoModifier));
                QCoreApplication::postEvent(
                    button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                            Qt::NoButton, Qt::NoModifier));
            },
            10'000);
        qApp->removeEventFilter(&paints);
        loop.closeLastSpan();
        answer.toFrameMs = loop.frameSeen() ? loop.toFrameMs : -1;
        answer.longestStallMs = loop.longestStallMs;
        answer.longestBusyMs = loop.longestBusyMs;
        answer.styleChanges = paints.styleChanges;
        return answer;
    }

private:
    QTemporaryDir folder_;
    std::unique_ptr<ThemeController> theme_;
    std::unique_ptr<QWidget> window_;
    platform::Navigator* navigator_ = nullptr;
    LibraryScreen* library_ = nullptr;
    platform::Subscription watch_;
    platform::Subscription scaleWatch_;
};

bool inside(const QWidget* widget, const QWidget* ancestor) {
    return widget == ancestor || (ancestor && ancestor->isAncestorOf(widget));
}

// Args: maps in the library under the settings screen (every widget of the window is restyled).
void BM_ThemeSwitchInWindow(benchmark::State& state) {
    ThemeWindow window(int(state.range(0)));
    QAbstractButton* dark = window.segment("theme-dark");
    QAbstractButton* light = window.segment("theme-light");
    if (!dark || !light) {
        state.SkipWithError("the Display tab shows no theme segments");
        return;
    }
    double stall = 0, busy = 0, first = 0;
    int paints = 0, styleChanges = 0;
    bool toDark = true;
    for (auto _ : state) {
        const SwitchAnswer a =
            window.clickAndWait(toDark ? dark : light, toDark ? Brightness::dark : Brightness::light);
        if (a.toFrameMs < 0) {
            state.SkipWithError("no frame showed the new theme");
            return;
        }
        state.SetIterationTime(a.toFrameMs / 1e3);
        stall = std::max(stall, a.longestStallMs);
        busy = std::max(busy, a.longestBusyMs);
        paints = std::max(paints, a.paints);
        first = std::max(first, a.toFirstFrameMs);
        styleChanges = std::max(styleChanges, a.styleChanges);
        toDark = !toDark;
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["longest_busy_ms"] = busy;
    state.counters["paints"] = paints;
    state.counters["to_first_frame_ms"] = first;
    state.counters["style_changes"] = styleChanges;
}
BENCHMARK(BM_ThemeSwitchInWindow)
    ->ArgName("maps")
    ->Arg(10)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// Args: maps in the library under the settings screen. A click on "Large" (then "Normal") until a
// frame is painted with the new text size.
void BM_TextSizeSwitchInWindow(benchmark::State& state) {
    ThemeWindow window(int(state.range(0)));
    QAbstractButton* large = window.segment("text-size-large");
    QAbstractButton* normal = window.segment("text-size-normal");
    if (!large || !normal) {
        state.SkipWithError("the Display tab shows no text sizes");
        return;
    }
    double stall = 0, busy = 0;
    int paints = 0;
    bool toLarge = true;
    for (auto _ : state) {
        const double wanted = toLarge ? 1.15 : 1.0;
        const auto landed = [&](QWidget*) { return window.theme().effectiveTextScale() == wanted; };
        const SwitchAnswer a = window.clickAndWaitFor(toLarge ? large : normal, landed, landed);
        if (a.toFrameMs < 0) {
            state.SkipWithError("no frame showed the new text size");
            return;
        }
        state.SetIterationTime(a.toFrameMs / 1e3);
        stall = std::max(stall, a.longestStallMs);
        busy = std::max(busy, a.longestBusyMs);
        paints = std::max(paints, a.paints);
        toLarge = !toLarge;
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["longest_busy_ms"] = busy;
    state.counters["paints"] = paints;
}
BENCHMARK(BM_TextSizeSwitchInWindow)
    ->ArgName("maps")
    ->Arg(10)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// Args: maps; 0 with no switch before, 1 right after a theme switch on the settings screen (its
// blend over), 2 after such a switch and a second and a half of rest (in which the library, hidden,
// is restyled: its longest stall is `rest_longest_stall_ms`). A click on Back until the library's
// first frame; the settings screen is opened again between.
void BM_BackToLibraryAfterThemeSwitch(benchmark::State& state) {
    ThemeWindow window(int(state.range(0)));
    const bool switched = state.range(1) != 0;
    const bool rested = state.range(1) == 2;
    double stall = 0, busy = 0, restStall = 0;
    int paints = 0;
    bool toDark = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (switched) {
            const SwitchAnswer a = window.clickAndWait(window.segment(toDark ? "theme-dark" : "theme-light"),
                                                       toDark ? Brightness::dark : Brightness::light);
            toDark = !toDark;
            if (a.toFrameMs < 0) {
                state.SkipWithError("no frame showed the new theme");
                return;
            }
            if (rested) {
                bench::AnswerLoop rest;
                rest.run([&rest] { QTimer::singleShot(1500, [&rest] { rest.giveUp(); }); }, 3000);
                rest.closeLastSpan();
                restStall = std::max(restStall, rest.longestStallMs);
            }
        }
        auto* back = window.segment("settings-back-button");
        if (!back) {
            state.SkipWithError("the settings screen shows no Back button");
            return;
        }
        state.ResumeTiming();
        LibraryScreen* library = window.library();
        const auto shown = [library](QWidget* painted) {
            return library->isVisible() && inside(painted, library);
        };
        const SwitchAnswer a = window.clickAndWaitFor(back, shown, shown);
        if (a.toFrameMs < 0) {
            state.SkipWithError("no frame showed the library");
            return;
        }
        state.SetIterationTime(a.toFrameMs / 1e3);
        stall = std::max(stall, a.longestStallMs);
        busy = std::max(busy, a.longestBusyMs);
        paints = std::max(paints, a.paints);
        state.PauseTiming();
        window.openSettings();
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["longest_busy_ms"] = busy;
    state.counters["paints"] = paints;
    if (rested)
        state.counters["rest_longest_stall_ms"] = restStall;
}
BENCHMARK(BM_BackToLibraryAfterThemeSwitch)
    ->ArgNames({"maps", "switched"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({10, 2})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Args({200, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// Args: maps; 1 with a theme switch on the settings screen before (its blend over), 0 without. The
// way back to the library (not timed), then a click on the library's settings button until the
// settings screen's first frame: a screen built after a switch takes the window's look then.
void BM_OpenSettingsAfterThemeSwitch(benchmark::State& state) {
    ThemeWindow window(int(state.range(0)));
    const bool switched = state.range(1) != 0;
    double stall = 0;
    int paints = 0;
    bool toDark = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (switched) {
            const SwitchAnswer a = window.clickAndWait(window.segment(toDark ? "theme-dark" : "theme-light"),
                                                       toDark ? Brightness::dark : Brightness::light);
            toDark = !toDark;
            if (a.toFrameMs < 0) {
                state.SkipWithError("no frame showed the new theme");
                return;
            }
        }
        LibraryScreen* library = window.library();
        const auto libraryShown = [library](QWidget* painted) {
            return library->isVisible() && inside(painted, library);
        };
        auto* back = window.segment("settings-back-button");
        if (!back || window.clickAndWaitFor(back, libraryShown, libraryShown).toFrameMs < 0) {
            state.SkipWithError("no way back to the library");
            return;
        }
        auto* open = window.segment("btn_ai_settings");
        if (!open) {
            state.SkipWithError("the library shows no settings button");
            return;
        }
        state.ResumeTiming();
        const auto settingsShown = [library](QWidget* painted) {
            return !library->isVisible() && painted->window() && !inside(painted, library);
        };
        const SwitchAnswer a = window.clickAndWaitFor(open, settingsShown, settingsShown);
        if (a.toFrameMs < 0) {
            state.SkipWithError("no frame showed the settings screen");
            return;
        }
        state.SetIterationTime(a.toFrameMs / 1e3);
        stall = std::max(stall, a.longestStallMs);
        paints = std::max(paints, a.paints);
        state.PauseTiming();
        window.showDisplayTab();
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["paints"] = paints;
}
BENCHMARK(BM_OpenSettingsAfterThemeSwitch)
    ->ArgNames({"maps", "switched"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace
}  // namespace idealoom
