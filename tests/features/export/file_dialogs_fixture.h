#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "platform/plugins/plugin_registry.h"

namespace idealoom::testing {

// The file-dialogs plug-in as a script: it records what the program asked and answers with
// `answer` (none: the user cancelled).
class FakeFileDialogs : public platform::FileDialogs {
public:
    struct SaveRequest {
        QString title;
        QString suggestedName;
        QList<platform::FileTypeGroup> groups;
        QString folder;
    };

    std::optional<QString> answer;
    QList<SaveRequest> saveRequests;

    std::optional<QString> openFile(const QString&, const QList<platform::FileTypeGroup>&, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> saveFile(const QString& title, const QString& suggestedName,
                                    const QList<platform::FileTypeGroup>& groups, const QString& folder) override {
        saveRequests.append({title, suggestedName, groups, folder});
        return answer;
    }
    std::optional<QString> chooseFolder(const QString&) override { return std::nullopt; }
};

// Puts a registry with the fake dialogs in place for one test and the previous one back after.
class ScopedFileDialogs {
public:
    ScopedFileDialogs() : previous_(platform::PluginRegistry::current()) {
        auto fake = std::make_unique<FakeFileDialogs>();
        dialogs = fake.get();
        registry.registerFileDialogs(std::move(fake));
        platform::PluginRegistry::current() = &registry;
    }
    ~ScopedFileDialogs() { platform::PluginRegistry::current() = previous_; }
    ScopedFileDialogs(const ScopedFileDialogs&) = delete;
    ScopedFileDialogs& operator=(const ScopedFileDialogs&) = delete;

    platform::PluginRegistry registry;
    FakeFileDialogs* dialogs = nullptr;

private:
    platform::PluginRegistry* previous_;
};

}  // namespace idealoom::testing
