/*
 * Shows the starter templates as a modal list and turns a click into a saved map. The constructor
 * lays out one tile per table entry, and a click starts create as a detached task that builds the
 * map, places its nodes, saves it, refreshes the library list, closes the dialog and opens the
 * map. The save suspends, and during that time the dialog can be dismissed or destroyed, so create
 * holds the picker through a QPointer and checks it again with isOpen before touching it. Opening
 * the map goes through the widget the dialog was opened for, since the picker itself is being
 * closed by then.
 */
#include "features/templates/template_picker.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"
#include "core/storage/write_failure.h"
#include "document/layout/layout_materialiser.h"
#include "document/layout/node_metrics.h"
#include "document/library_provider.h"
#include "features/templates/starter_templates.h"
#include "platform/async/detached.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "routes/routes.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/dialog_scroll_chrome.h"
#include "widgets/glyph_disc.h"

namespace idealoom {
namespace {

// Used both for the dialog's maximum width and, less the panel's padding, for the body's minimum:
// 420 - 48 = 372.
constexpr int pickerMaximumWidth = 420;
constexpr int glyphSize = 24;

// One tappable template: icon, title and subtitle; the whole tile is the button.
class TemplateTile : public QAbstractButton {
public:
    TemplateTile(const StarterTemplate& starter, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("template_") + starter.id);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        // The custom paintEvent doesn't draw this text; the visible title is the label below. It
        // gives the button a name for assistive technology, with the subtitle as its description.
        setText(starter.title);
        setAccessibleDescription(starter.subtitle);

        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(16);
        auto* icon = new GlyphDisc(starter.icon, 40, glyphSize - 2, this);
        icon->setObjectName(QStringLiteral("template_icon"));
        // The icon and both labels let mouse events through, so the tile beneath them handles
        // hover and clicks as one surface.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(icon, 0, Qt::AlignVCenter);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel(starter.title, this);
        title->setObjectName(QStringLiteral("template_title"));
        title->setProperty("textStyle", QStringLiteral("titleSmall"));
        auto* subtitle = new QLabel(starter.subtitle, this);
        subtitle->setObjectName(QStringLiteral("template_subtitle"));
        subtitle->setProperty("textStyle", QStringLiteral("caption"));
        subtitle->setWordWrap(true);
        for (QLabel* label : {title, subtitle}) {
            // Inside a button a label would take the button's text colour.
            label->setForegroundRole(QPalette::WindowText);
            // Titles and subtitles are shown literally, without QLabel guessing whether they
            // contain rich text.
            label->setTextFormat(Qt::PlainText);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
    }

protected:
    // Makes Return and Enter activate the focused tile. Returning without the base call leaves the
    // event accepted, so it doesn't travel on to the parent widgets. Other keys, Space among them,
    // keep the standard button handling.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    // Draws just the state feedback, since the child widgets show the content. An idle tile paints
    // nothing; hover and focus share the 0.08 wash, a press deepens it to 0.14, and focus adds an
    // outline.
    void paintEvent(QPaintEvent*) override {
        const bool focused = hasFocus() && isEnabled();
        const bool pressed = isDown();
        if (!underMouse() && !pressed && !focused)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The inset of 1 px leaves room for the focus outline: its 2 px pen is centred on the path
        // and reaches 1 px outwards, exactly to the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        QColor wash = palette().color(QPalette::Highlight);
        wash.setAlphaF(pressed ? 0.14 : 0.08);
        painter.fillPath(shape, wash);
        if (focused) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.drawPath(shape);
        }
    }
};

// A live widget alone doesn't count as open: it must also sit in an overlay that hasn't finished.
// Null content gives false, so callers can pass an emptied QPointer.
bool isOpen(const QWidget* content) {
    const auto* overlay = content ? platform::ModalOverlay::enclosing(content) : nullptr;
    return overlay && !overlay->isFinished();
}

}  // namespace

// The context is kept as a QPointer because it belongs to the window behind the dialog and may be
// gone by the time a save completes.
TemplatePicker::TemplatePicker(QWidget* context, QWidget* parent) : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("template_picker_body"));
    // The panel adds 24 px on each side, so the dialog uses all of its 420 px.
    setMinimumWidth(pickerMaximumWidth - 48);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("Start from a template"), this);
    heading->setObjectName(QStringLiteral("dialog_title"));
    QFont headingFont = heading->font();
    // Scales relative to the current font, so a 10 pt base gives a 14 pt heading.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    heading->setFont(headingFont);
    column->addWidget(heading);
    column->addSpacing(16);

    auto* list = new QWidget;
    auto* tiles = new QVBoxLayout(list);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(4);
    for (const StarterTemplate& starter : kStarterTemplates) {
        auto* tile = new TemplateTile(starter, list);
        // Capturing the entry by reference works because it refers to an element of
        // kStarterTemplates, which outlives the loop and the dialog.
        connect(tile, &QAbstractButton::clicked, this, [this, &starter] {
            platform::spawnDetached(create(QPointer<TemplatePicker>(this), starter));
        });
        tiles->addWidget(tile);
    }
    // Takes up spare height so that the tiles stay together at the top.
    tiles->addStretch(1);
    auto* edges = new ScrollEdgesNotifier(this);
    addScrollingBody(column, edges, list, QStringLiteral("template_picker_list"), true, this);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 12, 0, 0);
    actions->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("template_picker_cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setAutoDefault(true);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (auto* overlay = platform::ModalOverlay::enclosing(this))
            overlay->dismiss();
    });
    actions->addWidget(cancel);
    column->addLayout(actions);
}

// The dialog's result is ignored because create and the Cancel button deal with the outcome
// themselves. The size limit applies to the width; QWIDGETSIZE_MAX leaves the height unrestricted.
QCoro::Task<void> TemplatePicker::show(QWidget* context) {
    auto* host = context ? platform::OverlayHost::of(context) : nullptr;
    platform::DialogOptions options;
    options.objectName = QStringLiteral("template_picker");
    options.owner = context;
    options.maximumSize = QSize(pickerMaximumWidth, QWIDGETSIZE_MAX);
    auto shown = platform::showModalDialog<QVariant>(host, new TemplatePicker(context), std::move(options));
    co_await shown;
}

// A static function with a QPointer, so the task can outlive the picker. The template is taken by
// reference and that reference lives on in the coroutine across the save, so callers must pass an
// object that stays alive, as the table entries do.
QCoro::Task<void> TemplatePicker::create(QPointer<TemplatePicker> picker, const StarterTemplate& starter) {
    // The picker is dereferenced unchecked here. A QCoro::Task starts running at the call, so this
    // still happens inside the click, before the first suspension.
    const MindMap map = withMaterialisedPositions(starter.build(), NodeMetrics::fromContext(*picker));
    // Holding the shared pointer keeps the database object alive until the save has finished.
    const std::shared_ptr<AppDatabase> db = databaseProvider().database();
    std::exception_ptr failure;
    try {
        co_await db->maps().save(map);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The picker stays open for another try.
        const QString logMessage = QStringLiteral("[templates] creating a map from a template failed");
        const QString what =
            QStringLiteral("Could not create the map \u201C") + map.title() + QStringLiteral("\u201D");
        // The picker may have been closed or destroyed during the save, and then there is no
        // dialog to carry the notice. In that case the failure goes to reportWriteFailure,
        // otherwise it is logged and shown over the open dialog.
        platform::OverlayHost* host = picker && isOpen(picker) ? platform::OverlayHost::of(picker) : nullptr;
        if (!host) {
            reportWriteFailure(logMessage, what, failure);
            co_return;
        }
        logError(logMessage, failure);
        platform::NoticeOptions options = platform::NoticeOptions::untilDismissed();
        options.closable = true;
        platform::showNotice(host, writeFailureText(what, failure), std::move(options));
        co_return;
    }
    // Comes before the check for an open dialog: the map is stored even if the user cancelled
    // meanwhile, and the library has to list it.
    mapsListProvider().invalidate();
    if (!picker || !isOpen(picker))
        co_return;
    // Copied out before the dismissal, because the picker may not survive it and isn't read again
    // afterwards.
    const QPointer<QWidget> context = picker->context_;
    // The isOpen check just above guarantees an enclosing overlay, and nothing suspends in
    // between.
    platform::ModalOverlay::enclosing(picker)->dismiss();
    if (auto* navigator = context ? platform::Navigator::of(context) : nullptr)
        openMapScreen(*navigator, map.id(), map.title());
}

}  // namespace idealoom
