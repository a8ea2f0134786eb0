#pragma once

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "app.h"
#include "core/storage/encryption_fixture.h"
#include "features/security/encryption_gate.h"
#include "features/security/encryption_session.h"
#include "features/security/start_up_screens.h"
#include "features/update/install_source.h"
#include "platform/state/state_scope.h"
#include "platform/theme/desktop_appearance.h"
#include "platform/theme/theme_controller.h"
#include "platform/ui/overlay_host.h"
#include "plugins/native_plugins.h"
#include "runner_window.h"

namespace idealoom::testing {

class FixedDesktop : public platform::DesktopAppearance {
public:
    explicit FixedDesktop(platform::Brightness brightness, double textScale = 1.0)
        : brightness_(brightness), textScale_(textScale) {}
    std::optional<platform::Brightness> preferredBrightness() const override { return brightness_; }
    double textScaleFactor() const override { return textScale_; }

private:
    platform::Brightness brightness_;
    double textScale_;
};

// The folder chooser and the open- and save-file dialogs answer what the test put in
// `nextFolder`, `nextOpenFile` and `nextSaveFile`.
class ScriptedFileDialogs : public platform::FileDialogs {
public:
    std::optional<QString> nextFolder;
    std::optional<QString> nextOpenFile;
    std::optional<QString> nextSaveFile;
    std::optional<QString> openFile(const QString&, const QList<platform::FileTypeGroup>&, const QString&) override {
        return nextOpenFile;
    }
    std::optional<QString> saveFile(const QString&, const QString&, const QList<platform::FileTypeGroup>&,
                                    const QString&) override {
        return nextSaveFile;
    }
    std::optional<QString> chooseFolder(const QString&) override { return nextFolder; }
};

// The whole program as the runner starts it: its real main window and plug-ins (the credential
// store and the file dialogs replaced), the root view in the window, real files in a temporary
// data folder and the program's own state scope.
class AppFlowTest : public EncryptionFixture {
protected:
    void SetUp() override {
        EncryptionFixture::SetUp();
        // The look a previous start left behind is the program's to keep, not a test's.
        QSettings().remove(QStringLiteral("theme_mode"));
        QApplication::setQuitOnLastWindowClosed(false);
        platform::OverlayHost::setAnimationsEnabled(false);
        platform::ThemeController::setAnimationsEnabled(false);
        window = std::make_unique<runner::RunnerWindow>();
        window->resize(960, 820);
        registry = std::make_unique<platform::PluginRegistry>();
        runner::registerNativePlugins(*registry, window.get());
        auto store = std::make_unique<MemorySecureStorage>();
        secrets = store.get();
        registry->registerSecureStorage(std::move(store));
        auto dialogs = std::make_unique<ScriptedFileDialogs>();
        fileDialogs = dialogs.get();
        registry->registerFileDialogs(std::move(dialogs));
        previous_ = platform::PluginRegistry::current();
        platform::PluginRegistry::current() = registry.get();
    }

    void TearDown() override {
        encryption_session_testing::setDecisionPause({});
        start_up_screens_testing::setSlowAfter(std::nullopt);
        install_source_testing::reset();
        window.reset();
        drainEvents();
        platform::StateScope::global().reset();
        platform::PluginRegistry::current() = previous_;
        QApplication::setQuitOnLastWindowClosed(true);
        EncryptionFixture::TearDown();
    }

    // Starts the root view in the window, as the entry does.
    void start(double systemTextScale = 1.0) {
        theme = new platform::ThemeController(std::make_unique<FixedDesktop>(platform::Brightness::light, systemTextScale));
        app = new App(theme, window.get());
        theme->setParent(app);
        registry->windowManager()->setContent(app);
        window->show();
    }

    QWidget* screen() const {
        auto* gate = app->findChild<EncryptionGate*>("encryption_gate");
        return gate ? gate->currentScreen() : nullptr;
    }
    // Turns the event loop until the gate shows the named screen (true).
    bool waitForScreen(const char* name) {
        return testing::waitForScreen([this] { return screen(); }, name);
    }
    // The shown widget of that name: a replaced screen may linger hidden until it is deleted.
    template <typename T = QWidget>
    T* find(const char* name) const {
        const auto all = window->findChildren<T*>(name);
        for (T* widget : all) {
            if (widget->isVisible())
                return widget;
        }
        return all.isEmpty() ? nullptr : all.first();
    }
    void click(const char* name) {
        auto* button = find<QPushButton>(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void typeInto(const char* field, const QString& text) {
        auto* edit = screen()->findChild<QLineEdit*>(field);
        ASSERT_NE(edit, nullptr) << field;
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    void submitCredentials(const QString& passphrase, std::optional<QString> confirmation = std::nullopt) {
        typeInto("credential_passphrase", passphrase);
        if (confirmation)
            typeInto("credential_confirm", *confirmation);
        click("credential_submit");
    }
    QString credentialError() const {
        auto* label = screen() ? screen()->findChild<QLabel*>("credential_error") : nullptr;
        return label && label->isVisible() ? label->text() : QString();
    }
    QString headline() const {
        auto* label = screen() ? screen()->findChild<QLabel*>("credential_headline") : nullptr;
        return label ? label->text() : QString();
    }
    // First start to the unlocked shell with a sound passphrase.
    void setUpWith(const QString& passphrase) {
        ASSERT_TRUE(waitForScreen("credential_screen"));
        submitCredentials(passphrase, passphrase);
        ASSERT_TRUE(waitForScreen("unlocked_app"));
    }

    std::unique_ptr<runner::RunnerWindow> window;
    std::unique_ptr<platform::PluginRegistry> registry;
    MemorySecureStorage* secrets = nullptr;
    ScriptedFileDialogs* fileDialogs = nullptr;
    platform::ThemeController* theme = nullptr;
    App* app = nullptr;

private:
    platform::PluginRegistry* previous_ = nullptr;
};

}  // namespace idealoom::testing
