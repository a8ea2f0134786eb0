/*
 * Draws one stage as an icon or spinner beside a label, a note and a progress bar. The constructor
 * builds all the parts once, and refresh() alone decides from the stored label, status and detail
 * what they show and in which colours. New inputs and palette changes both go through refresh(),
 * so the parts cannot drift apart from the stored values.
 */
#include "ai/ui/phase_row.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "widgets/dialog_chrome_style.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/busy_indicator.h"

namespace idealoom {
namespace {

constexpr int kIconSize = 18;
constexpr char16_t kCircle = 0xe836;       // radio_button_unchecked
constexpr char16_t kPhaseDone = 0xe86c;    // check_circle
constexpr char16_t kPhaseFailed = 0xe000;  // error
constexpr char16_t kNotChecked = 0xe15d;  // remove_circle_outline: a stage that never ran earns no check mark

QString colored(const QColor& color) { return QStringLiteral("color: %1;").arg(color.name()); }

}  // namespace

PhaseRow::PhaseRow(QString label, PhaseRowStatus status, std::optional<QString> detail, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), status_(status), detail_(std::move(detail)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(10);
    // Icon and spinner share a box of fixed size and are never shown together, so the label does
    // not shift sideways when the status changes.
    auto* iconBox = new QWidget(this);
    iconBox->setFixedSize(kIconSize, kIconSize);
    auto* iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    icon_ = new QLabel(iconBox);
    icon_->setObjectName(QStringLiteral("phase-row-icon"));
    iconLayout->addWidget(icon_, 0, Qt::AlignCenter);
    spinner_ = new platform::BusyIndicator(iconBox, 16);
    spinner_->setObjectName(QStringLiteral("phase-row-spinner"));
    iconLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    row->addWidget(iconBox, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    labelText_ = new QLabel(this);
    labelText_->setObjectName(QStringLiteral("phase-row-label"));
    labelText_->setTextFormat(Qt::PlainText);
    column->addWidget(labelText_);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("phase-row-note"));
    note_->setProperty("textStyle", QStringLiteral("caption"));
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    column->addWidget(note_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("phase-row-progress"));
    // A range of 0 to 0 puts QProgressBar into its busy mode, which shows movement without a
    // percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    column->addWidget(progress_);
    row->addLayout(column, 1);
    refresh();
}

// Equal inputs return early and spare the repainting. The comparison has to come before the moves,
// which empty the arguments.
void PhaseRow::setInputs(QString label, PhaseRowStatus status, std::optional<QString> detail) {
    if (label == label_ && status == status_ && detail == detail_)
        return;
    label_ = std::move(label);
    status_ = status;
    detail_ = std::move(detail);
    refresh();
}

// isVisibleTo(this) asks whether the note would show if the row did. A plain isVisible() would be
// false on a row not yet on screen, and the text would be reported as empty.
QString PhaseRow::noteText() const { return note_->isVisibleTo(this) ? note_->text() : QString(); }

void PhaseRow::refresh() {
    const platform::ColorScheme& scheme = chromeScheme(this);
    const auto glyph = [&](char16_t code, const QColor& color) {
        icon_->setPixmap(glyphIcon(code, color, kIconSize).pixmap(kIconSize, kIconSize));
        icon_->setProperty("glyph", int(code));
    };
    switch (status_) {
    case PhaseRowStatus::pending: glyph(kCircle, scheme.outline); break;
    // No glyph is drawn because the icon is hidden. Its pixmap and "glyph" property keep the
    // previous status's values, and a row created as active has neither.
    case PhaseRowStatus::active: break;
    case PhaseRowStatus::done:
        glyph(kPhaseDone, scheme.primary);
        break;
    case PhaseRowStatus::failed:
        glyph(kPhaseFailed, scheme.error);
        break;
    case PhaseRowStatus::skipped:
        glyph(kNotChecked, scheme.outline);
        break;
    }
    const bool active = status_ == PhaseRowStatus::active;
    icon_->setVisible(!active);
    spinner_->setVisible(active);
    QPalette spinnerPalette = spinner_->palette();
    spinnerPalette.setColor(QPalette::Highlight, scheme.primary);
    spinner_->setPalette(spinnerPalette);

    labelText_->setText(label_);
    // Starts from the row's own font on each pass, so the italics of a skipped stage do not stick
    // when the status changes.
    QFont labelFont = font();
    labelFont.setItalic(status_ == PhaseRowStatus::skipped);
    labelText_->setFont(labelFont);
    if (status_ == PhaseRowStatus::failed)
        labelText_->setStyleSheet(colored(scheme.error));
    else if (status_ == PhaseRowStatus::skipped)
        labelText_->setStyleSheet(colored(scheme.onSurfaceVariant));
    else
        labelText_->setStyleSheet(QString());

    // A skipped stage shows the fixed text even if a detail was given. The detail stays stored and
    // appears once the status is another one.
    if (status_ == PhaseRowStatus::skipped) {
        note_->setText(QStringLiteral("Not checked"));
        note_->setStyleSheet(colored(scheme.outline));
        note_->setVisible(true);
    } else {
        note_->setText(detail_.value_or(QString()));
        note_->setStyleSheet(colored(scheme.onSurfaceVariant));
        // An empty detail hides the note just as a missing one does, so no blank line is left
        // under the label.
        note_->setVisible(detail_ && !detail_->isEmpty());
    }
    progress_->setVisible(active);
}

// The pixmap and the style sheets hold fixed colours that do not follow the palette, so they are
// made again. refresh() sets the spinner's palette and not the row's, so it does not lead back
// here.
void PhaseRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

}  // namespace idealoom
