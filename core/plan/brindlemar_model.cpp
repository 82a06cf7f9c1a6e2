/*
 * Builds the plan model over a shared JSON document and answers date and week queries from it.
 * plan_model_from_raw first checks the document, then writes canonical durations and phase
 * defaults into it, and last records the positions of nutrition weeks and trainings by date.
 * Queries turn those positions back into objects through phase_at and item_at, so an edit through
 * a returned pointer lands in the shared document. Week queries take a WeekRef, as weeks_for_phase
 * produces, and pass it through nutrition_for_week or trainings_on to reach statistics and display
 * text.
 */
#include "core/plan/brindlemar_model.h"

#include "core/plan/plan_records.h"
#include "core/base/utils.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <string>

namespace bm {

namespace {

// The function-local static outlives each call, so callers can keep a pointer to it in place of a
// missing object and read on without null tests.
const Json& empty_object()
{
    static const Json value = Json::object();
    return value;
}

const Json& empty_array()
{
    static const Json value = Json::array();
    return value;
}

// A member that is present and not null.
const Json* present(const Json& obj, std::string_view key) noexcept
{
    const Json* v = find_member(obj, key);
    return v && !v->is_null() ? v : nullptr;
}

// The phase id as text: absent or null gives "".
QString phase_id_of(const Json& phase) { return member_qtext(phase, "id"); }

// A list member that may be absent or empty in any form, else must be a list of objects.
const Json* object_list(const Json& owner, std::string_view key, const char* what)
{
    const Json* v = find_member(owner, key);
    if (!is_truthy(v))
        return nullptr;
    if (!v->is_array())
        throw PlanModelError(std::string("Plan document: '") + std::string(key) + "' is not a list.");
    // Checking the items here lets the build later assign members on them with operator[], which
    // throws on a JSON value that is neither an object nor null.
    for (const Json& item : *v)
        if (!item.is_object())
            throw PlanModelError(std::string("Plan document: a ") + what + " is not an object.");
    return v;
}

// ---- Canonical training duration -----------------------------------------------------------------------

// Converts only forms that are not yet canonical, so that building again never changes a stored duration.
void canonicalise_duration(Json& training)
{
    if (auto it = training.find("duration_minutes"); it != training.end()) {
        // The value is moved out first because erase invalidates the iterator. The old key goes
        // away even when its value is unusable.
        const Json old = std::move(*it);
        training.erase(it);
        // A positive number overrides any stored "duration". Zero, a negative number or another
        // type falls through, and the existing "duration" is examined instead.
        if (old.is_number() && old.get<double>() > 0) {
            training["duration"] = duration_minutes_value(old.get<double>());
            return;
        }
    }
    auto it = training.find("duration");
    if (it == training.end())
        return;
    Json& duration = *it;
    // Integers match neither branch and stay as they are; only floats and text are rewritten.
    if (duration.is_number_float()) {
        const double v = duration.get<double>();
        if (v > 0)
            duration = duration_minutes_value(v);
    } else if (duration.is_string()) {
        if (is_blank_text(duration.get_ref<const std::string&>()))
            return;
        const int seconds = convert_duration_str(duration);
        // Whole minutes are stored as an integer and the rest as a fraction: 2700 seconds give 45,
        // 2730 give 45.5. Text that yields no positive number of seconds is kept unchanged.
        if (seconds > 0)
            duration = seconds % 60 == 0 ? Json(seconds / 60) : Json(seconds / 60.0);
    }
}

// ---- Nutrition gap filling -----------------------------------------------------------------------------

bool empty_kcal(const Json* v) noexcept
{
    // A numeric 0 is not empty, so a recorded zero is neither overwritten by the phase's value nor
    // refused as a source.
    return !v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty());
}

// Copies a phase value only where the entry has none of its own, which is why a second pass finds
// nothing left to do. The entry lies inside the phase's "nutrition" list, but the values read are
// the phase's own members, so adding keys to the entry does not disturb them.
void fill_from_phase(Json& entry, const Json& phase, const QDate& start, const QDate& end)
{
    const Json* days = find_array(entry, "days");
    if (!days || days->empty()) {
        if (const Json* phase_days = find_array(phase, "days")) {
            Json picked = Json::array();
            for (const Json& day : *phase_days) {
                if (!day.is_object())
                    continue;
                const auto d = try_parse_date(find_member(day, "day"));
                // Both ends are inclusive: for 4 to 10 March a day dated the 10th is taken and the
                // 11th is not. Days without a readable date are passed over.
                if (d && *d >= start && *d <= end)
                    picked.push_back(day);
            }
            // With no matching day the entry is left alone, so no empty "days" list is added to
            // the document.
            if (!picked.empty())
                entry["days"] = std::move(picked);
        }
    }
    if (!is_truthy(find_member(entry, "shopping_list"))) {
        if (const Json* list = find_object(phase, "shopping_list"))
            entry["shopping_list"] = *list;
    }
    // The dereference relies on the blank test of the phase having ruled out a missing
    // description.
    if (member_is_blank(entry, "description") && !member_is_blank(phase, "description"))
        entry["description"] = *find_member(phase, "description");
    if (empty_kcal(find_member(entry, "estimated_kcal_rest_per_day"))) {
        const Json* kcal = find_member(phase, "estimated_kcal_rest_per_day");
        if (!empty_kcal(kcal))
            entry["estimated_kcal_rest_per_day"] = *kcal;
    }
}

// ---- Meals ---------------------------------------------------------------------------------------------

template <typename Fn> void for_each_meal(const Json& nw, Fn&& fn)
{
    const Json* days = find_array(nw, "days");
    if (!days)
        return;
    for (const Json& day : *days) {
        const Json* meals = find_member(day, "meals");
        if (!meals)
            continue;
        // Meals come either as a flat list or as an object whose values are lists, such as
        // {"lunch": [...]}. Iterating the object visits its values, so both shapes reach the
        // callback one meal at a time, and non-object items are dropped.
        if (meals->is_array()) {
            for (const Json& meal : *meals)
                if (meal.is_object())
                    fn(meal);
        } else if (meals->is_object()) {
            for (const Json& group : *meals)
                if (group.is_array())
                    for (const Json& meal : group)
                        if (meal.is_object())
                            fn(meal);
        }
    }
}

// A meal counts with a name, ingredients or calories. This keeps blank template rows from making a
// week look planned.
bool meal_counts(const Json& meal)
{
    if (!is_blank_text(member_qtext(meal, "name")))
        return true;
    if (is_truthy(find_member(meal, "ingredients")))
        return true;
    const Json* kcal = present(meal, "kcal");
    if (!kcal)
        return false;
    // A numeric 0 does not count as calories here, unlike in empty_kcal, where it is a value worth
    // keeping.
    if (kcal->is_number())
        return kcal->get<double>() != 0;
    // Null was ruled out by present(), so what remains is text, a list, an object or a boolean; of
    // these only false does not count.
    return !(kcal->is_boolean() && !kcal->get<bool>());
}

bool has_notes(const Json& nw)
{
    if (!member_trimmed(nw, "description").isEmpty())
        return true;
    const Json* infos = find_object(nw, "manual_infos");
    return infos && !member_trimmed(*infos, "text").isEmpty();
}

QString lookup_text(const TextLookup& lookup, const char* key, const char* fallback)
{
    const QString fb = QString::fromUtf8(fallback);
    // Calling an empty std::function would throw, so a missing lookup is answered with the
    // fallback directly.
    if (!lookup)
        return fb;
    // An exception from the caller's lookup costs only the translation of this one text, not the
    // whole week summary.
    try {
        return lookup(QLatin1String(key), fb);
    } catch (...) {
        return fb;
    }
}

} // namespace

// ---- Records -------------------------------------------------------------------------------------------

WeekRef make_week_ref(const QString& phase_id, const QDate& start, const QDate& end)
{
    // The label is taken from the start even when that is cut to the phase. A cut start still lies
    // in the same Monday-to-Sunday week, so the week number does not change.
    return WeekRef { phase_id, start, end, iso_week_label(start),
        phase_id + u'|' + start.toString(Qt::ISODate) + u'|' + end.toString(Qt::ISODate) };
}

// The comparison is exact, and nutrition_stats stores types in lower case, so pass "lunch", not
// "Lunch". An unknown type gives 0.
int NutritionStats::count_of(const QString& type) const
{
    for (const auto& [t, n] : meals_by_type)
        if (t == type)
            return n;
    return 0;
}

// ---- Building ------------------------------------------------------------------------------------------

PlanModel create_empty_plan_model()
{
    PlanModel m;
    // The document is an empty object rather than null, so phases() and the position lookups work
    // on the new model at once.
    m.raw = std::make_shared<Json>(Json::object());
    m.plan_name = QStringLiteral("—");
    m.start = m.end = QDate::currentDate();
    m.athlete = QStringLiteral("—");
    return m;
}

std::optional<QDate> race_event_date(const Json& race)
{
    for (const char* key : { "event_date", "date", "goal_date" }) {
        const Json* v = find_member(race, key);
        if (!is_truthy(v))
            continue;
        if (auto d = try_parse_date(v))
            return d;
    }
    return std::nullopt;
}

// The order of stages matters: checks, then durations, then nutrition filling and indexing, then
// trainings. A new check that can throw belongs before the first write, or a failed build would
// leave the shared document half changed.
PlanModel plan_model_from_raw(JsonPtr raw)
{
    if (!raw || !raw->is_object())
        throw PlanModelError("Plan document: the top level is not a JSON object.");
    Json& doc = *raw;
    // Lookups through the const alias return const pointers, which keeps the reading stage from
    // writing to the document.
    const Json& cdoc = doc;

    const Json* plan = find_object(cdoc, "plan");
    if (!plan)
        plan = &empty_object();
    const Json* race = nullptr;
    // The first key that holds an object wins, in this order; the top-level "event" is tried only
    // when the plan has none of them.
    for (const char* key : { "event_a", "event_A", "event" })
        if (!race)
            race = find_object(*plan, key);
    if (!race)
        race = find_object(cdoc, "event");
    if (!race)
        race = &empty_object();

    // Everything that can fail is checked before the document is touched.
    auto first_date = [&](const char* plan_key, const char* older_key) {
        // The first value that is set decides. If it cannot be read, parse_date throws and the
        // build fails; later candidates are not tried. The fixed date below applies only when all
        // four are unset.
        for (const Json* v : { find_member(*plan, plan_key), find_member(*plan, older_key),
                 find_member(*race, older_key), find_member(cdoc, older_key) })
            if (is_truthy(v))
                return parse_date(v);
        return QDate(2000, 1, 1);
    };
    PlanModel m;
    m.raw = raw;
    m.start = first_date("start_date", "plan_start_date");
    m.end = first_date("end_date", "plan_end_date");

    Json* phases = find_member(doc, "phases");
    if (is_truthy(phases) && !phases->is_array())
        throw PlanModelError("Plan document: 'phases' is not a list.");
    // An unset value of another type, such as null, passes the check above and is treated from
    // here on as having no phases.
    if (phases && !phases->is_array())
        phases = nullptr;
    if (phases) {
        for (const Json& phase : *phases) {
            if (!phase.is_object())
                throw PlanModelError("Plan document: a phase is not an object.");
            // Called only for the exceptions; the returned lists are looked up again once the
            // checks are done.
            object_list(phase, "trainings", "training");
            object_list(phase, "nutrition", "nutrition week");
        }
        if (!phases->empty()) {
            // Only the first week of the first phase is checked for its athlete, because that is
            // the only place the build reads athlete data from.
            const Json* nutrition = object_list(phases->front(), "nutrition", "nutrition week");
            if (nutrition && !nutrition->empty()) {
                const Json* athlete = present(nutrition->front(), "athlete");
                if (athlete && !athlete->is_object())
                    throw PlanModelError("Plan document: the nutrition week's 'athlete' is not an object.");
            }
        }
    }

    m.plan_name = is_truthy(find_member(*race, "name")) ? member_qtext(*race, "name") : QStringLiteral("Trainingsplan");
    m.event_date = race_event_date(*race);
    const Json* name = find_path(cdoc, { "intervals", "athlete_profile", "name" });
    const QString athlete_name = name ? py_strip(qtext_of(*name)) : QString();
    m.athlete = athlete_name.isEmpty() ? QStringLiteral("—") : athlete_name;

    if (!phases)
        return m;

    // The document is modified from here on. The lists were checked above, so each training is
    // known to be an object.
    for (Json& phase : *phases)
        if (Json* trainings = find_array(phase, "trainings"))
            for (Json& training : *trainings)
                canonicalise_duration(training);

    if (!phases->empty()) {
        const Json* nutrition = find_array(phases->front(), "nutrition");
        if (nutrition && !nutrition->empty()) {
            const Json* athlete = find_object(nutrition->front(), "athlete");
            const Json* ftp = athlete ? find_member(*athlete, "ftp") : nullptr;
            // Only integers are accepted: 250 is taken, while 250.5 or the text "250" leaves ftp
            // unset.
            if (ftp && (ftp->is_number_integer() || ftp->is_number_unsigned()))
                m.ftp = ftp->get<qint64>();
            if (athlete && is_truthy(find_member(*athlete, "sport_days")))
                m.sport_days = member_qtext(*athlete, "sport_days");
        }
    }

    for (int p = 0; p < int(phases->size()); ++p) {
        Json& phase = (*phases)[size_t(p)];
        // A phase without an id cannot be a key, so its nutrition weeks are neither filled nor
        // indexed. Its trainings are still indexed below.
        const QString pid = phase_id_of(phase);
        if (pid.isEmpty())
            continue;
        // The entry is created before the nutrition list is looked up, so a phase with an id but
        // no nutrition still gets an empty one. The reference stays valid because nothing else is
        // inserted into the hash during this pass.
        NutritionWeekRanges& ranges = m.nutrition_by_phase_week_range[pid];
        // When two phases share an id, the later one discards the slots of the earlier one.
        ranges.clear();
        Json* nutrition = find_array(phase, "nutrition");
        if (!nutrition)
            continue;
        for (int i = 0; i < int(nutrition->size()); ++i) {
            Json& entry = (*nutrition)[size_t(i)];
            const Json* start = find_member(entry, "start_date");
            const Json* end = find_member(entry, "end_date");
            // Both dates are needed for the range lookup, so an entry missing either, or with an
            // unreadable one, stays in the document but cannot be found by week.
            if (!is_truthy(start) || !is_truthy(end))
                continue;
            const auto s = try_parse_date(start);
            const auto e = try_parse_date(end);
            if (!s || !e)
                continue;
            fill_from_phase(entry, phase, *s, *e);
            // If entries 0 and 2 both cover 4 to 10 March, the existing slot is redirected to
            // entry 2 and keeps its place in the list. Both entries have been filled from the
            // phase by then.
            auto same = std::find_if(ranges.begin(), ranges.end(),
                [&](const NutritionWeekSlot& slot) { return slot.start == *s && slot.end == *e; });
            if (same != ranges.end())
                same->entry = { p, i };
            else
                ranges.push_back({ *s, *e, { p, i } });
        }
    }

    // Keeps the sort keys next to the position, so comparisons need not search the JSON each time.
    struct Dated {
        QDate day;
        std::string sport;
        std::string name;
        PlanItemRef ref;
    };
    std::vector<Dated> dated;
    for (int p = 0; p < int(phases->size()); ++p) {
        const Json* trainings = find_array((*phases)[size_t(p)], "trainings");
        if (!trainings)
            continue;
        for (int i = 0; i < int(trainings->size()); ++i) {
            const Json& training = (*trainings)[size_t(i)];
            const Json* date = find_member(training, "date");
            if (!is_truthy(date))
                continue;
            // An unreadable training date leaves the training out of the index without failing the
            // build, unlike the plan's own start and end.
            if (auto d = try_parse_date(date))
                dated.push_back({ *d, member_text(training, "sport"), member_text(training, "name"), { p, i } });
        }
    }
    // UTF-8 byte order is code point order, as text comparison needs.
    std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
        // On one day a "bike" training comes before a "run" one whatever their names. The stable
        // sort keeps entries equal in all three keys in plan order.
        if (a.day != b.day)
            return a.day < b.day;
        if (a.sport != b.sport)
            return a.sport < b.sport;
        return a.name < b.name;
    });
    // The whole list is already sorted, so appending in order leaves each day's list sorted too.
    for (const Dated& d : dated)
        m.trainings_by_day[d.day].push_back(d.ref);

    if (!phases->empty())
        m.phase_type = member_qtext(phases->front(), "type");
    return m;
}

PlanModel load_plan(const QString& json_path)
{
    const QByteArray bytes = read_file_bytes(json_path);
    // The view points into `bytes`, which must stay alive until parsing ends. Passing the size
    // keeps the parser from depending on a terminator.
    auto doc = std::make_shared<Json>(parse_json(std::string_view(bytes.constData(), size_t(bytes.size()))));
    if (!doc->is_object())
        throw PlanModelError("Plan document: the top level is not a JSON object.");
    return plan_model_from_raw(std::move(doc));
}

// The new model is complete before the assignment starts, so an exception leaves the old fields in
// place. `raw` is passed by value, so the argument holds its own share of the document meanwhile.
void PlanModel::rebuild() { *this = plan_model_from_raw(raw); }

// ---- Positions -----------------------------------------------------------------------------------------

const Json& PlanModel::phases() const
{
    const Json* list = raw ? find_array(*raw, "phases") : nullptr;
    // The reference points into the live document, or to a shared empty list that outlives the
    // model.
    return list ? *list : empty_array();
}

Json* PlanModel::phase_at(int index)
{
    Json* list = raw ? find_array(*raw, "phases") : nullptr;
    // A default PlanItemRef holds -1 and is rejected here, as is a position past the end of a list
    // that has shrunk.
    if (!list || index < 0 || size_t(index) >= list->size())
        return nullptr;
    Json& phase = (*list)[size_t(index)];
    return phase.is_object() ? &phase : nullptr;
}

// The const overloads borrow the mutable lookup, which changes nothing in the model, and hand the
// result back as const. The mutable versions must therefore stay free of side effects.
const Json* PlanModel::phase_at(int index) const { return const_cast<PlanModel*>(this)->phase_at(index); }

namespace {

Json* item_at(Json* phase, std::string_view list_key, int index)
{
    // A null phase is accepted, so callers can pass the result of phase_at straight in.
    Json* list = phase ? find_array(*phase, list_key) : nullptr;
    if (!list || index < 0 || size_t(index) >= list->size())
        return nullptr;
    Json& item = (*list)[size_t(index)];
    return item.is_object() ? &item : nullptr;
}

} // namespace

Json* PlanModel::training_at(PlanItemRef ref) { return item_at(phase_at(ref.phase), "trainings", ref.index); }

const Json* PlanModel::training_at(PlanItemRef ref) const { return const_cast<PlanModel*>(this)->training_at(ref); }

Json* PlanModel::nutrition_entry_at(PlanItemRef ref) { return item_at(phase_at(ref.phase), "nutrition", ref.index); }

const Json* PlanModel::nutrition_entry_at(PlanItemRef ref) const
{
    return const_cast<PlanModel*>(this)->nutrition_entry_at(ref);
}

std::vector<Json*> PlanModel::trainings_on(const QDate& day)
{
    std::vector<Json*> out;
    auto it = trainings_by_day.find(day);
    if (it == trainings_by_day.end())
        return out;
    out.reserve(it->second.size());
    // A position past the end is skipped, but one still in range resolves to whatever training now
    // stands there, which is why removals and reordering need a rebuild. The collected pointers
    // lead into the document's arrays and must not be kept across such changes.
    for (PlanItemRef ref : it->second)
        if (Json* training = training_at(ref))
            out.push_back(training);
    return out;
}

std::vector<const Json*> PlanModel::trainings_on(const QDate& day) const
{
    const auto mutable_list = const_cast<PlanModel*>(this)->trainings_on(day);
    return { mutable_list.begin(), mutable_list.end() };
}

// ---- Queries -------------------------------------------------------------------------------------------

std::vector<WeekRef> PlanModel::weeks_for_phase(const Json& phase)
{
    const QString pid = phase_id_of(phase);
    if (pid.isEmpty() || !is_truthy(find_member(phase, "start_date")) || !is_truthy(find_member(phase, "end_date")))
        throw PlanModelError("Phase without 'id', 'start_date' or 'end_date'.");
    const QDate start = parse_date(find_member(phase, "start_date"));
    const QDate end = parse_date(find_member(phase, "end_date"));
    std::vector<WeekRef> weeks;
    if (end < start)
        return weeks; // a phase that ends before it starts has no week, not an inverted one
    // Qt numbers Monday 1 to Sunday 7, so the first step goes back to the Monday on or before the
    // start. A phase from Wednesday 6 to Tuesday 19 March 2024 begins at Monday the 4th and gives
    // 6–10, 11–17 and 18–19 March.
    for (QDate monday = start.addDays(1 - start.dayOfWeek()); monday <= end; monday = monday.addDays(7))
        weeks.push_back(make_week_ref(pid, std::max(monday, start), std::min(monday.addDays(6), end)));
    return weeks;
}

Json* PlanModel::nutrition_for_week(const WeekRef& week)
{
    // constFind leaves the hash unchanged for an unknown phase id, where operator[] would insert
    // an entry.
    auto it = nutrition_by_phase_week_range.constFind(week.phase_id);
    if (it == nutrition_by_phase_week_range.constEnd())
        return nullptr;
    // Exact matches are searched through the whole list first, so an overlapping range that stands
    // earlier cannot take the place of the week's own entry.
    for (const NutritionWeekSlot& slot : *it)
        if (slot.start == week.start && slot.end == week.end)
            return nutrition_entry_at(slot.entry);
    auto holds = [](const NutritionWeekSlot& slot, const QDate& d) { return slot.start <= d && d <= slot.end; };
    // Only the week's two end days are tested. For the week 4 to 10 March a slot of 8 to 14 March
    // matches through the 10th, while one of 5 to 8 March holds neither end and is not found.
    for (const NutritionWeekSlot& slot : *it)
        if (holds(slot, week.start) || holds(slot, week.end))
            return nutrition_entry_at(slot.entry);
    return nullptr;
}

const Json* PlanModel::nutrition_for_week(const WeekRef& week) const
{
    return const_cast<PlanModel*>(this)->nutrition_for_week(week);
}

NutritionStats PlanModel::nutrition_stats(const WeekRef& week) const
{
    NutritionStats stats;
    const Json* nw = nutrition_for_week(week);
    // A week that has only notes passes this test and is reported as meaningful with 0 meals.
    if (!has_meaningful_nutrition_week(nw))
        return stats;
    stats.meaningful = true;
    for_each_meal(*nw, [&](const Json& meal) {
        if (!meal_counts(meal))
            return;
        ++stats.meals;
        // Lower-casing merges "Lunch" and "lunch" into one count.
        QString type = member_qtext(meal, "type").toLower();
        if (type.isEmpty())
            type = QStringLiteral("meal");
        // A linear search over a vector keeps the types in the order they are first met, which a
        // map would lose.
        auto it = std::find_if(stats.meals_by_type.begin(), stats.meals_by_type.end(),
            [&](const auto& entry) { return entry.first == type; });
        if (it != stats.meals_by_type.end())
            ++it->second;
        else
            stats.meals_by_type.emplace_back(type, 1);
    });
    return stats;
}

QString PlanModel::training_text_for_week(const WeekRef& week, const TextLookup& lookup) const
{
    static const char* const weekday_keys[] = { "weekday.mon.short", "weekday.tue.short", "weekday.wed.short",
        "weekday.thu.short", "weekday.fri.short", "weekday.sat.short", "weekday.sun.short" };
    static const char* const weekday_fallbacks[] = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
    const QString default_name = lookup_text(lookup, "timeline.training_default", "Training");
    const QString bullet = QStringLiteral(" \u2022 ");
    QStringList lines;
    // An invalid start date ends the loop at once, so the result is the empty-week text.
    for (QDate day = week.start; day.isValid() && day <= week.end; day = day.addDays(1)) {
        const auto trainings = trainings_on(day);
        if (trainings.empty())
            continue;
        // Shifts Qt's 1 to 7 to the 0 to 6 index shared by both weekday tables, which must keep
        // the same order.
        const int wd = day.dayOfWeek() - 1;
        const QString weekday = lookup_text(lookup, weekday_keys[wd], weekday_fallbacks[wd]);
        for (const Json* t : trainings) {
            // The default replaces only a missing "name" member; a name that is present is used as
            // stored.
            const QString name = find_member(*t, "name") ? member_qtext(*t, "name") : default_name;
            // The parenthesis stays open here. Each branch below closes it: directly after the
            // sport when there are steps, after the duration when there are none.
            QString line = weekday + QStringLiteral(": ") + name + QStringLiteral(" (") + member_qtext(*t, "sport");
            // Step lines are text; older step objects are left out of the text.
            QStringList steps;
            if (const Json* list = find_array(*t, "steps"))
                for (const Json& step : *list)
                    if (step.is_string())
                        steps << qs(step.get_ref<const std::string&>());
            if (!steps.isEmpty()) {
                QStringList shown;
                // At most six steps are shown. With eight, the first six are joined and a bullet
                // with an ellipsis marks the rest.
                for (qsizetype i = 0; i < std::min<qsizetype>(steps.size(), 6); ++i) {
                    QString s = steps.at(i);
                    qsizetype dashes = 0;
                    // Removes list markers, so "-- 10 min easy" becomes "10 min easy". Dashes are
                    // counted from the very first character, so one that follows a leading space
                    // is kept.
                    while (dashes < s.size() && s.at(dashes) == u'-')
                        ++dashes;
                    shown << py_strip(s.mid(dashes));
                }
                line += QStringLiteral(") \u2013 ") + shown.join(bullet);
                if (steps.size() > 6)
                    line += bullet + QStringLiteral("\u2026");
            } else {
                const Json* duration = find_member(*t, "duration");
                if (!is_blank(duration))
                    line += QStringLiteral(", ") + qtext_of(*duration);
                line += u')';
                const QString description = member_trimmed(*t, "description");
                if (!description.isEmpty())
                    line += QStringLiteral(" \u2013 ") + clamp_text(description, 160);
            }
            lines << line;
        }
    }
    if (lines.isEmpty())
        return lookup_text(lookup, "summary.week.no_trainings", "No trainings planned for this week.");
    return lines.join(u'\n');
}

// ---- Dates and texts -----------------------------------------------------------------------------------

QDate parse_date(const QString& text)
{
    // Blank text is tested first so that callers can tell a date that was never entered from one
    // that is malformed.
    if (is_blank_text(text))
        throw DateParseError("empty date");
    if (auto d = parse_plan_date(text))
        return *d;
    throw DateParseError("invalid date: '" + ss(py_strip(text)) + "'");
}

// An absent value becomes empty text and so fails as "empty date".
QDate parse_date(const Json* value) { return parse_date(value ? qs(text_of(value)) : QString()); }

std::optional<QDate> try_parse_date(const QString& text) noexcept { return parse_plan_date(text); }

std::optional<QDate> try_parse_date(const Json* value) noexcept
{
    // Turning the value into text may throw, and an exception leaving a noexcept function would
    // end the program, so it is reported as no date.
    try {
        return value ? parse_plan_date(qs(text_of(value))) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

QString iso_week_label(const QDate& d)
{
    // Pads to two digits, so week 7 gives "KW 07". The number follows the ISO year and the label
    // omits that year: 30 December 2024 gives "KW 01".
    return QStringLiteral("KW ") + QStringLiteral("%1").arg(d.weekNumber(), 2, 10, QLatin1Char('0'));
}

QString fmt_range(const QDate& a, const QDate& b)
{
    const QLocale system = QLocale::system();
    QString from = system.toString(a, QLocale::ShortFormat);
    QString to = system.toString(b, QLocale::ShortFormat);
    // Both dates switch to the fixed format when either is empty, so one range never mixes two
    // formats.
    if (from.isEmpty() || to.isEmpty()) {
        from = a.toString(QStringLiteral("dd.MM.yyyy"));
        to = b.toString(QStringLiteral("dd.MM.yyyy"));
    }
    return from + QStringLiteral(" \u2013 ") + to;
}

QString clamp_text(const QString& s, qsizetype max_len)
{
    const QString t = py_strip(s);
    // A limit below 1 is raised to 1, which leaves room for the ellipsis alone and keeps the count
    // passed on below from going negative.
    max_len = std::max<qsizetype>(max_len, 1);
    if (code_point_count(t) <= max_len)
        return t;
    // The ellipsis takes one place of the limit: "abcdef" with a limit of 4 becomes "abc…".
    // Cutting by code points avoids splitting a surrogate pair.
    return code_point_left(t, max_len - 1) + QStringLiteral("\u2026");
}

QString clamp_text(const Json* s, qsizetype max_len) { return clamp_text(s ? qtext_of(*s) : QString(), max_len); }

bool has_meaningful_nutrition_week(const Json* nw)
{
    if (!nw || !nw->is_object())
        return false;
    if (has_notes(*nw))
        return true;
    bool any = false;
    // for_each_meal has no early exit, so the remaining meals are still visited, but `any ||`
    // skips their check once one has counted.
    for_each_meal(*nw, [&](const Json& meal) { any = any || meal_counts(meal); });
    return any;
}

} // namespace bm
