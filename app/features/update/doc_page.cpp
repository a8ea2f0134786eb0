/*
 * Shows one text asset as a scrolling page below a title bar. The constructor builds the bar and a
 * stacked body holding a spinner, then starts a detached coroutine that reads the asset. When the
 * text or a failure arrives, the coroutine adds a second widget to the stack and switches to it,
 * provided the page still exists. Links in the text go through the static link filter, and both
 * the back button and the platform's Back key pop the enclosing navigator.
 */
#include "features/update/doc_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "widgets/math_markdown_view.h"
#include "features/update/program_assets.h"
#include "features/update/update_dialogs.h"
#include "platform/async/detached.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/navigator.h"

namespace idealoom {
namespace {

constexpr char16_t backGlyph = 0xe5c4;  // Material "arrow_back"

// The two equal stretches share the spare height, so the inner widget sits in the middle. Adding
// it to the layout makes the holder its parent; with a null parent the holder itself has no owner
// until the caller places it.
QWidget* centred(QWidget* inner, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->addStretch(1);
    layout->addWidget(inner, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return holder;
}

}  // namespace

DocPage::DocPage(QString title, QString assetPath, QString lead, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), assetPath_(std::move(assetPath)), lead_(std::move(lead)) {
    setObjectName(QStringLiteral("doc_page"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("doc_page_app_bar"));
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 16, 0);
    barRow->setSpacing(8);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("doc_page_back"));
    back->setToolTip(QStringLiteral("Back"));
    back->setAccessibleName(QStringLiteral("Back"));
    back->setFont(platform::iconFont(22));
    back->setText(QString(QChar(backGlyph)));
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, &DocPage::goBack);
    auto* backKey = new QShortcut(QKeySequence::Back, this);
    connect(backKey, &QShortcut::activated, this, &DocPage::goBack);
    auto* heading = new QLabel(title_, bar);
    heading->setObjectName(QStringLiteral("doc_page_title"));
    heading->setProperty("textStyle", QStringLiteral("title"));
    // Plain text, so a title holding markup characters is shown as written.
    heading->setTextFormat(Qt::PlainText);
    barRow->addWidget(back);
    barRow->addWidget(heading, 1);
    column->addWidget(bar);

    auto* bodyHolder = new QWidget(this);
    body_ = new QStackedLayout(bodyHolder);
    auto* spinner = new platform::BusyIndicator(bodyHolder, 24);
    spinner->setObjectName(QStringLiteral("doc_page_spinner"));
    body_->addWidget(centred(spinner, bodyHolder));
    column->addWidget(bodyHolder, 1);
    // Kept last because QCoro tasks start running at once: a load that never suspends goes on to
    // use body_ while still inside this call.
    platform::spawnDetached(load(QPointer<DocPage>(this)));
}

QCoro::Task<void> DocPage::load(QPointer<DocPage> self) {
    // Copied before the await, as the page and its members may be gone afterwards.
    const QString path = self->assetPath_;
    // Stays empty when loading throws, which selects the error text below.
    std::optional<QString> text;
    try {
        text = co_await ProgramAssets::loadText(path);
    } catch (const std::exception&) {
    }
    // The page can be destroyed while the load is pending; nothing of it may be touched after
    // that.
    if (!self)
        co_return;
    QWidget* shown = nullptr;
    if (!text) {
        auto* failed = new QLabel(QStringLiteral("Could not load ") + path + QStringLiteral("."));
        failed->setObjectName(QStringLiteral("doc_page_error"));
        failed->setTextFormat(Qt::PlainText);
        shown = centred(failed, nullptr);
    } else {
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("doc_page_scroll_") + path);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // A permanent bar keeps the width left for the text the same whether or not the document
        // needs scrolling.
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* page = new QWidget;
        auto* pageColumn = new QVBoxLayout(page);
        pageColumn->setContentsMargins(24, 16, 24, 24);
        // The blank line ends the lead's last paragraph: lead "Note" and text "Body" give "Note",
        // an empty line, then "Body", not one joined paragraph.
        const QString markdown = self->lead_.isEmpty() ? *text : self->lead_ + QStringLiteral("\n\n") + *text;
        auto* view = new MathMarkdownView(markdown, std::nullopt, std::nullopt, true,
                                          [](const QString&, const QString& href, const QString&) { openLink(href); });
        view->setObjectName(QStringLiteral("doc_page_text"));
        pageColumn->addWidget(view);
        // Takes up the spare height, so a short document stays at the top.
        pageColumn->addStretch(1);
        scroll->setWidget(page);
        shown = scroll;
    }
    self->body_->addWidget(shown);
    // A stacked layout keeps showing its first widget, here the spinner, until told otherwise.
    self->body_->setCurrentWidget(shown);
}

bool DocPage::openLink(const QString& href) {
    // An address without a scheme, such as "#intro" or "notes.md", is stopped by the empty scheme
    // check; "mailto:" and "file:" get past it and are stopped by the comparison below.
    const QUrl url(href, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return openOutside(url);
}

void DocPage::goBack() {
    // A page outside any navigator has nowhere to go back to, so the request is dropped.
    if (platform::Navigator* navigator = platform::Navigator::of(this))
        navigator->pop();
}

}  // namespace idealoom
