#pragma once

// The seven native plug-ins the runner registers, seen by the application code only through these
// abstract interfaces. Header-only on purpose: the runner and app.so both include it, and neither
// links the other.

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QWidget;

namespace idealoom::platform {

struct FileTypeGroup {
    QString label;           // "Mind maps"
    QStringList extensions;  // without dots: {"mm", "xmind"}
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // An empty group list means "any file". None when the user cancels. `folder` is where the
    // dialog opens; empty leaves it to the dialog.
    virtual std::optional<QString> openFile(const QString& title, const QList<FileTypeGroup>& groups,
                                            const QString& folder) = 0;
    virtual std::optional<QString> saveFile(const QString& title, const QString& suggestedName,
                                            const QList<FileTypeGroup>& groups, const QString& folder) = 0;
    virtual std::optional<QString> chooseFolder(const QString& title) = 0;
};

// Thrown by inference back ends that cannot serve a request.
class OnnxUnavailableError : public std::runtime_error {
public:
    OnnxUnavailableError() : std::runtime_error("ONNX Runtime is not available in this build") {}
};

struct OnnxTensorInt64 {
    QString name;
    std::vector<int64_t> shape;
    std::vector<int64_t> values;
};

struct OnnxTensorFloat {
    QString name;
    std::vector<int64_t> shape;
    std::vector<float> values;
};

class OnnxInference {
public:
    virtual ~OnnxInference() = default;
    virtual bool isAvailable() const = 0;
    // Returns a session handle; throws OnnxUnavailableError (or another std::exception) on failure.
    virtual int createSession(const QString& modelPath) = 0;
    virtual std::vector<OnnxTensorFloat> run(int session, const std::vector<OnnxTensorInt64>& inputs,
                                             const QStringList& outputNames) = 0;
    virtual void closeSession(int session) = 0;
};

// One secret per key in the operating system's credential store. Callbacks come back on the
// interface thread; `ok` is false when the store could not be used.
class SecureStorage {
public:
    virtual ~SecureStorage() = default;
    virtual void read(const QString& key, std::function<void(bool ok, std::optional<QString> value)> done) = 0;
    virtual void write(const QString& key, const QString& value, std::function<void(bool ok)> done) = 0;
    virtual void remove(const QString& key, std::function<void(bool ok)> done) = 0;
};

struct ScreenDescription {
    QString name;
    QRect geometry;  // logical pixels
    qreal devicePixelRatio = 1.0;
    bool primary = false;
};

class ScreenInfo {
public:
    virtual ~ScreenInfo() = default;
    virtual QList<ScreenDescription> screens() const = 0;
};

// The encrypting database library. On Linux it is linked into app.so; the plug-in only reports
// which library the build ships so a build without encryption can be refused early.
class SqlCipherLibrary {
public:
    virtual ~SqlCipherLibrary() = default;
    virtual QString libraryName() const = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool openUrl(const QUrl& url) = 0;
};

class WindowManager {
public:
    virtual ~WindowManager() = default;
    virtual void setTitle(const QString& title) = 0;
    virtual QString title() const = 0;
    // While on, a close request only calls the listeners; the window stays until destroy().
    virtual void setPreventClose(bool prevent) = 0;
    virtual bool isPreventClose() const = 0;
    // Returns a listener id for removeCloseListener.
    virtual int addCloseListener(std::function<void()> onCloseRequested) = 0;
    virtual void removeCloseListener(int id) = 0;
    virtual void hide() = 0;
    virtual void destroy() = 0;
    // The application code's root view fills the window.
    virtual void setContent(QWidget* content) = 0;
    virtual QWidget* window() const = 0;
};

enum class PluginKind { fileDialogs, onnxInference, secureStorage, screenInfo, sqlCipherLibrary, urlOpening, windowManagement };

// Filled by the runner in the fixed order above; the application code reads it through current().
class PluginRegistry {
public:
    void registerFileDialogs(std::unique_ptr<FileDialogs> p) { fileDialogs_ = std::move(p); noteRegistered(PluginKind::fileDialogs); }
    void registerOnnxInference(std::unique_ptr<OnnxInference> p) { onnx_ = std::move(p); noteRegistered(PluginKind::onnxInference); }
    void registerSecureStorage(std::unique_ptr<SecureStorage> p) { secureStorage_ = std::move(p); noteRegistered(PluginKind::secureStorage); }
    void registerScreenInfo(std::unique_ptr<ScreenInfo> p) { screenInfo_ = std::move(p); noteRegistered(PluginKind::screenInfo); }
    void registerSqlCipherLibrary(std::unique_ptr<SqlCipherLibrary> p) { sqlCipher_ = std::move(p); noteRegistered(PluginKind::sqlCipherLibrary); }
    void registerUrlOpener(std::unique_ptr<UrlOpener> p) { urlOpener_ = std::move(p); noteRegistered(PluginKind::urlOpening); }
    void registerWindowManager(std::unique_ptr<WindowManager> p) { windowManager_ = std::move(p); noteRegistered(PluginKind::windowManagement); }

    FileDialogs* fileDialogs() const { return fileDialogs_.get(); }
    OnnxInference* onnxInference() const { return onnx_.get(); }
    SecureStorage* secureStorage() const { return secureStorage_.get(); }
    ScreenInfo* screenInfo() const { return screenInfo_.get(); }
    SqlCipherLibrary* sqlCipherLibrary() const { return sqlCipher_.get(); }
    UrlOpener* urlOpener() const { return urlOpener_.get(); }
    WindowManager* windowManager() const { return windowManager_.get(); }

    const QList<PluginKind>& registrationOrder() const { return order_; }

    // The process-wide registry the application code uses; set by the entry (or by a test).
    static PluginRegistry*& current() {
        // Outside the state scope: the runner's plug-ins outlive every reset of the program's state.
        static PluginRegistry* registry = nullptr;
        return registry;
    }

private:
    void noteRegistered(PluginKind kind) { order_.append(kind); }

    std::unique_ptr<FileDialogs> fileDialogs_;
    std::unique_ptr<OnnxInference> onnx_;
    std::unique_ptr<SecureStorage> secureStorage_;
    std::unique_ptr<ScreenInfo> screenInfo_;
    std::unique_ptr<SqlCipherLibrary> sqlCipher_;
    std::unique_ptr<UrlOpener> urlOpener_;
    std::unique_ptr<WindowManager> windowManager_;
    QList<PluginKind> order_;
};

// The exported C entry of app.so. Returns 0 when the application code started.
using AppEntryFunction = int (*)(PluginRegistry* registry, const char* const* argv, int argc);
inline constexpr const char* kAppEntrySymbol = "idealoomAppMain";

}  // namespace idealoom::platform
