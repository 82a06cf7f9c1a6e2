/*
 * Finds a nutrition week in the plan, draws it as a PDF into the work folder and opens the file.
 * The preview's action first turns the shown week into a phase and a week index, then exports from
 * the plan in memory, or from the plan file when there is none, and hands the path to the desktop.
 * The index is tried first and the week's dates serve as a second way to the entry. Expected
 * failures end in a box or a toast and an empty result; malformed plan data is thrown by
 * export_pdf_for_week and caught and logged by export_shown_nutrition_week.
 */
#include "gui/nutrition/nutrition_week_export.h"

#include "core/assistant/plan_paste.h"
#include "core/base/app_logger.h"
#include "core/base/failure_kinds.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/settings/path_resolver.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"
#include "gui/nutrition/nutrition_pdf_export.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace bm {

namespace {

// One modal box of the export; it returns once the user has closed it.
void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    exec_dialog(box);
}

QString error_title(const I18n* i18n)
{
    return t(i18n, QStringLiteral("dialogs.error.title"), QStringLiteral("Fehler"));
}

void warn(QWidget* parent, const I18n* i18n, const QString& text)
{
    show_box(parent, QMessageBox::Warning, error_title(i18n), text);
}

void critical(QWidget* parent, const I18n* i18n, const QString& text)
{
    show_box(parent, QMessageBox::Critical, error_title(i18n), text);
}

// The list member of a record: a missing, null or otherwise empty member is an empty list; a member of another
// kind is a plan the export cannot read, which the caller gets as a failure.
const Json& list_member(const Json& record, std::string_view key, const char* what)
{
    // Static, because the function returns a reference that has to outlive the call.
    static const Json empty = Json::array();
    const Json* value = find_member(record, key);
    if (!value || !is_truthy(value))
        return empty;
    if (!value->is_array())
        throw std::invalid_argument(std::string(what) + " is no list");
    return *value;
}

// The first ten characters of a date text as an ISO date; none for anything else.
std::optional<QDate> iso_day(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    // A text with a time still counts: "2024-05-06T08:00" is cut to "2024-05-06". A shorter text
    // or an impossible day gives an invalid date and so no result.
    const QDate day = QDate::fromString(qs(value->get<std::string>()).left(10), Qt::ISODate);
    return day.isValid() ? std::optional<QDate>(day) : std::nullopt;
}

// The export's week lookup by dates: the exact trimmed dates first (when both are given), else the first entry
// overlapping them as ISO dates; -1 when none matches.
int week_index_by_dates(const Json& weeks, const QString& start_iso, const QString& end_iso)
{
    const QString start = py_strip(start_iso);
    const QString end = py_strip(end_iso);
    // The exact pass goes through the whole list before any overlap is tried, so an exact week
    // late in the list wins over an overlapping one before it.
    if (!start.isEmpty() && !end.isEmpty())
        for (std::size_t i = 0; i < weeks.size(); ++i)
            if (weeks[i].is_object() && member_trimmed(weeks[i], "start_date") == start
                && member_trimmed(weeks[i], "end_date") == end)
                return int(i);
    const QDate from = QDate::fromString(start.left(10), Qt::ISODate);
    const QDate to = QDate::fromString(end.left(10), Qt::ISODate);
    // Overlap needs both ends; with one target date missing or unreadable the lookup ends without
    // a match.
    if (!from.isValid() || !to.isValid())
        return -1;
    for (std::size_t i = 0; i < weeks.size(); ++i) {
        // Entries that are no records are skipped but still counted, so the index returned fits
        // the unfiltered list.
        if (!weeks[i].is_object())
            continue;
        const std::optional<QDate> s = iso_day(find_member(weeks[i], "start_date"));
        const std::optional<QDate> e = iso_day(find_member(weeks[i], "end_date"));
        // Both ends are included. For a target from the 6th to the 12th, an entry from the 12th to
        // the 18th matches (12 <= 12 and 18 >= 6), while one from the 13th does not.
        if (s && e && *s <= to && *e >= from)
            return int(i);
    }
    return -1;
}

// The text of a date member for the preview's targets: trimmed text, else none.
std::optional<QString> date_text(const Json* week, std::string_view key)
{
    if (!week)
        return std::nullopt;
    const Json* value = find_member(*week, key);
    if (!value || !value->is_string())
        return std::nullopt;
    const QString text = py_strip(qs(value->get<std::string>()));
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// ---- The export -----------------------------------------------------------------------------------------

std::optional<QString> export_pdf_for_week(QWidget* parent, Json config, const QString& plan_path, int phase_idx,
    int week_idx, const ExportPdfOptions& options)
{
    const I18n* i18n = options.i18n;

    // The plan: the one in memory, else the file.
    Json from_file;
    // `plan` points either at the caller's object or at `from_file`. Since `phases`, `phase` and
    // `week` below are references into it, `from_file` has to stay declared at function level and
    // unchanged until the PDF is drawn.
    const Json* plan = options.plan_obj && options.plan_obj->is_object() ? options.plan_obj : nullptr;
    if (!plan) {
        if (is_blank_text(plan_path) || !QFileInfo::exists(plan_path)) {
            warn(parent, i18n,
                t(i18n, QStringLiteral("pdf_export.plan_missing"),
                    QStringLiteral("Konnte trainingsplan.json nicht finden.")));
            return std::nullopt;
        }
        try {
            const QByteArray bytes = read_file_bytes(plan_path);
            from_file = parse_json(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        } catch (const std::exception& e) {
            critical(parent, i18n,
                t(i18n, QStringLiteral("pdf_export.plan_read_failed_fmt"),
                    QStringLiteral("Konnte trainingsplan.json nicht lesen:\n{error}"),
                    { { "error", QString::fromUtf8(e.what()) } }));
            return std::nullopt;
        }
        // Thrown outside the try block above, so it reaches the caller as an exception and shows
        // no box.
        if (!from_file.is_object())
            throw std::invalid_argument("the plan file holds no JSON object");
        plan = &from_file;
    }

    const Json& phases = list_member(*plan, "phases", "phases");
    // The negative case has to be excluded before the cast to an unsigned index below, where -1
    // would become a huge number.
    if (phase_idx < 0 || phase_idx >= int(phases.size())) {
        warn(parent, i18n,
            t(i18n, QStringLiteral("pdf_export.phase_out_of_range"),
                QStringLiteral("Phase-Index außerhalb des Bereichs.")));
        return std::nullopt;
    }
    const Json& phase = phases[std::size_t(phase_idx)];
    if (!phase.is_object())
        throw std::invalid_argument("the phase is no record");

    const Json& weeks = list_member(phase, "nutrition", "nutrition");
    // An index inside the list is taken as it is, without comparing dates. With four weeks, 3 is
    // used directly, while 4 or -1 leads to the lookup by dates.
    if (week_idx < 0 || week_idx >= int(weeks.size())) {
        // The found index replaces the parameter, so the file name and the position given to the
        // drawing follow the week actually exported.
        week_idx = week_index_by_dates(weeks, options.week_start_iso, options.week_end_iso);
        if (week_idx < 0) {
            warn(parent, i18n,
                t(i18n, QStringLiteral("pdf_export.week_out_of_range"),
                    QStringLiteral("Woche außerhalb des Bereichs.")));
            return std::nullopt;
        }
    }
    const Json& week = weeks[std::size_t(week_idx)];

    const std::optional<QString> root = get_root_dir(config);
    if (!root || root->isEmpty()) {
        warn(parent, i18n,
            t(i18n, QStringLiteral("pdf_export.root_dir_missing"),
                QStringLiteral("Kein root_dir in Konfiguration gefunden.")));
        return std::nullopt;
    }
    // Checked before the export folder is made, because mkpath() creates missing parents too and
    // would otherwise bring a vanished project folder back as an empty one.
    if (!QFileInfo(*root).isDir()) {
        warn(parent, i18n,
            t(i18n, QStringLiteral("pdf_export.project_dir_missing"),
                QStringLiteral("Projektordner existiert nicht.")));
        return std::nullopt;
    }

    const QString folder = QDir(*root).filePath(QString::fromUtf8(NUTRITION_PDF_FOLDER));
    // mkpath() also succeeds when the folder is already there, so repeated exports pass here.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        warn(parent, i18n,
            t(i18n, QStringLiteral("pdf_export.export_dir_create_failed_fmt"),
                QStringLiteral("Konnte Export-Ordner nicht anlegen:\n{error}"),
                { { "error", QDir::toNativeSeparators(folder) } }));
        return std::nullopt;
    }

    // The file goes into the PDF folder itself, as the paste's deletion finds it, whatever the week's dates say.
    const QString canonical_folder = QFileInfo(folder).canonicalFilePath();
    const QString destination = QDir(canonical_folder).filePath(nutrition_pdf_file_name(week, week_idx));
    // canonicalFilePath() is empty for a path that does not exist. The comparison catches a file
    // name with a separator in it: "a/b.pdf" would have "<folder>/a" as its parent, not the folder
    // itself, and nothing is drawn.
    if (canonical_folder.isEmpty() || QFileInfo(destination).absolutePath() != canonical_folder) {
        critical(parent, i18n,
            t(i18n, QStringLiteral("pdf_export.write_failed_fmt"),
                QStringLiteral("Konnte PDF nicht schreiben:\n{error}"),
                { { "error", QDir::toNativeSeparators(destination) } }));
        return std::nullopt;
    }

    try {
        // By now the week, the work folder and the destination have been settled, so an exception
        // from here is reported as a failed write.
        draw_nutrition_week_pdf({ .week = week,
            .week_position = week_idx,
            .phase = phase,
            .plan = *plan,
            .work_folder = *root,
            .i18n = i18n,
            .destination = destination });
    } catch (const std::exception& e) {
        critical(parent, i18n,
            t(i18n, QStringLiteral("pdf_export.write_failed_fmt"),
                QStringLiteral("Konnte PDF nicht schreiben:\n{error}"), { { "error", QString::fromUtf8(e.what()) } }));
        return std::nullopt;
    }

    if (options.show_success_dialog)
        show_box(parent, QMessageBox::Information,
            t(i18n, QStringLiteral("pdf_export.success.title"), QStringLiteral("Exportiert")),
            t(i18n, QStringLiteral("pdf_export.success.body_fmt"), QStringLiteral("PDF wurde erstellt:\n{path}"),
                { { "path", QDir::toNativeSeparators(destination) } }));
    return destination;
}

// Puts the same folder under both platform keys, so the result does not depend on the system it is
// built on.
Json build_legacy_config_with_root(const QString& work_folder)
{
    const std::string root = ss(work_folder);
    return Json { { "paths", { { "windows", { { "root_dir", root } } }, { "macos", { { "root_dir", root } } } } } };
}

// ---- The week of the preview ------------------------------------------------------------------------------

std::optional<NutritionWeekIndices> find_nutrition_indices_for_week(
    const PlanModel& model, const WeekRef& week) noexcept
{
    // The function is noexcept, so an exception leaving it would end the program; the outer
    // handler turns any into "not found".
    try {
        NutritionWeekIndices found;
        // A path that cannot be told is no reason to give up: the search below uses only the
        // model's plan, and the path matters only to an export that has to read the file.
        try {
            found.plan_path = get_trainingsplan_path();
        } catch (...) {
            found.plan_path.clear();
        }
        // Stands in for a missing plan or one that is no object, so the search for phases needs no
        // null case of its own. Static, so that the reference stays valid.
        static const Json no_plan = Json::object();
        const Json& plan = model.raw && model.raw->is_object() ? *model.raw : no_plan;
        const Json* phases = find_array(plan, "phases");
        if (!phases)
            return std::nullopt;
        const QString phase_id = py_strip(week.phase_id);
        const Json* phase = nullptr;
        // With duplicate ids the first phase wins, and only its weeks are searched.
        for (std::size_t i = 0; i < phases->size(); ++i)
            if ((*phases)[i].is_object() && member_trimmed((*phases)[i], "id") == phase_id) {
                phase = &(*phases)[i];
                found.phase_idx = int(i);
                break;
            }
        if (!phase)
            return std::nullopt;
        const Json* weeks = find_array(*phase, "nutrition");
        if (!weeks || weeks->empty())
            return std::nullopt;

        const Json* shown = nullptr;
        try {
            // Has its own handler so that a failure here only costs the model's dates; the search
            // goes on with those of `week`.
            shown = model.nutrition_for_week(week);
        } catch (...) {
            shown = nullptr;
        }
        // The two ends fall back separately: if the model's entry has a start text but no end
        // text, the start comes from the entry and the end from `week`.
        const QString start = date_text(shown, "start_date").value_or(week.start.toString(Qt::ISODate));
        const QString end = date_text(shown, "end_date").value_or(week.end.toString(Qt::ISODate));

        // Exact dates are looked for in the whole list first. For a target from the 6th to the
        // 12th and entries 1st to 7th and 6th to 12th, this pass gives index 1, whereas the
        // overlap pass alone would stop at index 0.
        for (std::size_t i = 0; i < weeks->size(); ++i) {
            const Json& entry = (*weeks)[i];
            if (entry.is_object() && member_trimmed(entry, "start_date") == start
                && member_trimmed(entry, "end_date") == end) {
                // The phase index was set above, so a result that is returned has both indices
                // filled in.
                found.week_idx = int(i);
                return found;
            }
        }
        const std::optional<QDate> from = try_parse_date(start);
        const std::optional<QDate> to = try_parse_date(end);
        if (!from || !to)
            return std::nullopt;
        for (std::size_t i = 0; i < weeks->size(); ++i) {
            const Json& entry = (*weeks)[i];
            if (!entry.is_object())
                continue;
            const Json* s = find_member(entry, "start_date");
            const Json* e = find_member(entry, "end_date");
            // An entry needs a non-blank text at both ends to take part in the overlap pass;
            // half-dated entries are passed over.
            if (!s || !e || !s->is_string() || !e->is_string() || is_blank_text(qs(s->get<std::string>()))
                || is_blank_text(qs(e->get<std::string>())))
                continue;
            const std::optional<QDate> entry_start = try_parse_date(s);
            const std::optional<QDate> entry_end = try_parse_date(e);
            // The same overlap rule as in week_index_by_dates, with touching days counted as a
            // match.
            if (entry_start && entry_end && *entry_start <= *to && *entry_end >= *from) {
                found.week_idx = int(i);
                return found;
            }
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// Falls back to the model's own answer in two cases: when no indices are found, and when the model
// has no entry at the indices found. Callers have to check for nullptr, which also stands for a
// failure.
const Json* nutrition_week_record(const PlanModel& model, const WeekRef& week) noexcept
{
    try {
        if (const std::optional<NutritionWeekIndices> at = find_nutrition_indices_for_week(model, week))
            if (const Json* entry = model.nutrition_entry_at({ at->phase_idx, at->week_idx }))
                return entry;
        return model.nutrition_for_week(week);
    } catch (...) {
        return nullptr;
    }
}

// ---- The PDF action -------------------------------------------------------------------------------------

bool open_local_pdf(const QString& path) noexcept
{
    try {
        return open_external_url(QUrl::fromLocalFile(path));
    } catch (...) {
        return false;
    }
}

// An exception and a missing project look the same to callers: both give an empty text, which the
// PDF action reports as no project loaded.
QString bound_project_root() noexcept
{
    try {
        return get_project_root();
    } catch (...) {
        return QString();
    }
}

// Wraps export_pdf_for_week for the preview. With a usable plan in the model the file is not read;
// without one `plan` is null and the export turns to `indices.plan_path`. The shown week's dates
// go along for the case that the index lies outside the list. The caller gets std::nullopt both
// for a failure already shown in a box and for one that was only logged here.
std::optional<QString> export_shown_nutrition_week(
    const NutritionWeekContext& context, const NutritionWeekIndices& indices, const QString& work_folder)
{
    const Json* plan
        = context.model && context.model->raw && context.model->raw->is_object() ? context.model->raw.get() : nullptr;
    try {
        return export_pdf_for_week(context.panel, build_legacy_config_with_root(work_folder), indices.plan_path,
            indices.phase_idx, indices.week_idx,
            { .plan_obj = plan,
                .week_start_iso = context.week ? context.week->start.toString(Qt::ISODate) : QString(),
                .week_end_iso = context.week ? context.week->end.toString(Qt::ISODate) : QString(),
                .show_success_dialog = false,
                .i18n = context.i18n.data() });
    } catch (const std::exception& e) {
        log_message(QStringLiteral("[nutrition_pdf] export failed: ") + qs(failure_line(e)), LogLevel::Error);
    } catch (...) {
        log_message(QStringLiteral("[nutrition_pdf] export failed"), LogLevel::Error);
    }
    return std::nullopt;
}

// Each step needs the result of the one before it: indices, work folder, file, viewer. The first
// that fails shows its toast and ends the action, so the plan is not exported without a project.
void run_nutrition_pdf_action(const NutritionWeekContext& context)
{
    if (!context.week || !context.model)
        return;
    const I18n* i18n = context.i18n.data();
    const std::optional<NutritionWeekIndices> indices = find_nutrition_indices_for_week(*context.model, *context.week);
    if (!indices) {
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_pdf_week_missing"),
                QStringLiteral("Konnte Ernährungswoche für PDF nicht bestimmen.")),
            2600, QStringLiteral("error"));
        return;
    }
    const QString root = bound_project_root();
    if (is_blank_text(root)) {
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_pdf_no_project"), QStringLiteral("Kein Projekt geladen.")), 2600,
            QStringLiteral("info"));
        return;
    }
    // Some failures have already shown a box by the time this returns; the toast below comes in
    // every failed case, including those that were only logged.
    const std::optional<QString> pdf = export_shown_nutrition_week(context, *indices, root);
    if (!pdf) {
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_pdf_failed"), QStringLiteral("PDF konnte nicht erstellt werden.")),
            2600, QStringLiteral("error"));
        return;
    }
    // A viewer that does not open leaves the finished PDF in place; only the toast tells the user.
    if (!open_local_pdf(*pdf))
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_pdf_open_failed"), QStringLiteral("Konnte PDF nicht öffnen.")),
            2600, QStringLiteral("error"));
}

} // namespace bm
