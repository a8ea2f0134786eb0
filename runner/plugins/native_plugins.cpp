/*
 * Implements the platform's plug-in interfaces with Qt and QtKeychain and gives the registry one
 * object for each. The file dialogs and the window manager share the one main window and hold it
 * weakly, so they outlive it without a dangling pointer. Dialogs block and return their result
 * directly, while secure storage returns at once and reports through a callback when its job
 * finishes. That callback needs a running event loop.
 */
#include "plugins/native_plugins.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <qt6keychain/keychain.h>

#include "runner_window.h"

namespace idealoom::runner {
namespace {

using namespace idealoom::platform;

// Builds Qt's filter string: a group labelled Maps with the extensions mm and xml becomes "Maps
// (*.mm *.xml)", and groups are joined with two semicolons. Extensions come without a leading dot.
// The two-argument form of arg fills both places in one pass, so a percent sign with a digit in a
// label is not taken for a placeholder.
QString filterText(const QList<FileTypeGroup>& groups) {
    QStringList parts;
    for (const auto& group : groups) {
        QStringList patterns;
        for (const auto& ext : group.extensions)
            patterns << QStringLiteral("*.") + ext;
        parts << QStringLiteral("%1 (%2)").arg(group.label, patterns.join(QLatin1Char(' ')));
    }
    return parts.join(QStringLiteral(";;"));
}

// Each dialog is modal and returns an empty path when the user cancels, which callers receive as
// nullopt. Once the parent window is gone the pointer reads null and the dialog opens without a
// parent.
class QtFileDialogs final : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget* parent) : parent_(parent) {}
    std::optional<QString> openFile(const QString& title, const QList<FileTypeGroup>& groups,
                                    const QString& folder) override {
        const QString path = QFileDialog::getOpenFileName(parent_, title, folder, filterText(groups));
        return path.isEmpty() ? std::nullopt : std::optional(path);
    }
    std::optional<QString> saveFile(const QString& title, const QString& suggestedName,
                                    const QList<FileTypeGroup>& groups, const QString& folder) override {
        // The dialog takes folder and name as one path: the folder /home/u and the name a.mm start
        // it at /home/u/a.mm. Without a folder the bare name is passed.
        const QString start = folder.isEmpty() ? suggestedName : QDir(folder).filePath(suggestedName);
        const QString path = QFileDialog::getSaveFileName(parent_, title, start, filterText(groups));
        return path.isEmpty() ? std::nullopt : std::optional(path);
    }
    std::optional<QString> chooseFolder(const QString& title) override {
        const QString path = QFileDialog::getExistingDirectory(parent_, title);
        return path.isEmpty() ? std::nullopt : std::optional(path);
    }

private:
    QPointer<QWidget> parent_;
};

// Debian ships no ONNX Runtime, so this build answers every session request with a typed failure;
// a build with the runtime replaces this class and nothing else.
class UnavailableOnnxInference final : public OnnxInference {
public:
    bool isAvailable() const override { return false; }
    int createSession(const QString&) override { throw OnnxUnavailableError(); }
    std::vector<OnnxTensorFloat> run(int, const std::vector<OnnxTensorInt64>&, const QStringList&) override {
        throw OnnxUnavailableError();
    }
    // Nothing to release, since createSession throws and so never hands out a session.
    void closeSession(int) override {}
};

// Each call starts its own job, which deletes itself after reporting. The callback is moved into
// the connection, so it lives exactly as long as the job, and this object is not captured and may
// go earlier.
class KeychainSecureStorage final : public SecureStorage {
public:
    void read(const QString& key, std::function<void(bool, std::optional<QString>)> done) override {
        auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kSecureStorageService));
        job->setAutoDelete(true);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job* j) {
            auto* reader = static_cast<QKeychain::ReadPasswordJob*>(j);
            // A missing entry is a successful read without a value. Callers can thus tell "nothing
            // stored" (true, nullopt) from a keychain that failed (false, nullopt).
            if (reader->error() == QKeychain::EntryNotFound)
                return done(true, std::nullopt);
            if (reader->error() != QKeychain::NoError)
                return done(false, std::nullopt);
            done(true, reader->textData());
        });
        job->start();
    }
    void write(const QString& key, const QString& value, std::function<void(bool)> done) override {
        auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kSecureStorageService));
        job->setAutoDelete(true);
        job->setKey(key);
        job->setTextData(value);
        QObject::connect(job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job* j) {
            done(j->error() == QKeychain::NoError);
        });
        job->start();
    }
    void remove(const QString& key, std::function<void(bool)> done) override {
        auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kSecureStorageService));
        job->setAutoDelete(true);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job* j) {
            // Removing a key that is not there counts as success, because the wanted end state is
            // reached.
            done(j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound);
        });
        job->start();
    }
};

// Describes the screens as they are at the time of the call; nothing is cached. The primary one is
// found by comparing pointers, so with no screen connected the list is simply empty.
class QtScreenInfo final : public ScreenInfo {
public:
    QList<ScreenDescription> screens() const override {
        QList<ScreenDescription> result;
        const QScreen* primary = QGuiApplication::primaryScreen();
        for (const QScreen* screen : QGuiApplication::screens())
            result.append({screen->name(), screen->geometry(), screen->devicePixelRatio(), screen == primary});
        return result;
    }
};

class LinkedSqlCipherLibrary final : public SqlCipherLibrary {
public:
    QString libraryName() const override { return QStringLiteral("libsqlcipher.so.0"); }
};

class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

// Forwards to the window while it exists. Afterwards the setters do nothing and the getters answer
// with an empty title, false or null.
class RunnerWindowManager final : public WindowManager {
public:
    explicit RunnerWindowManager(RunnerWindow* window) : window_(window) {}
    void setTitle(const QString& title) override {
        if (window_)
            window_->setWindowTitle(title);
    }
    QString title() const override { return window_ ? window_->windowTitle() : QString(); }
    void setPreventClose(bool prevent) override {
        if (window_)
            window_->setPreventClose(prevent);
    }
    bool isPreventClose() const override { return window_ && window_->isPreventClose(); }
    int addCloseListener(std::function<void()> listener) override {
        // The window numbers its listeners from 1, so 0 cannot be mistaken for a registered one,
        // and passing it to removeCloseListener removes nothing.
        return window_ ? window_->addCloseListener(std::move(listener)) : 0;
    }
    void removeCloseListener(int id) override {
        if (window_)
            window_->removeCloseListener(id);
    }
    void hide() override {
        if (window_)
            window_->hide();
    }
    void destroy() override {
        if (window_)
            window_->destroyWindow();
    }
    void setContent(QWidget* content) override {
        if (window_)
            window_->setContent(content);
    }
    QWidget* window() const override { return window_; }

private:
    QPointer<RunnerWindow> window_;
};

}  // namespace

// The registry takes ownership of the plug-ins but not of the window, which stays with the caller.
void registerNativePlugins(PluginRegistry& registry, RunnerWindow* window) {
    registry.registerFileDialogs(std::make_unique<QtFileDialogs>(window));
    registry.registerOnnxInference(std::make_unique<UnavailableOnnxInference>());
    registry.registerSecureStorage(std::make_unique<KeychainSecureStorage>());
    registry.registerScreenInfo(std::make_unique<QtScreenInfo>());
    registry.registerSqlCipherLibrary(std::make_unique<LinkedSqlCipherLibrary>());
    registry.registerUrlOpener(std::make_unique<DesktopUrlOpener>());
    registry.registerWindowManager(std::make_unique<RunnerWindowManager>(window));
}

}  // namespace idealoom::runner
