#pragma once

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "ai/runtime/lm_studio_download_probe.h"
#include "ai/runtime/lm_studio_downloader.h"
#include "ai/runtime/lm_studio_unloader.h"
#include "ai/runtime/lms_socket.h"
#include "ai/runtime/local_runtime_client.h"
#include "platform/net/http_client.h"

namespace idealoom {

// LM Studio through four routes: its HTTP model inventory, its websocket API (loading at a chosen
// context length, unloading), its command-line tool (downloads, unloading) and its download
// folders on disk. The tool and the disk are used only when the base URL names this machine.
class LmStudioClient : public LocalRuntimeClient {
public:
    // The context lengths of a model: the one it is loaded with, and the largest it takes.
    struct ContextWindow {
        std::optional<std::int64_t> loaded;
        std::optional<std::int64_t> max;
        // In memory, but at a length nobody names: loaded by LM Studio itself or on demand by a
        // request, and listed without "loaded_context_length".
        bool loadedAtUnknownLength = false;
        // The list tells no state (the OpenAI-compatible one): the model may be in memory.
        bool stateUnknown = false;

        bool operator==(const ContextWindow&) const = default;
    };

    LmStudioClient(platform::HttpClient http, LmStudioDownloader downloader, LmStudioUnloader commandLineUnloader,
                   LmStudioSocketUnloader socketUnloader, LmStudioSocketLoader socketLoader, LmStudioDownloadProbe probe);

    QCoro::Task<bool> isReachable(QString baseUrl) override;
    QCoro::Task<bool> hasModel(QString baseUrl, QString model) override;
    // LM Studio's inventory gives no sizes: always empty.
    QCoro::Task<std::map<QString, std::int64_t>> installedSizes(QString baseUrl) override;
    QCoro::Task<QStringList> loadedModels(QString baseUrl) override;
    // Only a model LM Studio lists as loaded, under its listed identifier: the command line first
    // (this machine only), then the websocket's remote call.
    QCoro::Task<bool> unloadModel(QString baseUrl, QString model) override;
    QCoro::AsyncGenerator<PullProgress> pullModel(QString baseUrl, QString model, platform::CancelToken cancel) override;
    DownloadProbeSupport probeSupportFor(const QString& baseUrl) override;
    QCoro::Task<std::vector<RuntimeDownloadSnapshot>> probeActiveDownloads(QString baseUrl) override;

    // When the inventory names no loaded length (LM Studio's own list may leave it out, and the
    // OpenAI-compatible list never has one), the length this client loaded the model with in this
    // run stands in for it; without one the answer says the model is, or may be, in memory at a
    // length nobody knows.
    QCoro::Task<ContextWindow> contextWindow(QString baseUrl, QString model);
    // Loads the model at that context length over the websocket, within the model's load time.
    QCoro::Task<bool> loadModelWithContext(QString baseUrl, QString model, std::int64_t contextLength);

    // The inventory's entries, from the native list or else the OpenAI-compatible one; none when
    // neither answers.
    QCoro::Task<std::optional<std::vector<QJsonObject>>> fetchModels(QString baseUrl,
                                                                      std::chrono::milliseconds receive = std::chrono::seconds(10));

private:
    QCoro::Task<std::optional<std::vector<QJsonObject>>> fetchModelsWithin(QString baseUrl, std::chrono::milliseconds limit);
    // The identifier of the model as LM Studio lists it loaded (any entry of the state-less list);
    // none when it lists nothing that matches, or lists nothing at all.
    QCoro::Task<std::optional<QString>> loadedIdentifierFor(QString baseUrl, QString model);

    platform::HttpClient http_;
    // Every load starts another instance in LM Studio, so the client keeps what it loaded itself:
    // native root and model -> context length.
    std::map<QString, std::int64_t> ownLoads_;
    LmStudioDownloader downloader_;
    LmStudioUnloader commandLineUnloader_;
    LmStudioSocketUnloader socketUnloader_;
    LmStudioSocketLoader socketLoader_;
    LmStudioDownloadProbe probe_;
};

// The inventory id matches the settings' model: equal ignoring case, or the same name after the
// last "/".
bool lmStudioInventoryMatch(const QString& inventoryId, const QString& model);
// The inventory id is the model as loaded: the names after the last "/", lower-cased, with ":"
// read as "-", are equal.
bool lmStudioLoadedIdentifierMatch(const QString& inventoryId, const QString& model);

}  // namespace idealoom
