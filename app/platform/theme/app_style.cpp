/*
 * Turns a ColorScheme into a QPalette and a style sheet, and derives matching fonts for two label
 * styles. styleSheetFor fills the @name@ placeholders of one template in turn: scaled pixel sizes,
 * point sizes, colours mixed for hover, press and disabled states, and last the scheme's own roles
 * by name. Each placeholder in the template therefore needs either a set() call there or a role of
 * that name. The palette mixes its disabled colours with the same helper, and textStyleFont shares
 * its size ratios with the sheet, so a change to one has to be checked against the others.
 */
#include "platform/theme/app_style.h"

#include <cmath>

namespace idealoom::platform {

namespace {

// Writes #rrggbb, which drops any alpha; translucent colours go through rgba() instead.
QString hex(const QColor& c) { return c.name(QColor::HexRgb); }

// State layers: a translucent wash of the content colour over a container, as Material does for
// hover (8 %), press (12 %) and disabled containers (12 %).
QString rgba(const QColor& c, double opacity) {
    // The alpha is written as an integer from 0 to 255: 0.08 becomes 20, 0.12 becomes 31 and 0.38
    // becomes 97. The colour's own alpha is not used.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(static_cast<int>(std::lround(opacity * 255.0)));
}

// The opaque counterpart of rgba(): the colour seen when the layer lies on the base at this
// opacity. A base channel of 100 under a layer channel of 200 at 0.08 gives 108. It is needed
// where a rule's background replaces the container's colour, since a translucent value there would
// let the parent show through instead of the container.
QColor over(const QColor& base, const QColor& layer, double opacity) {
    const auto mix = [opacity](int b, int l) { return static_cast<int>(std::lround(b + (l - b) * opacity)); };
    return QColor(mix(base.red(), layer.red()), mix(base.green(), layer.green()), mix(base.blue(), layer.blue()));
}

// Replaces the @name@ placeholders of a style sheet template.
class Sheet {
public:
    explicit Sheet(QString text) : text_(std::move(text)) {}
    Sheet& set(const char* name, const QString& value) {
        // Replaces each occurrence. Both @ signs belong to the match, so setting "primary" leaves
        // @primaryHover@ alone and "p2" leaves @p24@ alone. A name the template doesn't use
        // changes nothing.
        text_.replace(QLatin1Char('@') + QLatin1String(name) + QLatin1Char('@'), value);
        return *this;
    }
    QString text() const { return text_; }

private:
    QString text_;
};

// Shared by the sheet's text styles and textStyleFont, so a label has the same size whichever of
// the two sets it.
constexpr double titleSmallRatio = 1.1;
constexpr double captionRatio = 0.9;

// Order counts: among rules of equal specificity the later one wins. So :pressed follows :hover,
// destructive colours follow the variants, and the disabled text variant comes last to undo the
// disabled container fill. Focus rules that thicken a border shrink the padding to keep the
// content still: at scale 1 a field goes from 1 + 7 to 2 + 6 px, a tool button from 0 + 6 to 2 +
// 4. The slider handle overhangs its groove by a negative margin: 4 + 2 * 6 is its height of 16.
const char* const sheetTemplate = R"(
QToolTip { color: @inverseOnSurface@; background-color: @inverseSurface@; border: none;
    border-radius: @r4@; padding: @p4@ @p8@; }

QPushButton { color: @primary@; background-color: transparent; border: 1px solid @outline@;
    border-radius: @pillRadius@; padding: @buttonPadV@ @buttonPadH@; min-height: @buttonMinH@; }
QPushButton:hover { background-color: @primaryHover@; }
QPushButton:pressed { background-color: @primaryPress@; }
QPushButton:focus { border-color: @primary@; }
QPushButton:disabled { color: @disabledText@; border-color: @disabledContainer@; background-color: transparent; }
QPushButton[variant="filled"] { color: @onPrimary@; background-color: @primary@; border-color: @primary@; }
QPushButton[variant="filled"]:hover { background-color: @primaryFilledHover@; border-color: @primaryFilledHover@; }
QPushButton[variant="filled"]:pressed { background-color: @primaryFilledPress@; border-color: @primaryFilledPress@; }
QPushButton[variant="tonal"] { color: @onSecondaryContainer@; background-color: @secondaryContainer@;
    border-color: @secondaryContainer@; }
QPushButton[variant="tonal"]:hover { background-color: @tonalHover@; border-color: @tonalHover@; }
QPushButton[variant="tonal"]:pressed { background-color: @tonalPress@; border-color: @tonalPress@; }
QPushButton[variant="text"] { border-color: transparent; padding: @buttonPadV@ @textButtonPadH@; }
QPushButton[variant="text"]:focus { border-color: @primary@; }
QPushButton[destructive="true"] { color: @onError@; background-color: @error@; border-color: @error@; }
QPushButton[destructive="true"]:hover { background-color: @errorFilledHover@; border-color: @errorFilledHover@; }
QPushButton[destructive="true"]:pressed { background-color: @errorFilledPress@; border-color: @errorFilledPress@; }
QPushButton[variant="text"][destructive="true"] { color: @error@; background-color: transparent; border-color: transparent; }
QPushButton[variant="text"][destructive="true"]:hover { background-color: @errorHover@; }
QPushButton[variant="outlined"][destructive="true"] { color: @error@; background-color: transparent; border-color: @error@; }
QPushButton[variant="outlined"][destructive="true"]:hover { background-color: @errorHover@; }
QPushButton[variant="filled"]:disabled, QPushButton[variant="tonal"]:disabled, QPushButton[destructive="true"]:disabled {
    color: @disabledText@; background-color: @disabledContainer@; border-color: transparent; }
QPushButton[variant="text"]:disabled { background-color: transparent; border-color: transparent; }

QToolButton { color: @onSurfaceVariant@; background-color: transparent; border: none; border-radius: @r8@;
    padding: @p6@; }
QToolButton:focus { border: @p2@ solid @primary@; padding: @p4@; }
QToolButton:hover { background-color: @onSurfaceHover@; }
QToolButton:pressed { background-color: @onSurfacePress@; }
QToolButton:checked { color: @onSecondaryContainer@; background-color: @secondaryContainer@; }
QToolButton:disabled { color: @disabledText@; }
QToolButton[variant="filled"] { color: @onPrimary@; background-color: @primary@; }
QToolButton[variant="filled"]:hover { background-color: @primaryFilledHover@; }
QToolButton[variant="tonal"] { color: @onSecondaryContainer@; background-color: @secondaryContainer@; }
QToolButton[variant="tonal"]:hover { background-color: @tonalHover@; }
QToolButton[destructive="true"] { color: @error@; }

QLineEdit, QTextEdit, QPlainTextEdit, QAbstractSpinBox, QComboBox {
    color: @onSurface@; background-color: transparent; border: 1px solid @outline@; border-radius: @r8@;
    padding: @fieldPadV@ @fieldPadH@; selection-background-color: @primary@; selection-color: @onPrimary@; }
QLineEdit:hover, QTextEdit:hover, QPlainTextEdit:hover, QAbstractSpinBox:hover, QComboBox:hover {
    border-color: @onSurface@; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QAbstractSpinBox:focus, QComboBox:focus {
    border: 2px solid @primary@; padding: @fieldPadVFocus@ @fieldPadHFocus@; }
QLineEdit[error="true"], QTextEdit[error="true"], QPlainTextEdit[error="true"] { border-color: @error@; }
QLineEdit:read-only, QLineEdit:read-only:hover, QLineEdit:read-only:focus { color: @onSurfaceVariant@;
    background-color: @surfaceContainerHighest@; border: 1px solid transparent; padding: @fieldPadV@ @fieldPadH@; }
QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QAbstractSpinBox:disabled, QComboBox:disabled {
    color: @disabledText@; border-color: @disabledContainer@; }
QComboBox { combobox-popup: 0; }
QComboBox QAbstractItemView { color: @onSurface@; background-color: @surfaceContainer@; border: none;
    border-radius: 0; padding: @p4@; selection-background-color: @secondaryContainer@;
    selection-color: @onSecondaryContainer@; }

QCheckBox, QRadioButton { color: @onSurface@; spacing: @p10@; }
QCheckBox:disabled, QRadioButton:disabled { color: @disabledText@; }

QAbstractItemView { color: @onSurface@; background-color: @surfaceContainerLowest@;
    alternate-background-color: @surfaceContainerLow@; border: 1px solid @outlineVariant@;
    border-radius: @r12@; padding: @p4@; outline: 0; selection-background-color: @secondaryContainer@;
    selection-color: @onSecondaryContainer@; }
QAbstractItemView::item { padding: @p6@ @p8@; border-radius: @r8@; }
QAbstractItemView::item:hover { background-color: @onSurfaceHover@; }
QAbstractItemView::item:selected { color: @onSecondaryContainer@; background-color: @secondaryContainer@; }
QAbstractItemView::item:disabled { color: @disabledText@; }
QHeaderView::section { color: @onSurfaceVariant@; background-color: @surfaceContainer@; border: none;
    border-bottom: 1px solid @outlineVariant@; padding: @p6@ @p8@; }

QScrollArea { background-color: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: @scrollThickness@; margin: 0; }
QScrollBar:horizontal { background: transparent; height: @scrollThickness@; margin: 0; }
QScrollBar::handle { background-color: @scrollHandle@; border-radius: @scrollRadius@; margin: @p2@; }
QScrollBar::handle:vertical { min-height: @p32@; }
QScrollBar::handle:horizontal { min-width: @p32@; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background-color: @scrollHandleHover@; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QMenuBar { background-color: @surface@; color: @onSurface@; }
QMenuBar::item { background: transparent; padding: @p6@ @p10@; border-radius: @r4@; }
QMenuBar::item:selected { background-color: @onSurfaceHover@; }
QMenu { color: @onSurface@; background-color: @surfaceContainer@; border: 1px solid @outlineVariant@; padding: @p4@ 0; }
QMenu::item { background: transparent; padding: @p8@ @p24@ @p8@ @p12@; }
QMenu::item:selected { background-color: @menuHover@; }
QMenu::item:disabled { color: @disabledText@; }
QMenu::separator { height: 1px; background: @outlineVariant@; margin: @p4@ 0; }

QTabWidget::pane { border: none; border-top: 1px solid @outlineVariant@; }
QTabBar { qproperty-drawBase: 0; }
QTabBar::tab { color: @onSurfaceVariant@; background: transparent; border: none;
    border-bottom: @p3@ solid transparent; padding: @p10@ @p16@; }
QTabBar::tab:hover { color: @onSurface@; background-color: @onSurfaceHover@; }
QTabBar::tab:selected { color: @primary@; border-bottom-color: @primary@; }
QTabBar::tab:disabled { color: @disabledText@; }

QProgressBar { background-color: @surfaceContainerHighest@; border: none; border-radius: @r3@;
    min-height: @p6@; max-height: @p6@; color: transparent; }
QProgressBar::chunk { background-color: @primary@; border-radius: @r3@; }
QSlider::groove:horizontal { height: @p4@; background: @secondaryContainer@; border-radius: @r2@; }
QSlider::sub-page:horizontal { background: @primary@; border-radius: @r2@; }
QSlider::handle:horizontal { background: @primary@; width: @p16@; height: @p16@; margin: -@p6@ 0; border-radius: @r8@; }

QLabel[textStyle="headline"] { font-size: @headlinePt@pt; }
QLabel[textStyle="title"] { font-size: @titlePt@pt; }
QLabel[textStyle="titleSmall"] { font-size: @titleSmallPt@pt; font-weight: 600; }
QLabel[textStyle="label"] { font-size: @labelPt@pt; font-weight: 600; }
QLabel[textStyle="caption"] { font-size: @captionPt@pt; color: @onSurfaceVariant@; }
QLabel[textColor="primary"] { color: @primary@; }
QLabel[textColor="error"] { color: @error@; }
QLabel[textColor="muted"] { color: @onSurfaceVariant@; }

QWidget#overlay_scrim { background-color: @scrimWash@; }
QWidget#modal_dialog { background-color: @surfaceContainerHigh@; border-radius: @r28@; }
QWidget#bottom_sheet { background-color: @surfaceContainerLow@; border-top-left-radius: @r28@;
    border-top-right-radius: @r28@; }
QWidget#card { background-color: @surfaceContainerLow@; border-radius: @r12@; }
QFrame[tone="info"] { background-color: @secondaryContainer@; border-radius: @r12@; }
QFrame[tone="info"] QLabel { color: @onSecondaryContainer@; }
QFrame[tone="error"] { background-color: @errorContainer@; border-radius: @r12@; }
QFrame[tone="error"] QLabel { color: @onErrorContainer@; }
QWidget#notice { background-color: @inverseSurface@; border-radius: @r4@; }
QWidget#notice QLabel { color: @inverseOnSurface@; }
QWidget#notice QPushButton, QWidget#notice QToolButton { color: @inversePrimary@; background-color: transparent;
    border-color: transparent; }
QWidget#notice QPushButton:hover, QWidget#notice QToolButton:hover { background-color: @inverseHover@; }
)";

}  // namespace

// Fills the three colour groups for what is painted from the palette rather than from the sheet,
// AppProxyStyle's indicators among it.
QPalette paletteFor(const ColorScheme& s) {
    QPalette p;
    // Inactive gets the Active colour, so a window keeps its look when it loses focus; only
    // Disabled differs.
    const auto both = [&p](QPalette::ColorRole role, const QColor& normal, const QColor& disabled) {
        p.setColor(QPalette::Active, role, normal);
        p.setColor(QPalette::Inactive, role, normal);
        p.setColor(QPalette::Disabled, role, disabled);
    };
    // Mixed to opaque colours over the surface, while the sheet's placeholders of the same names
    // stay translucent. With a surface channel of 255 and a text channel of 0, the text comes out
    // at 158 and the container at 224.
    const QColor disabledText = over(s.surface, s.onSurface, 0.38);
    const QColor disabledContainer = over(s.surface, s.onSurface, 0.12);
    both(QPalette::Window, s.surface, s.surface);
    both(QPalette::WindowText, s.onSurface, disabledText);
    both(QPalette::Base, s.surfaceContainerLowest, s.surface);
    both(QPalette::AlternateBase, s.surfaceContainerLow, s.surfaceContainerLow);
    both(QPalette::Text, s.onSurface, disabledText);
    // AppProxyStyle also draws chevrons, empty check box borders and unselected radio rings in
    // this role, so a change here reaches them too.
    both(QPalette::PlaceholderText, s.onSurfaceVariant, disabledText);
    both(QPalette::Button, s.surfaceContainerLow, disabledContainer);
    // Matches the sheet's plain push button, whose label is in the primary colour.
    both(QPalette::ButtonText, s.primary, disabledText);
    both(QPalette::BrightText, s.onError, s.onError);
    // The fill of checked indicators. AppProxyStyle reads the Active group and fades disabled ones
    // itself, so the disabled value here doesn't reach them.
    both(QPalette::Highlight, s.primary, disabledContainer);
    both(QPalette::HighlightedText, s.onPrimary, disabledText);
    both(QPalette::ToolTipBase, s.inverseSurface, s.inverseSurface);
    both(QPalette::ToolTipText, s.inverseOnSurface, s.inverseOnSurface);
    both(QPalette::Link, s.primary, disabledText);
    both(QPalette::LinkVisited, s.tertiary, disabledText);
    // From here on the shades for frames and bevels keep one colour in all three groups.
    both(QPalette::Light, s.surfaceContainerLowest, s.surfaceContainerLowest);
    both(QPalette::Midlight, s.surfaceContainerHigh, s.surfaceContainerHigh);
    both(QPalette::Mid, s.outlineVariant, s.outlineVariant);
    both(QPalette::Dark, s.outline, s.outline);
    both(QPalette::Shadow, s.shadow, s.shadow);
    return p;
}

// Sizes are given at scale 1 and scaled one by one. A push button's height adds up as 20 minimum
// content, 2 * 7 padding and 2 * 1 border, which is 36; the pill radius of 17 stays just under
// half of that. The 1 px borders are fixed in the template and do not scale, so at other scales
// the sum is not an exact multiple of 36.
QString styleSheetFor(const ColorScheme& s, double textScale, double bodyPointSize) {
    // The finite test is needed besides the comparison, because NaN <= 0 is false and would slip
    // through into each size.
    if (!std::isfinite(textScale) || textScale <= 0)
        textScale = 1.0;
    // QFont reports a point size of -1 when it was sized in pixels, and such a value ends up at
    // the default here.
    if (!std::isfinite(bodyPointSize) || bodyPointSize <= 0)
        bodyPointSize = 10.0;
    // Whole pixels, at least one, so that a small scale can't make a padding or radius vanish: 7
    // at 1.25 is 8.75 and becomes 9px, while 2 at 0.2 is 0.4 and becomes 1px.
    const auto px = [textScale](double n) {
        return QString::number(std::max(1L, std::lround(n * textScale))) + QStringLiteral("px");
    };
    // The body size is unscaled, so the text factor enters here, once: 10 pt at 1.5 with the
    // caption's 0.9 gives 13.5. QString::number ignores the locale and writes a decimal point, as
    // the sheet's syntax needs.
    const auto pt = [&](double ratio) { return QString::number(bodyPointSize * textScale * ratio, 'f', 1); };
    Sheet sheet{QString::fromLatin1(sheetTemplate)};
    // Gives each number a padding name and a radius name with the same value. A template that uses
    // a new pN or rN needs its number added to this list, or the placeholder stays in the sheet as
    // plain text.
    for (int n : {2, 3, 4, 6, 8, 10, 12, 16, 24, 28, 32}) {
        sheet.set(qPrintable(QStringLiteral("p%1").arg(n)), px(n));
        sheet.set(qPrintable(QStringLiteral("r%1").arg(n)), px(n));
    }
    // A button is 36 px high at the normal size; its corners make a pill of it.
    sheet.set("buttonPadV", px(7))
        .set("buttonPadH", px(20))
        .set("textButtonPadH", px(12))
        .set("buttonMinH", px(20))
        .set("pillRadius", px(17))
        .set("fieldPadV", px(7))
        .set("fieldPadH", px(11))
        .set("fieldPadVFocus", px(6))
        .set("fieldPadHFocus", px(10))
        .set("scrollThickness", px(10))
        .set("scrollRadius", px(3))
        .set("headlinePt", pt(1.7))
        .set("titlePt", pt(1.4))
        .set("titleSmallPt", pt(titleSmallRatio))
        .set("labelPt", pt(1.0))
        .set("captionPt", pt(captionRatio));
    // Controls without a fill get a translucent wash, so whatever lies behind them shows through.
    // Filled and tonal ones, and menu items, get an opaque mix with their known container colour.
    // Hover uses 0.08 and press 0.12, except that the notice's buttons use 0.12 for hover.
    sheet.set("primaryHover", rgba(s.primary, 0.08))
        .set("primaryPress", rgba(s.primary, 0.12))
        .set("primaryFilledHover", hex(over(s.primary, s.onPrimary, 0.08)))
        .set("primaryFilledPress", hex(over(s.primary, s.onPrimary, 0.12)))
        .set("tonalHover", hex(over(s.secondaryContainer, s.onSecondaryContainer, 0.08)))
        .set("tonalPress", hex(over(s.secondaryContainer, s.onSecondaryContainer, 0.12)))
        .set("errorFilledHover", hex(over(s.error, s.onError, 0.08)))
        .set("errorFilledPress", hex(over(s.error, s.onError, 0.12)))
        .set("errorHover", rgba(s.error, 0.08))
        .set("onSurfaceHover", rgba(s.onSurface, 0.08))
        .set("onSurfacePress", rgba(s.onSurface, 0.12))
        .set("menuHover", hex(over(s.surfaceContainer, s.onSurface, 0.08)))
        .set("inverseHover", rgba(s.inversePrimary, 0.12))
        .set("disabledText", rgba(s.onSurface, 0.38))
        .set("disabledContainer", rgba(s.onSurface, 0.12))
        .set("scrollHandle", rgba(s.onSurfaceVariant, 0.45))
        .set("scrollHandleHover", rgba(s.onSurfaceVariant, 0.7))
        .set("scrimWash", rgba(s.scrim, 0.32));
    // Each role is a pointer to a ColorScheme member paired with its name, so a role added to that
    // table can be used in the template without a line here.
    for (const auto& [name, role] : ColorScheme::roles())
        sheet.set(name, hex(s.*role));
    return sheet.text();
}

// Expects the body font already scaled, so no text factor is applied, unlike in styleSheetFor. A
// body of 11.3 pt gives a titleSmall of 12.43, rounded to 12.4. A body sized in pixels has no
// positive point size and keeps its size unchanged. Only size and weight are set; the muted
// caption colour has to come from elsewhere.
QFont textStyleFont(TextStyle style, const QFont& body) {
    QFont font = body;
    // Any style but titleSmall takes the caption ratio, so a new TextStyle value needs its own
    // case here.
    const double ratio = style == TextStyle::titleSmall ? titleSmallRatio : captionRatio;
    // Rounded as the sheet writes its sizes.
    if (body.pointSizeF() > 0)
        font.setPointSizeF(std::round(body.pointSizeF() * ratio * 10.0) / 10.0);
    // DemiBold is weight 600, the same as the sheet's titleSmall rule; a caption keeps the body's
    // weight.
    if (style == TextStyle::titleSmall)
        font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace idealoom::platform
