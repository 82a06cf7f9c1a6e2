/*
 * Each timeline is split into free functions that turn plain values into lines, rectangles and
 * colours, and widget methods that gather the input and paint the result. The rail runs
 * placed_cards, then timeline_rail_geometry, then draws, and keeps no result between paints. The
 * week view works in two stages: set_week builds m_rows from the model, and a paint derives row
 * shapes, geometry and bar pieces from those rows and the current width. Painting also refills
 * m_step_tooltip_regions, which the tooltip handling reads, so tooltips answer from the last drawn
 * layout. The size hint and the geometry share week_timeline_row_height, so a change of row layout
 * must be made in both.
 */
#include "gui/plan/timelines.h"

#include "core/base/app_logger.h"
#include "core/base/json_text.h"
#include "core/base/locale_format.h"
#include "core/plan/sport_mapping.h"
#include "core/base/utils.h"
#include "gui/kit/app_style.h"
#include "gui/plan/cards.h"
#include "gui/kit/ui_primitives.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QToolTip>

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

// The strokes start at the tip and run back along the incoming direction, turned by the spread to
// either side. As y grows downwards, a line going down has an angle of 90°, so the strokes use 62°
// and 118° and end about 3.3 px left and right of the tip and 6.2 px above it.
RailArrowHead rail_arrow_head(const QPointF& prev, const QPointF& tip)
{
    const QPointF d = tip - prev;
    const qreal angle = (d.x() == 0 && d.y() == 0) ? 0.0 : std::atan2(d.y(), d.x());
    const qreal spread = RAIL_ARROW_ANGLE_DEG * std::numbers::pi / 180.0;
    const auto back = [&](qreal a) { return tip - RAIL_ARROW_LENGTH * QPointF(std::cos(a), std::sin(a)); };
    return { tip, back(angle - spread), back(angle + spread) };
}

// Works in the rail's own coordinates. With a width of 36 the dots sit at x 18; centres at 50 and
// 120 give a line from 59 (below the first dot) to 105 (120 less the radius 9 and the gap 6), with
// an arrowhead aimed from 95 to 105.
RailGeometry timeline_rail_geometry(int rail_width, const std::vector<RailCard>& cards)
{
    RailGeometry g;
    const qreal x = rail_width / 2; // whole pixels, rounded down for a width >= 0
    for (std::size_t i = 1; i < cards.size(); ++i) {
        const qreal y0 = cards[i - 1].cy + RAIL_DOT_RADIUS;
        const qreal y1 = cards[i].cy - RAIL_DOT_RADIUS - RAIL_ARROW_GAP;
        // Dots and gap take 9 + 9 + 6 px, so centres must be more than 26 px apart for a line.
        // Cards that are closer, or out of order, get neither line nor head, which keeps both
        // lists the same length.
        if (y1 <= y0 + RAIL_MIN_LINE)
            continue;
        g.lines.emplace_back(QPointF(x, y0), QPointF(x, y1));
        g.heads.push_back(rail_arrow_head(QPointF(x, y1 - RAIL_ARROW_BACK), QPointF(x, y1)));
    }
    for (const RailCard& card : cards) {
        const QColor color = card.color.isValid() ? card.color : rail_default_card_color();
        const qreal start = x + RAIL_DOT_RADIUS;
        // The connector runs 1.5 px into the card but stays inside the rail, since a widget cannot
        // paint beyond its own area: at width 36 a card starting at 36 would give 37.5 and is held
        // at 35. The inner max keeps the upper bound from falling below 0, because std::clamp is
        // undefined when its bounds are reversed.
        const qreal end = std::clamp(card.left + 1.5, 0.0, std::max(0.0, qreal(rail_width - 1)));
        RailCardMarks marks;
        if (end > start + 1) {
            RailConnector c;
            c.line = QLineF(QPointF(start, card.cy), QPointF(end, card.cy));
            c.color = card.expanded ? color : rail_connector_color();
            c.width = card.expanded ? RAIL_EXPANDED_CONNECTOR_WIDTH : RAIL_CONNECTOR_WIDTH;
            marks.connector = c;
        }
        // The dot is added even when the card has no connector, so g.cards keeps one entry per
        // input card. Its ring takes the phase colour whether or not the card is expanded, unlike
        // the connector.
        marks.dot = { QRectF(x - RAIL_DOT_RADIUS, card.cy - RAIL_DOT_RADIUS, 2 * RAIL_DOT_RADIUS, 2 * RAIL_DOT_RADIUS),
            color };
        g.cards.push_back(marks);
    }
    return g;
}

// The panel is kept as a plain pointer. It stays valid because a Qt parent deletes its children,
// which holds as long as the rail is not given another parent.
TimelineRail::TimelineRail(QWidget* panel)
    : QWidget(panel)
    , m_panel(panel)
{
    setFixedWidth(RAIL_WIDTH);
}

std::vector<RailCard> TimelineRail::placed_cards() const
{
    std::vector<RailCard> out;
    // TimelineRailOwner is no QWidget, so this is a cast across to a second base class and needs
    // the runtime check. A panel that does not implement it yields an empty list.
    const auto* owner = dynamic_cast<const TimelineRailOwner*>(m_panel);
    if (!owner)
        return out;
    for (PhaseCard* card : owner->phase_cards()) {
        if (!card || card->window() != window())
            continue;
        // Going through global coordinates works whatever widgets lie between the card and the
        // rail, and takes in any scrolling that has moved the card.
        const QPoint top_left = mapFromGlobal(card->mapToGlobal(QPoint(0, 0)));
        RailCard placed;
        // The centre is cut towards zero to a whole pixel: a top of 10 and a height of 45 give
        // 32.5, stored as 32.
        placed.cy = int(std::trunc(top_left.y() + card->height() / 2.0));
        placed.left = top_left.x();
        placed.color = card->color();
        placed.expanded = card->expanded();
        out.push_back(placed);
    }
    return out;
}

// Called while the dashed line pen is set. The strokes are only 7 px long and would be broken up
// by the dashes, so they are drawn with a solid copy of that pen, and the dashed one is put back
// for the next line.
void TimelineRail::draw_arrow_head(QPainter& painter, const QPointF& prev, const QPointF& tip)
{
    try {
        const RailArrowHead head = rail_arrow_head(prev, tip);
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
    // Exceptions must not travel through Qt's event dispatch, so whatever goes wrong while
    // painting ends in the log here.
    try {
        p.setRenderHint(QPainter::Antialiasing, true);
        const auto* owner = dynamic_cast<const TimelineRailOwner*>(m_panel);
        const std::size_t card_count = owner ? owner->phase_cards().size() : 0;
        // An owner without cards is an ordinary state and stays silent. Cards that exist but
        // cannot be placed are logged below, with the owner's count.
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
        // Qt measures dash patterns in pen widths, so at a width of 1.5 these are dashes of 4.5 px
        // and gaps of 6.75 px, before the round caps lengthen the dashes.
        dashed.setDashPattern({ 3.0, 4.5 });
        p.setPen(dashed);
        for (const QLineF& line : g.lines) {
            p.drawLine(line);
            // These are the same two points from which timeline_rail_geometry computed its head
            // for this line. The head is worked out again here, so a change to the offset must be
            // made in both places.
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
    if (p.isActive())
        p.end();
}

// ---- Week training timeline: rows ---------------------------------------------------------------------------

std::vector<WeekTimelineRow> week_timeline_rows(const PlanModel& model, const WeekRef& week, const TimelineText& t)
{
    std::vector<WeekTimelineRow> rows;
    // Invalid dates give no rows, and so does an end before the start, because the loop below then
    // never runs. A valid week includes its end date.
    if (!week.start.isValid() || !week.end.isValid())
        return rows;
    // An FTP of zero or less is treated as missing, so training_segments never receives such a
    // value.
    const std::optional<qint64> ftp = model.ftp && *model.ftp > 0 ? model.ftp : std::nullopt;
    const QString step_fallback = t(QStringLiteral("timeline.step_fallback"), QStringLiteral("Step"), {});
    for (QDate day = week.start; day <= week.end; day = day.addDays(1)) {
        WeekTimelineRow row;
        row.date = day;
        const auto it = model.trainings_by_day.find(day);
        if (it != model.trainings_by_day.end()) {
            // Counts each listed entry, including those skipped below. A day with two entries of
            // which one is no object shows 2 in its dot but has one block, and it does not count
            // as a rest day.
            row.count = int(it->second.size());
            for (const PlanItemRef& ref : it->second) {
                const Json* training = model.training_at(ref);
                if (!training || !training->is_object())
                    continue;
                const qint64 load = training_load_of(*training);
                row.load += load;

                WeekTimelineBlock block;
                block.sport = member_trimmed(*training, "sport");
                block.segments = training_segments(*training, ftp, step_fallback);
                // The seconds run parallel to the segments, index by index. They are parsed here
                // so that painting need not parse duration texts again.
                block.seconds.reserve(block.segments.size());
                for (const StepSegment& seg : block.segments)
                    block.seconds.push_back(parse_duration_seconds(seg.duration));
                QStringList parts;
                if (const QString minutes = format_duration_minutes(training_minutes(*training, block.segments));
                    !minutes.isEmpty())
                    parts << minutes;
                QString name = member_trimmed(*training, "name");
                if (name.isEmpty())
                    name = t(QStringLiteral("timeline.training_default"), QStringLiteral("Training"), {});
                parts << name;
                if (!block.sport.isEmpty())
                    parts << QLatin1Char('(') + block.sport + QLatin1Char(')');
                // A load of zero or less still enters the day's sum but is not shown in the text.
                if (load > 0)
                    parts << QStringLiteral("\u00B7 ")
                            + t(QStringLiteral("timeline.tl_fmt"), QStringLiteral("TL {n}"), { { "n", load } });
                block.text_line = parts.join(QLatin1Char(' '));
                row.blocks.push_back(std::move(block));
            }
        }
        // Lines exist only where there are no entries, so a row never has both lines and blocks. A
        // day whose entries were all skipped has neither and still takes the minimum row height.
        if (row.count == 0)
            row.lines << t(QStringLiteral("week.rest_day"), QStringLiteral("Rest day / no training"), {});
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---- Week training timeline: geometry -----------------------------------------------------------------------

int week_timeline_row_height(const WeekTimelineRowShape& row)
{
    // Two blocks take 2 x 44 + 8 = 96 and make a row of 120; a rest day takes 16 and makes a row
    // of 40. Blocks win if both are given, which relies on rows never holding both.
    const int content
        = row.blocks > 0 ? WTL_BLOCK_H * row.blocks + WTL_BLOCK_GAP * (row.blocks - 1) : WTL_LINE_H * row.lines;
    return WTL_HEADER_H + WTL_HEADER_GAP + std::max(WTL_LINE_H, content);
}

QSize week_timeline_size_hint(const std::vector<WeekTimelineRowShape>& rows)
{
    if (rows.empty())
        return { WTL_HINT_W, WTL_EMPTY_HINT_H };
    // The day gap is also added after the last row. Seven rest days give 22 + 7 x (40 + 14) = 400.
    int h = WTL_TOP + WTL_BOTTOM;
    for (const WeekTimelineRowShape& row : rows)
        h += week_timeline_row_height(row) + WTL_DAY_GAP;
    return { WTL_HINT_W, h };
}

// Lays the rows out from top to bottom with y as the running position. The first row starts at 10
// and its content at 34; if it is a rest day, the next row starts at 10 + 40 + 14 = 64.
WeekTimelineGeometry week_timeline_geometry(const std::vector<WeekTimelineRowShape>& rows, int width)
{
    WeekTimelineGeometry g;
    const int bar_x = WTL_CONTENT_X + WTL_ICON + WTL_ICON_GAP; // 110
    const int bar_w = std::max(10, width - 120);
    int y = WTL_TOP;
    for (const WeekTimelineRowShape& shape : rows) {
        WeekTimelineRowGeometry row;
        row.y = y;
        row.dot = QRect(WTL_DOT_CX - WTL_DOT_RADIUS, y, 2 * WTL_DOT_RADIUS, 2 * WTL_DOT_RADIUS);
        row.header = QRect(WTL_CONTENT_X, y - 2, width - WTL_CONTENT_X - WTL_RIGHT, WTL_HEADER_H);
        int top = y + WTL_HEADER_H + WTL_HEADER_GAP;
        for (int i = 0; i < shape.blocks; ++i) {
            row.blocks.push_back({ QRect(WTL_CONTENT_X, top, WTL_ICON, WTL_ICON), QRect(bar_x, top, bar_w, WTL_BAR_H),
                QRect(bar_x, top + WTL_BAR_H + WTL_BAR_TEXT_GAP, bar_w, WTL_TEXT_H) });
            top += WTL_BLOCK_H + WTL_BLOCK_GAP;
        }
        for (int i = 0; i < shape.lines; ++i) {
            row.lines.emplace_back(WTL_CONTENT_X, top, width - WTL_CONTENT_X - WTL_RIGHT, WTL_LINE_H);
            top += WTL_LINE_H;
        }
        g.rows.push_back(std::move(row));
        y += week_timeline_row_height(shape) + WTL_DAY_GAP;
    }
    // Joins the centres of the first and last dots: 21 to 75 for rows at 10 and 64. With a single
    // row both ends coincide, and without rows there is no rail.
    if (!g.rows.empty())
        g.rail = QLineF(WTL_DOT_CX, g.rows.front().y + WTL_DOT_RADIUS, WTL_DOT_CX, g.rows.back().y + WTL_DOT_RADIUS);
    return g;
}

int week_timeline_header_text_width(int header_width, std::optional<int> load_text_width)
{
    return std::max(10, header_width - (load_text_width ? *load_text_width + 12 : 0));
}

// With a header at x 56, 354 wide, and 80 px of text, the line starts at 146. It ends at 360
// beside a load text of 40 px, or at 410 in a widget 420 wide without one. A title that fills its
// elided width leaves no room, so no line is drawn.
std::optional<QLineF> week_timeline_separator(
    const QRect& header, int drawn_text_width, std::optional<int> load_text_width, int widget_width)
{
    const qreal y = header.y() + header.height() / 2.0;
    const qreal start = header.x() + drawn_text_width + 10;
    // On a day with a load it stops short of the right-aligned load text instead of crossing it.
    const qreal end = load_text_width ? header.x() + header.width() - *load_text_width - 10 : qreal(widget_width - 10);
    if (!(start < end - 6))
        return std::nullopt;
    return QLineF(start, y, end, y);
}

std::vector<std::optional<std::pair<int, int>>> step_bar_columns(const std::vector<qint64>& seconds, int available)
{
    std::vector<std::optional<std::pair<int, int>>> columns(seconds.size());
    const int avail = std::max(1, available);
    double total = 0;
    // Negative durations count as zero, both here and in the shares below, so they cannot shrink
    // the total.
    for (const qint64 s : seconds)
        total += double(std::max<qint64>(0, s));
    const bool count_each = total <= 0;
    // Without any usable duration the steps share the bar equally. An empty list leaves the total
    // at 0, but then the loop does not run and nothing is divided by it.
    if (count_each)
        total = double(seconds.size());
    int assigned = 0;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        if (assigned >= avail)
            break;
        const double share = count_each ? 1.0 : double(std::max<qint64>(0, seconds[i]));
        // The last step takes what is left, so rounding leaves no gap at the end: two equal steps
        // on 25 px give 12.5, rounded to the even 12, and then 13.
        int w = i + 1 == seconds.size() ? avail - assigned : int(round_half_even(share / total * avail));
        // Raises very short steps to a visible width. For 1800, 5 and 1800 s on 300 px the middle
        // step rounds to 0 and gets 2, so the widths are 150, 2 and 148. On a narrow bar this uses
        // up the space early: four equal steps on 5 px get 2, 2, 1 and none.
        w = std::max(2, w);
        if (assigned + w > avail)
            w = std::max(0, avail - assigned);
        if (w == 0)
            continue;
        columns[i] = std::pair { assigned, w };
        assigned += w;
    }
    return columns;
}

QColor week_timeline_header_color(const QString& theme)
{
    for (const ThemeToken& token : theme_tokens(theme))
        if (token.name == QLatin1String("TEXT"))
            return QColor(token.value);
    return QColor(TEXT);
}

QColor zone_qcolor(const QString& zone) { return QColor(zone_color(zone)); }

std::vector<StepBarPiece> step_bar_pieces(
    const QRect& bar, const std::vector<StepSegment>& segments, const std::vector<qint64>& seconds)
{
    std::vector<StepBarPiece> pieces;
    if (bar.width() <= 4 || bar.height() <= 2 || segments.empty())
        return pieces;
    std::vector<qint64> secs = seconds;
    // The columns below are indexed by segment, so the list must have exactly one entry per
    // segment. If the caller's list does not match, it is rebuilt from the duration texts.
    if (secs.size() != segments.size()) {
        secs.clear();
        for (const StepSegment& seg : segments)
            secs.push_back(parse_duration_seconds(seg.duration));
    }
    const std::vector<std::optional<std::pair<int, int>>> columns = step_bar_columns(secs, bar.width());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!columns[i])
            continue;
        const StepSegment& seg = segments[i];
        const auto [x, w] = *columns[i];
        StepBarPiece piece;
        // Segments without width are skipped, so a piece's position in the result can differ from
        // its segment's. The stored index leads back to the right tooltip.
        piece.segment = int(i);
        piece.color = zone_qcolor(seg.zone);
        if (py_strip(seg.intensity).toLower() == QLatin1String("rest"))
            piece.color.setAlpha(160);
        // The step's own factor goes before the zone's. On a bar 22 px high a factor of 0.6 gives
        // 13.2, rounded to 13, so the piece starts 9 px below the bar's top.
        const double factor = std::clamp(seg.height_factor.value_or(zone_height_factor(seg.zone)), 0.15, 1.0);
        const int h = std::max(2, int(round_half_even(bar.height() * factor)));
        piece.rect = QRect(bar.x() + x, bar.y() + bar.height() - h, w, h);
        // The region spans the full bar height, so a low piece can also be hit in the empty space
        // above it.
        piece.region = QRect(bar.x() + x, bar.y(), w, bar.height());
        pieces.push_back(piece);
    }
    return pieces;
}

// The surrounding paragraph makes Qt treat the tooltip as rich text in every case instead of
// guessing from its content, and escaping lets characters such as < appear literally. The pre
// style keeps line breaks and runs of blanks.
QString plain_tooltip_markup(const QString& text)
{
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// ---- Week training timeline ---------------------------------------------------------------------------------

namespace {

QFont timeline_font(int point_size, bool bold)
{
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(point_size);
    f.setBold(bold);
    return f;
}

} // namespace

WeekTimelineVertical::WeekTimelineVertical(std::shared_ptr<PlanModel> model, I18n* i18n, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_i18n(i18n)
{
    setMouseTracking(true);
    // At this width the step bars still have 260 - 120 = 140 px.
    setMinimumWidth(260);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// If the lookup throws, the fallback comes back as passed, with placeholders such as {n} unfilled.
// The I18n object is held by a QPointer, which turns null when that object is destroyed.
QString WeekTimelineVertical::t(const QString& key, const QString& fallback, const I18nValues& values) const
{
    try {
        return bm::t(m_i18n.data(), key, fallback, values);
    } catch (...) {
        return fallback;
    }
}

void WeekTimelineVertical::set_week(const std::optional<WeekRef>& week)
{
    m_week = week;
    m_rows.clear();
    // Without a week or a model the minimum height is dropped to 0, so the empty widget does not
    // hold on to the height of the previous week.
    if (!m_week || !m_model) {
        setMinimumHeight(0);
        updateGeometry();
        update();
        return;
    }
    try {
        // Training texts and the rest-day line are translated here and keep that language until
        // the next call, unlike the weekday names, which are looked up while painting.
        m_rows = week_timeline_rows(
            *m_model, *m_week, [this](const QString& key, const QString& fallback, const I18nValues& values) {
                return t(key, fallback, values);
            });
    } catch (const std::exception& e) {
        m_rows.clear();
        log_message(QStringLiteral("[ui] WeekTimelineVertical.set_week failed: ") + qs(e.what()), LogLevel::Error);
    }
    updateGeometry();
    update();
    // The size hint is computed from m_rows, so this must follow the rebuild. If the rebuild
    // failed, the rows are empty and the minimum is 120.
    setMinimumHeight(sizeHint().height());
}

std::vector<WeekTimelineRowShape> WeekTimelineVertical::row_shapes() const
{
    std::vector<WeekTimelineRowShape> shapes;
    shapes.reserve(m_rows.size());
    for (const WeekTimelineRow& row : m_rows)
        shapes.push_back({ int(row.blocks.size()), int(row.lines.size()) });
    return shapes;
}

QSize WeekTimelineVertical::sizeHint() const { return week_timeline_size_hint(row_shapes()); }

QPixmap WeekTimelineVertical::sport_icon_pixmap(const QString& sport, int size)
{
    const QString key = normalize_sport(sport);
    if (key.isEmpty())
        return {};
    // Drawn in the theme's text colour, so the cache holds one drawing per colour.
    const QColor tint(theme_token(QStringLiteral("TEXT"), QString(TEXT)));
    // The key joins sport, colour and size: ride in #0F172A gives ride@#ff0f172a. After a theme
    // change the new colour misses the old entries, so the cache need not be cleared.
    const QPair<QString, int> cache_key(key + QLatin1Char('@') + tint.name(QColor::HexArgb), size);
    if (const auto it = m_sport_icon_cache.constFind(cache_key); it != m_sport_icon_cache.constEnd())
        return *it;
    // An asset path is built only for supported sports. For others the null pixmap makes
    // paint_rows draw the short text token instead.
    if (!is_supported_sport(key))
        return {};
    const QPixmap pm = render_svg_asset(QStringLiteral("assets/") + key + QStringLiteral(".svg"), size, tint);
    // Failed renderings are not stored, so they are tried again on the next request.
    if (!pm.isNull())
        m_sport_icon_cache.insert(cache_key, pm);
    return pm;
}

QString WeekTimelineVertical::sport_token(const QString& sport)
{
    QString key = normalize_sport(sport).toUpper();
    // Replaced before the cut, so the blank counts as one of the three characters: XC_SKI becomes
    // XC and a blank.
    key.replace(QLatin1Char('_'), QLatin1Char(' '));
    return code_point_left(key, 3);
}

bool WeekTimelineVertical::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        // Until a paint has recorded regions, the event goes to QWidget's own tooltip handling.
        if (m_step_tooltip_regions.empty())
            return QWidget::event(e);
        const auto* help = static_cast<const QHelpEvent*>(e);
        if (const std::optional<QString> text = tooltip_at(help->pos()))
            QToolTip::showText(help->globalPos(), plain_tooltip_markup(*text), this);
        else
            QToolTip::hideText();
        // The event counts as handled even when no step lies under the pointer; the earlier tip
        // has been hidden in that case.
        return true;
    }
    return QWidget::event(e);
}

std::optional<QString> WeekTimelineVertical::tooltip_at(const QPoint& pos) const
{
    for (const TooltipRegion& region : m_step_tooltip_regions)
        if (region.rect.contains(pos))
            return region.text;
    return std::nullopt;
}

void WeekTimelineVertical::showEvent(QShowEvent* e)
{
    // Regions from an earlier showing may not fit the layout now, so none are offered until the
    // next paint records them again.
    m_step_tooltip_regions.clear();
    QToolTip::hideText();
    QWidget::showEvent(e);
}

void WeekTimelineVertical::hideEvent(QHideEvent* e)
{
    m_step_tooltip_regions.clear();
    QToolTip::hideText();
    QWidget::hideEvent(e);
}

void WeekTimelineVertical::leaveEvent(QEvent* e)
{
    // The regions stay, since the layout does not change when the pointer leaves, and they serve
    // again when it returns.
    QToolTip::hideText();
    QWidget::leaveEvent(e);
}

void WeekTimelineVertical::paintEvent(QPaintEvent*)
{
    if (!m_week || m_rows.empty())
        return;
    QPainter p(this);
    try {
        p.setRenderHint(QPainter::Antialiasing, true);
        paint_rows(p);
    } catch (const std::exception& e) {
        log_message(QStringLiteral("[crash] WeekTimelineVertical.paintEvent exception\n") + qs(e.what()));
    } catch (...) {
        log_message(QStringLiteral("[crash] WeekTimelineVertical.paintEvent exception\nunknown exception"));
    }
    if (p.isActive())
        p.end();
}

void WeekTimelineVertical::paint_rows(QPainter& p)
{
    // Built from the same rows in the same order, so g.rows[i] belongs to m_rows[i]. Using the
    // current width lets the layout follow a resize without another set_week.
    const WeekTimelineGeometry g = week_timeline_geometry(row_shapes(), width());
    if (g.rail) {
        QPen rail(QColor(QRgb(0xE2E8F0)), 4);
        rail.setCapStyle(Qt::RoundCap);
        p.setPen(rail);
        p.drawLine(*g.rail);
    }

    // Looked up at every paint, so that a language switch shows at once.
    const QString weekdays[7] = { t(QStringLiteral("week.weekday_short.monday"), QStringLiteral("Mon")),
        t(QStringLiteral("week.weekday_short.tuesday"), QStringLiteral("Tue")),
        t(QStringLiteral("week.weekday_short.wednesday"), QStringLiteral("Wed")),
        t(QStringLiteral("week.weekday_short.thursday"), QStringLiteral("Thu")),
        t(QStringLiteral("week.weekday_short.friday"), QStringLiteral("Fri")),
        t(QStringLiteral("week.weekday_short.saturday"), QStringLiteral("Sat")),
        t(QStringLiteral("week.weekday_short.sunday"), QStringLiteral("Sun")) };
    const QString step_fallback = t(QStringLiteral("timeline.step_fallback"), QStringLiteral("Step"));

    // Cleared before the rows are drawn and filled again bar by bar; otherwise each repaint would
    // add duplicates, and old positions would be found first.
    m_step_tooltip_regions.clear();
    const QFont count_font = timeline_font(9, true);
    const QFont header_font = timeline_font(10, true);
    const QFont load_font = timeline_font(9, true);
    const QFont token_font = timeline_font(10, true);
    const QFont text_font = timeline_font(9, false);
    // The metrics must come from the fonts used for drawing, or the elision and the separator
    // would be placed for text of another width.
    const QFontMetrics header_metrics(header_font);
    const QFontMetrics load_metrics(load_font);
    const QFontMetrics text_metrics(text_font);
    const QColor header_color = week_timeline_header_color(current_theme());

    for (std::size_t i = 0; i < m_rows.size() && i < g.rows.size(); ++i) {
        const WeekTimelineRow& row = m_rows[i];
        const WeekTimelineRowGeometry& rg = g.rows[i];

        QPen ring(QColor(QRgb(0xCBD5E1)), 2);
        p.setPen(ring);
        // The white fill hides the rail behind the dot, which is why the rail is drawn before the
        // rows.
        p.setBrush(QColor(QRgb(0xFFFFFF)));
        p.drawEllipse(QRectF(rg.dot));
        p.setBrush(Qt::NoBrush);
        if (row.count > 0) {
            p.setFont(count_font);
            p.setPen(QColor(QRgb(0x64748B)));
            p.drawText(rg.dot, Qt::AlignCenter, QString::number(row.count));
        }

        // QDate counts Monday as 1 and Sunday as 7, and returns 0 for an invalid date. The clamp
        // keeps the index within 0 to 6.
        const QString header_text = weekdays[std::clamp(row.date.dayOfWeek(), 1, 7) - 1] + QStringLiteral("  ")
            + format_date_local_no_year(row.date);
        std::optional<int> load_width;
        QString load_text;
        if (row.load > 0) {
            load_text = t(QStringLiteral("timeline.tl_fmt"), QStringLiteral("TL {n}"), { { "n", row.load } });
            load_width = load_metrics.horizontalAdvance(load_text);
        }
        const QString elided = header_metrics.elidedText(
            header_text, Qt::ElideRight, week_timeline_header_text_width(rg.header.width(), load_width));
        p.setFont(header_font);
        p.setPen(header_color);
        p.drawText(rg.header, Qt::AlignLeft | Qt::AlignVCenter, elided);
        if (load_width) {
            p.setFont(load_font);
            p.setPen(QColor(QRgb(0x94A3B8)));
            p.drawText(rg.header, Qt::AlignRight | Qt::AlignVCenter, load_text);
        }
        if (const std::optional<QLineF> sep
            = week_timeline_separator(rg.header, header_metrics.horizontalAdvance(elided), load_width, width())) {
            QPen pen(QColor(QRgb(0xE2E8F0)), 1);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            p.drawLine(*sep);
        }

        for (std::size_t b = 0; b < row.blocks.size() && b < rg.blocks.size(); ++b) {
            const WeekTimelineBlock& block = row.blocks[b];
            const WeekTimelineBlockRects& r = rg.blocks[b];
            const std::vector<StepBarPiece> pieces = step_bar_pieces(r.bar, block.segments, block.seconds);
            draw_steps_bar(p, r.bar, pieces);
            for (const StepBarPiece& piece : pieces) {
                // A step whose tooltip is blank shows the generic step name instead of an empty
                // tip.
                const QString tip = py_strip(block.segments[std::size_t(piece.segment)].tooltip);
                m_step_tooltip_regions.push_back({ piece.region, tip.isEmpty() ? step_fallback : tip });
            }
            const QPixmap icon = sport_icon_pixmap(block.sport, WTL_ICON);
            if (!icon.isNull()) {
                p.drawPixmap(r.icon, icon);
            } else if (const QString token = sport_token(block.sport); !token.isEmpty()) {
                p.setFont(token_font);
                p.setPen(QColor(QRgb(0x94A3B8)));
                p.drawText(r.icon, Qt::AlignCenter, token);
            }
            p.setFont(text_font);
            p.setPen(QColor(QRgb(0x64748B)));
            p.drawText(r.text, Qt::AlignLeft | Qt::AlignVCenter,
                text_metrics.elidedText(block.text_line, Qt::ElideRight, r.text.width()));
        }

        // Set again because a day without blocks still has the pen, and possibly the font, of its
        // header.
        p.setFont(text_font);
        p.setPen(QColor(QRgb(0x64748B)));
        for (std::size_t l = 0; l < std::size_t(row.lines.size()) && l < rg.lines.size(); ++l)
            p.drawText(rg.lines[l], Qt::AlignLeft | Qt::AlignVCenter, row.lines[int(l)]);
    }
}

void WeekTimelineVertical::draw_steps_bar(QPainter& p, const QRect& bar, const std::vector<StepBarPiece>& pieces)
{
    if (pieces.empty())
        return;
    // The pieces are plain rectangles, and the clip gives the whole bar its rounded corners.
    // Without save and restore the clip would stay on the painter and cut off the icon, the text
    // and the rows that follow.
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(bar), 3, 3);
    p.setClipPath(clip);
    p.setPen(Qt::NoPen);
    for (const StepBarPiece& piece : pieces)
        p.fillRect(piece.rect, piece.color);
    p.restore();
}

} // namespace bm
