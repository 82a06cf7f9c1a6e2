/*
 * Lays out and paints the week tiles of a training plan and builds the phase cards that hold them,
 * including the paste of an AI answer into a phase. Free functions work out figures, rectangles,
 * colours and paste decisions from plain values; the widgets feed them with fonts, theme and plan
 * data. A card reads its phase from the shared plan model, adds one tile per week and forwards
 * each tile's click as its own signal. A paste edits a copy of the plan, puts the result into the
 * shared model and then has the panel rebuild its cards, which can remove the card running the
 * paste. Tiles share their icon pixmaps through two process-wide caches, emptied when the
 * application object goes.
 */
#include "gui/plan/cards.h"

#include "core/assistant/ai_utils.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/base/locale_format.h"
#include "core/assistant/phase_ai_prompt.h"
#include "core/plan/plan_history.h"
#include "core/plan/sport_mapping.h"
#include "core/assistant/summary_clipboard.h"
#include "core/base/utils.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/flow_layout.h"
#include "gui/plan/gpt_clipboard_popup.h"
#include "gui/plan/stats_badges.h"
#include "gui/kit/ui_primitives.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <tuple>

namespace bm {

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
// Two less than EMOJI_BOX, so the count's rectangle starts 2 px inside the emoji's box. Changing
// one of the two without the other shifts the count against its mark.
constexpr int EMOJI_TEXT_OFFSET = 14;
constexpr int TITLE_RANGE_GAP = 2;
constexpr int LOAD_CAP = 999;
const QString MEALS_KEY = QStringLiteral("meals");
const QString MEALS_EMOJI = QStringLiteral("\U0001F37D");

QFont tile_font(int point_size, bool bold)
{
    QFont f(QStringLiteral("Segoe UI"), point_size);
    f.setBold(bold);
    return f;
}

QFont load_font() { return tile_font(7, true); }
// The layout measures with the badge, title and range fonts that the painting uses. Both sides
// must go on taking them from these functions, otherwise pills and text lines no longer fit the
// text drawn in them.
QFont badge_font() { return tile_font(8, true); }
QFont title_font() { return tile_font(9, true); }
QFont range_font() { return tile_font(8, false); }

QColor color_of(const TokenLookup& token, const char* name, const char* fallback)
{
    // An empty lookup function means the current theme is asked. A text that QColor cannot read
    // falls back to the built-in colour, so callers get a valid colour as long as their fallback
    // is one.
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
    // Without a mark the count starts right after the left padding and mark_rect keeps its default
    // value. The two branches below move the start behind the icon or the emoji.
    int text_x = x + BADGE_PAD;
    if (mark == BadgeMark::Icon) {
        b.mark_rect = QRect(
            x + BADGE_PAD, y + (BADGE_HEIGHT - WeekTile::ICON_SIZE) / 2, WeekTile::ICON_SIZE, WeekTile::ICON_SIZE);
        text_x = x + BADGE_PAD + WeekTile::ICON_SIZE + BADGE_ICON_GAP;
    } else if (mark == BadgeMark::Emoji) {
        b.mark_rect = QRect(x + BADGE_PAD, y, EMOJI_BOX, BADGE_HEIGHT);
        text_x = x + BADGE_PAD + EMOJI_TEXT_OFFSET;
    }
    // The text gets what is left up to the right padding. A 40 px badge at x 0 with an emoji
    // starts its text at 7 + 14 = 21 and leaves 40 - 7 - 21 = 12 px. The lower bound of 0 keeps a
    // narrow badge from getting a negative width.
    b.text_rect = QRect(text_x, y, std::max(0, x + width - BADGE_PAD - text_x), BADGE_HEIGHT);
    return b;
}

using IconCache = QHash<QPair<QString, int>, QPixmap>;

// Keyed by sport key and pixel size, so the same icon in another size gets its own entry. Returned
// by reference: callers insert into the one shared cache.
IconCache& sport_pm_cache()
{
    static IconCache cache;
    return cache;
}

QHash<int, QPixmap>& meals_pm_cache()
{
    static QHash<int, QPixmap> cache;
    return cache;
}

// True while release_icon_caches() is waiting in Qt's list of post routines. It is reset when that
// routine runs, so a later application object in the same process gets its own registration.
bool g_cache_release_registered = false;

// Run by the application object's destructor: no pixmap may outlive it.
void release_icon_caches()
{
    WeekTile::clear_icon_caches();
    g_cache_release_registered = false;
}

// Stores a pixmap through the caller's function, which lets both caches share the registration
// step. Clean-up is registered once, with the first pixmap stored while an application object
// exists; registering on each insert would queue the same routine again and again.
void remember_icon(const std::function<void()>& insert)
{
    insert();
    if (!g_cache_release_registered && QCoreApplication::instance()) {
        qAddPostRoutine(&release_icon_caches);
        g_cache_release_registered = true;
    }
}

// ---- Phase card helpers -----------------------------------------------------------------------------------

constexpr const char* TOAST_SUCCESS = "success";
constexpr const char* TOAST_ERROR = "error";

void toast(QWidget* from, const QString& text, int ms, const char* kind)
{
    try_show_toast(from, text, ms, QLatin1String(kind));
}

// The trimmed text form of a member, as UTF-8: bytes compare in code-point order.
std::string sort_text(const Json& obj, std::string_view key) { return py_strip(text_of(find_member(obj, key))); }

// A training load read as a number and cut towards zero; nothing for a value that is no number.
std::optional<long long> load_of(const Json& training)
{
    const Json* v = find_member(training, "training_load");
    // A missing or null load counts as 0, which differs from the empty result that an unreadable
    // value gives.
    if (!v || v->is_null())
        return 0;
    std::optional<double> n;
    // A number is taken as it is and a string is parsed, so "12.7" ends as 12 and "-3.9" as -3.
    // Booleans, lists and objects match neither branch and give nothing.
    if (v->is_number())
        n = v->get<double>();
    else if (v->is_string())
        n = parse_py_float(qs(v->get_ref<const std::string&>()));
    // Infinity and NaN must go before the cast below, whose result is undefined for them.
    if (!n || !std::isfinite(*n))
        return std::nullopt;
    const double cut = std::trunc(*n);
    // Converting a double outside the range of long long is undefined behaviour. Half the range as
    // the limit stays well clear of the rounding that happens when LLONG_MAX itself is turned into
    // a double.
    if (cut > double(LLONG_MAX / 2) || cut < double(LLONG_MIN / 2))
        return std::nullopt;
    return static_cast<long long>(cut);
}

// Saturates instead of wrapping: a sum of 3,000,000,000 becomes 2,147,483,647.
int clamp_int(long long v) { return int(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

const QString& default_phase_colour()
{
    static const QString c = QStringLiteral("#2563EB");
    return c;
}

} // namespace

// ---- Week tile: pure rules ------------------------------------------------------------------------------------

std::vector<std::pair<QString, int>> week_tile_sports(const SportCounts& counts)
{
    // Different raw names can normalise to the same key, so counts are added up per key before any
    // ordering. The wide type keeps the sum of several large int counts from overflowing.
    QHash<QString, long long> sums;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QString key = normalize_sport(it.key());
        // Filtering happens per entry, before adding, so a negative count cannot reduce the total
        // of another name with the same key.
        if (!is_supported_sport(key) || it.value() <= 0)
            continue;
        sums[key] += it.value();
    }
    std::vector<std::pair<QString, int>> out;
    // The order of the badges comes from SPORT_ORDER and not from the hash, whose order is
    // arbitrary. A key that is not in that list gets no badge, even if it was counted above.
    for (const QStringView key : SPORT_ORDER) {
        const long long n = sums.value(key.toString(), 0);
        if (n > 0)
            out.emplace_back(key.toString(), clamp_int(n));
    }
    return out;
}

// Reserves room for an icon whatever mark the badge ends up with, so the width does not depend on
// whether an icon could be loaded. Paddings and gap add 7 + 4 + 7 = 18 px, so the minimum of 32
// takes effect when icon and text together are narrower than 14 px.
int week_tile_badge_width(int text_width)
{
    return std::max(32, BADGE_PAD + WeekTile::ICON_SIZE + BADGE_ICON_GAP + text_width + BADGE_PAD);
}

// Computes the rectangles without touching a widget or a font; text sizes and marks come in
// through the metrics. An unset width callback counts as 0 px and an unset mark callback as no
// mark. Badges are placed from the right edge first, because the title and range lines get the
// width that the badges leave.
WeekTileLayout week_tile_layout(
    int load, int meals_total, const std::vector<std::pair<QString, int>>& sports, const WeekTileMetrics& metrics)
{
    const auto width_of
        = [&](const QString& text) { return metrics.badge_text_width ? metrics.badge_text_width(text) : 0; };
    const auto mark_of = [&](const QString& key) { return metrics.mark_of ? metrics.mark_of(key) : BadgeMark::None; };

    WeekTileLayout l;
    const int r = WeekTile::TL_BADGE_R;
    // The body is moved right and down by the radius of the load badge. The circle is centred on
    // the body's top left corner, so its own rectangle then starts at 0,0 and stays inside the
    // widget.
    l.body = QRect(r, r, WeekTile::TILE_W, WeekTile::TILE_H);
    // Without a positive load the optional rectangle stays empty and the painting skips the
    // circle. A load of 999 is written in full, 1000 becomes "999+".
    if (load > 0) {
        l.load_badge = QRect(l.body.x() - r, l.body.y() - r, 2 * r, 2 * r);
        l.load_text = load > LOAD_CAP ? QStringLiteral("999+") : QString::number(load);
    }

    const int right = l.body.x() + l.body.width() - TILE_INNER_MARGIN; // 218
    const int rows_height = 2 * BADGE_HEIGHT + BADGE_ROW_GAP;
    // Centres the two badge rows as one block of 16 + 4 + 16 = 36 px. A body 52 px high at y 9
    // gives 9 + (52 - 36) / 2 = 17 for the upper row and 17 + 16 + 4 = 37 for the lower one.
    const int top_row = l.body.y() + floor_div(l.body.height() - rows_height, 2); // 17
    const int bottom_row = top_row + BADGE_HEIGHT + BADGE_ROW_GAP; // 37

    // The meals badge is placed even for a count of 0; a negative total is shown as 0.
    const QString meals_text = QString::number(std::max(0, meals_total));
    const int meals_w = week_tile_badge_width(width_of(meals_text));
    l.meals = place_badge(MEALS_KEY, meals_text, right - meals_w, top_row, meals_w, mark_of(MEALS_KEY));

    // The sport badges are aligned to the right but placed from left to right, so their widths
    // must be known before the first can be positioned. Widths of 40 and 36 make a block of 40 +
    // 36 + 4 = 80; with the right edge at 218 the badges start at 138 and 182, and the second ends
    // at 218.
    std::vector<int> widths;
    for (const auto& [key, count] : sports) {
        widths.push_back(week_tile_badge_width(width_of(QString::number(count))));
        l.sport_block_width += widths.back();
    }
    // The size is unsigned, so subtracting 1 from an empty list would wrap to a huge number. The
    // check also leaves the block width at 0 for a week without sports.
    if (!widths.empty())
        l.sport_block_width += BADGE_GAP * int(widths.size() - 1);
    int x = right - l.sport_block_width;
    for (std::size_t i = 0; i < sports.size(); ++i) {
        const auto& [key, count] = sports[i];
        l.sports.push_back(place_badge(key, QString::number(count), x, bottom_row, widths[i], mark_of(key)));
        x += widths[i] + BADGE_GAP;
    }

    const int text_x = l.body.x() + TILE_INNER_MARGIN; // 21
    const int inner = l.body.width() - 2 * TILE_INNER_MARGIN;
    // The title gives way to the meals badge alone, with a gap of 10 px.
    const int title_w = std::max(0, inner - (meals_w + 10));
    // The range line gives way to the wider of the meals badge and the sport block. With 197 px
    // inside, a 36 px meals badge and an 80 px sport block, the title gets 197 - 46 = 151 px and
    // the range 197 - 90 = 107 px. A very wide sport block leaves a width of 0, not a negative
    // one.
    const int range_w = std::max(0, inner - (std::max(meals_w, l.sport_block_width) + 10));
    const int lines = metrics.title_height + TITLE_RANGE_GAP + metrics.range_height;
    // Title and range are centred as one block. If large fonts make them taller than the body,
    // they start at its top edge instead of above it.
    const int top = l.body.y() + std::max(0, floor_div(l.body.height() - lines, 2));
    l.title = QRect(text_x, top, title_w, metrics.title_height);
    l.range = QRect(text_x, top + metrics.title_height + TITLE_RANGE_GAP, range_w, metrics.range_height);
    return l;
}

// Selection changes just the fill and outline of the body, and nutrition data just the fill and
// text of the meals badge. The other colours depend on the tokens alone, so the two states can be
// combined freely.
WeekTileColors week_tile_colors(bool dark, bool selected, bool has_nutrition, const TokenLookup& token)
{
    const QColor card_bg = color_of(token, "CARD_BG", "#FFFFFF");
    const QColor border = color_of(token, "BORDER", "#E2E8F0");
    const QColor primary = color_of(token, "PRIMARY", "#2563EB");
    const QColor muted = color_of(token, "MUTED", "#64748B");
    // Raises the brightness of the card colour by 12 percent. The dark theme uses it for a
    // selected body and for a meals badge without nutrition data; the light theme has fixed
    // colours for both.
    const QColor lifted = card_bg.lighter(112);

    WeekTileColors c;
    if (selected) {
        c.body_fill = dark ? lifted : QColor(QStringLiteral("#EFF6FF"));
        if (dark) {
            c.body_outline = primary;
            // An alpha of 180 out of 255, about 71 percent, lets the fill show through the
            // outline.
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
    // Escaping has to come before the line breaks are inserted. The other way round, the inserted
    // tags would be escaped too and show up as text in the tooltip.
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
    // The radius is added once per direction, because the load badge sticks out at the top left
    // corner only.
    setFixedSize(TILE_W + TL_BADGE_R, TILE_H + TL_BADGE_R);
    // A checkable button also flips its checked state on a click, so clicking the selected tile
    // unchecks it. set_selected() brings the state back in line with the actual selection.
    connect(this, &QToolButton::clicked, this, [this] { emit clicked_week(m_week.key); });
    update_style();
}

void WeekTile::set_selected(bool on)
{
    setChecked(on);
    update_style();
    update();
}

void WeekTile::update_style()
{
    // The button's own text stays empty because paintEvent() draws all texts itself. The tooltip
    // shows the week's description, or the tile's title if there is none.
    setText(QString());
    setToolTip(week_tile_tooltip_html(m_week_desc.isEmpty() ? left_text() : m_week_desc));
}

QString WeekTile::left_text() const
{
    QString text
        = QStringLiteral("%1 %2").arg(t(m_i18n, QStringLiteral("week.label"), QStringLiteral("Week"))).arg(m_week_no);
    // The label is appended in brackets when it is not blank: week 3 with the label "Base" reads
    // "Week 3 (Base)", without a label just "Week 3".
    const QString label = py_strip(m_week.label);
    if (!label.isEmpty())
        text += QStringLiteral(" (%1)").arg(label);
    return text;
}

QString WeekTile::range_text() const
{
    const QString a = format_date_local_no_year(m_week.start);
    const QString b = format_date_local_no_year(m_week.end);
    // If one of the dates gives no text, the whole range is dropped instead of showing half of it;
    // paintEvent() then leaves the line out.
    if (a.isEmpty() || b.isEmpty())
        return {};
    return a + QStringLiteral(" - ") + b;
}

// Returns a null pixmap when there is no icon to show, which layout() takes as the signal to use
// an emoji or no mark. Needs a key as produced by week_tile_sports() or the meals key.
QPixmap WeekTile::icon_for(const QString& key)
{
    const int size = ICON_SIZE;
    if (key == MEALS_KEY) {
        auto& cache = meals_pm_cache();
        if (const auto it = cache.constFind(size); it != cache.constEnd())
            return it.value();
        const QPixmap pm = render_svg_asset(QStringLiteral("assets/meals.svg"), size);
        // A failed rendering is not stored, so the next call tries again instead of remembering
        // the empty result.
        if (!pm.isNull())
            remember_icon([&] { cache.insert(size, pm); });
        return pm;
    }
    const QString rel = sport_icon_svg_rel(key);
    if (rel.isEmpty())
        return {};
    auto& cache = sport_pm_cache();
    const QPair<QString, int> cache_key(key, size);
    if (const auto it = cache.constFind(cache_key); it != cache.constEnd())
        return it.value();
    const QPixmap pm = render_svg_asset(rel, size);
    if (!pm.isNull())
        remember_icon([&] { cache.insert(cache_key, pm); });
    return pm;
}

// Tiles hold no pixmaps of their own, so clearing is possible at any time; the next icon_for()
// renders and stores them again.
void WeekTile::clear_icon_caches()
{
    sport_pm_cache().clear();
    meals_pm_cache().clear();
}

int WeekTile::icon_cache_size() { return int(sport_pm_cache().size() + meals_pm_cache().size()); }

// Worked out anew for each paint and kept nowhere, so there is no stored geometry to refresh when
// a value or the icon set changes.
WeekTileLayout WeekTile::layout() const
{
    const QFontMetrics badge(badge_font());
    WeekTileMetrics m;
    // Refers to the local font metrics, so the metrics object must not be kept beyond this call.
    m.badge_text_width = [&badge](const QString& text) { return badge.horizontalAdvance(text); };
    m.title_height = QFontMetrics(title_font()).height();
    m.range_height = QFontMetrics(range_font()).height();
    // Prefers the icon, then an emoji, then no mark. Meals need no emoji lookup because their
    // emoji is a constant here. Asking for the icon also fills the cache from which the painting
    // takes it.
    m.mark_of = [](const QString& key) {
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
    // The order of painting matters: the load circle has to come after the body whose corner it
    // covers, and texts after the fill they stand on. The base class is not called, so no button
    // frame appears.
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

    if (l.load_badge) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.load_fill);
        p.drawEllipse(*l.load_badge);
        p.setFont(load_font());
        p.setPen(c.load_text);
        p.drawText(*l.load_badge, Qt::AlignCenter, l.load_text);
    }

    // draw_badge() relies on this font being set and does not set it itself. The title and range
    // below change the font, so the badges have to be drawn before them.
    p.setFont(badge_font());
    const auto draw_badge = [&](const TileBadge& b, const QColor& fill, const QColor& border, const QColor& text) {
        // Half of the 16 px height gives a radius of 8, which rounds the ends of the pill
        // completely.
        const qreal radius = std::max(3, b.rect.height() / 2);
        p.setPen(QPen(border, 1.0));
        p.setBrush(fill);
        p.drawRoundedRect(outline(b.rect), radius, radius);
        if (b.mark == BadgeMark::Icon) {
            // layout() has just fetched the same icon, so this is normally a cache hit. The pixmap
            // is fetched again because the layout carries only the kind of mark, not the image.
            const QPixmap pm = icon_for(b.key);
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

// ---- Phase card: pure rules -------------------------------------------------------------------------------

QWidget* find_phase_card_panel(QWidget* widget)
{
    // The search starts at the parent, so a panel passed in itself is not its own result. The
    // plain widget is returned instead of the panel type, which lets callers hold it in a QPointer
    // that clears itself on destruction; they cast again when they need the panel.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (dynamic_cast<PhaseCardPanel*>(w))
            return w;
    return nullptr;
}

std::optional<QDate> strict_iso_date(const QString& text)
{
    // The back reference demands the same separator in both places: "2024-01-05" and "20240105"
    // match, "2024-0105" does not.
    static const QRegularExpression calendar(QStringLiteral("^([0-9]{4})(-?)([0-9]{2})\\2([0-9]{2})$"));
    // The weekday may be missing, but if present it must repeat the first separator: "2024-W05",
    // "2024-W05-3" and "2024W053" match, "2024-W053" does not.
    static const QRegularExpression week(QStringLiteral("^([0-9]{4})(-?)W([0-9]{2})(?:\\2([0-9]))?$"));
    const QString s = py_strip(text);
    if (const QRegularExpressionMatch m = calendar.match(s); m.hasMatch()) {
        const QDate d(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        if (d.isValid() && d.year() >= 1)
            return d;
        return std::nullopt;
    }
    if (const QRegularExpressionMatch m = week.match(s); m.hasMatch()) {
        const int year = m.captured(1).toInt();
        const int week_no = m.captured(3).toInt();
        // A week without a weekday stands for its Monday.
        const int day = m.captured(4).isEmpty() ? 1 : m.captured(4).toInt();
        if (year < 1 || week_no < 1 || week_no > 53 || day < 1 || day > 7)
            return std::nullopt;
        // 4 January lies in ISO week 1 by definition, so going back to its Monday gives the start
        // of week 1. For 2024-W05-3, 4 January is a Thursday: 1 - 4 + 7 * 4 + 2 = 27 days later is
        // 31 January 2024, the Wednesday of week 5.
        const QDate jan4(year, 1, 4);
        const QDate d = jan4.addDays(1 - jan4.dayOfWeek() + 7 * (week_no - 1) + (day - 1));
        int iso_year = 0;
        // Converting back catches a week 53 in a year that has just 52. 2024-W53-1 comes out as 30
        // December 2024, which belongs to week 1 of 2025, and is refused.
        if (!d.isValid() || d.weekNumber(&iso_year) != week_no || iso_year != year)
            return std::nullopt;
        return d;
    }
    return std::nullopt;
}

std::optional<QDate> strict_iso_date(const Json* value)
{
    if (!value || value->is_null())
        return std::nullopt;
    return strict_iso_date(qs(text_of(value)));
}

// Compares the dates of the pasted trainings with the phase's window and its present trainings,
// and changes nothing. The result tells the caller whether to refuse the paste, whether to ask
// first, and whether to replace the whole list or merge by day.
PhasePasteDecision decide_phase_paste(const Json& target_phase, const std::vector<Json>& incoming)
{
    PhasePasteDecision d;
    d.window_start = strict_iso_date(find_member(target_phase, "start_date"));
    d.window_end = strict_iso_date(find_member(target_phase, "end_date"));

    std::set<QDate> existing;
    if (const Json* list = find_array(target_phase, "trainings")) {
        for (const Json& t : *list) {
            if (!t.is_object())
                continue;
            // Counts a training even if its date cannot be read, so existing_count can exceed the
            // number of existing dates. The question below depends on this count.
            ++d.existing_count;
            if (const auto date = strict_iso_date(find_member(t, "date")))
                existing.insert(*date);
        }
    }
    // The sets drop duplicate days and sort the rest, which is why front() and back() further down
    // are the first and the last day.
    std::set<QDate> in;
    for (const Json& t : incoming)
        if (const auto date = strict_iso_date(find_member(t, "date")))
            in.insert(*date);
    d.incoming_dates.assign(in.begin(), in.end());
    d.existing_dates.assign(existing.begin(), existing.end());

    // The window is checked only when both of its ends could be read. One date outside is enough
    // to set the flag, and the paste is then refused as a whole.
    if (d.window_start && d.window_end)
        for (const QDate& date : d.incoming_dates)
            if (date < *d.window_start || date > *d.window_end)
                d.outside_window = true;

    // A whole replacement is recognised by the first and last day alone; the days between are not
    // compared. Existing trainings from 1 to 28 March and pasted ones on 1, 15 and 28 March count
    // as a match. If no existing training has a readable date, the phase's window takes the place
    // of the existing span.
    if (!d.incoming_dates.empty()) {
        if (!d.existing_dates.empty())
            d.whole_replace = d.incoming_dates.front() == d.existing_dates.front()
                && d.incoming_dates.back() == d.existing_dates.back();
        else if (d.window_start && d.window_end)
            d.whole_replace = d.incoming_dates.front() == *d.window_start && d.incoming_dates.back() == *d.window_end;
    }
    for (const QDate& date : d.incoming_dates)
        if (existing.count(date))
            d.overlaps = true;
    // The question is asked only if existing trainings could be lost. Pasted trainings on free
    // days, or without readable dates, are added without asking unless they span the whole period.
    d.ask = d.existing_count > 0 && !incoming.empty() && (d.whole_replace || d.overlaps);
    return d;
}

// Replaces day by day: a date that occurs in the paste loses its existing trainings, and the other
// days keep theirs. The date set must come from the decision made for the same incoming list,
// otherwise days would be kept or dropped wrongly.
Json merge_phase_trainings(const Json& target_phase, const std::vector<Json>& incoming, const PhasePasteDecision& d)
{
    const std::set<QDate> replaced(d.incoming_dates.begin(), d.incoming_dates.end());
    std::vector<Json> out;
    if (const Json* list = find_array(target_phase, "trainings")) {
        for (const Json& t : *list) {
            if (!t.is_object())
                continue;
            const auto date = strict_iso_date(find_member(t, "date"));
            // A training without a readable date cannot be matched to a day, so it is kept.
            // Entries that are not objects have already been left out.
            if (!date || !replaced.count(*date))
                out.push_back(t);
        }
    }
    out.insert(out.end(), incoming.begin(), incoming.end());

    using Key = std::tuple<std::string, std::string, std::string>;
    // The keys are read once per training, not in each comparison, and the sort moves small index
    // pairs instead of whole JSON objects.
    std::vector<std::pair<Key, std::size_t>> keys;
    keys.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        keys.emplace_back(
            Key { sort_text(out[i], "date"), sort_text(out[i], "start_time"), sort_text(out[i], "id") }, i);
    // Sorts by the texts of date, start time and id, which equals calendar order for dates all
    // written in one ISO calendar form. With equal keys the stable sort keeps existing trainings
    // before pasted ones, as they were appended.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json sorted = Json::array();
    // Each index occurs once, so moving the objects out of the vector loses nothing.
    for (const auto& [key, index] : keys)
        sorted.push_back(std::move(out[index]));
    return sorted;
}

QString phase_paste_question_text(const PhasePasteDecision& d, const I18n* i18n)
{
    const auto iso = [](const QDate& date) { return date.toString(Qt::ISODate); };
    // The branches follow how decide_phase_paste() came to its result. A whole replacement without
    // existing dates is set there only when both window ends were read, so the window dates may be
    // dereferenced in the second branch.
    QString question;
    if (d.whole_replace && !d.existing_dates.empty())
        question = t(i18n, QStringLiteral("dialog.paste_trainings_confirm_whole_existing_fmt"),
            QStringLiteral(
                "Die Zwischenablage enthält Trainings für den gesamten bestehenden Trainings-Zeitraum dieser Phase "
                "({a} bis {b}).\n\nSollen alle bestehenden Trainings dieser Phase überschrieben werden?"),
            { { "a", iso(d.existing_dates.front()) }, { "b", iso(d.existing_dates.back()) } });
    else if (d.whole_replace)
        question = t(i18n, QStringLiteral("dialog.paste_trainings_confirm_whole_window_fmt"),
            QStringLiteral("Die Zwischenablage enthält Trainings für den gesamten Phase-Zeitraum ({a} bis "
                           "{b}).\n\nSollen alle "
                           "bestehenden Trainings dieser Phase überschrieben werden?"),
            { { "a", iso(*d.window_start) }, { "b", iso(*d.window_end) } });
    else
        question = t(i18n, QStringLiteral("dialog.paste_trainings_confirm_overlap_fmt"),
            QStringLiteral("Die Zwischenablage enthält Trainings für {n} Tag(e).\n\nSollen bestehende Trainings an "
                           "diesen Tagen "
                           "überschrieben werden?"),
            { { "n", int(d.incoming_dates.size()) } });
    return question;
}

QString phase_label_of(const Json& phase)
{
    return first_member_trimmed(phase, { "name", "title", "display_name", "id", "type" });
}

std::pair<int, int> phase_stats_counts(const Json& phase)
{
    int trainings = 0;
    if (const Json* list = find_array(phase, "trainings"))
        for (const Json& t : *list)
            if (t.is_object())
                ++trainings;
    // A meal can be an object or a plain string; blank strings do not count. Weeks, days or lists
    // of another shape are skipped, so one malformed part does not stop the count of the rest.
    int meals = 0;
    if (const Json* weeks = find_array(phase, "nutrition")) {
        for (const Json& nw : *weeks) {
            const Json* days = nw.is_object() ? find_array(nw, "days") : nullptr;
            if (!days)
                continue;
            for (const Json& day : *days) {
                const Json* list = day.is_object() ? find_array(day, "meals") : nullptr;
                if (!list)
                    continue;
                for (const Json& meal : *list)
                    if (meal.is_object() || (meal.is_string() && !is_blank_text(meal.get_ref<const std::string&>())))
                        ++meals;
            }
        }
    }
    return { trainings, meals };
}

// Collects what a tile shows by walking the week's days, both ends included. Sport names are
// counted as written in the plan; week_tile_sports() merges the spellings later.
WeekTileFigures week_tile_figures(const PlanModel& model, const WeekRef& week)
{
    WeekTileFigures f;
    const NutritionStats stats = model.nutrition_stats(week);
    f.has_nutrition = stats.meaningful;
    f.meals_total = stats.meals;
    long long load = 0;
    for (QDate day = week.start; day.isValid() && day <= week.end; day = day.addDays(1)) {
        for (const Json* t : model.trainings_on(day)) {
            if (!t || !t->is_object())
                continue;
            const QString sport = member_trimmed(*t, "sport");
            if (!sport.isEmpty())
                f.sport_counts[sport] += 1;
            // A training with an unreadable load still counts for its sport and just adds nothing
            // to the sum.
            if (const auto l = load_of(*t))
                load += *l;
        }
    }
    // Added up in a wider type and limited at the end. A negative sum can pass here; the tile's
    // constructor raises it to 0.
    f.training_load = clamp_int(load);
    if (const Json* nw = model.nutrition_for_week(week); nw && nw->is_object()) {
        f.description = member_trimmed(*nw, "description");
        // The week's own description comes first; the text under "manual_infos" is used only when
        // it is empty.
        if (f.description.isEmpty())
            if (const Json* manual = find_object(*nw, "manual_infos"))
                f.description = member_trimmed(*manual, "text");
    }
    return f;
}

ChevronGeometry phase_chevron_geometry(int side, bool expanded)
{
    static constexpr std::array<QPoint, 3> down { QPoint(6, 9), QPoint(12, 15), QPoint(18, 9) };
    static constexpr std::array<QPoint, 3> right { QPoint(9, 6), QPoint(15, 12), QPoint(9, 18) };
    const auto& grid = expanded ? down : right;
    // The points lie on a grid of 24 by 24 and are scaled to the pixel side asked for. With side
    // 36 the factor is 1.5, so (6, 9) becomes (9, 13.5) and is rounded to (9, 14), as halves go to
    // the even number in the default rounding mode.
    const qreal scale = qreal(side) / 24.0;
    ChevronGeometry g;
    for (std::size_t i = 0; i < grid.size(); ++i)
        g.points[i] = QPoint(int(std::nearbyint(grid[i].x() * scale)), int(std::nearbyint(grid[i].y() * scale)));
    // A tenth of the side, but never thinner than 1.8: sides up to 18 keep 1.8, side 36 gets 3.6.
    g.pen_width = std::max(1.8, side * 0.1);
    return g;
}

// ---- Phase card ---------------------------------------------------------------------------------------------

PhaseCard::PhaseCard(std::shared_ptr<PlanModel> model, I18n* i18n, Json& phase, const QColor& color, QWidget* parent,
    bool expanded, PlanHistory* history)
    : QFrame(parent)
    , m_model(std::move(model))
    , m_document(m_model ? m_model->raw : nullptr)
    , m_phase(&phase)
    , m_i18n(i18n)
    , m_color(color.isValid() ? color : QColor(default_phase_colour()))
    , m_history(history)
{
    // The initialisers above accept a null model so that this check can report it. m_document
    // keeps a share of the plan JSON, and m_phase points at a phase that must lie inside it: after
    // a paste has given the model a new document, this share keeps the old phase alive for the
    // card.
    if (!m_model)
        throw PlanModelError("Phase card: no plan model.");
    // The id is required because the toggle signal and the paste identify the phase by it.
    if (!phase.is_object() || !find_member(phase, "id"))
        throw PlanModelError("Phase card: the phase has no id.");
    // Both dates must read; the range label shows them.
    parse_date(find_member(phase, "start_date"));
    parse_date(find_member(phase, "end_date"));
    // With an invalid colour the texts and the chevron use the default, while the coloured left
    // border is left out because this string stays empty.
    if (color.isValid())
        m_phase_border_css = color.name(QColor::HexRgb);
    if (m_i18n)
        connect(m_i18n, &I18n::languageChanged, this, [this] { retranslate(); });
    build();
    // Has to follow build(), as it works on the widgets made there. No signal is sent, because the
    // initial state is not a change made by the user.
    set_expanded(expanded, false);
}

PhaseCard::~PhaseCard() = default;

QString PhaseCard::phase_id() const { return member_qtext(*m_phase, "id"); }

QToolButton* PhaseCard::assistant_button() const noexcept { return m_assistant_button; }

void PhaseCard::build()
{
    const Json& phase = *m_phase;
    setObjectName(QStringLiteral("Card"));
    setProperty("variant", QStringLiteral("phaseCard"));
    // Stored as text and not as a bool, matching the stylesheet selector [expanded="true"] used
    // for the border.
    setProperty("expanded", QStringLiteral("false"));
    QPalette own = palette();
    own.setColor(QPalette::WindowText, m_color);
    setPalette(own);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 12, 14, 12);
    outer->setSpacing(10);

    auto* header = new QWidget(this);
    auto* header_row = new QHBoxLayout(header);
    header_row->setSpacing(10);

    auto* badge_row = new QHBoxLayout();
    badge_row->setContentsMargins(0, 0, 0, 0);
    badge_row->setSpacing(6);
    auto* badge = new QFrame(header);
    badge->setProperty("variant", QStringLiteral("phaseBadge"));
    auto* badge_layout = new QHBoxLayout(badge);
    badge_layout->setContentsMargins(10, 4, 4, 4);
    badge_layout->setSpacing(4);
    m_badge_label = new QLabel(phase_label_of(phase), badge);
    m_badge_label->setObjectName(QStringLiteral("PhaseBadgeText"));
    // The label comes from the plan's data. Plain text keeps Qt from reading angle brackets in it
    // as markup; the date and description labels do the same.
    m_badge_label->setTextFormat(Qt::PlainText);
    QPalette label_palette = m_badge_label->palette();
    label_palette.setColor(QPalette::WindowText, m_color);
    m_badge_label->setPalette(label_palette);
    m_assistant_button = new IconGhostButton(
        QStringLiteral("menu"), t(m_i18n, QStringLiteral("tooltip.phase_actions"), QStringLiteral("Aktionen")), badge);
    m_assistant_button->setProperty("variant", QStringLiteral("phaseBadgeMenu"));
    m_assistant_button->setProperty("menuDots", true);
    m_assistant_button->setIconSize(QSize(14, 14));
    m_assistant_button->setFixedSize(20, 20);
    badge_layout->addWidget(m_badge_label);
    badge_layout->addWidget(m_assistant_button);
    badge_row->addWidget(badge);

    m_summary_button = new QToolButton(header);
    m_summary_button->setCursor(Qt::PointingHandCursor);
    m_summary_button->setAutoRaise(true);
    m_summary_button->setProperty("variant", QStringLiteral("phaseBadgeMenu"));
    m_summary_button->setToolTip(
        t(m_i18n, QStringLiteral("tooltip.copy_summary"), QStringLiteral("Zusammenfassung kopieren")));
    const QString summary_icon = asset_path(QStringLiteral("assets/summary_clean.svg"));
    m_summary_button->setIcon(QFileInfo::exists(summary_icon) ? QIcon(summary_icon) : QIcon());
    m_summary_button->setIconSize(QSize(14, 14));
    m_summary_button->setFixedSize(20, 20);
    badge_row->addWidget(m_summary_button);
    header_row->addLayout(badge_row);

    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_date_label = new QLabel(
        fmt_range(parse_date(find_member(phase, "start_date")), parse_date(find_member(phase, "end_date"))), header);
    m_date_label->setTextFormat(Qt::PlainText);
    set_typo(m_date_label, TYPO_MUTED);
    column->addWidget(m_date_label);
    const auto [trainings, meals] = phase_stats_counts(phase);
    m_stats = new PhaseStatsBadges(trainings, meals, header);
    column->addWidget(m_stats);
    header_row->addLayout(column);
    header_row->addStretch(1);

    m_expand_button = new QToolButton(header);
    m_expand_button->setCursor(Qt::PointingHandCursor);
    m_expand_button->setAutoRaise(true);
    m_expand_button->setProperty("variant", QStringLiteral("phaseExpand"));
    m_expand_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_expand_button->setIconSize(QSize(18, 18));
    m_expand_button->setFixedSize(28, 28);
    header_row->addWidget(m_expand_button);
    outer->addWidget(header);

    m_body = new QWidget(this);
    auto* body_layout = new QVBoxLayout(m_body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    body_layout->setSpacing(8);
    const QString description = member_trimmed(phase, "description");
    if (!description.isEmpty()) {
        m_description_label = new QLabel(description, m_body);
        m_description_label->setTextFormat(Qt::PlainText);
        set_typo(m_description_label, TYPO_MUTED);
        m_description_label->setWordWrap(true);
        m_description_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        body_layout->addWidget(m_description_label);
    }
    auto* grid = new QFrame(m_body);
    grid->setProperty("variant", QStringLiteral("weekGrid"));
    m_grid_layout = new FlowLayout(grid);
    m_grid_layout->setContentsMargins(12, 12, 12, 12);
    m_grid_layout->setHorizontalSpacing(10);
    m_grid_layout->setVerticalSpacing(10);
    // Tiles are numbered from 1 within the phase, in the order in which its weeks are delivered.
    int number = 0;
    for (const WeekRef& week : PlanModel::weeks_for_phase(phase)) {
        const WeekTileFigures f = week_tile_figures(*m_model, week);
        auto* tile = new WeekTile(week, ++number, f.description, f.has_nutrition, f.meals_total, f.sport_counts,
            f.training_load, false, m_i18n, grid);
        // Connects signal to signal: the card passes on the week key without changing the tiles.
        // The selection becomes visible through set_selected_week().
        connect(tile, &WeekTile::clicked_week, this, &PhaseCard::week_selected);
        m_grid_layout->addWidget(tile);
        m_week_tiles.push_back(tile);
    }
    body_layout->addWidget(grid);
    outer->addWidget(m_body);

    connect(m_assistant_button, &QToolButton::clicked, this, [this] { open_gpt_popup(); });
    connect(m_summary_button, &QToolButton::clicked, this, [this] { copy_phase_summary(); });
    // The button only opens a closed card; on an open one a click does nothing. Closing is done by
    // calling set_expanded(false) from outside.
    connect(m_expand_button, &QToolButton::clicked, this, [this] {
        run_guarded("PhaseCard.expand", [this] {
            if (!m_expanded)
                set_expanded(true);
        });
    });
}

void PhaseCard::set_expanded(bool on, bool emit_signal)
{
    // Compared before the member is overwritten, so the signal below goes out for real changes
    // only. The rest runs even without a change, which the constructor needs to set up the initial
    // look.
    const bool changed = on != m_expanded;
    m_expanded = on;
    m_body->setVisible(on);
    setProperty("expanded", on ? QStringLiteral("true") : QStringLiteral("false"));
    // The border and the chevron both read m_expanded, so these calls must come after it has been
    // set.
    apply_phase_border_override();
    update_expand_icon();
    // Qt does not evaluate property selectors again by itself when a dynamic property changes.
    // Removing and applying the style makes the rules for "expanded" take effect.
    style()->unpolish(this);
    style()->polish(this);
    update();
    if (changed && emit_signal)
        emit phase_toggled(phase_id(), on);
}

void PhaseCard::set_selected_week(const QString& week_key)
{
    // Goes through all tiles, so the previous selection is cleared in the same pass. A key that
    // matches no week of this phase leaves no tile selected.
    for (WeekTile* tile : m_week_tiles)
        tile->set_selected(tile->week().key == week_key);
}

void PhaseCard::retranslate()
{
    m_assistant_button->set_tooltip(t(m_i18n, QStringLiteral("tooltip.phase_actions"), QStringLiteral("Aktionen")));
    const auto [trainings, meals] = phase_stats_counts(*m_phase);
    m_stats->set_counts(trainings, meals);
}

// Sets the coloured left border for an open card with a valid colour and removes it otherwise. An
// already empty stylesheet is left alone, since each setStyleSheet() call makes Qt restyle the
// card and its children.
void PhaseCard::apply_phase_border_override()
{
    if (m_expanded && !m_phase_border_css.isEmpty())
        setStyleSheet(
            QStringLiteral("QFrame#Card[variant=\"phaseCard\"][expanded=\"true\"] { border-left: 3px solid %1; }")
                .arg(m_phase_border_css));
    else if (!styleSheet().isEmpty())
        setStyleSheet(QString());
}

QPixmap PhaseCard::make_chevron_icon() const
{
    const qreal ratio = primary_screen_dpr();
    const int side = device_pixel_side(18, ratio);
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    const ChevronGeometry g = phase_chevron_geometry(side, m_expanded);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(m_color, g.pen_width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(g.points.data(), int(g.points.size()));
    p.end();
    // The ratio is set after the painting. Set before, it would make the painter scale the
    // coordinates, although they are already given in device pixels.
    pm.setDevicePixelRatio(ratio);
    return pm;
}

void PhaseCard::update_expand_icon() { m_expand_button->setIcon(QIcon(make_chevron_icon())); }

QPixmap PhaseCard::chevron_pixmap() const
{
    const qreal ratio = primary_screen_dpr();
    return m_expand_button->icon().pixmap(QSize(18, 18), ratio);
}

void PhaseCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        QWidget* child = childAt(event->position().toPoint());
        // A press that lands on a button, for instance a disabled one that does not take it, must
        // not open the card. childAt() may return null over empty space, which qobject_cast
        // accepts.
        if (qobject_cast<QPushButton*>(child) || qobject_cast<QToolButton*>(child)) {
            QFrame::mousePressEvent(event);
            return;
        }
        if (!m_expanded) {
            run_guarded("PhaseCard.expand", [this] { set_expanded(true); });
            // Accepting the event keeps this press from also reaching the parent widget. On a card
            // that is already open, presses go the normal way through the base class.
            event->accept();
            return;
        }
    }
    QFrame::mousePressEvent(event);
}

void PhaseCard::open_gpt_popup()
{
    run_guarded("PhaseCard.open_gpt_popup", [this] {
        // Created on the first click and then reused. The card is its parent, so the popup and the
        // callbacks that capture this card do not outlive it.
        if (!m_gpt_popup) {
            m_gpt_popup = new GptClipboardPopup(m_i18n,
                { .context_key = QStringLiteral("gpt.menu.context.trainingplan_phase"),
                    .context_fallback = QStringLiteral("Trainingsplan (Phase)"),
                    .gpt_url = QLatin1String(BM_GPT_TRAININGPLAN_URL),
                    .on_copy_existing = [this] { on_copy_existing_clicked(); },
                    .on_copy_new = [this] { on_prompt_clicked(); },
                    .on_paste_answer = [this] { on_answer_clicked(); } },
                this);
        }
        m_gpt_popup->show_at(m_assistant_button->mapToGlobal(m_assistant_button->rect().bottomLeft()));
    });
}

void PhaseCard::copy_phase_summary()
{
    run_guarded("PhaseCard.copy_phase_summary", [this] {
        QString text;
        // If the text cannot be built or is blank, the function ends quietly, and the clipboard
        // keeps what the user had in it.
        try {
            text = build_phase_summary_text(*m_model, *m_phase, m_i18n);
        } catch (...) {
            return;
        }
        if (is_blank_text(text))
            return;
        clipboard_set_text(text);
        toast(this,
            t(m_i18n, QStringLiteral("toast.summary_copied"),
                QStringLiteral("Zusammenfassung in Zwischenablage kopiert")),
            1800, TOAST_SUCCESS);
    });
}

// Builds a simple readable prompt straight from the phase's members, for when the regular one
// fails or is blank. A training becomes a line such as "- 2024-03-01: Long run (Run, 45, 3
// Steps)"; the brackets are left out if sport, duration and steps are all missing.
QString phase_prompt_fallback_text(const Json& phase, const I18n* i18n)
{
    QStringList lines;
    const QString name = first_member_trimmed(phase, { "name", "title", "id" });
    if (!name.isEmpty())
        lines << t(i18n, QStringLiteral("phase.label"), QStringLiteral("Phase")) + QStringLiteral(": ") + name;
    lines << t(i18n, QStringLiteral("phase.period"), QStringLiteral("Period")) + QStringLiteral(": ")
            + member_qtext(phase, "start_date") + QStringLiteral(" – ") + member_qtext(phase, "end_date");
    const QString description = member_trimmed(phase, "description");
    if (!description.isEmpty())
        lines << QString() << description;
    lines << QString() << t(i18n, QStringLiteral("phase.trainings"), QStringLiteral("Trainings")) + QLatin1Char(':');
    if (const Json* trainings = find_array(phase, "trainings")) {
        for (const Json& tr : *trainings) {
            if (!tr.is_object())
                continue;
            QString name_text = member_trimmed(tr, "name");
            if (name_text.isEmpty())
                name_text = t(i18n, QStringLiteral("phase.training_default"), QStringLiteral("Training"));
            QStringList parts;
            if (const QString sport = member_trimmed(tr, "sport"); !sport.isEmpty())
                parts << sport;
            // Leaves out a missing, null or empty duration. A numeric 0 is still shown.
            if (const Json* duration = find_member(tr, "duration"); duration && !duration->is_null()
                && !(duration->is_string() && duration->get_ref<const std::string&>().empty()))
                parts << qtext_of(*duration);
            if (const Json* steps = find_array(tr, "steps"); steps && !steps->empty())
                parts << QStringLiteral("%1 Steps").arg(steps->size());
            QString line = QStringLiteral("- ") + member_trimmed(tr, "date") + QStringLiteral(": ") + name_text;
            if (!parts.isEmpty())
                line += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
            lines << line;
        }
    }
    return py_strip(lines.join(QLatin1Char('\n')));
}

void PhaseCard::on_prompt_clicked()
{
    run_guarded("PhaseCard.on_prompt_clicked", [this] {
        QString text;
        // A failure is treated like a blank prompt: both lead to the fallback text, so the user
        // gets something to paste in either case.
        try {
            text = build_phase_copy_for_ai_prompt(*m_model, *m_phase, m_i18n);
        } catch (...) {
            text.clear();
        }
        if (is_blank_text(text))
            text = phase_prompt_fallback_text(*m_phase, m_i18n);
        clipboard_set_text(text);
        toast(this, t(m_i18n, QStringLiteral("toast.ai_prompt_copied"), QStringLiteral("In Zwischenablage kopiert")),
            2200, TOAST_SUCCESS);
    });
}

void PhaseCard::on_copy_existing_clicked()
{
    run_guarded("PhaseCard.on_copy_existing_clicked", [this] {
        QString header;
        try {
            header = build_phase_copy_for_ai_prompt(*m_model, *m_phase, m_i18n, false);
        } catch (...) {
            header.clear();
        }
        // The phase's JSON follows the instructions after a blank line. If the instructions could
        // not be built, the JSON alone is copied.
        const QString body = qs(dump_pretty(*m_phase, false));
        const QString text = is_blank_text(header) ? body : py_strip(header) + QStringLiteral("\n\n") + body;
        clipboard_set_text(text);
        toast(this, t(m_i18n, QStringLiteral("toast.ai_prompt_copied"), QStringLiteral("In Zwischenablage kopiert")),
            2200, TOAST_SUCCESS);
    });
}

void PhaseCard::on_answer_clicked()
{
    run_guarded("PhaseCard.on_answer_clicked", [this] { paste_answer(); });
}

// Reads the answer from the clipboard, checks it, asks if trainings would be overwritten, and
// builds a new plan before the shared model changes. Each early return up to that point leaves the
// trainings as they were. After the model has changed, the panel, the project document and the
// history are brought up to date in this order.
void PhaseCard::paste_answer()
{
    const QString text = py_strip(clipboard_get_text());
    if (text.isEmpty())
        return;

    // The rebuild below replaces this card; what the later steps need is taken into locals now.
    const std::shared_ptr<PlanModel> model = m_model;
    // These pointers become null when their object is destroyed. The question box and the rebuild
    // below can both bring that about for the card, so later steps test them instead of using
    // members.
    const QPointer<PhaseCard> self(this);
    const QPointer<I18n> i18n(m_i18n);
    const QPointer<PlanHistory> history(m_history);
    // Looked up now, because a card that has been taken out of its panel can no longer find it
    // through its parents.
    const QPointer<QWidget> panel(find_phase_card_panel(this));
    const QString phase_label = phase_label_of(*m_phase);
    const QString phase_id = member_trimmed(*m_phase, "id");
    // Toasts go through the card while it sits in its panel, through the panel once the rebuild detached it.
    const auto toast_target = [&self, &panel]() -> QWidget* {
        if (panel)
            return panel.data();
        return self.data();
    };

    // The answer stays with the phase whatever follows.
    (*m_phase)["ai_answer"] = ss(text);

    // Stays null if the text holds no readable JSON, which leads to the message about missing
    // trainings further down. A bare array is taken as the list of trainings itself; an object is
    // unwrapped first.
    Json payload;
    if (std::optional<Json> parsed = parse_ai_json_any_from_clipboard_text(text)) {
        if (parsed->is_array())
            payload = Json { { "trainings", std::move(*parsed) } };
        else if (parsed->is_object())
            payload = unwrap_ai_payload(std::move(*parsed));
    }
    if (payload.is_object() && !payload.empty())
        payload = normalize_ai_plan_schema(std::move(payload));

    // Tested before the search for trainings, so that a complete plan gets its own message
    // pointing to the right menu instead of a general one.
    if (payload.is_object() && looks_like_full_plan_payload(payload)) {
        toast(this,
            t(i18n, QStringLiteral("toast.ai_full_plan_pasted_wrong_place"),
                QStringLiteral("Das ist ein kompletter Plan. Bitte im Trainingsplan-Menü (oben links) „Antwort "
                               "einfügen“ verwenden.")),
            3200, TOAST_ERROR);
        return;
    }
    // The trainings may stand at the top level or inside a "phase" object. If that object exists,
    // only its list is considered.
    const Json* phase_member = payload.is_object() ? find_object(payload, "phase") : nullptr;
    const Json& holder = phase_member ? *phase_member : payload;
    const Json* list = holder.is_object() ? find_array(holder, "trainings") : nullptr;
    // Only a missing list is refused. An empty one passes and goes on to the merge, which then
    // keeps the existing trainings.
    if (!list) {
        toast(this,
            t(i18n, QStringLiteral("toast.ai_no_trainings_found"),
                QStringLiteral("Kein Trainings-JSON in der Zwischenablage gefunden.")),
            2400, TOAST_ERROR);
        return;
    }
    std::vector<Json> incoming;
    for (const Json& t : *list)
        if (t.is_object())
            incoming.push_back(t);

    const QString phase_not_found
        = t(i18n, QStringLiteral("toast.ai_phase_not_found"), QStringLiteral("Phase nicht gefunden."));
    // An empty id has to be refused here, as it would match the first phase without an id in the
    // search below.
    if (phase_id.isEmpty()) {
        toast(this, phase_not_found, 2200, TOAST_ERROR);
        return;
    }

    // Works on a deep copy, so refusing the paste later costs nothing. The copy is made after the
    // answer was stored, so the new plan carries it too, provided the card's phase lies in the
    // model's current document.
    Json new_plan = model->raw && model->raw->is_object() ? *model->raw : Json::object();
    Json* phases = find_array(new_plan, "phases");
    if (!phases) {
        toast(this,
            t(i18n, QStringLiteral("toast.ai_plan_parse_failed"),
                QStringLiteral("KI-Plan konnte nicht eingelesen werden (Datum/Schema).")),
            2600, TOAST_ERROR);
        return;
    }
    // The target lives in this paste's own copy, which nothing else sees: the pointer survives the question.
    Json* target = nullptr;
    // Ids are compared in trimmed form on both sides, and the first match wins if an id occurs
    // twice.
    for (Json& p : *phases) {
        if (p.is_object() && member_trimmed(p, "id") == phase_id) {
            target = &p;
            break;
        }
    }
    if (!target) {
        toast(this, phase_not_found, 2200, TOAST_ERROR);
        return;
    }

    const PhasePasteDecision d = decide_phase_paste(*target, incoming);
    // One training outside the phase's window stops the whole paste; nothing is inserted in part.
    if (d.outside_window) {
        toast(this,
            t(i18n, QStringLiteral("toast.ai_trainings_outside_phase"),
                QStringLiteral("Trainings liegen außerhalb des Phase-Zeitraums und wurden nicht eingefügt.")),
            3600, TOAST_ERROR);
        return;
    }

    if (d.ask) {
        const QString question = phase_paste_question_text(d, i18n);
        // On the heap: the card (its parent) may go while the box runs its own event loop.
        QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question,
            t(i18n, QStringLiteral("dialog.paste_trainings_title"), QStringLiteral("Trainings einfügen")), question,
            QMessageBox::Yes | QMessageBox::No, this);
        box->setTextFormat(Qt::PlainText);
        box->setDefaultButton(QMessageBox::No);
        const int answer = exec_dialog(*box);
        // If the card was destroyed during the question, it took the box with it as its child. The
        // pointer is then null and the delete does nothing, which a plain pointer could not
        // guarantee.
        delete box.data();
        if (answer != QMessageBox::Yes)
            return;
    }

    // A whole replacement also removes existing trainings without a readable date and keeps the
    // pasted order. The merge keeps such trainings and sorts the result.
    if (d.whole_replace)
        (*target)["trainings"] = Json(incoming);
    else
        (*target)["trainings"] = merge_phase_trainings(*target, incoming, d);

    // The new model is built completely before the shared one is touched. If the plan cannot be
    // read, the exception comes before the assignment and the old plan stays in use.
    const JsonPtr new_raw = std::make_shared<Json>(std::move(new_plan));
    try {
        PlanModel fresh = plan_model_from_raw(new_raw);
        // The shared model keeps its identity; every holder sees the new plan.
        *model = std::move(fresh);
    } catch (...) {
        toast(self ? static_cast<QWidget*>(self.data()) : panel.data(),
            t(i18n, QStringLiteral("toast.ai_plan_parse_failed"),
                QStringLiteral("KI-Plan konnte nicht eingelesen werden (Datum/Schema).")),
            3200, TOAST_ERROR);
        return;
    }

    // From here on this card may be detached and gone: only the locals above are used.
    run_guarded("PhaseCard paste: rebuild", [&] {
        if (auto* host = dynamic_cast<PhaseCardPanel*>(panel.data())) {
            // The selected week is read before the rebuild and handed over together with the phase
            // id, because the tiles showing the selection are replaced.
            std::optional<QString> week_key;
            if (const std::optional<WeekRef> selected = host->selected_week())
                week_key = selected->key;
            host->rebuild_phase_cards(week_key, phase_id);
        }
    });
    run_guarded("PhaseCard paste: document", [&] {
        if (model->raw && model->raw->is_object())
            project_json().replace(model->raw);
    });
    // Comes after the project document has been replaced, so whoever reacts to the change and
    // reads that document finds the new plan.
    run_guarded("PhaseCard paste: changed", [&] {
        if (auto* host = dynamic_cast<PhaseCardPanel*>(panel.data()))
            host->emit_changed();
    });
    // Records the clipboard text as pasted together with the plan that resulted from it. Uses the
    // local pointer to the history, as the card's members may be gone.
    run_guarded("PhaseCard paste: history", [&] {
        if (history && model->raw && model->raw->is_object())
            history->record_clipboard_import(QStringLiteral("phase_trainings"),
                t(i18n, QStringLiteral("history.phase_trainings_detail"),
                    QStringLiteral("Phase: {phase} · Trainings eingefügt"),
                    { { "phase", phase_label.isEmpty() ? QStringLiteral("—") : phase_label } }),
                text, *model->raw);
    });
    run_guarded("PhaseCard paste: toast", [&] {
        // The pasted list need not be sorted, so the earliest and latest dates are searched for:
        // 12, 3 and 9 March are reported as 3 to 12 March. If no date can be read, the message
        // gives the number of trainings instead.
        std::optional<QDate> first;
        std::optional<QDate> last;
        for (const Json& t : incoming) {
            if (const auto date = try_parse_date(find_member(t, "date"))) {
                if (!first || *date < *first)
                    first = date;
                if (!last || *date > *last)
                    last = date;
            }
        }
        if (first)
            toast(toast_target(),
                t(i18n, QStringLiteral("toast.ai_phase_trainings_replaced"),
                    QStringLiteral("Trainings ersetzt: {start}–{end}"),
                    { { "start", first->toString(Qt::ISODate) }, { "end", last->toString(Qt::ISODate) } }),
                2400, TOAST_SUCCESS);
        else
            toast(toast_target(),
                t(i18n, QStringLiteral("toast.phase_trainings_overwritten"),
                    QStringLiteral("Trainings der Phase überschrieben: {n}"), { { "n", int(incoming.size()) } }),
                2200, TOAST_SUCCESS);
    });
}

} // namespace bm
