/*
 * Applies the real theme to the application and reads back pixels and sizes to see that the style
 * sheet gives each control its colour role. One widget gathers the common controls, another
 * imitates a dialog over a dimmed screen, and both are also saved as screenshots. The fixture
 * applies the theme under a message handler that collects style sheet complaints. Since style,
 * palette, font and sheet belong to the whole application, it puts them back after each test. The
 * parameterized tests run in light and dark; the last test looks at the sheet's text alone.
 */
#include "platform/theme/app_style.h"

#include "platform/theme/hct.h"
#include "platform/theme/theme_controller.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <string>

// GoogleTest finds this printer through the namespace of the colour type, so it must sit in Qt's
// own. A failed comparison then shows a readable value such as #ffff0000 for opaque red.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& c, std::ostream* os) { *os << c.name(QColor::HexArgb).toStdString(); }
QT_END_NAMESPACE

namespace idealoom::platform {
namespace {

// The expected colours come from the same seed as the theme, so the tests compare roles and hold
// no colour values of their own.
ColorScheme seeded(Brightness b) { return ColorScheme::fromSeed(QColor::fromRgba(idealoomSeedColor), b); }

// Reports no desktop preference, so the machine running the tests cannot influence the brightness.
class NoPreference : public DesktopAppearance {
public:
    std::optional<Brightness> preferredBrightness() const override { return std::nullopt; }
};

// At namespace scope because a Qt message handler is a plain function and cannot capture a list.
QStringList parseComplaints;

// Keeps messages that mention a style or parsing. Others are dropped while this handler is
// installed, so unrelated output cannot fail a test.
void collectComplaints(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.contains(QLatin1String("style"), Qt::CaseInsensitive) || message.contains(QLatin1String("parse")))
        parseComplaints << message;
}

// The parent owns the returned button. A null variant leaves the property unset, which is how the
// outlined button is made.
QPushButton* button(QWidget* parent, const char* name, const QString& text, const char* variant,
                    bool destructive = false) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    // The properties are set before the button is first shown. The sheet's property selectors are
    // evaluated when a widget is polished, so a later change would need a new polish.
    if (variant)
        b->setProperty("variant", QLatin1String(variant));
    if (destructive)
        b->setProperty("destructive", true);
    return b;
}

// Every kind of control the screens use, as a user would meet them.
class Gallery : public QWidget {
public:
    Gallery() {
        setObjectName(QStringLiteral("theme_gallery"));
        auto* column = new QVBoxLayout(this);
        // This margin leaves a bare strip around the contents, where the test reads the window's
        // own background at (4, 4).
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(14);
        auto* title = new QLabel(QStringLiteral("Idealoom look"), this);
        title->setObjectName(QStringLiteral("title"));
        title->setProperty("textStyle", QStringLiteral("title"));
        column->addWidget(title);
        auto* section = new QLabel(QStringLiteral("Buttons"), this);
        section->setProperty("textStyle", QStringLiteral("label"));
        section->setProperty("textColor", QStringLiteral("primary"));
        column->addWidget(section);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addWidget(button(this, "filled", QStringLiteral("Create map"), "filled"));
        buttons->addWidget(button(this, "tonal", QStringLiteral("Import"), "tonal"));
        buttons->addWidget(button(this, "outlined", QStringLiteral("Export"), nullptr));
        buttons->addWidget(button(this, "text", QStringLiteral("Cancel"), "text"));
        // Both filled and destructive: the test expects the error colour here, so destructive must
        // win over the filled variant's primary.
        buttons->addWidget(button(this, "destructive", QStringLiteral("Delete"), "filled", true));
        auto* disabled = button(this, "disabled", QStringLiteral("Disabled"), "filled");
        disabled->setEnabled(false);
        buttons->addWidget(disabled);
        buttons->addStretch();
        column->addLayout(buttons);
        auto* edit = new QLineEdit(QStringLiteral("Quarterly plan"), this);
        edit->setObjectName(QStringLiteral("edit"));
        column->addWidget(edit);
        auto* empty = new QLineEdit(this);
        empty->setPlaceholderText(QStringLiteral("Search nodes"));
        column->addWidget(empty);
        auto* checks = new QHBoxLayout;
        auto* on = new QCheckBox(QStringLiteral("Include map context"), this);
        on->setChecked(true);
        checks->addWidget(on);
        checks->addWidget(new QCheckBox(QStringLiteral("Remember key"), this));
        auto* radio = new QRadioButton(QStringLiteral("Local model"), this);
        radio->setChecked(true);
        checks->addWidget(radio);
        checks->addWidget(new QRadioButton(QStringLiteral("Remote"), this));
        checks->addStretch();
        column->addLayout(checks);
        auto* tabs = new QTabBar(this);
        for (const char* tab : {"AI", "Data", "Security", "Display", "About"})
            tabs->addTab(QLatin1String(tab));
        tabs->setCurrentIndex(3);
        column->addWidget(tabs);
        auto* list = new QListWidget(this);
        list->setObjectName(QStringLiteral("list"));
        list->addItems({QStringLiteral("Product roadmap"), QStringLiteral("Reading notes"),
                        QStringLiteral("Trip to Lisbon"), QStringLiteral("Thesis outline")});
        list->setCurrentRow(1);
        list->setFixedHeight(150);
        column->addWidget(list);
        auto* progress = new QProgressBar(this);
        progress->setValue(60);
        column->addWidget(progress);
        auto* notice = new QWidget(this);
        notice->setObjectName(QStringLiteral("notice"));
        // Makes the plain widget paint the background the sheet gives it. The text button inside
        // has no fill, so its pixel check sees this background.
        notice->setAttribute(Qt::WA_StyledBackground);
        auto* noticeRow = new QHBoxLayout(notice);
        noticeRow->setContentsMargins(16, 6, 8, 6);
        noticeRow->addWidget(new QLabel(QStringLiteral("Map exported"), notice));
        noticeRow->addStretch();
        noticeRow->addWidget(button(notice, "notice_action", QStringLiteral("Open"), "text"));
        column->addWidget(notice);
        resize(720, 600);
    }
};

// A dialog over a dimmed screen, as the overlays put it together, with the controls dialogs use.
class DialogScene : public QWidget {
public:
    DialogScene() {
        setObjectName(QStringLiteral("theme_dialog_scene"));
        // Comes before the scrim is made, because the scrim copies the window's size once and is
        // in no layout that would resize it later.
        resize(640, 420);
        auto* behind = new QVBoxLayout(this);
        behind->setContentsMargins(24, 24, 24, 24);
        for (const char* line : {"Library", "Product roadmap", "Reading notes", "Trip to Lisbon"})
            behind->addWidget(new QLabel(QLatin1String(line), this));
        behind->addStretch();
        // Created after the labels, so it is stacked above them and dims them.
        auto* scrim = new QWidget(this);
        scrim->setObjectName(QStringLiteral("overlay_scrim"));
        scrim->setAttribute(Qt::WA_StyledBackground);
        scrim->setGeometry(rect());
        // A child of the scrim, so it is painted on top of it and its position counts from the
        // scrim's corner.
        auto* dialog = new QWidget(scrim);
        dialog->setObjectName(QStringLiteral("modal_dialog"));
        dialog->setAttribute(Qt::WA_StyledBackground);
        auto* column = new QVBoxLayout(dialog);
        column->setContentsMargins(24, 24, 24, 20);
        column->setSpacing(14);
        auto* title = new QLabel(QStringLiteral("Delete map?"), dialog);
        title->setProperty("textStyle", QStringLiteral("title"));
        column->addWidget(title);
        auto* body = new QLabel(QStringLiteral("\"Trip to Lisbon\" and its 48 nodes will be deleted. This cannot be undone."),
                                dialog);
        body->setWordWrap(true);
        body->setProperty("textColor", QStringLiteral("muted"));
        column->addWidget(body);
        auto* combo = new QComboBox(dialog);
        combo->addItems({QStringLiteral("Move nodes to the archive"), QStringLiteral("Delete everything")});
        column->addWidget(combo);
        auto* confirm = new QLineEdit(dialog);
        confirm->setPlaceholderText(QStringLiteral("Type the map's name"));
        // Puts the field into its error look, next to the hint in the error colour below.
        confirm->setProperty("error", true);
        column->addWidget(confirm);
        auto* hint = new QLabel(QStringLiteral("The name does not match"), dialog);
        hint->setProperty("textStyle", QStringLiteral("caption"));
        hint->setProperty("textColor", QStringLiteral("error"));
        column->addWidget(hint);
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(button(dialog, "cancel", QStringLiteral("Cancel"), "text"));
        row->addWidget(button(dialog, "delete", QStringLiteral("Delete"), "filled", true));
        column->addLayout(row);
        // Covers x from 120 to 519 and y from 50 to 369. The pixel positions in the dialog test
        // depend on these numbers.
        dialog->setGeometry(120, 50, 400, 320);
    }
};

class AppStyleTest : public ::testing::TestWithParam<Brightness> {
protected:
    void SetUp() override {
        savedFont_ = QApplication::font();
        // The name is saved rather than the pointer, because the application deletes its old style
        // when a new one is set.
        savedStyle_ = QApplication::style()->name();
        // Without animations a theme change shows its final colours at once, so no pixel is read
        // halfway through a transition.
        ThemeController::setAnimationsEnabled(false);
    }
    void TearDown() override {
        ThemeController::setAnimationsEnabled(true);
        // The sheet goes first, then the style, and only then the palette, because the standard
        // palette is asked of whichever style is current at that moment.
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStyleFactory::create(savedStyle_));
        QApplication::setPalette(QApplication::style()->standardPalette());
        QApplication::setFont(savedFont_);
    }

    void applyTheme(ThemeController& controller) {
        // An explicit mode, so the desktop's preference is not needed to choose the brightness.
        controller.setMode(GetParam() == Brightness::dark ? ThemeMode::dark : ThemeMode::light);
        parseComplaints.clear();
        // Stays installed until the gallery has been shown and its events handled, since a
        // widget's rules may be evaluated only when it is polished for showing.
        const auto previous = qInstallMessageHandler(collectComplaints);
        controller.apply(*qApp);
        gallery.show();
        QApplication::processEvents();
        qInstallMessageHandler(previous);
    }

    // Expects the name of an existing child of the gallery. It renders the whole gallery instead
    // of the button alone, so a button without a fill yields the surface behind it.
    QColor fillOf(const char* name) {
        auto* w = gallery.findChild<QWidget*>(QLatin1String(name));
        // Inside the padding left of the label, clear of the rounded end.
        return gallery.grab().toImage().pixelColor(w->mapTo(&gallery, QPoint(8, w->height() / 2)));
    }

    // Built before the theme is applied, so the tests also show that existing widgets take on a
    // new theme.
    Gallery gallery;

private:
    QFont savedFont_;
    QString savedStyle_;
};

TEST_P(AppStyleTest, GalleryParsesAndPaintsEachVariantWithItsRole) {
    ThemeController controller(std::make_unique<NoPreference>());
    applyTheme(controller);
    EXPECT_TRUE(parseComplaints.isEmpty()) << parseComplaints.join('\n').toStdString();
    const ColorScheme s = seeded(GetParam());
    testing::saveScreenshot(&gallery, GetParam() == Brightness::dark ? "theme_gallery_dark" : "theme_gallery_light");
    EXPECT_EQ(fillOf("filled"), s.primary);
    EXPECT_EQ(fillOf("tonal"), s.secondaryContainer);
    EXPECT_EQ(fillOf("destructive"), s.error);
    // A text button paints no fill of its own, so the window's surface shows through; on the
    // notice below it is the inverse surface.
    EXPECT_EQ(fillOf("text"), s.surface);
    EXPECT_EQ(fillOf("notice_action"), s.inverseSurface);
    EXPECT_EQ(gallery.grab().toImage().pixelColor(4, 4), s.surface);
}

TEST_P(AppStyleTest, DialogOverScrimAndMenuUseTheirSurfaces) {
    ThemeController controller(std::make_unique<NoPreference>());
    applyTheme(controller);
    const ColorScheme s = seeded(GetParam());
    const QString suffix = GetParam() == Brightness::dark ? "_dark" : "_light";
    DialogScene scene;
    scene.show();
    QApplication::processEvents();
    testing::saveScreenshot(&scene, "theme_dialog" + suffix);
    const QImage shot = scene.grab().toImage();
    // Inside the dialog, clear of its corners and contents; and the dimmed screen beside it.
    EXPECT_EQ(shot.pixelColor(400, 60), s.surfaceContainerHigh);
    const QColor dimmed = shot.pixelColor(620, 400);
    // Compares lightness only: the scrim must darken the surface in both brightnesses, whatever
    // its exact strength.
    EXPECT_LT(lstarOf(dimmed), lstarOf(s.surface));

    QMenu menu;
    menu.addAction(QStringLiteral("Rename"));
    menu.addAction(QStringLiteral("Duplicate"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Export…"))->setEnabled(false);
    menu.addAction(QStringLiteral("Delete"));
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    testing::saveScreenshot(&menu, "theme_menu" + suffix);
    // Four pixels in from the right edge, away from the entry's text on the left.
    EXPECT_EQ(menu.grab().toImage().pixelColor(menu.width() - 4, 8), s.surfaceContainer);
    menu.close();
}

TEST_P(AppStyleTest, LargerTextGrowsTheControlsWithIt) {
    ThemeController controller(std::make_unique<NoPreference>());
    applyTheme(controller);
    auto* filled = gallery.findChild<QPushButton*>(QStringLiteral("filled"));
    // Taken before the scale changes; both hints come from the same button, so its text and
    // variant cancel out.
    const QSize normal = filled->sizeHint();
    controller.setTextScale(1.5);
    QApplication::processEvents();
    const QSize large = filled->sizeHint();
    // Text grows by 1.5, but the bound is 1.3 to leave room for rounding and parts that grow less.
    // A height of 40 would have to exceed 52.
    EXPECT_GT(large.height(), normal.height() * 1.3);
    EXPECT_GT(large.width(), normal.width() * 1.3);
    auto* title = gallery.findChild<QLabel*>(QStringLiteral("title"));
    // The title is 1.4 times the base size, times the scale: a base of 10 points gives 21. The
    // base font must therefore stay unscaled, or the factor 1.5 would count twice.
    EXPECT_NEAR(title->font().pointSizeF(), controller.baseFont().pointSizeF() * 1.4 * 1.5, 0.05);
    testing::saveScreenshot(&gallery, GetParam() == Brightness::dark ? "theme_gallery_dark_large"
                                                                     : "theme_gallery_light_large");
}

// Names the runs light and dark instead of 0 and 1. GoogleTest accepts only letters, digits and
// underscores here.
INSTANTIATE_TEST_SUITE_P(Brightnesses, AppStyleTest, ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& caseInfo) { return std::string(caseInfo.param == Brightness::light ? "light" : "dark"); });

TEST(StyleSheetFor, FillsEveryPlaceholderAtEveryScale) {
    for (double scale : {0.85, 1.0, 1.3, 3.0}) {
        // An at sign marks a placeholder in the sheet, so a single one left over means a value was
        // not filled in.
        const QString sheet = styleSheetFor(seeded(Brightness::light), scale);
        EXPECT_FALSE(sheet.contains(QLatin1Char('@'))) << scale;
    }
    // A scale that is not a number falls back to 1.0 instead of writing broken sizes into the
    // sheet.
    EXPECT_EQ(styleSheetFor(seeded(Brightness::dark), std::nan("")), styleSheetFor(seeded(Brightness::dark), 1.0));
}

}  // namespace
}  // namespace idealoom::platform
