// The painted timelines of the plan page.
//
// `TimelineRail` is the narrow strip left of the phases panel's card column: a ring dot at the height of each
// card's centre, a connector from the dot to the card (in the phase colour for an expanded card) and, between
// consecutive dots, a dashed line with an arrowhead pointing down to the next phase. It keeps no data: every
// paint reads its owner's cards and their geometry afresh. Its colours are fixed, the same in both themes.
#pragma once

#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace bm {

class PhaseCard;

// ---- Timeline rail: painted look --------------------------------------------------------------------------

inline constexpr int RAIL_WIDTH = 36;
inline constexpr qreal RAIL_DOT_RADIUS = 9.0;
inline constexpr qreal RAIL_DOT_RING_WIDTH = 2.0;
inline constexpr qreal RAIL_ARROW_GAP = 6.0; // between the arrow's tip and the next dot's edge
inline constexpr qreal RAIL_MIN_LINE = 2.0; // a line whose end is not further below its start is left out
inline constexpr qreal RAIL_ARROW_LENGTH = 7.0;
inline constexpr qreal RAIL_ARROW_ANGLE_DEG = 28.0;
inline constexpr qreal RAIL_ARROW_BACK = 10.0; // the arrowhead's direction comes from this far above the tip
inline constexpr qreal RAIL_LINE_WIDTH = 1.5;
inline constexpr qreal RAIL_EXPANDED_CONNECTOR_WIDTH = 3.0;
inline constexpr qreal RAIL_CONNECTOR_WIDTH = 2.0;

// The fixed colours.
QColor rail_dot_fill(); // "#FFFFFF"
QColor rail_line_color(); // "#93C5FD" at alpha 200
QColor rail_connector_color(); // "#E2E8F0", the light theme's border
QColor rail_default_card_color(); // "#2563EB"

// One placed card as the rail sees it, in the rail's coordinates.
struct RailCard {
    int cy = 0; // the card's centre height
    qreal left = 0; // the card's left edge
    QColor color;
    bool expanded = false;
};

struct RailArrowHead {
    QPointF tip;
    QPointF left; // tip - 7 x (cos(angle - 28°), sin(angle - 28°))
    QPointF right; // tip - 7 x (cos(angle + 28°), sin(angle + 28°))
};

struct RailConnector {
    QLineF line;
    QColor color;
    qreal width = RAIL_CONNECTOR_WIDTH;
};

struct RailDot {
    QRectF rect; // the circle's square of side 18
    QColor ring;
};

// A card's marks: the connector (none when it would not reach beyond its start) and the dot over it.
struct RailCardMarks {
    std::optional<RailConnector> connector;
    RailDot dot;
};

// What one paint draws, in drawing order: the dashed lines with their heads, then per card its marks.
struct RailGeometry {
    std::vector<QLineF> lines;
    std::vector<RailArrowHead> heads; // one per line
    std::vector<RailCardMarks> cards; // one per card, in order
};

RailGeometry timeline_rail_geometry(int rail_width, const std::vector<RailCard>& cards);

// The two strokes of the arrowhead at `tip` for a line coming from `prev` (direction 0 when both coincide).
RailArrowHead rail_arrow_head(const QPointF& prev, const QPointF& tip);

// ---- Timeline rail -----------------------------------------------------------------------------------------

// What the rail needs of the widget it stands in: the phase cards in plan order.
class TimelineRailOwner {
public:
    virtual ~TimelineRailOwner() = default;
    virtual std::vector<PhaseCard*> phase_cards() const = 0;
};

class TimelineRail : public QWidget {
    Q_OBJECT

public:
    // `panel` becomes the parent; its cards are read when it is a TimelineRailOwner. The width is fixed at 36.
    explicit TimelineRail(QWidget* panel);

    QWidget* panel() const noexcept { return m_panel; }

    // The owner's cards placed in the rail's coordinates; a card in another window is left out.
    std::vector<RailCard> placed_cards() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static void draw_arrow_head(QPainter& painter, const QPointF& prev, const QPointF& tip);

    QWidget* m_panel;
};

} // namespace bm
