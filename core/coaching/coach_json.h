// The coach JSON of the coaching page: an athlete's basic profile, the Intervals day records of a range around
// today and, optionally, the plan's trainings from the range's first day on, as one JSON text for the clipboard.
// The rules and the blocking fetch live here, without widgets: the page resolves whom to fetch on the GUI
// thread (one settings read) and runs the fetch on a worker.
#pragma once

#include "core/base/json_text.h"

#include <QDate>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>

namespace bm {

// A fetch that cannot start; `what()` is the code the status line shows: "own_athlete_id_missing",
// "own_credentials_missing" or "project_credentials_missing".
class CoachFetchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Clock ----------------------------------------------------------------------------------------------

// Today's local date as the range and the age see it.
QDate coach_today();
// Test seam: the clock behind coach_today; std::nullopt restores the system clock.
void set_coach_clock(std::optional<std::function<QDate()>> clock);

// ---- Whom to fetch --------------------------------------------------------------------------------------

struct CoachFetchRequest {
    QString source; // "own" or "project"
    QString athlete_id;
    QString api_key;
    QString access_token;
    QString name_hint;
};

// The athlete the plan document names: `athlete.athlete_id`, else `athlete.intervals.athlete_id`, else the
// top-level `intervals.athlete_id`; each trimmed; "" when none does.
QString coach_selected_athlete_id(const Json& plan_doc) noexcept;

// Whom the fetch is for and with which credentials, from one settings document: a managed athlete
// (is_managed_athlete_id) with its roster key, else the own athlete with the own key and token. Throws
// CoachFetchError with the codes above.
CoachFetchRequest resolve_coach_fetch(const Json& cfg, const QString& selected_athlete_id);

// ---- The document ---------------------------------------------------------------------------------------

// Whole years from `birth` to `today`; std::nullopt outside 0 to 120.
std::optional<int> coach_age_years(const QDate& birth, const QDate& today) noexcept;

// The `athlete` object of the coach JSON from a profile (top-level keys only): id, name, age, weight, height,
// ftp, gender, by the page's rules (0 and "" count as empty).
Json coach_athlete_object(const Json& profile, const QString& athlete_id, const QString& name_hint, const QDate& today);

// The training with the keys an export must not carry removed at any depth (keys, ignoring case: the API keys
// and tokens, anything containing "nutrition", "diettags", "diet_tags").
Json clean_training_for_export(const Json& value);

// `training_plan` of the coach JSON: the plan file read from disk (failures show, unlike read_json), its
// trainings (a list document, else top-level `trainings`, else every phase's) dated on or after `start`,
// sorted by date text (stable), cleaned; `{"error": "<Kind>: <message>"}` on any failure.
Json coach_training_plan(const QString& plan_path, const QDate& start);

// {athlete, range {days_past, days_future, start, end}, days, training_plan (only when given)}.
Json build_coach_json(Json athlete, int days_past, int days_future, const QDate& start, const QDate& end, Json days,
    const std::optional<Json>& training_plan);

// The clipboard text: two-space indent, non-ASCII kept, no final newline.
QString coach_json_text(const Json& doc);

// ---- The fetch ------------------------------------------------------------------------------------------

struct CoachFetchInputs {
    CoachFetchRequest request;
    QString base_url;
    int days_past = 14;
    int days_future = 4;
    QDate start;
    QDate end;
    QDate today;
    bool include_training_plan = false;
    QString plan_path;
};

struct CoachFetchOutcome {
    bool ok = false;
    QString text; // the coach JSON text on success
    int days = 0; // day records
    QString error_line; // "{Kind}: {message}" on failure
    std::optional<int> status; // the client's last status
    QString url; // the client's last address ("" before the first answer)
};

// Steps of the fetch that wait for the network, for a worker: the profile, the day records, the plan read and
// the document, with the "[coaching] Intervals fetch start" and "... athlete profile fetched" lines on standard
// output (and "... fetch failed" when it fails). `stop` ends a running call. Never throws.
CoachFetchOutcome run_coach_fetch(const CoachFetchInputs& inputs, const std::atomic<bool>* stop = nullptr) noexcept;

// The stdout lines of the fetch. A missing status or address prints as "-".
void print_coach_fetch_done(const CoachFetchOutcome& outcome);
void print_coach_fetch_failed(const std::optional<int>& status, const QString& url, const QString& error_line);

} // namespace bm
