/*
 * Shows one phase of a plan as an expandable card with a tile per week, and carries text between
 * that phase and an AI chat through the clipboard. Free functions hold the rules for reading
 * dates, counting, deciding on a paste and merging; the card gathers their input and shows their
 * results. A paste runs from clipboard text to JSON, then a decision on a copy of the plan,
 * perhaps a question, a new plan model, and last the rebuild, document, change signal and history.
 * The card points into the plan document it was built from, and the rebuild can delete the card.
 */
#include "gui/plan/phase_card.h"

#include "core/assistant/ai_utils.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/assistant/phase_ai_prompt.h"
#include "core/plan/plan_history.h"
#include "core/assistant/summary_clipboard.h"
#include "core/base/utils.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/plan/card_parts.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/flow_layout.h"
#include "gui/plan/gpt_clipboard_popup.h"
#include "gui/plan/stats_badges.h"
#include "gui/kit/ui_primitives.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>

namespace bm {

using card_parts::clamp_int;

namespace {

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
    // A missing or null load counts as 0, which differs from the empty result for a value that is
    // present but cannot be read.
    const Json* v = find_member(training, "training_load");
    if (!v || v->is_null())
        return 0;
    // Numeric text is accepted as well, so "45.9" ends as 45 and "-1.9" as -1. A boolean, list or
    // object leaves n empty and so gives no load.
    std::optional<double> n;
    if (v->is_number())
        n = v->get<double>();
    else if (v->is_string())
        n = parse_py_float(qs(v->get_ref<const std::string&>()));
    if (!n || !std::isfinite(*n))
        return std::nullopt;
    // Casting a double that lies outside the range of long long is undefined behaviour, so the
    // size is tested while the value is still a double. The limit is half the range, which keeps
    // the rounding of the limits themselves out of play.
    const double cut = std::trunc(*n);
    if (cut > double(LLONG_MAX / 2) || cut < double(LLONG_MIN / 2))
        return std::nullopt;
    return static_cast<long long>(cut);
}

const QString& default_phase_colour()
{
    static const QString c = QStringLiteral("#2563EB");
    return c;
}

} // namespace

// ---- Phase card: pure rules -------------------------------------------------------------------------------

QWidget* find_phase_card_panel(QWidget* widget)
{
    // The walk starts at the parent, so the widget passed in is never its own answer, and a null
    // widget gives null. The match is returned as a plain QWidget, which lets a caller hold it in
    // a QPointer and cast again once it knows the widget is still alive.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (dynamic_cast<PhaseCardPanel*>(w))
            return w;
    return nullptr;
}

// Reads a calendar date or an ISO week date and nothing else; surrounding blanks are stripped
// first. Text of the right shape that names no real day gives nothing instead of being moved to a
// nearby date.
std::optional<QDate> strict_iso_date(const QString& text)
{
    // The back reference \2 makes both separators agree: 2024-05-06 and 20240506 match, 2024-0506
    // does not. The week form follows the same rule and may leave out the day, so 2024-W01 and
    // 2024W011 both match.
    static const QRegularExpression calendar(QStringLiteral("^([0-9]{4})(-?)([0-9]{2})\\2([0-9]{2})$"));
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
        // A week without a day stands for its Monday.
        const int day = m.captured(4).isEmpty() ? 1 : m.captured(4).toInt();
        if (year < 1 || week_no < 1 || week_no > 53 || day < 1 || day > 7)
            return std::nullopt;
        // 4 January always lies in ISO week 1, so stepping back to its Monday gives the start of
        // that week. For 2024-W01-1, 4 January is a Thursday (day 4), the offset is 1 - 4 + 0 + 0
        // = -3, and the result is 1 January 2024.
        const QDate jan4(year, 1, 4);
        const QDate d = jan4.addDays(1 - jan4.dayOfWeek() + 7 * (week_no - 1) + (day - 1));
        // Week 53 exists only in some years, so the result is turned back into week and year and
        // compared. 2024-W53 lands on 30 December 2024, which belongs to week 1 of 2025, and is
        // refused.
        int iso_year = 0;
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

// Works out what a paste would do to the target phase and changes nothing. paste_answer uses the
// result to refuse, to ask, and to choose between replacing the list and merging into it.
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
            // Trainings without a readable date are counted although they add no date, so a phase
            // that holds only undated trainings still counts as filled when the question is
            // decided.
            ++d.existing_count;
            if (const auto date = strict_iso_date(find_member(t, "date")))
                existing.insert(*date);
        }
    }
    // A set sorts the dates and drops repeats, so front and back of the lists below are the
    // earliest and latest day. Incoming trainings without a readable date take no part in the date
    // rules.
    std::set<QDate> in;
    for (const Json& t : incoming)
        if (const auto date = strict_iso_date(find_member(t, "date")))
            in.insert(*date);
    d.incoming_dates.assign(in.begin(), in.end());
    d.existing_dates.assign(existing.begin(), existing.end());

    // The window is tested only when both of its ends can be read; with one end missing no date
    // counts as outside. Both end days belong to the window.
    if (d.window_start && d.window_end)
        for (const QDate& date : d.incoming_dates)
            if (date < *d.window_start || date > *d.window_end)
                d.outside_window = true;

    // Only the first and last day are compared, not the days between. With trainings on 6, 8 and
    // 12 May, an answer for 6 and 12 May is a whole replacement, and the training of 8 May goes
    // too. The phase window stands in for the existing range only when no existing training has a
    // readable date.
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
    // Asking is needed only where something could be lost. An answer that fills free days only, or
    // a phase without trainings, goes through without a question.
    d.ask = d.existing_count > 0 && !incoming.empty() && (d.whole_replace || d.overlaps);
    return d;
}

// Replaces day by day: each existing training on a day the answer covers is dropped, and the
// others stay. With old trainings on 6 and 7 May and new ones on 7 and 8 May, the result holds the
// old 6 May and the new 7 and 8 May.
Json merge_phase_trainings(const Json& target_phase, const std::vector<Json>& incoming, const PhasePasteDecision& d)
{
    const std::set<QDate> replaced(d.incoming_dates.begin(), d.incoming_dates.end());
    std::vector<Json> out;
    if (const Json* list = find_array(target_phase, "trainings")) {
        for (const Json& t : *list) {
            if (!t.is_object())
                continue;
            // A training whose date cannot be read belongs to no replaced day and is therefore
            // kept.
            const auto date = strict_iso_date(find_member(t, "date"));
            if (!date || !replaced.count(*date))
                out.push_back(t);
        }
    }
    out.insert(out.end(), incoming.begin(), incoming.end());

    using Key = std::tuple<std::string, std::string, std::string>;
    // The sort runs on keys paired with positions, so the text of each training is built once
    // instead of at every comparison. Date decides first, then start time, then id.
    std::vector<std::pair<Key, std::size_t>> keys;
    keys.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        keys.emplace_back(
            Key { sort_text(out[i], "date"), sort_text(out[i], "start_time"), sort_text(out[i], "id") }, i);
    // A stable sort keeps trainings with equal keys in their order in out, where the kept ones
    // stand before the incoming ones.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json sorted = Json::array();
    // Each position occurs once in keys, so moving the element out of out cannot hit the same
    // training twice.
    for (const auto& [key, index] : keys)
        sorted.push_back(std::move(out[index]));
    return sorted;
}

// Picks the wording that names what would be overwritten: the range of the existing trainings, the
// phase window, or the number of days. It expects a decision made by decide_phase_paste.
QString phase_paste_question_text(const PhasePasteDecision& d, const I18n* i18n)
{
    const auto iso = [](const QDate& date) { return date.toString(Qt::ISODate); };
    QString question;
    // The order of the branches matters. A whole replacement without existing dates can only come
    // from the comparison with the window, so in the second branch both window ends are set and
    // may be dereferenced.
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
    // The first member with text wins, so a phase with a blank name and the title "Base" is
    // labelled "Base".
    return first_member_trimmed(phase, { "name", "title", "display_name", "id", "type" });
}

// Counts trainings and meals for the badges. A member that is missing or has the wrong type adds
// nothing, so a half-filled phase still gives usable numbers.
std::pair<int, int> phase_stats_counts(const Json& phase)
{
    int trainings = 0;
    if (const Json* list = find_array(phase, "trainings"))
        for (const Json& t : *list)
            if (t.is_object())
                ++trainings;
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
                // A meal may be an object or plain text. The list ["Porridge", "  ", {}] counts as
                // 2, because blank text is skipped and an empty object is still a meal.
                for (const Json& meal : *list)
                    if (meal.is_object() || (meal.is_string() && !is_blank_text(meal.get_ref<const std::string&>())))
                        ++meals;
            }
        }
    }
    return { trainings, meals };
}

// Gathers everything a week tile shows from the model, so the tile itself needs no access to the
// plan. The tile gets these figures when the card is built; later changes to the plan reach it
// through a rebuild of the cards.
WeekTileFigures week_tile_figures(const PlanModel& model, const WeekRef& week)
{
    WeekTileFigures f;
    const NutritionStats stats = model.nutrition_stats(week);
    f.has_nutrition = stats.meaningful;
    f.meals_total = stats.meals;
    long long load = 0;
    // Both ends of the week are included. The validity test ends the loop at once when the week
    // has no usable start.
    for (QDate day = week.start; day.isValid() && day <= week.end; day = day.addDays(1)) {
        for (const Json* t : model.trainings_on(day)) {
            if (!t || !t->is_object())
                continue;
            const QString sport = member_trimmed(*t, "sport");
            if (!sport.isEmpty())
                f.sport_counts[sport] += 1;
            // A load that cannot be read is left out of the sum, and the training still counts for
            // its sport.
            if (const auto l = load_of(*t))
                load += *l;
        }
    }
    // The sum is kept in a wider type and brought into the range of int only at the end, so large
    // loads are limited instead of wrapping around.
    f.training_load = clamp_int(load);
    if (const Json* nw = model.nutrition_for_week(week); nw && nw->is_object()) {
        f.description = member_trimmed(*nw, "description");
        // The text under manual_infos is only a fallback; a description of the week's own takes
        // precedence.
        if (f.description.isEmpty())
            if (const Json* manual = find_object(*nw, "manual_infos"))
                f.description = member_trimmed(*manual, "text");
    }
    return f;
}

// Scales an arrow drawn on a 24 by 24 grid to the wanted side and rounds to whole pixels. For side
// 36 and a collapsed card, (9, 6) becomes (14, 9), since 13.5 rounds to the even neighbour in the
// default rounding mode. The pen is a tenth of the side, here 3.6, but never thinner than 1.8.
ChevronGeometry phase_chevron_geometry(int side, bool expanded)
{
    static constexpr std::array<QPoint, 3> down { QPoint(6, 9), QPoint(12, 15), QPoint(18, 9) };
    static constexpr std::array<QPoint, 3> right { QPoint(9, 6), QPoint(15, 12), QPoint(9, 18) };
    const auto& grid = expanded ? down : right;
    const qreal scale = qreal(side) / 24.0;
    ChevronGeometry g;
    for (std::size_t i = 0; i < grid.size(); ++i)
        g.points[i] = QPoint(int(std::nearbyint(grid[i].x() * scale)), int(std::nearbyint(grid[i].y() * scale)));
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
    // The members are initialised before this test runs, which is why the initialiser of
    // m_document checks for a null model itself.
    if (!m_model)
        throw PlanModelError("Phase card: no plan model.");
    // The id only has to be present here. A blank one passes and later makes paste_answer stop
    // with its not-found message.
    if (!phase.is_object() || !find_member(phase, "id"))
        throw PlanModelError("Phase card: the phase has no id.");
    // Both dates must read; the range label shows them.
    parse_date(find_member(phase, "start_date"));
    parse_date(find_member(phase, "end_date"));
    // Only a colour given by the caller becomes the border stripe. The default colour that
    // replaces an invalid one is used for the text and the arrow, while the stripe is left out.
    if (color.isValid())
        m_phase_border_css = color.name(QColor::HexRgb);
    // The card is the context object of the connection, so Qt drops the connection when the card
    // is destroyed.
    if (m_i18n)
        connect(m_i18n, &I18n::languageChanged, this, [this] { retranslate(); });
    // build must come first, because set_expanded works on the body and the expand button. The
    // signal is held back so that creating an open card is not reported as a user's toggle.
    build();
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
    // The label comes from plan data. Plain text keeps Qt from taking a name that contains tags
    // for rich text; the date and description labels do the same.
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
    // Without the icon file the button stays in place with no picture, and its tooltip and click
    // still work.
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
    // A phase without a description gets no label at all, so no empty row takes up space above the
    // week grid.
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
    int number = 0;
    // Tiles are numbered from 1 in the order of the weeks. Each belongs to the grid as its Qt
    // parent, and m_week_tiles only borrows the pointers so that set_selected_week can reach them.
    for (const WeekRef& week : PlanModel::weeks_for_phase(phase)) {
        const WeekTileFigures f = week_tile_figures(*m_model, week);
        auto* tile = new WeekTile(week, ++number, f.description, f.has_nutrition, f.meals_total, f.sport_counts,
            f.training_load, false, m_i18n, grid);
        connect(tile, &WeekTile::clicked_week, this, &PhaseCard::week_selected);
        m_grid_layout->addWidget(tile);
        m_week_tiles.push_back(tile);
    }
    body_layout->addWidget(grid);
    outer->addWidget(m_body);

    connect(m_assistant_button, &QToolButton::clicked, this, [this] { open_gpt_popup(); });
    connect(m_summary_button, &QToolButton::clicked, this, [this] { copy_phase_summary(); });
    // The button opens a collapsed card and does nothing on an open one. Collapsing goes through
    // set_expanded(false), which neither this button nor mousePressEvent calls.
    connect(m_expand_button, &QToolButton::clicked, this, [this] {
        run_guarded("PhaseCard.expand", [this] {
            if (!m_expanded)
                set_expanded(true);
        });
    });
}

// Brings body, style property, border and arrow in line with the new state. Calling it again with
// the same state redoes this work but sends no signal.
void PhaseCard::set_expanded(bool on, bool emit_signal)
{
    const bool changed = on != m_expanded;
    // The state is stored before the helpers below run, since the border and the arrow both read
    // m_expanded.
    m_expanded = on;
    m_body->setVisible(on);
    setProperty("expanded", on ? QStringLiteral("true") : QStringLiteral("false"));
    apply_phase_border_override();
    update_expand_icon();
    // Qt does not apply style sheet rules that depend on a property again when that property
    // changes, so the card is unpolished and polished to pick up the new value of "expanded".
    style()->unpolish(this);
    style()->polish(this);
    update();
    // The signal comes last, so a receiver finds the card in its finished state.
    if (changed && emit_signal)
        emit phase_toggled(phase_id(), on);
}

// At most the tiles with this key end up selected; a key that matches none clears the selection on
// the whole card.
void PhaseCard::set_selected_week(const QString& week_key)
{
    for (WeekTile* tile : m_week_tiles)
        tile->set_selected(tile->week().key == week_key);
}

// Renews the texts the card set itself. Labels with plan data need no translation, and the week
// tiles and the popup were handed the translator of their own.
void PhaseCard::retranslate()
{
    m_assistant_button->set_tooltip(t(m_i18n, QStringLiteral("tooltip.phase_actions"), QStringLiteral("Aktionen")));
    m_summary_button->setToolTip(
        t(m_i18n, QStringLiteral("tooltip.copy_summary"), QStringLiteral("Zusammenfassung kopieren")));
    const auto [trainings, meals] = phase_stats_counts(*m_phase);
    m_stats->set_counts(trainings, meals);
}

// The stripe needs a style sheet on the card because its colour differs from phase to phase. The
// selector names the object, the variant and the state, so frames inside the card are not matched.
// An existing sheet is cleared only when there is one, which avoids a needless restyle.
void PhaseCard::apply_phase_border_override()
{
    if (m_expanded && !m_phase_border_css.isEmpty())
        setStyleSheet(
            QStringLiteral("QFrame#Card[variant=\"phaseCard\"][expanded=\"true\"] { border-left: 3px solid %1; }")
                .arg(m_phase_border_css));
    else if (!styleSheet().isEmpty())
        setStyleSheet(QString());
}

// Draws the arrow at the screen's real pixel size, so it stays sharp on scaled displays.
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
    // The ratio is set only after painting. Were it set before, the painter would scale the points
    // again, although they are already in device pixels.
    pm.setDevicePixelRatio(ratio);
    return pm;
}

void PhaseCard::update_expand_icon() { m_expand_button->setIcon(QIcon(make_chevron_icon())); }

// Takes the arrow back from the button instead of drawing a new one, so it shows what is really
// displayed.
QPixmap PhaseCard::chevron_pixmap() const
{
    const qreal ratio = primary_screen_dpr();
    return m_expand_button->icon().pixmap(QSize(18, 18), ratio);
}

// A left click on a free part of a collapsed card opens it. Other presses go to the base class, so
// an open card does not consume them.
void PhaseCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A press that lands on a button must not open the card as well, so it is passed on before
        // the state is looked at.
        QWidget* child = childAt(event->position().toPoint());
        if (qobject_cast<QPushButton*>(child) || qobject_cast<QToolButton*>(child)) {
            QFrame::mousePressEvent(event);
            return;
        }
        if (!m_expanded) {
            run_guarded("PhaseCard.expand", [this] { set_expanded(true); });
            event->accept();
            return;
        }
    }
    QFrame::mousePressEvent(event);
}

void PhaseCard::open_gpt_popup()
{
    run_guarded("PhaseCard.open_gpt_popup", [this] {
        // The popup is built on first use and then reused. It is a child of the card and goes away
        // with it, so the callbacks that capture this do not outlive the card through the popup.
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
        m_gpt_popup->show_beside(m_assistant_button);
    });
}

void PhaseCard::copy_phase_summary()
{
    run_guarded("PhaseCard.copy_phase_summary", [this] {
        QString text;
        // A summary that cannot be built, or comes out blank, ends the click without a message and
        // leaves the clipboard as it was.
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

// Builds a plain listing of the phase from its members alone. The period line and the trainings
// heading are written in any case, so the result has text even for an empty phase.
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
            // Details are collected first so that the brackets appear only when there is one. A
            // training named Intervals on 2024-05-06 with sport Run, no duration and three steps
            // becomes "- 2024-05-06: Intervals (Run, 3 Steps)".
            QStringList parts;
            if (const QString sport = member_trimmed(tr, "sport"); !sport.isEmpty())
                parts << sport;
            // A duration of 0 is listed; only a missing, null or empty one is left out.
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
        // A failing prompt builder is treated like one that returns nothing: both lead to the
        // plain listing, so the user gets something to paste either way.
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

// Copies the phase as JSON with the prompt text in front. If that text cannot be built, the JSON
// is copied alone, since it is the part the chat cannot do without.
void PhaseCard::on_copy_existing_clicked()
{
    run_guarded("PhaseCard.on_copy_existing_clicked", [this] {
        QString header;
        try {
            header = build_phase_copy_for_ai_prompt(*m_model, *m_phase, m_i18n, false);
        } catch (...) {
            header.clear();
        }
        const QString body = qs(dump_pretty(*m_phase, false));
        const QString text = is_blank_text(header) ? body : py_strip(header) + QStringLiteral("\n\n") + body;
        clipboard_set_text(text);
        toast(this, t(m_i18n, QStringLiteral("toast.ai_prompt_copied"), QStringLiteral("In Zwischenablage kopiert")),
            2200, TOAST_SUCCESS);
    });
}

// Runs the paste and reports whether it was merged and which error stopped it. The card may be
// gone once the guarded call returns, so only the local outcome is touched afterwards.
PasteOutcome PhaseCard::on_answer_clicked()
{
    PasteOutcome outcome;
    run_guarded("PhaseCard.on_answer_clicked", [&] { outcome.merged = paste_answer(); },
        [&](const QString& error) { outcome.error = error; });
    return outcome;
}

// Returns true once the shared model holds the new plan, even if a later step such as the history
// fails. It returns false for an empty clipboard, an unsuitable answer, a declined question or a
// plan that cannot be read.
bool PhaseCard::paste_answer()
{
    const QString text = py_strip(clipboard_get_text());
    if (text.isEmpty())
        return false;

    // The rebuild below replaces this card; what the later steps need is taken into locals now.
    const std::shared_ptr<PlanModel> model = m_model;
    // A QPointer turns null when its object is destroyed, so later steps can test whether card,
    // translator, history and panel still exist. The model is held by a shared pointer instead and
    // stays alive until the end.
    const QPointer<PhaseCard> self(this);
    const QPointer<I18n> i18n(m_i18n);
    const QPointer<PlanHistory> history(m_history);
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

    // The payload stays null unless the text holds an array or an object. A bare array is wrapped
    // under "trainings", so both forms of answer take the same path below.
    Json payload;
    if (std::optional<Json> parsed = parse_ai_json_any_from_clipboard_text(text)) {
        if (parsed->is_array())
            payload = Json { { "trainings", std::move(*parsed) } };
        else if (parsed->is_object())
            payload = unwrap_ai_payload(std::move(*parsed));
    }
    if (payload.is_object() && !payload.empty())
        payload = normalize_ai_plan_schema(std::move(payload));

    // This test comes before the search for trainings. A whole plan would otherwise end in the
    // message that no trainings were found, which does not tell the user where to paste it.
    if (payload.is_object() && looks_like_full_plan_payload(payload)) {
        toast(this,
            t(i18n, QStringLiteral("toast.ai_full_plan_pasted_wrong_place"),
                QStringLiteral("Das ist ein kompletter Plan. Bitte im Trainingsplan-Menü (oben links) „Antwort "
                               "einfügen“ verwenden.")),
            3200, TOAST_ERROR);
        return false;
    }
    // The trainings may sit at the top or inside a "phase" object. When that object exists, only
    // its list counts.
    const Json* phase_member = payload.is_object() ? find_object(payload, "phase") : nullptr;
    const Json& holder = phase_member ? *phase_member : payload;
    const Json* list = holder.is_object() ? find_array(holder, "trainings") : nullptr;
    // A missing list stops the paste, while an empty one passes. An empty list covers no days, so
    // the merge keeps the existing trainings.
    if (!list) {
        toast(this,
            t(i18n, QStringLiteral("toast.ai_no_trainings_found"),
                QStringLiteral("Kein Trainings-JSON in der Zwischenablage gefunden.")),
            2400, TOAST_ERROR);
        return false;
    }
    std::vector<Json> incoming;
    for (const Json& t : *list)
        if (t.is_object())
            incoming.push_back(t);

    const QString phase_not_found
        = t(i18n, QStringLiteral("toast.ai_phase_not_found"), QStringLiteral("Phase nicht gefunden."));
    if (phase_id.isEmpty()) {
        toast(this, phase_not_found, 2200, TOAST_ERROR);
        return false;
    }

    // All edits go into a full copy of the plan. A refusal, a declined question or a failed load
    // therefore leaves the trainings on display as they were. The copy is taken after the answer
    // was stored, so the stored text is carried into the new plan.
    Json new_plan = model->raw && model->raw->is_object() ? *model->raw : Json::object();
    Json* phases = find_array(new_plan, "phases");
    if (!phases) {
        toast(this,
            t(i18n, QStringLiteral("toast.ai_plan_parse_failed"),
                QStringLiteral("KI-Plan konnte nicht eingelesen werden (Datum/Schema).")),
            2600, TOAST_ERROR);
        return false;
    }
    // The target lives in this paste's own copy, which nothing else sees: the pointer survives the question.
    Json* target = nullptr;
    // The phase is looked up by its trimmed id, because m_phase points into the old document and
    // not into this copy. If two phases share an id, the first one is taken.
    for (Json& p : *phases) {
        if (p.is_object() && member_trimmed(p, "id") == phase_id) {
            target = &p;
            break;
        }
    }
    if (!target) {
        toast(this, phase_not_found, 2200, TOAST_ERROR);
        return false;
    }

    const PhasePasteDecision d = decide_phase_paste(*target, incoming);
    // One date outside the window refuses the whole answer; it is not cut down to the days that
    // fit.
    if (d.outside_window) {
        toast(this,
            t(i18n, QStringLiteral("toast.ai_trainings_outside_phase"),
                QStringLiteral("Trainings liegen außerhalb des Phase-Zeitraums und wurden nicht eingefügt.")),
            3600, TOAST_ERROR);
        return false;
    }

    if (d.ask) {
        const QString question = phase_paste_question_text(d, i18n);
        // On the heap: the card (its parent) may go while the box runs its own event loop.
        QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question,
            t(i18n, QStringLiteral("dialog.paste_trainings_title"), QStringLiteral("Trainings einfügen")), question,
            QMessageBox::Yes | QMessageBox::No, this);
        box->setTextFormat(Qt::PlainText);
        // No is the default button, so pressing Enter without reading overwrites nothing.
        box->setDefaultButton(QMessageBox::No);
        const int answer = exec_dialog(*box);
        // If the card was destroyed while the box was open, the box went with it as its child. The
        // pointer is null then, and deleting null does nothing.
        delete box.data();
        if (answer != QMessageBox::Yes)
            return false;
    }

    // A whole replacement takes the answer in its own order and also drops undated trainings. The
    // merge keeps those and sorts the result.
    if (d.whole_replace)
        (*target)["trainings"] = Json(incoming);
    else
        (*target)["trainings"] = merge_phase_trainings(*target, incoming, d);

    const JsonPtr new_raw = std::make_shared<Json>(std::move(new_plan));
    // The new model is built completely before it is moved into the shared one, so an exception
    // while reading leaves the shared model with the old plan.
    try {
        PlanModel fresh = plan_model_from_raw(new_raw);
        // The shared model keeps its identity; every holder sees the new plan.
        *model = std::move(fresh);
    } catch (...) {
        // The card may have gone while the question was open, so the message falls back to the
        // panel.
        toast(self ? static_cast<QWidget*>(self.data()) : panel.data(),
            t(i18n, QStringLiteral("toast.ai_plan_parse_failed"),
                QStringLiteral("KI-Plan konnte nicht eingelesen werden (Datum/Schema).")),
            3200, TOAST_ERROR);
        return false;
    }

    // From here on this card may be detached and gone: only the locals above are used.
    run_guarded("PhaseCard paste: rebuild", [&] {
        // The selected week is read before the rebuild and handed over together with the phase id,
        // so the new cards can be matched to what was shown before. A card outside a panel skips
        // this step.
        if (auto* host = dynamic_cast<PhaseCardPanel*>(panel.data())) {
            std::optional<QString> week_key;
            if (const std::optional<WeekRef> selected = host->selected_week())
                week_key = selected->key;
            host->rebuild_phase_cards(week_key, phase_id);
        }
    });
    // Each step has a guard of its own: the plan is already in place, so a failure in one must not
    // keep the others from running. The document is replaced before the change signal goes out, so
    // receivers that look at it find the new plan.
    run_guarded("PhaseCard paste: document", [&] {
        if (model->raw && model->raw->is_object())
            project_json().replace(model->raw);
    });
    run_guarded("PhaseCard paste: changed", [&] {
        if (auto* host = dynamic_cast<PhaseCardPanel*>(panel.data()))
            host->emit_changed();
    });
    // The history gets the pasted text next to the resulting plan. The label was read before the
    // rebuild, and a dash stands in for an empty one.
    run_guarded("PhaseCard paste: history", [&] {
        if (history && model->raw && model->raw->is_object())
            history->record_clipboard_import(QStringLiteral("phase_trainings"),
                t(i18n, QStringLiteral("history.phase_trainings_detail"),
                    QStringLiteral("Phase: {phase} · Trainings eingefügt"),
                    { { "phase", phase_label.isEmpty() ? QStringLiteral("—") : phase_label } }),
                text, *model->raw);
    });
    run_guarded("PhaseCard paste: toast", [&] {
        // Finds the earliest and latest date of the pasted trainings, whatever their order: 8, 6
        // and 7 May give 6 to 8 May. Both are set by the first readable date, so last has a value
        // whenever first has one. Without any readable date the message gives the number of
        // trainings instead.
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
    return true;
}

} // namespace bm
