/*
 * Turns the positions of the phase cards into a painted rail in two stages: free functions compute
 * lines, arrowheads, connectors and dots from plain numbers, and the widget supplies those numbers
 * and draws the result. A paint runs from the owner's cards through placed_cards and
 * timeline_rail_geometry to the painter. Cards are joined in the order the owner gives them, with
 * y growing downwards.
 */
#include "gui/widgets/timelines.h"

#include "core/app_logger.h"
#include "core/json_text.h"
#include "gui/widgets/cards.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>

namespace bm {

QColor rail_dot_fill() { return QColor(QStringLiteral("#FFFFFF")); }

QColor rail_line_color()
{
    QColor c(QStringLiteral("#93C5FD"));
    c.setAlpha(200);
    return c;
}

QColor rail_connector_color() { return QColor(QStringLiteral("#E2E8F0")); }

QColor rail_default_card_color() { return QColor(QStringLiteral("#2563EB")); }

// Steps back from the tip along the line's direction, turned by the spread to either side. For
// prev (18, 90) and tip (18, 100) the angle is 90°, so the strokes end near (14.7, 93.8) and
// (21.3, 93.8).
RailArrowHead rail_arrow_head(const QPointF& prev, const QPointF& tip)
{
    const QPointF d = tip - prev;
    const qreal angle = (d.x() == 0 && d.y() == 0) ? 0.0 : std::atan2(d.y(), d.x());
    const qreal spread = RAIL_ARROW_ANGLE_DEG * std::numbers::pi / 180.0;
    const auto back = [&](qreal a) { return tip - RAIL_ARROW_LENGTH * QPointF(std::cos(a), std::sin(a)); };
    return { tip, back(angle - spread), back(angle + spread) };
}

RailGeometry timeline_rail_geometry(int rail_width, const std::vector<RailCard>& cards)
{
    RailGeometry g;
    const qreal x = rail_width / 2; // whole pixels, rounded down for a width >= 0
    for (std::size_t i = 1; i < cards.size(); ++i) {
        const qreal y0 = cards[i - 1].cy + RAIL_DOT_RADIUS;
        const qreal y1 = cards[i].cy - RAIL_DOT_RADIUS - RAIL_ARROW_GAP;
        // Skips line and head together, which keeps heads parallel to lines. Centres at 40 and 120
        // give a line from 49 to 105; with these constants, centres 26 pixels apart or less get
        // none.
        if (y1 <= y0 + RAIL_MIN_LINE)
            continue;
        g.lines.emplace_back(QPointF(x, y0), QPointF(x, y1));
        g.heads.push_back(rail_arrow_head(QPointF(x, y1 - RAIL_ARROW_BACK), QPointF(x, y1)));
    }
    for (const RailCard& card : cards) {
        const QColor color = card.color.isValid() ? card.color : rail_default_card_color();
        const qreal start = x + RAIL_DOT_RADIUS;
        // Reaches 1.5 pixels into the card but stays inside the rail: at width 36 a card at left
        // 36 gives 37.5, cut to 35, so the connector runs from 27 to 35. The inner max keeps the
        // upper bound from falling below 0, which std::clamp requires.
        const qreal end = std::clamp(card.left + 1.5, 0.0, std::max(0.0, qreal(rail_width - 1)));
        RailCardMarks marks;
        if (end > start + 1) {
            RailConnector c;
            c.line = QLineF(QPointF(start, card.cy), QPointF(end, card.cy));
            c.color = card.expanded ? color : rail_connector_color();
            c.width = card.expanded ? RAIL_EXPANDED_CONNECTOR_WIDTH : RAIL_CONNECTOR_WIDTH;
            marks.connector = c;
        }
        marks.dot = { QRectF(x - RAIL_DOT_RADIUS, card.cy - RAIL_DOT_RADIUS, 2 * RAIL_DOT_RADIUS, 2 * RAIL_DOT_RADIUS),
            color };
        g.cards.push_back(marks);
    }
    return g;
}

TimelineRail::TimelineRail(QWidget* panel)
    : QWidget(panel)
    , m_panel(panel)
{
    setFixedWidth(RAIL_WIDTH);
}

std::vector<RailCard> TimelineRail::placed_cards() const
{
    std::vector<RailCard> out;
    // The owner interface is no base of QWidget, so this is a cross-cast that yields null for a
    // panel that does not implement it.
    const auto* owner = dynamic_cast<const TimelineRailOwner*>(m_panel);
    if (!owner)
        return out;
    for (PhaseCard* card : owner->phase_cards()) {
        if (!card || card->window() != window())
            continue;
        // Going through global coordinates works wherever the card sits in the widget tree, since
        // the rail need not be its ancestor.
        const QPoint top_left = mapFromGlobal(card->mapToGlobal(QPoint(0, 0)));
        RailCard placed;
        // Truncates towards zero: a top of 10 and a height of 81 give 50.5, hence 50.
        placed.cy = int(std::trunc(top_left.y() + card->height() / 2.0));
        placed.left = top_left.x();
        placed.color = card->color();
        placed.expanded = card->expanded();
        out.push_back(placed);
    }
    return out;
}

void TimelineRail::draw_arrow_head(QPainter& painter, const QPointF& prev, const QPointF& tip)
{
    try {
        const RailArrowHead head = rail_arrow_head(prev, tip);
        // The caller's dashed pen is put back afterwards because the next rail line is drawn with
        // it.
        const QPen saved = painter.pen();
        QPen solid = saved;
        solid.setStyle(Qt::SolidLine);
        painter.setPen(solid);
        painter.drawLine(head.tip, head.left);
        painter.drawLine(head.tip, head.right);
        painter.setPen(saved);
    } catch (...) {
        // The line stands without its head.
    }
}

void TimelineRail::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Exceptions are caught and logged here because they must not travel through Qt's event
    // dispatch.
    try {
        p.setRenderHint(QPainter::Antialiasing, true);
        const auto* owner = dynamic_cast<const TimelineRailOwner*>(m_panel);
        const std::size_t card_count = owner ? owner->phase_cards().size() : 0;
        if (card_count == 0) {
            p.end();
            return;
        }
        const std::vector<RailCard> cards = placed_cards();
        if (cards.empty()) {
            log_message(QStringLiteral("[ui] TimelineRail: no centers (cards=%1)").arg(card_count));
            p.end();
            return;
        }
        const RailGeometry g = timeline_rail_geometry(width(), cards);

        QPen dashed(rail_line_color(), RAIL_LINE_WIDTH);
        dashed.setCapStyle(Qt::RoundCap);
        dashed.setJoinStyle(Qt::RoundJoin);
        // Qt measures dashes in pen widths, so at width 1.5 these are 4.5 pixels drawn and 6.75
        // left free.
        dashed.setDashPattern({ 3.0, 4.5 });
        p.setPen(dashed);
        for (const QLineF& line : g.lines) {
            p.drawLine(line);
            // Uses the same offset as timeline_rail_geometry does for its heads; change both
            // together.
            draw_arrow_head(p, line.p2() - QPointF(0, RAIL_ARROW_BACK), line.p2());
        }

        // Per card its connector, then its dot over the ends of the lines that meet it.
        for (const RailCardMarks& marks : g.cards) {
            if (const std::optional<RailConnector>& c = marks.connector) {
                QPen pen(c->color, c->width);
                pen.setCapStyle(Qt::RoundCap);
                pen.setJoinStyle(Qt::RoundJoin);
                p.setPen(pen);
                p.drawLine(c->line);
            }
            const RailDot& dot = marks.dot;
            QPen ring(dot.ring, RAIL_DOT_RING_WIDTH);
            ring.setCapStyle(Qt::RoundCap);
            ring.setJoinStyle(Qt::RoundJoin);
            p.setPen(ring);
            p.setBrush(rail_dot_fill());
            p.drawEllipse(dot.rect);
        }
    } catch (const std::exception& e) {
        log_message(QStringLiteral("[crash] TimelineRail.paintEvent exception\n") + qs(e.what()));
    } catch (...) {
        log_message(QStringLiteral("[crash] TimelineRail.paintEvent exception\nunknown exception"));
    }
    // The exception path arrives here with the painter still open on the widget.
    if (p.isActive())
        p.end();
}

} // namespace bm
