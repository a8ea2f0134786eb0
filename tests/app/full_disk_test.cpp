// Every write a user starts, on a full disk: the program says in a notice what could not be saved
// and why, and nothing ends in the handler of unhandled errors. The disk is "full" through a
// file-size limit of the test process (RLIMIT_FSIZE): every write past the first byte of any file
// fails, the database's journal and page writes as much as the settings file or an export.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <functional>

#include "ai/models/model_registry.h"
#include "ai/session/ai_settings_provider.h"
#include "app_flow_fixture.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"
#include "document/library_provider.h"
#include "document/map_state.h"
#include "features/editor/inline_style_editor.h"
#include "features/library/map_list.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "features/settings/settings_screen.h"
#include "platform/async/detached.h"
#include "platform/ui/navigator.h"
#include "routes/routes.h"
#include "support/fake_ollama_fixture.h"
#include "support/file_size_limit.h"
#include "support/screenshot.h"

namespace idealoom::testing {
namespace {

const QString kDiskPassphrase = QStringLiteral("full disk passphrase 9");
// The id is also part of the widget name "map_card_disk-map" that unlockWithOneMap waits for; the
// two must change together.
const QString kMapId = QStringLiteral("disk-map");
// The first curated model, which the fake runtime holds: a Save then asks for no download.
QString diskModel() {
    return curatedModelsFor(QStringLiteral("ollama")).first().id;
}

// The ids have to agree with each other: the sheet names "disk-root" as its root, and the node
// names the sheet and the map it belongs to. The title "Garden" comes back in the expected notices
// for renaming and deleting.
MindMap storedMap() {
    const LocalDateTime time = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    const MindMapNode root({.id = QStringLiteral("disk-root"),
                            .mapId = kMapId,
                            .sheetId = QStringLiteral("disk-sheet"),
                            .text = QStringLiteral("Garden"),
                            .createdAt = time,
                            .modifiedAt = time});
    return MindMap({.id = kMapId,
                    .title = QStringLiteral("Garden"),
                    .createdAt = time,
                    .modifiedAt = time,
                    .sheets = {Sheet({.id = QStringLiteral("disk-sheet"),
                                      .mapId = kMapId,
                                      .title = QStringLiteral("Garden"),
                                      .rootNodeId = QStringLiteral("disk-root"),
                                      .displayOrder = 0})},
                    .nodes = {root}});
}

// Declared ahead because the two types need each other: the callbacks in FullDiskCase take the
// fixture by reference, while the fixture takes FullDiskCase as its parameter type.
class FullDiskTest;

// One write the user starts: what comes before the disk fills up, the action itself, and the
// notice it must end in (its beginning, where the rest names a path or a size).
struct FullDiskCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores. The test body also compares it with "NewMap" to pick the case that takes
    // screenshots.
    const char* name;
    std::function<void(FullDiskTest&)> prepare;
    std::function<void(FullDiskTest&)> act;
    QString notice;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const FullDiskCase& row, std::ostream* out) {
    *out << row.name;
}

// The callbacks in kCases are plain lambdas outside the class, so whatever they touch has to be
// public here. The using declarations do that for the inherited members, and the helpers are
// public for the same reason.
class FullDiskTest : public AppFlowTest, public ::testing::WithParamInterface<FullDiskCase> {
public:
    using AppFlowTest::app;
    using AppFlowTest::fileDialogs;
    using AppFlowTest::find;
    using EncryptionFixture::folder;

    void SetUp() override {
        AppFlowTest::SetUp();
        // The runtime lists the same model that unlockWithOneMap puts into the AI settings, so the
        // chosen model counts as installed.
        fake.setModels({{diskModel(), 5'000'000'000}});
        fake.setChat({{}, {QStringLiteral("Plant "), QStringLiteral("beans.")}});
    }

    // The library with one stored map, and the AI settings pointing at the fake runtime.
    void unlockWithOneMap() {
        start();
        setUpWith(kDiskPassphrase);
        awaitTask(databaseProvider().database()->maps().save(storedMap()));
        // The map went into the store directly, past the list's provider, which therefore has to
        // be told to read again before the card can appear.
        mapsListProvider().invalidate();
        AiSettingsNotifier& ai = aiSettingsProvider();
        // The settings are copied from the current value, so loading has to finish first;
        // otherwise the copy would start from a value not yet read.
        awaitTask(ai.whenLoaded());
        awaitTask(ai.save(ai.value().copyWith(
            {.baseUrl = fake.baseUrl(), .model = diskModel(), .providerId = QStringLiteral("ollama")})));
        ASSERT_TRUE(waitUntil([&] { return find<QWidget>("map_card_disk-map") != nullptr; }));
    }

    // Waits until the widget can really take a click, since a mouse event sent to a disabled
    // widget does nothing. A failed ASSERT leaves only this helper, not the test that called it;
    // the caller finds out through the recorded failure.
    void clickWidget(const char* name) {
        QWidget* widget = find<QWidget>(name);
        ASSERT_NE(widget, nullptr) << name;
        ASSERT_TRUE(waitUntil([&] { return widget->isVisible() && widget->isEnabled(); })) << name;
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        drainEvents();
    }
    void answerNameDialog(const QString& text) {
        // The field is looked up anew on each poll, because the dialog may not have been built
        // when the wait begins.
        ASSERT_TRUE(waitUntil([&] {
            auto* field = find<QLineEdit>("map_name_field");
            return field && field->isVisible();
        }));
        find<QLineEdit>("map_name_field")->setText(text);
        clickWidget("map_name_confirm");
    }
    void chooseFromCardMenu(const QString& value) {
        auto* list = find<MapList>("library-map-list");
        ASSERT_NE(list, nullptr);
        const std::vector<DbMap> maps = awaitTask(databaseProvider().database()->maps().all());
        ASSERT_EQ(maps.size(), 1u);
        // The menu choice is sent as the list's own signal, so no popup has to be opened and
        // driven. The record comes from the database, which still works on the full disk because
        // the limit stops writes and not reads.
        emit list->menuSelected(maps.front(), value);
        drainEvents();
    }
    // Returns null when the route does not open or no canvas turns up; renameTheRoot checks for
    // that. The wait covers the map's data as well as the canvas, because a visible canvas alone
    // does not mean the map has loaded.
    MindMapCanvas* openMap() {
        if (!openMapScreen(*app->navigator(), kMapId, QStringLiteral("Garden")))
            return nullptr;
        MindMapCanvas* canvas = nullptr;
        waitUntil([&] {
            canvas = find<MindMapCanvas>("mindmap_canvas");
            return canvas && canvas->isVisible() && mapDataProvider().get(kMapId).peek().hasValue();
        });
        return canvas;
    }
    // The selected root renamed through the dialog that typing on the canvas opens.
    void renameTheRoot(MindMapCanvas* canvas, const QString& text) {
        ASSERT_NE(canvas, nullptr);
        canvas->setFocus();
        QTest::keyClick(canvas, Qt::Key_T);
        ASSERT_TRUE(waitUntil(
            [&] { return find<QWidget>("dialog_save") && find<QWidget>("dialog_save")->isVisible(); }));
        auto* dialog = find<QWidget>("modal_dialog");
        ASSERT_NE(dialog, nullptr);
        // The dialog's text field may be any of three editor classes, so the first kind found is
        // used. Setting the whole text also replaces whatever the field held when it opened.
        if (auto* line = dialog->findChild<QLineEdit*>())
            line->setText(text);
        else if (auto* edit = dialog->findChild<QTextEdit*>())
            edit->setPlainText(text);
        else if (auto* plain = dialog->findChild<QPlainTextEdit*>())
            plain->setPlainText(text);
        clickWidget("dialog_save");
    }
    // Gives an empty string both when no notice exists and when its label is hidden, so a caller
    // can treat the two alike.
    QString noticeShown() const {
        auto* label = find<QLabel>("notice_text");
        return label && label->isVisible() ? label->text() : QString();
    }

    FakeOllama fake;
    QString exportPath() const { return QDir(folder).filePath(QStringLiteral("garden.html")); }
};

// In each row the first callback runs with the disk still working and the second under the limit.
// A step that must succeed in writing therefore belongs in the first. Expected texts are prefixes:
// the template row stops at the opening quote, before the new map's title, and the export row
// stops before the path.
const FullDiskCase kCases[] = {
    {"NewMap", [](FullDiskTest&) {},
     [](FullDiskTest& t) {
         t.clickWidget("btn_new_map");
         t.answerNameDialog(QStringLiteral("Orchard"));
     },
     QStringLiteral("Could not create the map \u201COrchard\u201D: the disk is full")},
    {"Template", [](FullDiskTest&) {},
     [](FullDiskTest& t) {
         t.clickWidget("btn_template");
         t.clickWidget("template_reading");
     },
     QStringLiteral("Could not create the map \u201C")},
    {"Rename", [](FullDiskTest&) {},
     [](FullDiskTest& t) {
         t.chooseFromCardMenu(QStringLiteral("rename"));
         t.answerNameDialog(QStringLiteral("Orchard"));
     },
     QStringLiteral("Could not rename \u201CGarden\u201D: the disk is full")},
    {"Delete", [](FullDiskTest&) {},
     [](FullDiskTest& t) {
         t.chooseFromCardMenu(QStringLiteral("delete"));
         t.clickWidget("dialog_confirm");
     },
     QStringLiteral("Could not delete \u201CGarden\u201D: the disk is full")},
    {"NodeEdit", [](FullDiskTest&) {},
     [](FullDiskTest& t) { t.renameTheRoot(t.openMap(), QStringLiteral("Vegetables")); },
     QStringLiteral("Could not save the change \u201CRename node\u201D: the disk is full")},
    {"Undo",
     [](FullDiskTest& t) {
         t.renameTheRoot(t.openMap(), QStringLiteral("Vegetables"));
         // The first rename must be stored while the disk still has room. The enabled button shows
         // that there is a step to undo, so the failure that follows belongs to the undo and not
         // to the rename.
         ASSERT_TRUE(waitUntil([&] { return t.find<QWidget>("btn_undo")->isEnabled(); }));
     },
     [](FullDiskTest& t) { t.clickWidget("btn_undo"); },
     QStringLiteral("Could not undo \u201CRename node\u201D: the disk is full")},
    {"ChatMessage",
     [](FullDiskTest& t) {
         const MindMap map = storedMap();
         ASSERT_TRUE(openChatScreen(
             *t.app->navigator(),
             ChatOpening{.mapId = map.id(), .map = map, .sheetId = map.sheets().front().id()}));
         ASSERT_TRUE(waitUntil([&] { return t.find<QWidget>("chat_input") != nullptr; }));
         // The input field existing does not mean the screen has finished opening; the event loop
         // gets another 50 ms before the limit sets in.
         QTest::qWait(50);
     },
     [](FullDiskTest& t) {
         auto* input = t.find<InlineStyleEditor>("chat_input");
         ASSERT_NE(input, nullptr);
         // The keys go to the inner text edit, which is the widget that takes typing, and not to
         // the editor around it.
         QTest::keyClicks(input->textEdit(), QStringLiteral("What grows in shade?"));
         t.clickWidget("chat_send_button");
     },
     QStringLiteral("Could not save the chat message: the disk is full")},
    {"DisplaySetting",
     [](FullDiskTest& t) {
         ASSERT_TRUE(openSettingsScreen(*t.app->navigator()));
         ASSERT_TRUE(waitUntil([&] { return t.find<QTabBar>("settings-tabs") != nullptr; }));
         // Tabs are chosen by position. "theme-dark" has to be on the tab with index 3, or
         // clickWidget would wait in vain for it to become visible.
         t.find<QTabBar>("settings-tabs")->setCurrentIndex(3);
     },
     [](FullDiskTest& t) { t.clickWidget("theme-dark"); },
     QStringLiteral("Could not save the theme: the disk is full")},
    {"SettingsSave",
     [](FullDiskTest& t) {
         ASSERT_TRUE(openSettingsScreen(*t.app->navigator()));
         // Once the screen knows which models the runtime holds: it holds the chosen one.
         ASSERT_TRUE(waitUntil([&] {
             auto* screen = t.find<SettingsScreen>("settings-screen");
             return screen && screen->installedFlags().size() ==
                                  std::size_t(curatedModelsFor(QStringLiteral("ollama")).size());
         }));
     },
     [](FullDiskTest& t) { t.clickWidget("settings-save-button"); },
     QStringLiteral("Settings could not be saved: Not enough disk space.")},
    {"Import",
     [](FullDiskTest& t) {
         const QString file = QDir(t.folder).filePath(QStringLiteral("beds.mm"));
         // The file has to be complete before the disk fills up. QFile flushes and closes when it
         // goes out of scope at the end of this callback, which is still ahead of the limit.
         QFile out(file);
         ASSERT_TRUE(out.open(QIODevice::WriteOnly));
         out.write(
             "<map version=\"freeplane 1.9.13\"><node TEXT=\"Beds\" ID=\"ID_1\">"
             "<node TEXT=\"Tomatoes\" ID=\"ID_2\"/></node></map>\n");
         t.fileDialogs->nextOpenFile = file;
     },
     [](FullDiskTest& t) { t.clickWidget("btn_import"); },
     QStringLiteral("Import failed: \"beds.mm\": the disk is full")},
    {"Export", [](FullDiskTest& t) { t.fileDialogs->nextSaveFile = t.exportPath(); },
     [](FullDiskTest& t) {
         t.chooseFromCardMenu(QStringLiteral("export"));
         t.clickWidget("export_format_html");
     },
     QStringLiteral("Export failed: Could not write ")},
};

TEST_P(FullDiskTest, TheUserIsToldWhatFailedAndWhy) {
    const FullDiskCase& row = GetParam();
    unlockWithOneMap();
    // An ASSERT inside a helper or callback returns from that function only, so the test has to
    // look for a fatal failure itself before it goes on.
    if (HasFatalFailure())
        return;
    row.prepare(*this);
    if (HasFatalFailure())
        return;
    std::vector<std::exception_ptr> uncaught;
    // Installed after the preparation, so only errors from the action onwards are collected. The
    // handler holds a reference to a local vector and must be removed before this function ends.
    platform::setUncaughtErrorHandler([&uncaught](std::exception_ptr error) { uncaught.push_back(error); });
    QString shown;
    {
        // The limit lasts as long as this block. It has to be gone before the screenshots below,
        // which write files of their own.
        FileSizeLimit fullDisk(1);
        row.act(*this);
        waitUntil([&] {
            const QString now = noticeShown();
            // Keeps the last notice that had text, because a notice can disappear between two
            // polls. If a different one shows and then hides, its text stays in shown, the wait
            // goes on, and after a timeout the failure message can quote it.
            if (!now.isEmpty())
                shown = now;
            return shown.startsWith(row.notice);
        });
    }
    platform::setUncaughtErrorHandler({});
    EXPECT_TRUE(shown.startsWith(row.notice)) << "shown: " << shown.toStdString();
    EXPECT_TRUE(uncaught.empty()) << uncaught.size() << " failures reached the unhandled-error handler";
    // One case is enough to picture the notice in both themes; the others check its text only.
    if (QLatin1String(row.name) == QLatin1String("NewMap")) {
        saveScreenshot(window.get(), "full_disk_new_map_light");
        theme->setMode(platform::ThemeMode::dark);
        saveScreenshot(window.get(), "full_disk_new_map_dark");
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, FullDiskTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FullDiskCase>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace idealoom::testing
