#pragma once

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "features/update/update_fixture.h"
#include "features/update/update_prompt.h"
#include "platform/async/detached.h"
#include "platform/ui/modal_overlay.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom::testing {

// A shown main window with its overlay host, and a view inside it that runs the prompt.
class PromptFixture : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        platform::OverlayHost::setAnimationsEnabled(false);
        window = std::make_unique<QWidget>();
        window->resize(1000, 720);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new QWidget(window.get());
        view->setObjectName("calling_view");
        layout->addWidget(view);
        platform::OverlayHost::install(window.get());
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    // A prompt the test left waiting (for a held feed reply, or in a dialog that the window takes
    // with it) ends a turn or more later and writes promptDone: it must end while that is here.
    void TearDown() override {
        window.reset();
        drainEvents();
        if (prompted_) {
            feed->release();
            EXPECT_TRUE(waitUntil([this] { return promptDone; })) << "the prompt never ended";
        }
        UpdateFixture::TearDown();
    }

    // Starts the prompt; `promptDone` turns true when it ends.
    void startPrompt(bool force) {
        promptDone = false;
        prompted_ = true;
        prompt_ = [this, force]() -> QCoro::Task<void> {
            co_await maybePromptForUpdate(view, force, &scope);
            promptDone = true;
        };
        platform::spawnDetached(prompt_());
    }

    template <typename W = QWidget>
    W* find(const QString& name) const {
        return window->findChild<W*>(name);
    }
    // Waits until a widget of that name is shown.
    template <typename W = QWidget>
    W* shown(const QString& name) {
        W* found = nullptr;
        waitUntil([&] {
            found = find<W>(name);
            return found && found->isVisible();
        });
        return found;
    }
    // Shown now (a closed dialog's content lingers until its deferred deletion).
    bool visible(const QString& name) const {
        for (QWidget* widget : window->findChildren<QWidget*>(name))
            if (widget->isVisible())
                return true;
        return false;
    }
    QString noticeText() const {
        // The newest notice is the last child made.
        const auto notices = window->findChildren<platform::Notice*>("notice");
        return notices.isEmpty() ? QString() : notices.last()->text();
    }
    QString text(const QString& name) const {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QString("<no %1>").arg(name);
    }
    void click(const QString& name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
    }

    // The panel around a dialog's content, grabbed in light and dark; checks that its background
    // follows the theme and returns the light grab's size.
    QSize screenshotBothThemes(const QString& contentName, const QString& shotName) {
        ProgramTheme theme;
        QSize size;
        for (const bool dark : {false, true}) {
            theme.setMode(dark);
            drainEvents();
            QWidget* content = find(contentName);
            EXPECT_TRUE(content) << contentName.toStdString();
            if (!content)
                return {};
            QWidget* panel = content->parentWidget();
            saveScreenshot(window.get(), shotName + (dark ? "_dark" : "_light"));
            const QImage image = panel->grab().toImage();
            const QColor corner = image.pixelColor(image.width() / 2, 6);
            EXPECT_EQ(corner.lightness() < 100, dark) << shotName.toStdString() << " " << corner.name().toStdString();
            if (!dark)
                size = panel->size();
        }
        return size;
    }

    std::unique_ptr<QWidget> window;
    QWidget* view = nullptr;
    bool promptDone = false;

private:
    std::function<QCoro::Task<void>()> prompt_;
    bool prompted_ = false;
};

}  // namespace idealoom::testing
