/*
 * Builds the shown window that overlay tests run in, with the input and event-loop helpers they
 * drive it by. The page is laid out first, then the host is installed over the window, and only
 * then is the window shown, activated and given focus. Clicks enter through the native window, so
 * whatever lies on top at that point receives them.
 */
#include "overlay_fixture.h"

#include <QLineEdit>

namespace idealoom::platform::testing {

void OverlayFixture::SetUp() {
    // The switch is static and outlives a test, so it is set again for each one.
    OverlayHost::setAnimationsEnabled(false);
    window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("main_window"));
    window->resize(800, 600);
    auto* column = new QVBoxLayout(window.get());
    page = new QWidget(window.get());
    page->setObjectName(QStringLiteral("page"));
    auto* pageColumn = new QVBoxLayout(page);
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QStringLiteral("page_edit"));
    pageButton = new QPushButton(QStringLiteral("Page"), page);
    pageButton->setObjectName(QStringLiteral("page_button"));
    pageButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QObject::connect(pageButton, &QPushButton::clicked, [this] { ++pageClicks; });
    pageColumn->addWidget(edit);
    pageColumn->addWidget(pageButton, 1);
    column->addWidget(page);
    host = OverlayHost::install(window.get());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QApplication::setActiveWindow(window.get());
    window->activateWindow();
    edit->setFocus();
    settle();
}

void OverlayFixture::TearDown() {
    window.reset();
    settle();
}

void OverlayFixture::clickAt(QPoint windowPos) {
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, windowPos);
}

QPoint OverlayFixture::centreOf(const QWidget* widget) const {
    return widget->mapTo(window.get(), widget->rect().center());
}

void OverlayFixture::clickOn(const QWidget* widget) { clickAt(centreOf(widget)); }

void OverlayFixture::settle() {
    QCoreApplication::processEvents();
    // Deferred deletions are sent by type, since processEvents leaves them waiting outside a
    // running event loop; the last round handles what the destructors queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace idealoom::platform::testing
