// The plan read model: the questions every view asks of the open plan (name, period, race date, the Monday
// weeks of a phase, the nutrition week of a week, the trainings of a day, the text of a week).
//
// One live document. `PlanModel::raw` is the plan document itself, shared with the document store
// `project_json`: `plan_model_from_raw` takes the shared pointer and never copies the document, so what the
// views show and edit is what Save writes. Building a model writes into that document on purpose (training
// durations become canonical minutes, empty fields of nutrition weeks are filled from their phase); a second
// build changes nothing.
//
// The indexes hold positions (phase number, entry number) in the document's arrays, never pointers or
// references into it, and resolve them at each query; a position that no longer exists resolves to nothing.
// After a structural change (phases, trainings or nutrition weeks added, removed or reordered, or a date,
// sport or name changed that the indexes key or sort by) call `rebuild()`, which rebuilds every field from
// `raw` and leaves the model unchanged when the build fails.
#pragma once

#include "core/base/json_text.h"

#include <QDate>
#include <QHash>
#include <QMetaType>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace bm {

// ---- Errors --------------------------------------------------------------------------------------------

// A plan date that cannot be read; `what()` is "empty date" for blank text.
class DateParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A plan document the model cannot be built over, or a phase without the fields its weeks need.
class PlanModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Records -------------------------------------------------------------------------------------------

// One Monday-based week of one phase, cut to the phase. Its `key` names the week throughout the program
// (selection, stored assistant answers, the wizard).
struct WeekRef {
    QString phase_id;
    QDate start; // a Monday or the phase's first day
    QDate end; // a Sunday or the phase's last day
    QString label; // "KW 07": the ISO week of `start`
    QString key; // "phase_id|YYYY-MM-DD|YYYY-MM-DD"

    bool operator==(const WeekRef&) const = default;
};

// The week of `phase_id` from `start` to `end`, with its label and key.
WeekRef make_week_ref(const QString& phase_id, const QDate& start, const QDate& end);

// Where a training or nutrition week stands: `phases[phase].trainings[index]` or `phases[phase].nutrition[index]`.
struct PlanItemRef {
    int phase = -1;
    int index = -1;
};

// One entry of a phase's nutrition index.
struct NutritionWeekSlot {
    QDate start;
    QDate end;
    PlanItemRef entry;
};
// A phase's nutrition weeks by date range, in list order; a later entry with the same two dates takes the
// earlier one's place.
using NutritionWeekRanges = std::vector<NutritionWeekSlot>;

// What a week's nutrition holds.
struct NutritionStats {
    bool meaningful = false;
    int meals = 0; // meals that count
    std::vector<std::pair<QString, int>> meals_by_type; // lower-case type ("meal" when none), first seen first

    int count_of(const QString& type) const;
};

// The optional text lookup of a translation table: (key, fallback) -> text.
using TextLookup = std::function<QString(const QString& key, const QString& fallback)>;

// ---- The model -----------------------------------------------------------------------------------------

struct PlanModel {
    JsonPtr raw; // the plan document the model was built over (shared, never copied)
    QString plan_name; // the race's name, else "Trainingsplan"
    QString phase_type; // the first phase's `type`
    QDate start; // first day of the plan
    QDate end; // last day of the plan
    std::optional<QDate> event_date; // the race date
    QString athlete; // athlete name cached by older documents, "—" when unknown
    std::optional<qint64> ftp; // functional threshold power (W) as the first nutrition week records it
    QString sport_days; // as the first nutrition week records it
    // Per phase id, its nutrition weeks by date range. Every phase with a non-empty id has an entry.
    QHash<QString, NutritionWeekRanges> nutrition_by_phase_week_range;
    // Per day, its trainings sorted by (sport, name) as text, ties in plan order.
    std::map<QDate, std::vector<PlanItemRef>> trainings_by_day;

    // The document's `phases` list (an empty list when it has none).
    const Json& phases() const;
    // The phase, training or nutrition week at a position, or nullptr when there is none.
    Json* phase_at(int index);
    const Json* phase_at(int index) const;
    Json* training_at(PlanItemRef ref);
    const Json* training_at(PlanItemRef ref) const;
    Json* nutrition_entry_at(PlanItemRef ref);
    const Json* nutrition_entry_at(PlanItemRef ref) const;
    // The document's trainings dated `day`, in index order (empty for a day without trainings).
    std::vector<Json*> trainings_on(const QDate& day);
    std::vector<const Json*> trainings_on(const QDate& day) const;

    // The weeks of a phase object in date order, the first and last cut to the phase; none when the phase
    // ends before it starts. Throws PlanModelError for a phase without `id`, `start_date` or `end_date`,
    // DateParseError for an unreadable date.
    static std::vector<WeekRef> weeks_for_phase(const Json& phase);

    // The document's own nutrition-week object of a week, or nullptr: the entry stored under exactly the
    // week's dates, else the first whose range holds the week's first or last day.
    Json* nutrition_for_week(const WeekRef& week);
    const Json* nutrition_for_week(const WeekRef& week) const;
    NutritionStats nutrition_stats(const WeekRef& week) const;

    // One line per training of the week ("Tue: Tempo (run, 45)"), joined by line feeds; the empty-week text
    // when there is none. Texts come from `lookup` when given, else the English fallbacks.
    QString training_text_for_week(const WeekRef& week, const TextLookup& lookup = {}) const;
    // The same with a translation object that offers t(key, fallback); nullptr uses the fallbacks.
    template <typename I18nLike> QString training_text_for_week(const WeekRef& week, const I18nLike* i18n) const
    {
        if (!i18n)
            return training_text_for_week(week);
        return training_text_for_week(
            week, TextLookup([i18n](const QString& key, const QString& fallback) { return i18n->t(key, fallback); }));
    }

    // Rebuilds every field from `raw` after a structural change; on failure the model is left as it was.
    void rebuild();
};

// A model over a new empty document: name "—", start and end today, no phases. Touches no file.
PlanModel create_empty_plan_model();

// Builds a model over `raw` (which must be a JSON object), bringing training durations into canonical form and
// filling nutrition weeks from their phase, in place. Fails as a whole, leaving `raw` untouched, when the
// plan's start or end cannot be read, or when `phases`, a phase, a training, a nutrition week or the first
// nutrition week's `athlete` has the wrong type. Throws PlanModelError or DateParseError.
PlanModel plan_model_from_raw(JsonPtr raw);

// A race object's date as the model reads it (`event_date`, `date`, then `goal_date`: the first that is set
// and readable), or none.
std::optional<QDate> race_event_date(const Json& race);

// Reads a plan file (UTF-8 JSON object) into a new document and builds a model over it. Every failure
// (IoError, JsonParseError, PlanModelError, DateParseError) reaches the caller.
PlanModel load_plan(const QString& json_path);

// ---- Dates and texts -----------------------------------------------------------------------------------

// The date reader of every plan date: "YYYY-MM-DD..." with the rest ignored and impossible days clamped into
// the month, else a full ISO 8601 date or date-time (basic form, week and ordinal dates, time and offset);
// see parse_plan_date in core/base/utils.h. Throws DateParseError ("empty date" for blank or absent values).
QDate parse_date(const QString& text);
QDate parse_date(const Json* value);
std::optional<QDate> try_parse_date(const QString& text) noexcept;
std::optional<QDate> try_parse_date(const Json* value) noexcept;

// "KW " and the two-digit ISO 8601 week number of `d` ("KW 07").
QString iso_week_label(const QDate& d);

// Both dates in the system locale's short date format joined by " – " (DD.MM.YYYY when the locale gives none).
QString fmt_range(const QDate& a, const QDate& b);

// `s` trimmed; when longer than `max_len` code points, its first `max_len` - 1 followed by "…".
QString clamp_text(const QString& s, qsizetype max_len = 220);
QString clamp_text(const Json* s, qsizetype max_len = 220);

// Whether a nutrition week holds a meal that counts, a description or manual notes.
bool has_meaningful_nutrition_week(const Json* nw);

} // namespace bm

Q_DECLARE_METATYPE(bm::WeekRef)
