#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThreadPool>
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
#include "thread_clock.h"

// A theme switch as the user makes it: the library (with its cards) under the settings screen in a
// shown window with the program's look, the Display tab open; a click on "Dark" (then "Light"),
// and the event loop runs until the new look has fully landed (its blend over) and a frame of it
// is painted, and the loop has answered after that paint. Reported: that span, the first paint in
// the new look (the slowest of the runs), the longest time the loop did not answer, the largest
// processor time of one such gap, and the most widget paints of one switch.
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

// Sees every paint in the window once the new look has landed.
class FramePaints : public QObject {
public:
    std::function<void(QObject*)> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && seen)
            seen(watched);
        return false;
    }
};

struct SwitchAnswer {
    double toFrameMs = -1;
    double toFirstFrameMs = -1;  // the first paint in the new look (under the fading picture)
    double longestStallMs = 0;
    double longestBusyMs = 0;
    int paints = 0;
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
        platform::OverlayHost::setAnimationsEnabled(false);
        ThemeController::setAnimationsEnabled(true);
        theme_ = std::make_unique<ThemeController>(std::make_unique<LightDesktop>());
        theme_->setMode(platform::ThemeMode::light, platform::ThemeTransition::atOnce);
        theme_->apply(*qApp);
        window_ = std::make_unique<QWidget>();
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
        bench::runLoopFor(300);
    }

    ~ThemeWindow() {
        watch_ = {};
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
        SwitchAnswer answer;
        bench::AnswerLoop loop;
        FramePaints paints;
        const ColorScheme wanted =
            ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor), target);
        QElapsedTimer sinceClick;
        paints.seen = [&](QObject* watched) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget || widget->window() != window_.get())
                return;
            ++answer.paints;
            if (answer.toFirstFrameMs < 0 && theme_->scheme() == wanted)
                answer.toFirstFrameMs = double(sinceClick.nsecsElapsed()) / 1e6;
            if (!loop.frameSeen() && theme_->scheme() == wanted && !theme_->isChanging())
                loop.frameShown();
        };
        qApp->installEventFilter(&paints);
        loop.run(
            [button, &sinceClick] {
                sinceClick.start();
                QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            },
            10'000);
        qApp->removeEventFilter(&paints);
        loop.closeLastSpan();
        answer.toFrameMs = loop.frameSeen() ? loop.toFrameMs : -1;
        answer.longestStallMs = loop.longestStallMs;
        answer.longestBusyMs = loop.longestBusyMs;
        return answer;
    }

private:
    QTemporaryDir folder_;
    std::unique_ptr<ThemeController> theme_;
    std::unique_ptr<QWidget> window_;
    platform::Subscription watch_;
};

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
    int paints = 0;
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
        toDark = !toDark;
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["longest_busy_ms"] = busy;
    state.counters["paints"] = paints;
    state.counters["to_first_frame_ms"] = first;
}
BENCHMARK(BM_ThemeSwitchInWindow)
    ->ArgName("maps")
    ->Arg(10)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace
}  // namespace idealoom
