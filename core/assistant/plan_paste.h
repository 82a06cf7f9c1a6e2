// The widget-free rules of the phases panel's pastes: where a raw answer is kept, the history labels, the plan
// structure copy for the assistant, the whole-plan replace and the nutrition-only year plan as new documents,
// the date checks of a week's trainings answer, and the exported nutrition PDFs of a week (their file names and
// their deletion after a new nutrition answer).
//
// Every builder returns a new document and leaves the one it is given as it was; the panel makes the result the
// live plan. Only `store_ai_answer` writes into the given document, and only
// `delete_nutrition_pdfs_for_week_range` touches files.
#pragma once

#include "core/plan/brindlemar_model.h"
#include "core/base/json_text.h"

#include <QDate>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace bm {

class I18n;

// ---- The raw answer ---------------------------------------------------------------------------------------

// The `ai_answers` key of a plan paste made without a selected week.
inline constexpr const char* PLAN_ANSWER_KEY = "__plan__";

// Keeps `text` under `key` in the document's top-level `ai_answers`, made when the document has none; false
// (and nothing stored) when `ai_answers` is something other than an object or the document is no object.
bool store_ai_answer(Json& document, const QString& key, const QString& text);

// ---- History labels ----------------------------------------------------------------------------------------

// The first non-blank trimmed text of `name`, `title`, `display_name`, `id`, `type`; else "—".
QString phase_label_for_history(const Json& phase) noexcept;
// The label of the first phase whose trimmed id text is the trimmed `phase_id`; without one that id, or "—"
// when it is blank.
QString phase_label_by_id_for_history(const PlanModel& model, const QString& phase_id) noexcept;
// (week text, range text): ("—", "") for no week; else the word `week.label` ("Week"), a blank and the week's
// label (else its key, else "—"), and fmt_range of its dates.
std::pair<QString, QString> week_label_for_history(const I18n* i18n, const std::optional<WeekRef>& week) noexcept;
// A filled week label without its empty segments: " ·  · " becomes " · ", "·  ·" becomes "·", then blanks and
// middle dots leave both ends.
QString tidy_history_label(const QString& label);

// ---- The plan structure copy -------------------------------------------------------------------------------

// A copy without any member named `trainings`, at every depth, inside lists too.
Json without_trainings(const Json& value);
// The copy above as indented JSON (two blanks, ": ", raw UTF-8), without a final line feed; "{}" for no object.
QString plan_structure_json(const Json& document);

// ---- The whole-plan replace --------------------------------------------------------------------------------

// The current document with the answer's phases: `phases` a copy of the answer's (an empty list when that is
// no list), each phase object with `trainings` and `nutrition` lists, `plan` (an object) with the answer's
// trimmed non-blank `plan.uid` and the smallest and largest of the phases' trimmed date texts (compared as
// texts) as `start_date` and `end_date`; `ai_answers` removed. Nothing else of the answer is taken.
Json build_replaced_plan(const Json& current, const Json& answer);

// ---- A week's trainings answer -----------------------------------------------------------------------------

struct DateSpan {
    QDate first;
    QDate last;
    // Calendar days covered, both ends included.
    qint64 days() const { return first.daysTo(last) + 1; }
};

// The earliest and latest readable `date` of the training objects of the answer's `trainings` list; none when
// it has no list or no readable date.
std::optional<DateSpan> answer_training_dates(const Json& answer);

// A week's trainings answer that is refused: a readable training date before the week's start or after its
// end.
bool answer_leaves_week(const Json& answer, const WeekRef& week);

// What the trainings merge will clear. It takes the trainings of the answer's `phase` object when there is one,
// else the answer's own, and removes from every phase each training dated inside their date window.
struct TrainingsMergeReach {
    DateSpan window;
    int removed_outside_week = 0; // trainings of the document inside the window but outside the week
};
std::optional<TrainingsMergeReach> trainings_merge_reach(const Json& document, const Json& answer, const WeekRef& week);

// A week's answer whose window covers more days than this is confirmed first.
inline constexpr qint64 WIDE_WEEK_PASTE_DAYS = 14;

// ---- The nutrition-only year plan ----------------------------------------------------------------------------

// The Monday on or before 1 January and the Sunday on or after 31 December of `year`.
DateSpan year_plan_span(int year);
// The one phase of the year: "year_2025", "Jahr 2025", its dates, empty trainings and nutrition.
Json year_phase(int year);
// The current document with the year phase as its only phase, `plan.start_date`/`end_date` and
// `event.plan_start_date`/`plan_end_date` set to the year's span (each object made when missing or no object).
Json build_year_plan(const Json& current, int year);

// The local calendar date the year plan is made for; tests set a clock, std::nullopt restores the system's.
QDate year_plan_today();
void set_year_plan_clock(std::optional<std::function<QDate()>> today);

// ---- Exported nutrition PDFs ---------------------------------------------------------------------------------

// The folder of the work folder the nutrition PDFs are exported to.
inline constexpr const char* NUTRITION_PDF_FOLDER = "Ernährung";

// The file name of an exported nutrition week, `position` its place in the phase's list (from 0): "KW" and the
// ISO week of its `start_date` (else its `week_index` when that is a whole number, else position + 1), then,
// when both dates are there, "_" start "_" end; blanks become "_", colons "-", and path separators, control
// characters and < > " | ? * "_", so the name never leaves its folder (ISO dates pass unchanged); then ".pdf".
QString nutrition_pdf_file_name(const Json& week, int position);

// Deletes every entry of `root_dir`/Ernährung whose name ends in ".pdf" (any case) and contains both date texts;
// an entry that cannot be deleted is skipped. Nothing for a blank root or date, or a missing folder. Returns the
// number deleted; never throws.
int delete_nutrition_pdfs_for_week_range(
    const QString& root_dir, const QString& week_start_iso, const QString& week_end_iso) noexcept;

} // namespace bm
