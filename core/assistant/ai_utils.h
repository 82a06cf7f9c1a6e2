// Reading the assistant's pasted answers and merging them into the plan document.
//
// The assistant answers in free text: JSON inside prose, inside a fenced block, or typed with a chat
// window's typographic quotes. These functions turn that text into one JSON value, remove one wrapper level,
// map the assistant's key variants and duration units onto the plan's own (core/plan/plan_records.h), and merge a
// week's trainings or one nutrition week into a new plan document. They touch no widget, clipboard or file
// (except `persist_trainingsplan_best_effort`) and never throw: unreadable text gives no value, a value of
// the wrong kind passes through, a merge that cannot place the answer returns the document unchanged.
//
// The mergers never change the document they are given; they return a new one, which the caller makes the
// live plan.
#pragma once

#include "core/base/json_text.h"
#include "core/plan/plan_records.h"

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm {

// ---- Reading the pasted text ---------------------------------------------------------------------------

// U+201C, U+201D and U+201E become '"', U+2018 and U+2019 become '\''.
std::string normalize_typographic_quotes(std::string_view text);
QString normalize_typographic_quotes(const QString& text);

// The JSON candidate of a pasted text, trimmed: the content of the first fenced block (three backticks,
// optionally tagged "json" in any case) when there is one, even when it holds no JSON; else the longer of
// the object span (first "{" to last "}") and the array span (first "[" to last "]"), the array span on a
// tie; else the whole text. Typographic quotes are left as they stand; the parse below deals with them.
std::string extract_json_candidate(std::string_view text);
QString extract_json_candidate(const QString& text);

// The answer's JSON object or list; std::nullopt for no candidate, a parse error or any other value.
// The candidate is parsed strictly as it stands and only when that fails once more with typographic quotes
// replaced, so a German „word“ inside a valid answer's value is kept.
std::optional<Json> parse_ai_json_any_from_clipboard_text(std::string_view text) noexcept;
std::optional<Json> parse_ai_json_any_from_clipboard_text(const QString& text) noexcept;
// The same, objects only (a list gives std::nullopt).
std::optional<Json> parse_ai_json_from_clipboard_text(std::string_view text) noexcept;
std::optional<Json> parse_ai_json_from_clipboard_text(const QString& text) noexcept;

// ---- Unwrapping and the full-plan test ----------------------------------------------------------------

// The keys an answer may be wrapped under, in the order they are tried.
inline constexpr std::array<std::string_view, 6> AI_WRAPPER_KEYS
    = { "trainingsplan", "trainingplan", "training_plan", "payload", "result", "data" };

// The first wrapper object holding a non-null `phases`, `phase`, `trainings` or `workouts`, in place of the
// answer; anything else unchanged. One level only; the answer's own keys are not looked at first.
Json unwrap_ai_payload(Json answer);
// For the nutrition-week paste: as above, and a wrapper object holding a non-null `days` or `nutrition`
// qualifies too, so that a wrapped week reaches the merge.
Json unwrap_ai_nutrition_payload(Json answer);

// True when the object has a `phases` key, whatever its value.
bool looks_like_full_plan_payload(const Json* answer) noexcept;
bool looks_like_full_plan_payload(const Json& answer) noexcept;

// True when `phases` is a non-empty list of objects whose `id`, `start_date` and `end_date` are all
// non-blank.
bool validate_full_plan_payload(const Json& answer) noexcept;

// ---- Normalisation -------------------------------------------------------------------------------------

// The value of the first key present with a non-null value, else nullptr.
const Json* first_present(const Json& obj, KeyOrder keys) noexcept;

// The answer with the plan's keys filled from the assistant's aliases (the aliases stay), an `event` object
// always present, non-object phases dropped, and every trainings list (top level, under `phase`, in each
// phase) passed through `normalize_trainings_list`. Non-objects come back unchanged. Pass an rvalue to
// normalise without a copy.
Json normalize_ai_plan_schema(Json answer) noexcept;

// The training duration rule, per object entry: `duration` in minutes from a positive `duration_minutes`,
// else from `duration` (numbers of 1000 or more and whole multiples of 60 above 240 are seconds; decimal
// texts with "." or ","; other texts through convert_duration_str); `duration_minutes` removed.
Json normalize_trainings_list(Json trainings) noexcept;

// ---- Mergers -------------------------------------------------------------------------------------------

// Merges a trainings answer into the phase whose `id` text is `target_phase_id`. Trainings dated inside the
// answer's date window leave every phase; the target phase takes the rest of its trainings plus the
// answer's, sorted by date, start time and name, and the answer's other keys except `id`, `start_date`,
// `end_date`, `type` and `event`. Without a target or phases the result equals the document. An answer with
// a non-null `phases` builds a new document from the answer alone (no flow sends one).
Json merge_ai_response_into_trainingsplan(
    const Json& document, const Json& answer, const QString& target_phase_id = {}) noexcept;

// Merges one nutrition week into the phase `phase_id`, for the selected week [week_start_iso, week_end_iso]:
// it replaces (or, without days, updates) the stored week that matches best, keeping that week's range,
// index, athlete and manual notes; with no match it is appended with its own range and ISO week index.
Json merge_ai_response_into_nutrition_week(const Json& document, const Json& answer, const QString& phase_id,
    const QString& week_start_iso, const QString& week_end_iso) noexcept;

// ---- Persistence ---------------------------------------------------------------------------------------

// A copy without the top-level `ai_answers` and without each phase's `ai_answer`.
Json strip_ai_transients_for_persist(const Json& document);

// What the plan document store lends the writer below.
struct PlanPersistHooks {
    // The plan-document normalisers in the order they run; a throw skips the rest.
    std::vector<std::function<void(Json&)>> normalisers;
    // Called with the path and the written document after the write, so the store can rebind to it.
    std::function<void(const QString& path, const Json& written)> rebind;
    // Called before the first write; a throw leaves every file as it was (the store keeps a plan file it could
    // not read as a backup here).
    std::function<void()> before_write;
};

// Writes the stripped, normalised document by atomic replace to `plan_path` (the store's bound path; blank
// does nothing) and to the other folder layout's plan file when that exists: for a file in a folder named
// "Trainingsplan" (any case) the `trainingsplan.json` one folder up, else the folder's
// "Trainingsplan/trainingsplan.json". Every failure is ignored.
void persist_trainingsplan_best_effort(
    const QString& plan_path, const Json& document, const PlanPersistHooks& hooks = {}) noexcept;

// The plan document store's hooks: its normalisers in the order a persist runs them (diet tags, assistant
// comment fields, race keys, race notes, plan fields, credentials, athlete fields) and a rebind of
// `project_json` to the written document.
PlanPersistHooks plan_store_persist_hooks();

// The same through the store: writes to `project_json`'s bound path, nothing while it is unbound. The rebind
// makes the written document the store's new content, so a read model over the old one must be rebuilt.
void persist_trainingsplan_best_effort(const Json& document) noexcept;

} // namespace bm
