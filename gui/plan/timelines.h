// The painted timelines of the plan page.
//
// `TimelineRail` is the narrow strip left of the phases panel's card column: a ring dot at the height of each
// card's centre, a connector from the dot to the card (in the phase colour for an expanded card) and, between
// consecutive dots, a dashed line with an arrowhead pointing down to the next phase. It keeps no data: every
// paint reads its owner's cards and their geometry afresh. Its colours are fixed, the same in both themes.
//
// `WeekTimelineVertical` is the Training tab of the week preview: one row per date of the selected week on a
// grey rail, a dot with the day's number of trainings, a header with weekday, date and training load, and per
// training a sport icon, a bar of step segments (widths from the steps' durations, colour and height from their
// zones, core/plan/step_display) and a text line. Resting the pointer on a segment shows that step. Step lines are
// read once per `set_week`, never at paint time; the colours are fixed, the same in both themes.
//
// `NutritionTimelineVertical`, the Nutrition tab's editable week view, has its own file pair; this header brings
// it along for the callers of the timelines.
#pragma once

#include "core/plan/brindlemar_model.h"
#include "core/base/i18n.h"
#include "core/plan/step_display.h"
#include "gui/plan/nutrition_timeline_vertical.h"

#include <QColor>
#include <QDate>
#include <QHash>
#include <QLineF>
#include <QPair>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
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

// ---- Week training timeline: rows ---------------------------------------------------------------------------

// One training as the timeline shows it.
struct WeekTimelineBlock {
    QString sport; // `sport` as stored, trimmed
    std::vector<StepSegment> segments;
    std::vector<qint64> seconds; // parse_duration_seconds of each segment, read once
    QString text_line; // "1 h 30 min Endurance (ride) · TL 85"
};

// One date of the week.
struct WeekTimelineRow {
    QDate date;
    int count = 0; // entries the model lists for the date, whatever their kind
    qint64 load = 0; // sum of the entries' `training_load`, each cut to a whole number
    std::vector<WeekTimelineBlock> blocks; // one per entry that is an object
    QStringList lines; // the rest-day line of a date without entries
};

// (key, fallback, named values) -> text.
using TimelineText = std::function<QString(const QString& key, const QString& fallback, const I18nValues& values)>;

// The rows of `week`, one per date from its start to its end, with texts from `text`.
std::vector<WeekTimelineRow> week_timeline_rows(const PlanModel& model, const WeekRef& week, const TimelineText& text);

// ---- Week training timeline: geometry -----------------------------------------------------------------------

inline constexpr int WTL_TOP = 10;
inline constexpr int WTL_BOTTOM = 12; // size hint only
inline constexpr int WTL_DOT_CX = 34;
inline constexpr int WTL_DOT_RADIUS = 11;
inline constexpr int WTL_HEADER_H = 18;
inline constexpr int WTL_HEADER_GAP = 6;
inline constexpr int WTL_BAR_H = 22;
inline constexpr int WTL_BAR_TEXT_GAP = 6;
inline constexpr int WTL_TEXT_H = 16;
inline constexpr int WTL_BLOCK_H = WTL_BAR_H + WTL_BAR_TEXT_GAP + WTL_TEXT_H; // 44
inline constexpr int WTL_BLOCK_GAP = 8;
inline constexpr int WTL_LINE_H = 16;
inline constexpr int WTL_DAY_GAP = 14;
inline constexpr int WTL_CONTENT_X = WTL_DOT_CX + 22; // 56
inline constexpr int WTL_RIGHT = 10;
inline constexpr int WTL_ICON = WTL_BLOCK_H;
inline constexpr int WTL_ICON_GAP = 10;
inline constexpr int WTL_HINT_W = 420;
inline constexpr int WTL_EMPTY_HINT_H = 120;

// What the geometry needs of a row.
struct WeekTimelineRowShape {
    int blocks = 0;
    int lines = 0;
};

// 18 + 6 + the content: 44 per block and 8 between blocks, else 16 per line, at least 16.
int week_timeline_row_height(const WeekTimelineRowShape& row);
// 420 x 120 without rows, else 420 x (10 + 12 + the rows' heights plus 14 each).
QSize week_timeline_size_hint(const std::vector<WeekTimelineRowShape>& rows);

struct WeekTimelineBlockRects {
    QRect icon; // (56, top, 44, 44)
    QRect bar; // (110, top, max(10, width - 120), 22)
    QRect text; // (110, top + 28, the bar's width, 16)
};

struct WeekTimelineRowGeometry {
    int y = 0;
    QRect dot; // the dot's square (23, y, 22, 22)
    QRect header; // (56, y - 2, width - 66, 18)
    std::vector<WeekTimelineBlockRects> blocks;
    std::vector<QRect> lines;
};

struct WeekTimelineGeometry {
    std::optional<QLineF> rail; // x 34 from the first row's y + 11 to the last row's
    std::vector<WeekTimelineRowGeometry> rows;
};

WeekTimelineGeometry week_timeline_geometry(const std::vector<WeekTimelineRowShape>& rows, int width);

// The width the header text is elided to: the header's width, less the load text and 12 on a day with a load,
// at least 10.
int week_timeline_header_text_width(int header_width, std::optional<int> load_text_width);

// The separator after the header text, on the header's vertical centre: from 10 px right of the drawn text to
// 10 px before the load text on a day with a load, else to 10 px before the widget's right edge; none unless
// it starts more than 6 px before its end.
std::optional<QLineF> week_timeline_separator(
    const QRect& header, int drawn_text_width, std::optional<int> load_text_width, int widget_width);

// One painted piece of a bar and its tooltip region.
struct StepBarPiece {
    int segment = 0; // index into the segments
    QRect rect; // filled, standing on the bar's bottom edge
    QRect region; // the piece's columns over the bar's full height
    QColor color;
};

// The widths of a bar of `available` pixels (at least 1): each share rounded (halves to even), the last takes
// the remainder, each at least 2 and cut at the end; segments left without width get none. Total 0 or less
// counts every segment as 1 s. (x offset, width) per segment, nullopt for a segment without width.
std::vector<std::optional<std::pair<int, int>>> step_bar_columns(const std::vector<qint64>& seconds, int available);

// The pieces of a bar: none when it is at most 4 px wide or 2 px high or has no segments. Colour from the zone,
// alpha 160 for intensity "rest"; height from the height factor, else the zone's, held within 0.15 .. 1.0, at
// least 2 px.
std::vector<StepBarPiece> step_bar_pieces(
    const QRect& bar, const std::vector<StepSegment>& segments, const std::vector<qint64>& seconds);

// The header's weekday and date: the theme's text colour ("#0F172A" in the light theme), so that the dark theme
// does not draw near-black text on its dark card. Every other colour of the timeline is fixed.
QColor week_timeline_header_color(const QString& theme);

// The zone colour (core/plan/step_display) as a colour.
QColor zone_qcolor(const QString& zone);

// A step's tooltip as markup that shows its text as it stands (outside text: never read as rich text).
QString plain_tooltip_markup(const QString& text);

// ---- Week training timeline ---------------------------------------------------------------------------------

class WeekTimelineVertical : public QWidget {
    Q_OBJECT

public:
    // Tooltip region: a drawn segment's columns over the bar's full height, and its text.
    struct TooltipRegion {
        QRect rect;
        QString text;
    };

    WeekTimelineVertical(std::shared_ptr<PlanModel> model, I18n* i18n = nullptr, QWidget* parent = nullptr);

    // Rebuilds the rows for the week (none empties the widget) and repaints; the minimum height follows the
    // size hint, so that a scroll area around the widget scrolls rather than squeezing it.
    void set_week(const std::optional<WeekRef>& week);

    const std::optional<WeekRef>& week() const noexcept { return m_week; }
    const std::vector<WeekTimelineRow>& rows() const noexcept { return m_rows; }
    const std::vector<TooltipRegion>& step_tooltip_regions() const noexcept { return m_step_tooltip_regions; }
    // The text of the first region of the last paint that holds `pos`; none over gaps, texts and headers.
    std::optional<QString> tooltip_at(const QPoint& pos) const;
    std::vector<WeekTimelineRowShape> row_shapes() const;

    QSize sizeHint() const override;

    // The rendered icon of a sport (cached per key and size), or a null pixmap.
    QPixmap sport_icon_pixmap(const QString& sport, int size = 18);
    // "YOG" for yoga: the sport key upper-cased, "_" as a blank, its first three characters.
    static QString sport_token(const QString& sport);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString t(const QString& key, const QString& fallback, const I18nValues& values = {}) const;
    void paint_rows(QPainter& p);
    void draw_steps_bar(QPainter& p, const QRect& bar, const std::vector<StepBarPiece>& pieces);

    std::shared_ptr<PlanModel> m_model;
    QPointer<I18n> m_i18n;
    std::optional<WeekRef> m_week;
    std::vector<WeekTimelineRow> m_rows;
    QHash<QPair<QString, int>, QPixmap> m_sport_icon_cache;
    std::vector<TooltipRegion> m_step_tooltip_regions;
};

} // namespace bm
