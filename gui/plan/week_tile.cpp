/*
 * Lays out and paints a checkable button of fixed size for one week. The figures go in through the
 * constructor; afterwards only the checked state has a setter, and each paint works out rectangles
 * and colours anew from the figures, fonts, theme and formatted dates. layout() measures texts and
 * finds out which marks render, week_tile_layout turns that into rectangles, and paintEvent draws
 * them. The constructor takes the widget's height from the same layout, so measuring and painting
 * must agree on fonts and badge widths. Icons sit in two caches shared by the tiles, emptied by a
 * routine tied to the application object.
 */
#include "gui/plan/week_tile.h"

#include "core/base/i18n.h"
#include "core/base/locale_format.h"
#include "core/plan/sport_mapping.h"
#include "core/base/utils.h"
#include "gui/kit/app_style.h"
#include "gui/plan/card_parts.h"
#include "gui/kit/ui_primitives.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>

#include <algorithm>
#include <climits>

namespace bm {

using card_parts::clamp_int;

namespace {

// Whole-number division rounded down, also for negative numerators.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// ---- Week tile constants ----------------------------------------------------------------------------------

constexpr int TILE_INNER_MARGIN = 12;
constexpr int BADGE_HEIGHT = 16;
constexpr int BADGE_ROW_GAP = 4;
constexpr int BADGE_GAP = 4;
constexpr int BADGE_PAD = 7;
constexpr int BADGE_ICON_GAP = 4;
constexpr int EMOJI_BOX = 16;
// Smaller than EMOJI_BOX, so the count's rectangle starts 2 px inside the emoji's: for a pill at x
// = 100 the box spans 107 to 123 and the count starts at 121.
constexpr int EMOJI_TEXT_OFFSET = 14;
constexpr int TITLE_RANGE_GAP = 2;
constexpr int LOAD_CAP = 999;
// Shares one key space with the sport keys: the mark choice, icon_for and paintEvent branch on
// this text, so a sport with the same key would get the meals icon.
const QString MEALS_KEY = QStringLiteral("meals");
const QString MEALS_EMOJI = QStringLiteral("\U0001F37D");

// Sizes are in points, so pixel widths depend on the screen; layout() therefore measures texts.
// The badge, title and range fonts serve both measuring and drawing, and a change made on one side
// alone would break wrapping and eliding.
QFont tile_font(int point_size, bool bold)
{
    QFont f(QStringLiteral("Segoe UI"), point_size);
    f.setBold(bold);
    return f;
}

QFont load_font() { return tile_font(7, true); }
QFont badge_font() { return tile_font(8, true); }
QFont title_font() { return tile_font(9, true); }
QFont range_font() { return tile_font(8, false); }

// The fallback serves twice: it goes to the lookup for a missing token, and it replaces a token
// text that does not parse as a colour.
QColor color_of(const TokenLookup& token, const char* name, const char* fallback)
{
    const QString text = token ? token(QLatin1String(name), QLatin1String(fallback))
                               : theme_token(QLatin1String(name), QLatin1String(fallback));
    const QColor c(text);
    return c.isValid() ? c : QColor(QLatin1String(fallback));
}

// The badge at `x` of the row at `y`: its pill, mark and count rectangles.
TileBadge place_badge(const QString& key, const QString& text, int x, int y, int width, BadgeMark mark)
{
    TileBadge b;
    b.key = key;
    b.text = text;
    b.rect = QRect(x, y, width, BADGE_HEIGHT);
    b.mark = mark;
    int text_x = x + BADGE_PAD;
    if (mark == BadgeMark::Icon) {
        b.mark_rect = QRect(
            x + BADGE_PAD, y + (BADGE_HEIGHT - WeekTile::ICON_SIZE) / 2, WeekTile::ICON_SIZE, WeekTile::ICON_SIZE);
        text_x = x + BADGE_PAD + WeekTile::ICON_SIZE + BADGE_ICON_GAP;
    } else if (mark == BadgeMark::Emoji) {
        b.mark_rect = QRect(x + BADGE_PAD, y, EMOJI_BOX, BADGE_HEIGHT);
        text_x = x + BADGE_PAD + EMOJI_TEXT_OFFSET;
    }
    // The right padding bounds the count. An icon badge 37 wide at x = 181 has text_x = 204 and
    // leaves 181 + 37 - 7 - 204 = 7 px; a pill too narrow for its mark gets width 0, not a
    // negative one.
    b.text_rect = QRect(text_x, y, std::max(0, x + width - BADGE_PAD - text_x), BADGE_HEIGHT);
    return b;
}

using IconCache = QHash<QPair<QString, int>, QPixmap>;

// A function-local static is destroyed at process exit, after an application object living in
// main, so the pixmaps have to be dropped earlier by release_icon_caches.
IconCache& sport_pm_cache()
{
    static IconCache cache;
    return cache;
}

IconCache& meals_pm_cache()
{
    static IconCache cache;
    return cache;
}

bool g_cache_release_registered = false;

// Run by the application object's destructor: no pixmap may outlive it.
void release_icon_caches()
{
    WeekTile::clear_icon_caches();
    // Lowering the flag lets a later application object register the routine again when its first
    // icon is stored.
    g_cache_release_registered = false;
}

void remember_icon(const std::function<void()>& insert)
{
    insert();
    // Without an application object the icon is still stored, and the next insertion tries to
    // register again. The flag keeps the routine from being added once per icon.
    if (!g_cache_release_registered && QCoreApplication::instance()) {
        qAddPostRoutine(&release_icon_caches);
        g_cache_release_registered = true;
    }
}

} // namespace

// ---- Week tile: pure rules ------------------------------------------------------------------------------------

std::vector<std::pair<QString, int>> week_tile_sports(const SportCounts& counts)
{
    // Summed as long long, since several raw texts may map to one key and their int counts could
    // overflow together; clamp_int is applied when the sum goes back to int.
    QHash<QString, long long> sums;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QString key = normalize_sport(it.key());
        // Counts are checked before adding, so a negative one cannot eat into another text's
        // count: 3 and -1 for the same key give 3, not 2.
        if (!is_supported_sport(key) || it.value() <= 0)
            continue;
        sums[key] += it.value();
    }
    std::vector<std::pair<QString, int>> out;
    // Walking SPORT_ORDER instead of the hash gives a stable order, as QHash has none. A supported
    // key absent from that list is left out.
    for (const QStringView key : SPORT_ORDER) {
        const long long n = sums.value(key.toString(), 0);
        if (n > 0)
            out.emplace_back(key.toString(), clamp_int(n));
    }
    return out;
}

int week_tile_badge_width(int text_width)
{
    // Icon room is reserved whatever the mark turns out to be, so an icon that renders later
    // cannot change the wrapping or the height set at construction. The minimum of 32 matters just
    // for texts under 2 px; a 7 px count gives 37.
    return std::max(32, BADGE_PAD + WeekTile::ICON_SIZE + BADGE_ICON_GAP + text_width + BADGE_PAD);
}

WeekTileLayout week_tile_layout(
    int load, int meals_total, const std::vector<std::pair<QString, int>>& sports, const WeekTileMetrics& metrics)
{
    // Calling an empty std::function throws, so missing callbacks fall back to width 0, which
    // makes a 32 px badge, and to no mark.
    const auto width_of
        = [&](const QString& text) { return metrics.badge_text_width ? metrics.badge_text_width(text) : 0; };
    const auto mark_of = [&](const QString& key) { return metrics.mark_of ? metrics.mark_of(key) : BadgeMark::None; };

    WeekTileLayout l;
    const int r = WeekTile::TL_BADGE_R;
    l.body = QRect(r, r, WeekTile::TILE_W, WeekTile::TILE_H);
    if (load > 0) {
        // The square is (0, 0, 18, 18), which centres the circle on the body's corner at (9, 9);
        // the body's offset of r exists to leave room for it.
        l.load_badge = QRect(l.body.x() - r, l.body.y() - r, 2 * r, 2 * r);
        l.load_text = load > LOAD_CAP ? QStringLiteral("999+") : QString::number(load);
    }

    const int right = l.body.x() + l.body.width() - TILE_INNER_MARGIN; // 218
    const int rows_height = 2 * BADGE_HEIGHT + BADGE_ROW_GAP;
    const int top_row = l.body.y() + floor_div(l.body.height() - rows_height, 2); // 17
    const int bottom_row = top_row + BADGE_HEIGHT + BADGE_ROW_GAP; // 37

    // Unlike the load badge, the meals badge is placed for a zero total too, and a negative total
    // shows as 0.
    const QString meals_text = QString::number(std::max(0, meals_total));
    const int meals_w = week_tile_badge_width(width_of(meals_text));
    l.meals = place_badge(MEALS_KEY, meals_text, right - meals_w, top_row, meals_w, mark_of(MEALS_KEY));

    const int text_x = l.body.x() + TILE_INNER_MARGIN; // 21
    const int inner = l.body.width() - 2 * TILE_INNER_MARGIN;
    const int row_step = BADGE_HEIGHT + BADGE_ROW_GAP;

    // The row beside the range takes the leading badges while the range keeps the width it needs; the rest
    // wrap to rows below, each filled to the body's inner width, so no date is cut for a busy week.
    std::vector<int> widths;
    for (const auto& [key, count] : sports)
        widths.push_back(week_tile_badge_width(width_of(QString::number(count))));
    const auto limit = [&](std::size_t row) {
        if (row > 0)
            return inner;
        // The 10 is the gap between range and badges: a range 90 px wide leaves 197 - 10 - 90 = 97
        // px for the first row. An unmeasured or empty range gives no limit, so nothing wraps.
        return metrics.range_width > 0 ? std::max(0, inner - 10 - metrics.range_width) : INT_MAX;
    };
    // Rows hold indexes into `sports` and `widths`, which keeps the sport order across wraps. With
    // a limit of 97 and five badges of 37, two take 78 px, the third would need 119 and wraps, and
    // the last three share the second row.
    std::vector<std::vector<std::size_t>> rows(1);
    std::vector<int> row_width(1, 0);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const std::size_t cur = rows.size() - 1;
        const int need = rows[cur].empty() ? widths[i] : row_width[cur] + BADGE_GAP + widths[i];
        // The first row may stay empty when not even one badge fits beside the range. Further
        // down, a badge wider than the body still gets its row, because another empty row would be
        // no wider.
        if (need > limit(cur) && (!rows[cur].empty() || cur == 0)) {
            rows.emplace_back();
            row_width.push_back(0);
        }
        const std::size_t row = rows.size() - 1;
        row_width[row] += (rows[row].empty() ? 0 : BADGE_GAP) + widths[i];
        rows[row].push_back(i);
    }
    // `rows` starts with one empty row, so a week without sports has to be set to 0 here. An empty
    // first row above wrapped badges does count, since it still takes up height.
    l.sport_rows = sports.empty() ? 0 : int(rows.size());
    l.sport_block_width = row_width[0];
    // The body grows only after top_row was centred in the plain 52 px height; growing it earlier
    // would push the meals badge down. Two rows give 72, which keeps the same 8 px below the last
    // row as one row has.
    l.body.setHeight(WeekTile::TILE_H + std::max(0, l.sport_rows - 1) * row_step);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // Rows are right-aligned, so x starts from the row's full width: 78 px starts at 140, the
        // second badge at 140 + 37 + 4 = 181, and it ends at 218.
        int x = right - row_width[row];
        const int y = bottom_row + int(row) * row_step;
        for (const std::size_t i : rows[row]) {
            const auto& [key, count] = sports[i];
            l.sports.push_back(place_badge(key, QString::number(count), x, y, widths[i], mark_of(key)));
            x += widths[i] + BADGE_GAP;
        }
    }

    const int title_w = std::max(0, inner - (meals_w + 10));
    // The range clears the wider of the meals badge and the first sport row; wrapped rows lie
    // below it and do not count. With 37 and 78 it gets 197 - 88 = 109 px.
    const int range_w = std::max(0, inner - (std::max(meals_w, l.sport_block_width) + 10));
    const int lines = metrics.title_height + TITLE_RANGE_GAP + metrics.range_height;
    // Centred in TILE_H, not in the grown body, so the texts stay level with the first two badge
    // rows. Line heights of 15 and 13 make 30, so top is 9 + 11 = 20; taller fonts start at the
    // body's top edge.
    const int top = l.body.y() + std::max(0, floor_div(WeekTile::TILE_H - lines, 2));
    l.title = QRect(text_x, top, title_w, metrics.title_height);
    l.range = QRect(text_x, top + metrics.title_height + TITLE_RANGE_GAP, range_w, metrics.range_height);
    return l;
}

WeekTileColors week_tile_colors(bool dark, bool selected, bool has_nutrition, const TokenLookup& token)
{
    const QColor card_bg = color_of(token, "CARD_BG", "#FFFFFF");
    const QColor border = color_of(token, "BORDER", "#E2E8F0");
    const QColor primary = color_of(token, "PRIMARY", "#2563EB");
    const QColor muted = color_of(token, "MUTED", "#64748B");
    // Raises the HSV value by 12 percent, so 50 becomes 56. It is used in the dark branches only;
    // the light theme takes fixed colours for the body.
    const QColor lifted = card_bg.lighter(112);

    WeekTileColors c;
    if (selected) {
        c.body_fill = dark ? lifted : QColor(QStringLiteral("#EFF6FF"));
        if (dark) {
            c.body_outline = primary;
            // 180 of 255 is about 71 percent opacity, so the selection outline blends with what
            // lies behind it.
            c.body_outline.setAlpha(180);
        } else {
            c.body_outline = QColor(QStringLiteral("#BFDBFE"));
        }
    } else {
        c.body_fill = dark ? card_bg : QColor(QStringLiteral("white"));
        c.body_outline = border;
    }
    c.load_fill = primary;
    c.load_text = QColor(QStringLiteral("white"));
    c.sport_fill = color_of(token, "BADGE_TRAIN_BG", "#F1F5F9");
    c.sport_outline = border;
    c.sport_text = primary;
    // In the dark theme a selected tile without nutrition has the same lifted colour for body and
    // meals badge, so the outline alone sets the badge apart.
    c.meals_fill = has_nutrition ? color_of(token, "BADGE_MEAL_BG", "#ECFDF5")
                                 : (dark ? lifted : QColor(QStringLiteral("#F8FAFC")));
    c.meals_outline = border;
    c.meals_text = has_nutrition ? QColor(QStringLiteral("#10B981")) : muted;
    c.title = color_of(token, "TEXT", "#0F172A");
    c.range = muted;
    return c;
}

QString week_tile_tooltip_html(const QString& text)
{
    // Escaping has to come before the line breaks are put in, or the <br> tags themselves would be
    // escaped and shown as text.
    QString body = html_escape(text);
    body.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QStringLiteral("<div style=\"max-width: 360px; white-space: pre-wrap;\">%1</div>").arg(body);
}

// ---- Week tile ------------------------------------------------------------------------------------------------

WeekTile::WeekTile(const WeekRef& week, int week_no, const QString& week_desc, bool has_nutrition, int meals_total,
    const SportCounts& sport_counts, int week_tl_total, bool selected, I18n* i18n, QWidget* parent)
    : QToolButton(parent)
    , m_week(week)
    , m_week_no(week_no)
    , m_week_desc(py_strip(week_desc))
    , m_i18n(i18n)
    , m_has_nutrition(has_nutrition)
    , m_meals_total(meals_total)
    , m_sport_counts(sport_counts)
    , m_week_tl_total(std::max(0, week_tl_total))
{
    setCheckable(true);
    setChecked(selected);
    setCursor(Qt::PointingHandCursor);
    setProperty("variant", QStringLiteral("weekTile"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A busy week's badges wrap to a further row, which makes this tile taller than the others.
    setFixedSize(TILE_W + TL_BADGE_R, layout().body.height() + TL_BADGE_R);
    // Qt flips a checkable button before it emits clicked, so the tile has already changed its
    // checked state when clicked_week goes out; set_selected can put it right.
    connect(this, &QToolButton::clicked, this, [this] { emit clicked_week(m_week.key); });
    update_style();
}

void WeekTile::set_selected(bool on)
{
    setChecked(on);
    update_style();
    // setChecked does not repaint when the state stays the same, so the repaint is asked for
    // explicitly.
    update();
}

void WeekTile::update_style()
{
    // paintEvent draws the title itself and never calls the base class, so the button's own text
    // stays empty.
    setText(QString());
    // The title and the full dates first: the painted range leaves out the year.
    QString text = left_text();
    const QString a = format_date_local(m_week.start);
    const QString b = format_date_local(m_week.end);
    if (!a.isEmpty() && !b.isEmpty())
        text += QLatin1Char('\n') + a + QStringLiteral(" - ") + b;
    if (!m_week_desc.isEmpty())
        text += QStringLiteral("\n\n") + m_week_desc;
    // Built afresh on each call, so a changed translation or date format reaches the tooltip at
    // the next set_selected or update_style.
    setToolTip(week_tile_tooltip_html(text));
}

QString WeekTile::left_text() const
{
    QString text
        = QStringLiteral("%1 %2").arg(t(m_i18n, QStringLiteral("week.label"), QStringLiteral("Week"))).arg(m_week_no);
    const QString label = py_strip(m_week.label);
    if (!label.isEmpty())
        text += QStringLiteral(" (%1)").arg(label);
    return text;
}

QString WeekTile::range_text() const
{
    const QString a = format_date_local_no_year(m_week.start);
    const QString b = format_date_local_no_year(m_week.end);
    // Half a range is never shown. The empty text also measures 0 in layout(), which lifts the
    // width limit on the first sport row.
    if (a.isEmpty() || b.isEmpty())
        return {};
    return a + QStringLiteral(" - ") + b;
}

QPixmap WeekTile::icon_for(const QString& key)
{
    const int size = ICON_SIZE;
    // Drawn in the theme's text colour, so the cache holds one drawing per colour.
    const QColor tint(theme_token(QStringLiteral("TEXT"), QString(TEXT)));
    // The alpha is part of the name, so tints differing only in opacity get separate drawings. A
    // theme change adds entries beside the old ones, which stay until the caches are cleared.
    const QString tint_name = tint.name(QColor::HexArgb);
    if (key == MEALS_KEY) {
        auto& cache = meals_pm_cache();
        const QPair<QString, int> cache_key(tint_name, size);
        if (const auto it = cache.constFind(cache_key); it != cache.constEnd())
            return it.value();
        const QPixmap pm = render_svg_asset(QStringLiteral("assets/meals.svg"), size, tint);
        // A failed rendering is not stored, since a cached null pixmap would block later attempts.
        if (!pm.isNull())
            remember_icon([&] { cache.insert(cache_key, pm); });
        return pm;
    }
    const QString rel = sport_icon_svg_rel(key);
    // A null pixmap makes the mark choice in layout() go on to the emoji or to no mark.
    if (rel.isEmpty())
        return {};
    auto& cache = sport_pm_cache();
    const QPair<QString, int> cache_key(key + QLatin1Char('@') + tint_name, size);
    if (const auto it = cache.constFind(cache_key); it != cache.constEnd())
        return it.value();
    const QPixmap pm = render_svg_asset(rel, size, tint);
    if (!pm.isNull())
        remember_icon([&] { cache.insert(cache_key, pm); });
    return pm;
}

void WeekTile::clear_icon_caches()
{
    sport_pm_cache().clear();
    meals_pm_cache().clear();
}

int WeekTile::icon_cache_size() { return int(sport_pm_cache().size() + meals_pm_cache().size()); }

WeekTileLayout WeekTile::layout() const
{
    const QFontMetrics badge(badge_font());
    WeekTileMetrics m;
    // Captures the local font metrics by reference, so these callbacks must not outlive this call;
    // week_tile_layout uses them before it returns and keeps none.
    m.badge_text_width = [&badge](const QString& text) { return badge.horizontalAdvance(text); };
    m.title_height = QFontMetrics(title_font()).height();
    m.range_height = QFontMetrics(range_font()).height();
    m.range_width = QFontMetrics(range_font()).horizontalAdvance(range_text());
    m.mark_of = [](const QString& key) {
        // This renders and caches the icon, so the paint that follows normally finds it ready.
        if (!icon_for(key).isNull())
            return BadgeMark::Icon;
        if (key == MEALS_KEY || !sport_emoji(key).isEmpty())
            return BadgeMark::Emoji;
        return BadgeMark::None;
    };
    return week_tile_layout(m_week_tl_total, m_meals_total, week_tile_sports(m_sport_counts), m);
}

void WeekTile::paintEvent(QPaintEvent*)
{
    const WeekTileLayout l = layout();
    const WeekTileColors c = week_tile_colors(current_theme() == u"dark", isChecked(), m_has_nutrition);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    // Outlines sit half a pixel inside their rectangles, so a 1 px stroke stays crisp.
    const auto outline = [](const QRect& r) { return QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5); };

    p.setPen(QPen(c.body_outline, 1.0));
    p.setBrush(c.body_fill);
    p.drawRoundedRect(outline(l.body), 12, 12);

    // Drawn after the body because the circle covers its corner; the other way round, the body
    // would hide a quarter of it.
    if (l.load_badge) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.load_fill);
        p.drawEllipse(*l.load_badge);
        p.setFont(load_font());
        p.setPen(c.load_text);
        p.drawText(*l.load_badge, Qt::AlignCenter, l.load_text);
    }

    p.setFont(badge_font());
    const auto draw_badge = [&](const TileBadge& b, const QColor& fill, const QColor& border, const QColor& text) {
        // Half of the 16 px height is 8, which rounds the ends fully.
        const qreal radius = std::max(3, b.rect.height() / 2);
        p.setPen(QPen(border, 1.0));
        p.setBrush(fill);
        p.drawRoundedRect(outline(b.rect), radius, radius);
        if (b.mark == BadgeMark::Icon) {
            const QPixmap pm = icon_for(b.key);
            // The layout chose an icon, but its image is fetched again here; if that yields
            // nothing, the space stays blank and the count is still drawn.
            if (!pm.isNull())
                p.drawPixmap(b.mark_rect.topLeft(), pm);
        } else if (b.mark == BadgeMark::Emoji) {
            p.setPen(text);
            p.drawText(
                b.mark_rect, Qt::AlignLeft | Qt::AlignVCenter, b.key == MEALS_KEY ? MEALS_EMOJI : sport_emoji(b.key));
        }
        p.setPen(text);
        p.drawText(b.text_rect, Qt::AlignLeft | Qt::AlignVCenter, b.text);
    };
    for (const TileBadge& b : l.sports)
        draw_badge(b, c.sport_fill, c.sport_outline, c.sport_text);
    // draw_badge may stop halfway, so the fallback sets its own pen and brush and paints over the
    // same rectangle; the badge font is still in force.
    try {
        draw_badge(l.meals, c.meals_fill, c.meals_outline, c.meals_text);
    } catch (...) {
        // A plain badge in its place: the emoji and the number centred.
        p.setPen(QPen(c.meals_outline, 1.0));
        p.setBrush(c.meals_fill);
        p.drawRoundedRect(outline(l.meals.rect), 8, 8);
        p.setPen(c.meals_text);
        p.drawText(l.meals.rect, Qt::AlignCenter, MEALS_EMOJI + QLatin1Char(' ') + l.meals.text);
    }

    const QFont tf = title_font();
    p.setFont(tf);
    p.setPen(c.title);
    // Elided to the width that stops 10 px short of the meals badge, so a long week label cannot
    // run under it.
    p.drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(tf).elidedText(left_text(), Qt::ElideRight, l.title.width()));
    const QString range = range_text();
    if (!range.isEmpty()) {
        const QFont rf = range_font();
        p.setFont(rf);
        p.setPen(c.range);
        p.drawText(l.range, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(rf).elidedText(range, Qt::ElideRight, l.range.width()));
    }
}

} // namespace bm
