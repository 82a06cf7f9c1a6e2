/*
 * Builds a day-by-day view of an athlete's data for a date range from three client calls:
 * activities, wellness entries and events. Each usable entry is reduced to a record with fixed
 * field names and filed under its calendar day. A final walk over the range emits one record per
 * day in date order, including days without data. Entries without a readable day or outside the
 * range are dropped. Exceptions from the client reach the caller, so there is no partial result.
 */
#include "core/intervals/coach_data.h"

#include <QHash>

#include <map>
#include <optional>
#include <vector>

namespace bm {

namespace {

// Returns a copy, with null for a missing key. Records therefore carry the same fields whatever
// the source left out.
Json member_or_null(const Json& obj, std::string_view key)
{
    const Json* value = find_member(obj, key);
    return value ? *value : Json(nullptr);
}

std::optional<QDate> iso_date(const QString& text)
{
    // Strictly "YYYY-MM-DD"; the calendar day as written, never moved by a zone.
    if (text.size() != 10)
        return std::nullopt;
    // The validity check rejects texts of the right length that name no real day, such as
    // "2024-02-30".
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? std::optional(date) : std::nullopt;
}

// The day of an activity or event: the text of `start_date_local`, else of `start_date`, cut at the first "T".
std::optional<QDate> entry_date(const Json& entry)
{
    // The local start wins because it gives the athlete's own calendar day: "2024-05-01T23:30:00"
    // files under 2024-05-01. The second key is tried only when the first gives no text; a
    // malformed local start is not replaced by it and leaves the entry without a day.
    QString text;
    for (const char* key : { "start_date_local", "start_date" }) {
        text = qs(text_of(find_member(entry, key)));
        if (!text.isEmpty())
            break;
    }
    if (text.isEmpty())
        return std::nullopt;
    // A text without "T" passes through whole, so a plain date works too.
    return iso_date(text.section(QLatin1Char('T'), 0, 0));
}

// Both ends are inclusive.
bool in_range(const QDate& d, const QDate& start, const QDate& end) { return d >= start && d <= end; }

// An array's elements; anything else holds none.
const Json& entries_of(const Json& answer)
{
    // Static because a reference to it is returned. For an array the result refers to the argument
    // itself, which must outlive the loop over it.
    static const Json empty = Json::array();
    return answer.is_array() ? answer : empty;
}

} // namespace

Json coach_activity_record(const Json& activity, const QDate& date)
{
    Json r = Json::object();
    r["date"] = ss(date.toString(Qt::ISODate));
    // Each pair is the record's field name followed by the source key it is copied from. Values
    // are taken over unconverted.
    const std::pair<const char*, const char*> before_rpe[] = { { "id", "id" }, { "name", "name" }, { "type", "type" },
        { "duration_s", "elapsed_time" }, { "moving_s", "moving_time" }, { "distance_m", "distance" },
        { "elevation_gain_m", "total_elevation_gain" }, { "training_load", "icu_training_load" },
        { "np_est", "icu_weighted_avg_watts" }, { "avg_power", "icu_average_watts" },
        { "intensity_index", "icu_intensity" }, { "strain_score", "strain_score" }, { "avg_hr", "average_heartrate" },
        { "max_hr", "max_heartrate" } };
    for (const auto& [field, source] : before_rpe)
        r[field] = member_or_null(activity, source);
    // The first rating that is set; when none is, whatever perceived_exertion holds (0 stays 0).
    Json rpe = member_or_null(activity, "perceived_exertion");
    // With session_rpe 0 and icu_rpe 6 the record gets 6. A zero in session_rpe or icu_rpe is
    // never kept, since the fallback above reads perceived_exertion alone.
    for (const char* source : { "session_rpe", "icu_rpe", "perceived_exertion" }) {
        if (is_truthy(find_member(activity, source))) {
            rpe = member_or_null(activity, source);
            break;
        }
    }
    r["session_rpe"] = std::move(rpe);
    const std::pair<const char*, const char*> after_rpe[]
        = { { "feeling", "feel" }, { "notes", "description" }, { "trainer", "trainer" }, { "commute", "commute" },
              { "race", "race" }, { "device_name", "device_name" }, { "source", "source" } };
    for (const auto& [field, source] : after_rpe)
        r[field] = member_or_null(activity, source);
    return r;
}

// The record holds no date of its own; the caller files it by the entry's id.
Json coach_wellness_record(const Json& entry)
{
    Json r = Json::object();
    const std::pair<const char*, const char*> before_hours[]
        = { { "ctl", "ctl" }, { "atl", "atl" }, { "rampRate", "rampRate" }, { "ctlLoad", "ctlLoad" },
              { "atlLoad", "atlLoad" }, { "weight", "weight" }, { "resting_hr", "restingHR" }, { "hrv", "hrv" },
              { "hrv_sdnn", "hrvSDNN" }, { "kcal_consumed", "kcalConsumed" }, { "sleep_secs", "sleepSecs" } };
    for (const auto& [field, source] : before_hours)
        r[field] = member_or_null(entry, source);
    // 27000 seconds become 7.5 hours. Zero or a missing number gives null hours, while sleep_secs
    // above keeps the raw value.
    const std::optional<double> secs = member_number(entry, "sleepSecs");
    r["sleep_hours"] = secs && *secs != 0 ? Json(*secs / 3600.0) : Json(nullptr);
    const std::pair<const char*, const char*> after_hours[]
        = { { "sleep_score", "sleepScore" }, { "sleep_quality", "sleepQuality" },
              { "avg_sleeping_hr", "avgSleepingHR" }, { "steps", "steps" }, { "updated", "updated" } };
    for (const auto& [field, source] : after_hours)
        r[field] = member_or_null(entry, source);
    return r;
}

// The date comes from the caller, which has already parsed and range-checked it; the event's own
// start fields are not copied.
Json coach_planned_workout_record(const Json& event, const QDate& date)
{
    Json r = Json::object();
    r["date"] = ss(date.toString(Qt::ISODate));
    const std::pair<const char*, const char*> fields[] = { { "id", "id" }, { "name", "name" }, { "type", "type" },
        { "category", "category" }, { "moving_s", "moving_time" }, { "distance_m", "distance" },
        { "external_id", "external_id" }, { "notes", "description" }, { "steps", "steps" } };
    for (const auto& [field, source] : fields)
        r[field] = member_or_null(event, source);
    return r;
}

Json fetch_coach_data_range(IntervalsClient& client, const QDate& start_date, const QDate& end_date)
{
    // The calls run one after another and finish before any record is built, so a failure in one
    // discards the others' answers.
    const Json activities = client.fetch_activities(start_date, end_date);
    const Json wellness = client.fetch_wellness(start_date, end_date);
    const Json events = client.fetch_events(start_date, end_date);

    // Within a day the vector keeps the order in which the service listed the entries.
    std::map<QDate, std::vector<Json>> activities_by_day;
    for (const Json& a : entries_of(activities)) {
        if (!a.is_object())
            continue;
        const auto date = entry_date(a);
        if (date && in_range(*date, start_date, end_date))
            activities_by_day[*date].push_back(coach_activity_record(a, *date));
    }

    // Keyed by the entry's own id text; a later entry of the same day replaces an earlier one.
    QHash<QString, Json> wellness_by_id;
    for (const Json& w : entries_of(wellness)) {
        if (!w.is_object())
            continue;
        // The id doubles as the lookup key in the day loop. iso_date accepts only the "YYYY-MM-DD"
        // form, which is also what Qt::ISODate writes for a day, so the two texts match.
        const QString id = qs(text_of(find_member(w, "id")));
        const auto date = iso_date(id);
        if (!id.isEmpty() && date && in_range(*date, start_date, end_date))
            wellness_by_id.insert(id, coach_wellness_record(w));
    }

    std::map<QDate, std::vector<Json>> planned_by_day;
    for (const Json& e : entries_of(events)) {
        if (!e.is_object())
            continue;
        // Notes are no workouts. The comparison ignores case, so "note" is skipped as well.
        if (qs(text_of(find_member(e, "category"))).toUpper() == QLatin1String("NOTE"))
            continue;
        const auto date = entry_date(e);
        if (date && in_range(*date, start_date, end_date))
            planned_by_day[*date].push_back(coach_planned_workout_record(e, *date));
    }

    Json days = Json::array();
    // The end day is included: 1 May to 3 May gives three records. A start after the end, or an
    // invalid start, gives an empty array.
    for (QDate day = start_date; day.isValid() && day <= end_date; day = day.addDays(1)) {
        const QString key = day.toString(Qt::ISODate);
        Json acts = Json::array();
        // Looking up with find avoids adding empty groups to the map. The records can be moved out
        // because each day is visited once.
        if (auto it = activities_by_day.find(day); it != activities_by_day.end())
            for (Json& a : it->second)
                acts.push_back(std::move(a));
        Json planned = Json::array();
        if (auto it = planned_by_day.find(day); it != planned_by_day.end())
            for (Json& p : it->second)
                planned.push_back(std::move(p));
        Json record = Json::object();
        record["date"] = ss(key);
        // A day without a wellness entry gets null here, whereas missing activities or workouts
        // give empty arrays.
        record["wellness"] = wellness_by_id.value(key, Json(nullptr));
        record["activities"] = std::move(acts);
        record["planned_workouts"] = std::move(planned);
        days.push_back(std::move(record));
    }
    return days;
}

} // namespace bm
