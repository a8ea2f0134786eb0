#pragma once

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <memory>

#include "core/models/mind_map.h"
#include "core/models/model_samples_fixture.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/encryption_fixture.h"
#include "core/storage/map_store.h"
#include "core/storage/node_store.h"
#include "features/security/encryption_session.h"
#include "platform/state/state_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"

// A real library of maps in a real encrypted data folder, and a window with a screen stack and
// overlays for the screens that drive it.
namespace idealoom::testing {

inline const QString kOldPassphrase = QStringLiteral("old passphrase");
inline const QString kNewPassphrase = QStringLiteral("new passphrase 2");
inline constexpr int kSampleMaps = 4;
inline constexpr int kSampleNodesPerMap = 40;

// Map `index` of the sample library: one sheet, a root and a chain of children with notes and
// text outside ASCII.
inline MindMap sampleLibraryMap(int index) {
    const QString mapId = QStringLiteral("map-%1").arg(index);
    const QString sheetId = mapId + QStringLiteral("-sheet");
    std::vector<MindMapNode> nodes;
    for (int n = 0; n < kSampleNodesPerMap; ++n) {
        const QString id = QStringLiteral("%1-node-%2").arg(mapId).arg(n);
        std::optional<QString> parent;
        if (n > 0)
            parent = QStringLiteral("%1-node-%2").arg(mapId).arg((n - 1) / 3);
        nodes.push_back(MindMapNode({
            .id = id,
            .mapId = mapId,
            .sheetId = sheetId,
            .parentId = parent,
            .text = QStringLiteral("Idée %1.%2 — ünïcödé").arg(index).arg(n),
            .noteHtml = QStringLiteral("<p>note %1 of map %2</p>").arg(n).arg(index),
            .createdAt = samples::at("2024-05-01T14:03:09.000"),
            .modifiedAt = samples::at("2024-05-01T14:03:09.000"),
        }));
    }
    return MindMap({
        .id = mapId,
        .title = QStringLiteral("Map %1").arg(index),
        .createdAt = samples::at("2024-05-01T10:15:30.000"),
        .modifiedAt = samples::at("2024-05-02T08:00:00.000"),
        .sheets = {Sheet({.id = sheetId, .mapId = mapId, .title = QStringLiteral("Main"),
                          .rootNodeId = mapId + QStringLiteral("-node-0"), .displayOrder = 0})},
        .nodes = ModelList<MindMapNode>(std::move(nodes)),
    });
}

inline QCoro::Task<void> storeSampleLibrary(std::shared_ptr<AppDatabase> database) {
    for (int index = 0; index < kSampleMaps; ++index) {
        const MindMap map = sampleLibraryMap(index);
        co_await database->maps().save(map);
    }
}

// Every map, sheet and node field the library holds, in a fixed order, as counts and a hash:
// equal texts mean the same maps with the same nodes.
inline QCoro::Task<QString> libraryDigest(std::shared_ptr<AppDatabase> database) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<DbMap> maps = co_await database->maps().all();
    std::sort(maps.begin(), maps.end(), [](const DbMap& a, const DbMap& b) { return a.id < b.id; });
    int nodeCount = 0;
    for (const DbMap& map : maps) {
        hash.addData((map.id + u'|' + map.title + u'\n').toUtf8());
        const std::vector<DbSheet> sheets = co_await database->maps().sheetsOf(map.id);
        for (const DbSheet& sheet : sheets)
            hash.addData((sheet.id + u'|' + sheet.title + u'|' + sheet.rootNodeId + u'\n').toUtf8());
        std::vector<DbNode> nodes = co_await database->nodes().ofMap(map.id);
        std::sort(nodes.begin(), nodes.end(), [](const DbNode& a, const DbNode& b) { return a.id < b.id; });
        for (const DbNode& node : nodes) {
            hash.addData((node.id + u'|' + node.parentId.value_or(QString()) + u'|' + node.nodeText + u'|' +
                          node.noteHtml.value_or(QString()) + u'\n')
                             .toUtf8());
            ++nodeCount;
        }
    }
    co_return QStringLiteral("%1 maps, %2 nodes, %3")
        .arg(maps.size())
        .arg(nodeCount)
        .arg(QString::fromLatin1(hash.result().toHex().left(16)));
}

// What the sample library reads as, computed once from a scratch database.
inline QString expectedLibraryDigest() {
    return QStringLiteral("%1 maps, %2 nodes").arg(kSampleMaps).arg(kSampleMaps * kSampleNodesPerMap);
}

class SecurityFixture : public EncryptionFixture {
protected:
    void SetUp() override {
        EncryptionFixture::SetUp();
        platform::OverlayHost::setAnimationsEnabled(false);
    }
    void TearDown() override {
        window_.reset();
        scope_.reset();
        ActiveMasterKey::clear();
        EncryptionFixture::TearDown();
    }

    // A fresh program start in the data folder: a new scope, so a new session and database.
    EncryptionSession& start() {
        window_.reset();
        scope_ = std::make_unique<platform::StateScope>();
        ActiveMasterKey::clear();
        EncryptionSession& session = encryptionSessionProvider.in(*scope_);
        waitUntil([&] { return session.value().phase != EncryptionPhase::loading; });
        return session;
    }
    EncryptionSession& session() { return encryptionSessionProvider.in(*scope_); }
    std::shared_ptr<AppDatabase> database() { return databaseProvider.in(*scope_).database(); }

    // Set-up with the old passphrase and the sample library stored, unlocked.
    void setUpLibrary(bool remember = false) {
        EncryptionSession& fresh = start();
        ASSERT_EQ(fresh.value().phase, EncryptionPhase::needsSetup);
        settled(fresh.createPassphrase(kOldPassphrase, std::nullopt, remember));
        settled(storeSampleLibrary(database()));
        libraryDigest_ = settled(libraryDigest(database()));
        ASSERT_TRUE(libraryDigest_.startsWith(expectedLibraryDigest())) << libraryDigest_.toStdString();
    }

    // A fresh start unlocked with these credentials: the library's digest, or the status text.
    QString digestAfterUnlocking(const QString& passphrase, std::optional<QByteArray> keyFile = std::nullopt) {
        EncryptionSession& fresh = start();
        if (fresh.value().phase != EncryptionPhase::needsUnlock)
            return QStringLiteral("phase %1").arg(int(fresh.value().phase));
        const UnlockStatus status = settled(fresh.unlock(passphrase, std::move(keyFile), false));
        if (status != UnlockStatus::success)
            return QStringLiteral("status %1").arg(int(status));
        return settled(libraryDigest(database()));
    }

    // The main window: a screen stack whose first screen stands for the encryption gate, and the
    // overlays. `screen` is pushed above it.
    QWidget* showWindow(QWidget* screen, QSize size = {1280, 720}) {
        window_ = std::make_unique<QWidget>();
        window_->resize(size);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* stack = new QStackedWidget(window_.get());
        layout->addWidget(stack);
        auto* gate = new QLabel(QStringLiteral("Gate"), stack);
        gate->setObjectName(QStringLiteral("gate"));
        stack->addWidget(gate);
        navigator_ = new platform::Navigator(stack);
        platform::OverlayHost::install(window_.get());
        navigator_->push(screen);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return window_.get();
    }

    template <typename T = QWidget>
    T* find(const char* name) const {
        return window_ ? window_->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // Waits until the dialog panel has taken the height of what it now shows (the placement
    // follows a change one turn of the event loop later) and `last`, its bottom-most widget, lies
    // whole inside it; false when it never does.
    bool waitForSettledPanel(const char* panel, const char* last) const {
        return waitUntil([this, panel, last] {
            QWidget* box = find(panel);
            QWidget* widget = find(last);
            if (!box || !widget || !widget->isVisible() || !box->layout())
                return false;
            const int wanted = std::min(box->layout()->totalHeightForWidth(box->width()), window_->height() - 48);
            return box->height() >= wanted &&
                   box->rect().contains(QRect(widget->mapTo(box, QPoint()), widget->size()));
        });
    }
    // The text of the window's notice, or empty.
    QString noticeText() const {
        auto* label = find<QLabel>("notice_text");
        return label ? label->text() : QString();
    }

    std::unique_ptr<platform::StateScope> scope_;
    std::unique_ptr<QWidget> window_;
    platform::Navigator* navigator_ = nullptr;
    QString libraryDigest_;
};

}  // namespace idealoom::testing
