// Turning a nutrition week of the plan into a PDF in the work folder's `Ernährung` folder, finding the week the
// preview shows in the plan, and the preview's PDF action. What the week preview's delivery buttons share
// (the PDF action, the mail and the week publishing) starts here: the week's context and its lookup.
#pragma once

#include "core/base/json_text.h"
#include "core/plan/brindlemar_model.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace bm {

class I18n;

// What a delivery action of the week preview works on: the panel (parent of its dialogs, source of its toasts),
// the plan model it shows, the week shown (none before the first selection) and its translations.
struct NutritionWeekContext {
    QWidget* panel = nullptr;
    std::shared_ptr<PlanModel> model;
    std::optional<WeekRef> week;
    QPointer<I18n> i18n;
};

// ---- The export -----------------------------------------------------------------------------------------

struct ExportPdfOptions {
    // When it is an object the week is taken from it and no file is read (the plan in memory, unsaved edits
    // included).
    const Json* plan_obj = nullptr;
    // The week's first and last day, used only to find the week when `week_idx` does not index the list.
    QString week_start_iso;
    QString week_end_iso;
    // After success an information box with the path.
    bool show_success_dialog = true;
    // The texts of the boxes and the document; without one every text is its German fallback.
    const I18n* i18n = nullptr;
};

// Exports week `week_idx` of phase `phase_idx` to "<work folder>/Ernährung/<nutrition_pdf_file_name>", the work
// folder being `root_dir` of `config` (the legacy path layout). Returns the file's path, or std::nullopt after a
// failure it has reported in a modal box (plan missing or unreadable, phase or week out of range, no or a
// missing work folder, a PDF folder that cannot be made, a drawing or write that failed: then the earlier file
// of that name is left as it was). A failure outside these (a plan that is no object, a phase that is no
// record, `phases` that is no list) is thrown. GUI thread only.
std::optional<QString> export_pdf_for_week(QWidget* parent, Json config, const QString& plan_path, int phase_idx,
    int week_idx, const ExportPdfOptions& options = {});

// The settings dict of the export for a work folder: {"paths": {"windows": {"root_dir"}, "macos": {"root_dir"}}}.
Json build_legacy_config_with_root(const QString& work_folder);

// ---- The week of the preview ------------------------------------------------------------------------------

struct NutritionWeekIndices {
    QString plan_path; // the bound plan file; "" without one
    int phase_idx = -1;
    int week_idx = -1;
};

// The phase of `week` (by trimmed id) and the entry of its `nutrition` list for the week in the model's plan:
// the targets are the dates of the model's nutrition week for it (texts, trimmed), else the week's own; the
// first entry with exactly those dates, else the first whose dates overlap them (both ends included, read with
// parse_date). std::nullopt when the phase, a non-empty list or a match is missing. Never throws.
std::optional<NutritionWeekIndices> find_nutrition_indices_for_week(
    const PlanModel& model, const WeekRef& week) noexcept;

// The week's record at those indices in the model's plan, else the model's nutrition week for it; nullptr when
// there is neither.
const Json* nutrition_week_record(const PlanModel& model, const WeekRef& week) noexcept;

// ---- The PDF action -------------------------------------------------------------------------------------

// Opens a local file with the desktop's default program; whether that worked.
bool open_local_pdf(const QString& path) noexcept;

// The export as the preview's deliveries make it: the week at `indices` of the model's plan in memory (unsaved
// edits included), found by the shown week's dates when the index no longer fits, into `work_folder`, without a
// success box. A failure the export throws is logged and counts as no file. Shared by the PDF action and the
// mail.
// The bound project's work folder, "" without a project (or when it cannot be told).
QString bound_project_root() noexcept;

std::optional<QString> export_shown_nutrition_week(
    const NutritionWeekContext& context, const NutritionWeekIndices& indices, const QString& work_folder);

// The preview's PDF button: the export above, then the file opened in the viewer (a toast when it is not).
// Nothing without a shown week.
void run_nutrition_pdf_action(const NutritionWeekContext& context);

} // namespace bm
