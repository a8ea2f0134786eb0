/*
 * Builds the scrolling About page and keeps its version line up to date. The constructor lays out
 * the page from top to bottom, with the update and feedback sections as widgets of their own, and
 * connects the rows either to a document page inside the program or to an outside URL. The version
 * comes from packageInfoProvider in the tab's state scope: a watch calls showVersion on changes,
 * and the open-source licences row reads the same value when it is clicked. A null scope stands
 * for the global one.
 */
#include "features/update/about_tab.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPixmap>
#include <QUrl>
#include <QVBoxLayout>

#include "core/package_info_provider.h"
#include "features/update/about_widgets.h"
#include "features/update/doc_page.h"
#include "features/update/feedback_section.h"
#include "features/update/program_assets.h"
#include "features/update/update_dialogs.h"
#include "features/update/update_section.h"
#include "platform/ui/navigator.h"

namespace idealoom {
namespace {

using about_widgets::ListRow;

// Passing null for textStyle leaves the property unset, as the tagline does, so that label keeps
// the default look. Long text wraps instead of widening the page.
QLabel* centredText(const QString& text, const QString& objectName, const char* textStyle, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    if (textStyle)
        label->setProperty("textStyle", QString::fromLatin1(textStyle));
    return label;
}

}  // namespace

AboutTab::AboutTab(platform::StateScope* stateScope, QWidget* parent) : QScrollArea(parent), scope_(stateScope) {
    setObjectName(QStringLiteral("about_tab_list"));
    setFrameShape(QFrame::NoFrame);
    // The page follows the viewport's width, which lets the wrapped labels reflow. With the
    // horizontal scroll bar switched off, content wider than the viewport couldn't be scrolled
    // into view.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("about_tab"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto* icon = new QLabel(page);
    icon->setObjectName(QStringLiteral("about_icon"));
    icon->setFixedSize(80, 80);
    // If the image can't be loaded the pixmap is null and the label stays empty, but its fixed
    // size still holds the 80 px space in the column.
    const QPixmap art(ProgramAssets::filePath(QStringLiteral("icons/AppIcon.png")));
    if (!art.isNull())
        icon->setPixmap(art.scaled(QSize(80, 80) * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setScaledContents(true);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(centredText(QStringLiteral("Idealoom"), QStringLiteral("about_name"), "headline", page));
    column->addWidget(centredText(QStringLiteral("A powerful, cross-platform mind map editor with AI assistance"),
                                  QStringLiteral("about_tagline"), nullptr, page));
    // Starts empty and hidden, because the version may not be known yet; showVersion fills it in.
    // It has to exist before the first showVersion call at the end of the constructor.
    version_ = centredText(QString(), QStringLiteral("about_version"), "caption", page);
    version_->setVisible(false);
    auto* dimmed = new QGraphicsOpacityEffect(version_);
    dimmed->setOpacity(0.7);
    // The label takes ownership of the effect, so nothing else has to delete it.
    version_->setGraphicsEffect(dimmed);
    column->addWidget(version_);

    column->addSpacing(8);
    // Gets the raw pointer, which may be null, and not the resolved scope().
    column->addWidget(new UpdateSection(scope_, page));
    column->addSpacing(8);
    column->addWidget(new FeedbackSection(page));

    column->addWidget(about_widgets::divider(page));
    column->addWidget(about_widgets::heading(QStringLiteral("Help"), QStringLiteral("help_heading"), page));
    auto* guide = new ListRow(QStringLiteral("about_user_guide"), QStringLiteral("User guide"),
                              QStringLiteral("Features, AI setup, your data, troubleshooting"), ListRow::Trailing::chevron,
                              page);
    connect(guide, &QAbstractButton::clicked, this,
            [this] { openDoc(QStringLiteral("User guide"), QStringLiteral("docs/user-guide.md")); });
    column->addWidget(guide);
    auto* website = new ListRow(QStringLiteral("about_website"), QStringLiteral("Website"),
                                QLatin1String(productWebsiteUrl), ListRow::Trailing::openOutside, page);
    connect(website, &QAbstractButton::clicked, this, [] { openOutside(QUrl(QLatin1String(productWebsiteUrl))); });
    column->addWidget(website);

    column->addWidget(about_widgets::divider(page));
    // The legal rows get a container of their own, so the section can be found as one widget by
    // its object name. It repeats the column's 12 px spacing and has no margins, so its rows line
    // up with the ones above.
    auto* legal = new QWidget(page);
    legal->setObjectName(QStringLiteral("license_section"));
    auto* legalColumn = new QVBoxLayout(legal);
    legalColumn->setContentsMargins(0, 0, 0, 0);
    legalColumn->setSpacing(12);
    legalColumn->addWidget(about_widgets::heading(QStringLiteral("Legal"), QStringLiteral("legal_heading"), legal));
    // The empty subtitle makes ListRow hide its second line.
    auto* license = new ListRow(QStringLiteral("about_license"), QLatin1String(programLicenseName), QString(),
                                ListRow::Trailing::chevron, legal);
    connect(license, &QAbstractButton::clicked, this,
            [this] { openDoc(QStringLiteral("License"), QStringLiteral("LICENSE")); });
    legalColumn->addWidget(license);
    auto* online = new ListRow(QStringLiteral("about_license_online"), QStringLiteral("License online"),
                               QLatin1String(licensePageUrl), ListRow::Trailing::openOutside, legal);
    connect(online, &QAbstractButton::clicked, this, [] { openOutside(QUrl(QLatin1String(licensePageUrl))); });
    legalColumn->addWidget(online);
    auto* libraries = new ListRow(QStringLiteral("about_oss_licenses"), QStringLiteral("Open-source licenses"),
                                  QStringLiteral("Licenses of the packages this app is built on"),
                                  ListRow::Trailing::chevron, legal);
    connect(libraries, &QAbstractButton::clicked, this, [this] {
        // Read at the click and not while the page is built, so a version that arrived later is
        // included. Without a version the lead is left empty rather than showing the program's
        // name alone.
        const QString version = fullVersion();
        openDoc(QStringLiteral("Open-source licenses"), QStringLiteral("docs/open-source-licenses.md"),
                version.isEmpty() ? QString() : QStringLiteral("**Idealoom** ") + version);
    });
    legalColumn->addWidget(libraries);
    column->addWidget(legal);
    column->addStretch(1);
    // The scroll area takes ownership of the page and, through it, of the widgets created above.
    setWidget(page);

    // The subscription is stored in the tab, so it is held as long as the tab exists. The direct
    // call after it shows a version that is already available without waiting for a change.
    watches_.push_back(packageInfoProvider.in(this->scope()).watch(this, [this] { showVersion(); }));
    showVersion();
}

// Resolves the optional scope in one place, so the watch and the later reads use the same one.
platform::StateScope& AboutTab::scope() const { return scope_ ? *scope_ : platform::StateScope::global(); }

// Reads the provider's present state without subscribing. An empty string means there is no value,
// and both callers treat it as "leave the version out".
QString AboutTab::fullVersion() const {
    const auto& info = packageInfoProvider.in(scope()).peek();
    return info.hasValue() ? info.value().fullVersion() : QString();
}

// Hides the label while the version is empty, so the bare word "Version" is not seen. A version
// such as 1.2.3 shows as "Version 1.2.3", and the label disappears again if the value is lost.
void AboutTab::showVersion() {
    const QString version = fullVersion();
    version_->setVisible(!version.isEmpty());
    version_->setText(QStringLiteral("Version ") + version);
}

// The navigator is looked up at the time of the call, from the tab's current place in the widget
// tree. Without one the click has no effect and no page is created.
void AboutTab::openDoc(const QString& title, const QString& assetPath, const QString& lead) {
    if (platform::Navigator* navigator = platform::Navigator::of(this))
        navigator->push(new DocPage(title, assetPath, lead));
}

}  // namespace idealoom
