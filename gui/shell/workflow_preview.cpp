/*
 * Shows the workflow as one row of grid columns, an icon above its caption, with dashed arrows
 * between neighbouring icons. The constructor builds the labels in step order, and later passes
 * match steps to labels by index. The arrows belong to a transparent overlay stretched over the
 * whole widget, which works out their positions from the icon labels at every paint. Icons are
 * rendered again for the current pixel ratio on show and on screen or ratio changes, and captions
 * are filled again when the language changes.
 */
#include "gui/shell/workflow_preview.h"

#include "core/base/i18n.h"
#include "gui/kit/ui_primitives.h"

#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <QtMath>

#include <cmath>

namespace bm {

namespace {

// Side of the fixed label around each icon. The pixmap is centred in it, and the arrows keep their
// distance from this box, not from the drawn shape.
constexpr int ICON_BOX = 44;
constexpr int GRID_SPACING = 10;
constexpr QLatin1String GLYPH_COLOR { "#94A3B8" };

// Returns 0 for a missing screen or an unusable ratio, so current_dpr can test the result as a
// condition and go on to its next source.
qreal usable_ratio(const QScreen* screen)
{
    const qreal ratio = screen ? screen->devicePixelRatio() : 0.0;
    return ratio > 0 ? ratio : 0.0;
}

// The grey rounded box with a cross that stands in for an image that cannot be drawn. It is drawn in device
// pixels with whole-pixel coordinates so that it stays crisp at fractional ratios.
QPixmap placeholder_pixmap(int size, qreal ratio)
{
    const int side = device_pixel_side(size, ratio);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen { QColor(GLYPH_COLOR) };
    pen.setWidthF(1.5);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The inset of 2 px keeps the 1.5 px outline from being cut off at the pixmap's edge.
    painter.drawRoundedRect(QRectF(2, 2, side - 4, side - 4), 4, 4);
    // For a side of 44 the cross runs between 11 and 33; the cast drops any fraction so the ends
    // fall on whole pixels.
    const int low = int(side * 0.25);
    const int high = int(side * 0.75);
    painter.drawLine(QPointF(low, low), QPointF(high, high));
    painter.drawLine(QPointF(high, low), QPointF(low, high));
    painter.end();
    // Set only after painting: a painter opened on a pixmap that already has a ratio would scale
    // the coordinates by it. At ratio 2 a pixmap of 48 device pixels then takes up 24 logical
    // ones.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

std::vector<WorkflowStep> default_workflow_steps()
{
    // The order is the order on screen, left to right. The German label is shown when there is no
    // translator, and it goes along with the key as the second argument when there is one.
    return {
        { QStringLiteral("assets/link.svg"), QStringLiteral("Intervals Login durchführen"),
            QStringLiteral("workflow.step.login") },
        { QStringLiteral("assets/folder-closed.svg"), QStringLiteral("Projekt öffnen oder neu erstellen"),
            QStringLiteral("workflow.step.project_open_or_new") },
        { QStringLiteral("assets/square-pen.svg"), QStringLiteral("Projekt und Athletendaten ausfüllen"),
            QStringLiteral("workflow.step.project_and_athlete_data") },
        { QStringLiteral("assets/layers-plus.svg"), QStringLiteral("Trainingsphasen erstellen"),
            QStringLiteral("workflow.step.phases") },
        { QStringLiteral("assets/dumbbell.svg"), QStringLiteral("Trainings pro Phase erstellen"),
            QStringLiteral("workflow.step.workouts_per_phase") },
        { QStringLiteral("assets/utensils-crossed.svg"), QStringLiteral("Ernährungspläne für die Wochen erstellen"),
            QStringLiteral("workflow.step.nutrition_weeks") },
        { QStringLiteral("assets/cloud-upload.svg"), QStringLiteral("Upload zu Intervals"),
            QStringLiteral("workflow.step.upload") },
        { QStringLiteral("assets/mail-print.svg"), QStringLiteral("Plan mailen oder drucken"),
            QStringLiteral("workflow.step.mail_or_print") },
    };
}

// ---- Arrows ---------------------------------------------------------------------------------------------

std::vector<WorkflowArrow> workflow_arrows(const std::vector<std::optional<QRectF>>& icons)
{
    std::vector<WorkflowArrow> arrows;
    // Written as i + 1 < size because size() - 1 would wrap around for an empty list.
    for (std::size_t i = 0; i + 1 < icons.size(); ++i) {
        // A missing icon drops the arrows on both sides of it; its neighbours are not joined
        // across the gap.
        if (!icons[i] || !icons[i + 1])
            continue;
        const QRectF& left = *icons[i];
        const QRectF& right = *icons[i + 1];
        const QPointF start(left.right() + WORKFLOW_ARROW_GAP, left.center().y());
        const QPointF end(right.left() - WORKFLOW_ARROW_GAP, right.center().y());
        // Icons that stand too close together, or whose order is reversed, leave no room for a
        // line and get no arrow.
        if (end.x() <= start.x() + WORKFLOW_ARROW_MIN_LENGTH)
            continue;
        // The head follows the direction from 10 px left of the tip to the tip.
        const qreal angle = std::atan2(0.0, 10.0);
        // The angle above works out to 0, so the head points straight right even if the line
        // slopes because the two icons differ in height. The spread is converted because cos and
        // sin take radians.
        const qreal spread = qDegreesToRadians(WORKFLOW_ARROW_HEAD_DEGREES);
        // Each stroke runs from the tip backwards. With a spread of 30 degrees and a length of 8,
        // for example, the upper one ends 6.9 px left of the tip and 4 px above it.
        auto stroke = [&](qreal a) {
            return QLineF(
                end, end - QPointF(std::cos(a) * WORKFLOW_ARROW_HEAD_LENGTH, std::sin(a) * WORKFLOW_ARROW_HEAD_LENGTH));
        };
        // Screen y grows downwards: the stroke turned by +spread ends above the line.
        arrows.push_back({ QLineF(start, end), stroke(angle + spread), stroke(angle - spread) });
    }
    return arrows;
}

// ---- Icons ----------------------------------------------------------------------------------------------

QPixmap render_svg_pixmap(const QString& rel_path, int size, const QColor& tint, qreal dpr) noexcept
{
    // A ratio of 0 or less means the caller has none, and the primary screen's is used.
    const qreal ratio = dpr > 0 ? dpr : primary_screen_dpr();
    QPixmap pixmap = render_svg_asset(rel_path, size, tint, ratio);
    if (!pixmap.isNull())
        return pixmap;
    // The function is noexcept, so an exception leaving it would end the program. A null pixmap is
    // returned instead, which refresh_icon_pixmaps checks for.
    try {
        return placeholder_pixmap(size, ratio);
    } catch (...) {
        return {};
    }
}

// ---- WorkflowArrowOverlay -------------------------------------------------------------------------------

WorkflowArrowOverlay::WorkflowArrowOverlay(QWidget* parent, std::vector<QPointer<QLabel>> icons)
    : QWidget(parent)
    , m_icons(std::move(icons))
{
    // The overlay covers the whole widget, so without this it would take the mouse events meant
    // for what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Together with the switched-off auto fill this leaves the background unpainted, so the icons
    // and captions below stay visible.
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAutoFillBackground(false);
}

std::vector<WorkflowArrow> WorkflowArrowOverlay::arrows() const
{
    std::vector<std::optional<QRectF>> rects;
    rects.reserve(m_icons.size());
    for (const QPointer<QLabel>& icon : m_icons) {
        if (!icon) {
            // An empty entry holds the place of a deleted label; leaving it out would make its two
            // neighbours adjacent and draw an arrow between them.
            rects.emplace_back();
            continue;
        }
        // Through screen coordinates: the labels sit in the grid, not necessarily as the overlay's siblings.
        const QPointF top_left = mapFromGlobal(icon->mapToGlobal(QPointF(0, 0)));
        rects.emplace_back(QRectF(top_left, QSizeF(icon->size())));
    }
    return workflow_arrows(rects);
}

void WorkflowArrowOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor color(QStringLiteral("#93C5FD"));
    color.setAlpha(200);
    QPen dashed(color, 1.5, Qt::CustomDashLine, Qt::RoundCap, Qt::RoundJoin);
    // Dash lengths count in pen widths: at 1.5 px this is a 4.5 px dash and a 6.75 px gap, and the
    // round caps extend each dash by 0.75 px at both ends.
    dashed.setDashPattern({ 3.0, 4.5 });
    // The copy keeps colour, width and caps; the short head strokes are drawn solid so that no gap
    // breaks them up.
    QPen solid = dashed;
    solid.setStyle(Qt::SolidLine);
    painter.setBrush(Qt::NoBrush);
    for (const WorkflowArrow& arrow : arrows()) {
        painter.setPen(dashed);
        painter.drawLine(arrow.line);
        painter.setPen(solid);
        painter.drawLine(arrow.head_upper);
        painter.drawLine(arrow.head_lower);
    }
}

// ---- WorkflowPreviewWidget ------------------------------------------------------------------------------

WorkflowPreviewWidget::WorkflowPreviewWidget(
    std::vector<WorkflowStep> steps, int icon_size, int step_w, const I18n* i18n, QWidget* parent)
    : QWidget(parent)
    , m_i18n(i18n)
    , m_icon_size(icon_size)
    , m_steps(steps.empty() ? default_workflow_steps() : std::move(steps))
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(GRID_SPACING);
    grid->setVerticalSpacing(GRID_SPACING);

    // The widget may not have a native window yet, so this ratio can be provisional; showEvent
    // renders the icons again.
    const qreal ratio = current_dpr();
    std::vector<QPointer<QLabel>> watched;
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        const int column = int(i);
        grid->setColumnMinimumWidth(column, step_w);
        grid->setColumnStretch(column, 0);

        auto* icon = new QLabel(this);
        icon->setFixedSize(ICON_BOX, ICON_BOX);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(render_svg_pixmap(m_steps[i].icon_rel, m_icon_size, {}, ratio));
        grid->addWidget(icon, 0, column, Qt::AlignHCenter);

        auto* caption = new QLabel(m_steps[i].label, this);
        caption->setObjectName(QStringLiteral("eyebrow"));
        // Fixed to plain text so that markup characters in a translation appear literally.
        caption->setTextFormat(Qt::PlainText);
        caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        caption->setWordWrap(true);
        caption->setMinimumWidth(step_w);
        grid->addWidget(caption, 1, column, Qt::AlignHCenter);

        m_icon_labels.push_back(icon);
        m_caption_labels.push_back(caption);
        watched.emplace_back(icon);
    }

    // Created after the labels and raised, so it is painted above them. It is not in the grid,
    // which would give it a single cell, so its geometry is set here and again in resizeEvent.
    m_overlay = new WorkflowArrowOverlay(this, std::move(watched));
    m_overlay->setGeometry(rect());
    m_overlay->raise();

    if (i18n)
        connect(i18n, &I18n::languageChanged, this, [this] { retranslate(); });
    // Also needed without a language change, as the captions were created with their untranslated
    // labels.
    retranslate();
}

void WorkflowPreviewWidget::retranslate()
{
    for (std::size_t i = 0; i < m_steps.size() && i < m_caption_labels.size(); ++i) {
        const WorkflowStep& step = m_steps[i];
        const bool translated = m_i18n && !step.label_key.isEmpty();
        m_caption_labels[i]->setText(translated ? m_i18n->t(step.label_key, step.label) : step.label);
    }
}

qreal WorkflowPreviewWidget::current_dpr() const
{
    // The native window's screen comes first because that is where the pixels end up; the widget's
    // own screen and the primary one are fallbacks. The result is always positive, so
    // render_svg_pixmap does not have to look for a ratio itself.
    if (const QWidget* top = window()) {
        if (const QWindow* native = top->windowHandle()) {
            if (const qreal ratio = usable_ratio(native->screen()))
                return ratio;
        }
    }
    if (const qreal ratio = usable_ratio(screen()))
        return ratio;
    if (const qreal ratio = usable_ratio(QGuiApplication::primaryScreen()))
        return ratio;
    return 1.0;
}

void WorkflowPreviewWidget::refresh_icon_pixmaps()
{
    if (m_steps.empty() || m_icon_labels.empty())
        return;
    const qreal ratio = current_dpr();
    for (std::size_t i = 0; i < m_steps.size() && i < m_icon_labels.size(); ++i) {
        const QPixmap pixmap = render_svg_pixmap(m_steps[i].icon_rel, m_icon_size, {}, ratio);
        // If rendering failed, the label keeps the picture it had.
        if (!pixmap.isNull())
            m_icon_labels[i]->setPixmap(pixmap);
    }
}

void WorkflowPreviewWidget::watch_native_window()
{
    QWidget* top = window();
    QWindow* native = top ? top->windowHandle() : nullptr;
    // Before the first show there may be no native window to connect to, hence the call from
    // showEvent. Comparing with the remembered one skips repeated shows but still connects when
    // the widget has moved to another top-level window.
    if (!native || native == m_native_window)
        return;
    m_native_window = native;
    connect(native, &QWindow::screenChanged, this, &WorkflowPreviewWidget::refresh_icon_pixmaps, Qt::UniqueConnection);
}

void WorkflowPreviewWidget::showEvent(QShowEvent* event)
{
    // The screen may have changed since construction or while the widget was hidden, before
    // screenChanged was being watched.
    refresh_icon_pixmaps();
    watch_native_window();
    QWidget::showEvent(event);
}

// The ratio events reach event() only: QWidget::event takes ScreenChangeInternal without passing it on to
// changeEvent.
bool WorkflowPreviewWidget::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ScreenChangeInternal:
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    case QEvent::DevicePixelRatioChange:
#endif
        // Only redraws the icons; the event still goes on to QWidget::event below, which does its
        // own handling.
        refresh_icon_pixmaps();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void WorkflowPreviewWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages the overlay, so it has to follow the size here; otherwise arrows outside
    // its old area would be clipped.
    if (m_overlay)
        m_overlay->setGeometry(rect());
}

} // namespace bm
