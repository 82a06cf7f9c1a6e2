/*
 * Builds the JSON text about an athlete that is handed to a coach: profile, day range, daily data
 * and, on request, the training plan. resolve_coach_fetch first picks the athlete and the
 * credentials; run_coach_fetch then takes that request, loads profile and days through one client,
 * and assembles and prints the document. Errors in choosing credentials are thrown, while errors
 * of the fetch come back in the outcome. The replaceable clock and the console output are the only
 * shared state, each behind its own mutex.
 */
#include "core/coaching/coach_json.h"

#include "core/base/failure_kinds.h"
#include "core/base/utils.h"
#include "core/intervals/coach_data.h"
#include "core/intervals/intervals_api.h"
#include "core/intervals/intervals_athletes.h"
#include "core/settings/athlete_ids.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace bm {

namespace {

constexpr std::string_view kWeightKeys[] = { "weight", "weight_kg", "weightKg" };
constexpr std::string_view kHeightKeys[] = { "height", "height_cm", "heightCm" };
constexpr std::string_view kFtpKeys[]
    = { "ftp", "icu_ftp", "functional_threshold_power", "threshold_power", "critical_power" };
constexpr std::string_view kGenderKeys[] = { "gender", "sex" };
constexpr std::string_view kBirthKeys[] = { "birthday", "dob", "birthdate", "birth_date", "birthDate", "date_of_birth",
    "dateOfBirth", "icu_date_of_birth", "icuDateOfBirth" };
constexpr std::string_view kSecretKeys[]
    = { "api_key", "icu_api_key", "access_token", "oauth_access_token", "icu_friend_invite_token" };

// A function-local static is built on first use, so the clock can be set or read even while other
// statics are still being initialised. Code that touches clock_override must hold this mutex.
std::mutex& clock_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<std::function<QDate()>>& clock_override()
{
    static std::optional<std::function<QDate()>> clock;
    return clock;
}

// The athlete fields' "empty": missing, null, "", a number 0 and false (which equals 0).
bool empty_value(const Json* value)
{
    if (!value || value->is_null())
        return true;
    if (value->is_string())
        return value->get_ref<const std::string&>().empty();
    if (value->is_boolean())
        return !value->get<bool>();
    if (value->is_number())
        return value->get<double>() == 0.0;
    // Arrays and objects count as filled, even when they have no entries.
    return false;
}

// The first non-empty value of `keys`; when none has one, the last key's value (null when it is missing).
Json first_filled(const Json& profile, std::span<const std::string_view> keys)
{
    const Json* last = nullptr;
    // The order of the keys is their priority. With weight 0, weight_kg 71 and weightKg 70 the
    // answer is 71. With weight 0 and the other two missing, the last lookup finds nothing and the
    // answer is null, not 0.
    for (std::string_view key : keys) {
        last = find_member(profile, key);
        if (!empty_value(last))
            return *last;
    }
    return last ? *last : Json(nullptr);
}

QString stripped_text(const Json& profile, std::string_view key)
{
    const Json* value = find_member(profile, key);
    return is_truthy(value) ? py_strip(qtext_of(*value)) : QString();
}

// "YYYY-MM-DD" exactly; an invalid date otherwise.
QDate iso_date(const QString& text)
{
    // The length check comes first so that a text with anything before or after the ten characters
    // is refused.
    if (text.size() != 10)
        return {};
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

// A date text cut at the first "T".
QDate date_before_t(const Json& value)
{
    if (!value.is_string())
        return {};
    // "2024-03-05T07:30:00" becomes "2024-03-05". A date followed by a blank and a time is not
    // cut, is longer than ten characters and so gives an invalid date.
    QString text = qs(value.get_ref<const std::string&>());
    if (const qsizetype t = text.indexOf(QLatin1Char('T')); t >= 0)
        text.truncate(t);
    return iso_date(text);
}

bool drops_key(const std::string& key)
{
    // Matching ignores case. Any key containing "nutrition" goes, such as "nutritionPlan", while
    // the diet tags and the secret keys must match as a whole: "API_KEY" is dropped,
    // "api_key_hint" is kept.
    const QString lower = qs(key).toLower();
    if (lower.contains(QLatin1String("nutrition")) || lower == QLatin1String("diettags")
        || lower == QLatin1String("diet_tags"))
        return true;
    return std::any_of(std::begin(kSecretKeys), std::end(kSecretKeys),
        [&](std::string_view secret) { return lower == QLatin1String(secret.data(), qsizetype(secret.size())); });
}

void print_line(const QString& text)
{
    static std::mutex mutex;
    // The line is complete before the lock is taken and goes out in one write, so lines from
    // several threads do not mix. The flush makes it visible at once when stdout is a pipe or a
    // file.
    const QByteArray line = (QStringLiteral("[coaching] ") + text + QLatin1Char('\n')).toUtf8();
    const std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
}

QString or_dash(const QString& text) { return text.isEmpty() ? QStringLiteral("-") : text; }
QString or_dash(const std::optional<int>& status) { return status ? QString::number(*status) : QStringLiteral("-"); }

// The trainings of a plan document, objects only, in plan order.
std::vector<Json> plan_trainings(const Json& doc)
{
    // Entries are copied, so the caller may move them out without touching the document. The three
    // layouts exclude each other: once a top-level "trainings" array is found, "phases" is not
    // read.
    std::vector<Json> trainings;
    auto take = [&](const Json& list) {
        for (const Json& entry : list)
            if (entry.is_object())
                trainings.push_back(entry);
    };
    if (doc.is_array()) {
        take(doc);
    } else if (const Json* top = find_array(doc, "trainings")) {
        take(*top);
    } else if (const Json* phases = find_array(doc, "phases")) {
        for (const Json& phase : *phases)
            if (const Json* list = phase.is_object() ? find_array(phase, "trainings") : nullptr)
                take(*list);
    }
    return trainings;
}

} // namespace

// ---- Clock ----------------------------------------------------------------------------------------------

QDate coach_today()
{
    const std::lock_guard lock(clock_mutex());
    // The replacement clock runs with the lock held. It must not call coach_today or
    // set_coach_clock, since locking this mutex twice on one thread is undefined behaviour.
    return clock_override() ? (*clock_override())() : QDate::currentDate();
}

void set_coach_clock(std::optional<std::function<QDate()>> clock)
{
    const std::lock_guard lock(clock_mutex());
    // std::nullopt brings back the system date. An optional holding an empty function is not the
    // same: coach_today would call it and throw.
    clock_override() = std::move(clock);
}

// ---- Whom to fetch --------------------------------------------------------------------------------------

QString coach_selected_athlete_id(const Json& plan_doc) noexcept
{
    try {
        // The most specific place wins: the athlete object itself, then its "intervals" part, then
        // the plan's own "intervals". An exception on the way gives an empty id, the same answer
        // as a plan that names nobody.
        if (const Json* athlete = find_object(plan_doc, "athlete")) {
            if (QString id = athlete_id_text(*athlete); !id.isEmpty())
                return id;
            if (const Json* intervals = find_object(*athlete, "intervals"))
                if (QString id = athlete_id_text(*intervals); !id.isEmpty())
                    return id;
        }
        if (const Json* intervals = find_object(plan_doc, "intervals"))
            return athlete_id_text(*intervals);
    } catch (...) {
    }
    return {};
}

CoachFetchRequest resolve_coach_fetch(const Json& cfg, const QString& selected_athlete_id)
{
    const QString selected = py_strip(selected_athlete_id);
    CoachFetchRequest request;
    // A selected id that is not managed is no error: the request falls through to the own account,
    // and its athlete id is then the stored own one, not the selected one.
    if (!selected.isEmpty() && is_managed_athlete_id(cfg, selected)) {
        request.source = QStringLiteral("project");
        request.athlete_id = selected;
        const IntervalsCredentials credentials = resolve_intervals_credentials_for_athlete_id(cfg, selected);
        request.api_key = py_strip(credentials.api_key);
        request.access_token = py_strip(credentials.oauth_access_token);
        // A managed athlete without credentials stops here rather than falling back to the own
        // account, which would otherwise be queried for somebody else. Either of the two
        // credentials is enough.
        if (request.api_key.isEmpty() && request.access_token.isEmpty())
            throw CoachFetchError("project_credentials_missing");
        if (const Json* entry = find_roster_entry(cfg, selected)) {
            request.name_hint = member_trimmed(*entry, "name");
            if (request.name_hint.isEmpty())
                request.name_hint = member_trimmed(*entry, "athlete_name");
        }
        return request;
    }
    request.source = QStringLiteral("own");
    const Json* intervals = find_object(cfg, "intervals");
    request.athlete_id = stored_own_athlete_id(cfg);
    if (request.athlete_id.isEmpty())
        throw CoachFetchError("own_athlete_id_missing");
    // Without an "intervals" object both credentials stay empty, so the check below throws.
    if (intervals) {
        request.api_key = member_trimmed(*intervals, "api_key");
        request.access_token = member_trimmed(*intervals, "oauth_access_token");
        request.name_hint = member_trimmed(*intervals, "athlete_name");
    }
    if (request.api_key.isEmpty() && request.access_token.isEmpty())
        throw CoachFetchError("own_credentials_missing");
    return request;
}

// ---- The document ---------------------------------------------------------------------------------------

std::optional<int> coach_age_years(const QDate& birth, const QDate& today) noexcept
{
    if (!birth.isValid() || !today.isValid())
        return std::nullopt;
    int years = today.year() - birth.year();
    // Takes a year off while this year's birthday is still ahead. Born 1990-06-15, on 2024-06-14
    // the difference 34 becomes 33; a day later it stays 34. Someone born on 29 February turns a
    // year older on 1 March in a common year.
    if (today.month() < birth.month() || (today.month() == birth.month() && today.day() < birth.day()))
        --years;
    // A birth date in the future, or one giving more than 120 years, is treated as unknown.
    if (years < 0 || years > 120)
        return std::nullopt;
    return years;
}

Json coach_athlete_object(const Json& profile, const QString& athlete_id, const QString& name_hint, const QDate& today)
{
    const Json empty = Json::object();
    const Json& p = profile.is_object() ? profile : empty;

    QString name = stripped_text(p, "name");
    // The outer trim removes the joining blank when one part is missing: " Berg" becomes "Berg".
    // With both missing the text is empty and the name hint gets its turn.
    if (name.isEmpty())
        name = py_strip(stripped_text(p, "firstname") + QLatin1Char(' ') + stripped_text(p, "lastname"));
    if (name.isEmpty())
        name = py_strip(name_hint);

    const std::optional<int> age = coach_age_years(date_before_t(first_filled(p, kBirthKeys)), today);

    Json ftp = first_filled(p, kFtpKeys);
    // Reached when the known keys give null. The scan then takes the first numeric field whose
    // name contains "ftp" in any case, zero included, so {"ftp": 0} still ends as 0.
    if (ftp.is_null()) {
        for (auto it = p.begin(); it != p.end(); ++it) {
            if (qs(it.key()).toLower().contains(QLatin1String("ftp")) && it.value().is_number()) {
                ftp = it.value();
                break;
            }
        }
    }

    Json athlete = Json::object();
    athlete["id"] = ss(athlete_id);
    athlete["name"] = name.isEmpty() ? Json(nullptr) : Json(ss(name));
    athlete["age"] = age ? Json(*age) : Json(nullptr);
    athlete["weight"] = first_filled(p, kWeightKeys);
    athlete["height"] = first_filled(p, kHeightKeys);
    athlete["ftp"] = std::move(ftp);
    athlete["gender"] = first_filled(p, kGenderKeys);
    return athlete;
}

Json clean_training_for_export(const Json& value)
{
    if (value.is_object()) {
        Json cleaned = Json::object();
        // A dropped key takes its whole subtree with it. The recursion goes through objects and
        // arrays alike, so the rule holds at any depth; other values are copied unchanged.
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!drops_key(it.key()))
                cleaned[it.key()] = clean_training_for_export(it.value());
        return cleaned;
    }
    if (value.is_array()) {
        Json cleaned = Json::array();
        for (const Json& entry : value)
            cleaned.push_back(clean_training_for_export(entry));
        return cleaned;
    }
    return value;
}

Json coach_training_plan(const QString& plan_path, const QDate& start)
{
    try {
        const QByteArray bytes = read_file_bytes(plan_path);
        const Json doc = parse_json(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        std::vector<std::pair<QString, Json>> kept;
        for (Json& training : plan_trainings(doc)) {
            const Json* date = find_member(training, "date");
            const QDate day = date ? date_before_t(*date) : QDate();
            // A valid day proves that the date is a string, which the get_ref below relies on. The
            // text is copied before emplace_back moves the training, into which date points. There
            // is no upper limit here, so trainings after the end of the fetched range are kept
            // too.
            if (day.isValid() && day >= start)
                kept.emplace_back(qs(date->get_ref<const std::string&>()), std::move(training));
        }
        // Compares the full date texts, so "2024-03-05" comes before "2024-03-05T06:00". Equal
        // texts keep their plan order because the sort is stable.
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Json trainings = Json::array();
        for (const auto& [date, training] : kept)
            trainings.push_back(clean_training_for_export(training));
        Json plan = Json::object();
        plan["path"] = ss(plan_path);
        plan["start"] = ss(start.toString(Qt::ISODate));
        plan["trainings"] = std::move(trainings);
        return plan;
    } catch (const std::exception& e) {
        // A plan that can't be read becomes an object with an "error" text, placed where the plan
        // would be, and the rest of the fetch still succeeds.
        return Json { { "error", failure_line(e) } };
    } catch (...) {
        return Json { { "error", "Error: unknown error" } };
    }
}

Json build_coach_json(Json athlete, int days_past, int days_future, const QDate& start, const QDate& end, Json days,
    const std::optional<Json>& training_plan)
{
    Json doc = Json::object();
    doc["athlete"] = std::move(athlete);
    Json range = Json::object();
    range["days_past"] = days_past;
    range["days_future"] = days_future;
    range["start"] = ss(start.toString(Qt::ISODate));
    range["end"] = ss(end.toString(Qt::ISODate));
    doc["range"] = std::move(range);
    doc["days"] = std::move(days);
    // The key is left out altogether when no plan was asked for, which keeps that case apart from
    // a plan that failed to load.
    if (training_plan)
        doc["training_plan"] = *training_plan;
    return doc;
}

QString coach_json_text(const Json& doc) { return QString::fromStdString(dump_pretty(doc, false)); }

// ---- The fetch ------------------------------------------------------------------------------------------

CoachFetchOutcome run_coach_fetch(const CoachFetchInputs& inputs, const std::atomic<bool>* stop) noexcept
{
    CoachFetchOutcome outcome;
    // Declared outside the try block so that the handlers can still ask the client for its last
    // status and url. It is empty if the failure came before the client was made.
    std::optional<IntervalsClient> client;
    auto note_client = [&] {
        if (!client)
            return;
        outcome.status = client->last_status_code();
        outcome.url = client->last_url().value_or(QString());
    };
    try {
        IntervalsConfig config;
        config.api_key = inputs.request.api_key;
        config.access_token = inputs.request.access_token;
        config.athlete_id = inputs.request.athlete_id;
        config.base_url = inputs.base_url;
        client.emplace(config);
        client->set_abort_flag(stop);

        print_line(QStringLiteral("Intervals fetch start: source=%1 athlete_id=%2 range=%3..%4")
                       .arg(inputs.request.source, inputs.request.athlete_id, inputs.start.toString(Qt::ISODate),
                           inputs.end.toString(Qt::ISODate)));
        const Json profile = client->fetch_athlete();
        Json athlete = coach_athlete_object(profile, inputs.request.athlete_id, inputs.request.name_hint, inputs.today);
        note_client();
        // This pointer looks into athlete, so it must be used before athlete is moved into the
        // document below.
        const Json* name = find_member(athlete, "name");
        print_line(QStringLiteral("Intervals athlete profile fetched: status=%1 url=%2 name=%3")
                       .arg(or_dash(outcome.status), or_dash(outcome.url),
                           name && name->is_string() ? qtext_of(*name) : QStringLiteral("-")));

        Json days = fetch_coach_data_range(*client, inputs.start, inputs.end);
        // Noted again because the day requests have replaced the status and url of the profile
        // request. The number of days is then read before days is moved away.
        note_client();
        outcome.days = days.is_array() ? int(days.size()) : 0;
        std::optional<Json> training_plan;
        if (inputs.include_training_plan)
            training_plan = coach_training_plan(inputs.plan_path, inputs.start);
        const Json doc = build_coach_json(std::move(athlete), inputs.days_past, inputs.days_future, inputs.start,
            inputs.end, std::move(days), training_plan);
        outcome.text = coach_json_text(doc);
        outcome.ok = true;
    } catch (const std::exception& e) {
        note_client();
        outcome.ok = false;
        outcome.error_line = qs(failure_line(e));
    } catch (...) {
        note_client();
        outcome.ok = false;
        outcome.error_line = QStringLiteral("Error: unknown error");
    }
    if (!outcome.ok)
        print_coach_fetch_failed(outcome.status, outcome.url, outcome.error_line);
    return outcome;
}

void print_coach_fetch_done(const CoachFetchOutcome& outcome)
{
    print_line(QStringLiteral("Intervals fetch done: status=%1 url=%2 days=%3 chars=%4")
                   .arg(or_dash(outcome.status), or_dash(outcome.url))
                   .arg(outcome.days)
                   .arg(code_point_count(outcome.text)));
    // Nothing here touches the clipboard, so call this only after the text has been put there.
    print_line(QStringLiteral("Clipboard updated with coach JSON"));
}

void print_coach_fetch_failed(const std::optional<int>& status, const QString& url, const QString& error_line)
{
    // All three texts go in with a single arg call, so a "%2" inside the url or the error is not
    // taken for a placeholder.
    print_line(QStringLiteral("Intervals fetch failed: status=%1 url=%2 err=%3")
                   .arg(or_dash(status), or_dash(url), error_line));
}

} // namespace bm
