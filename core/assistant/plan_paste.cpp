/*
 * Turns pasted assistant answers into new plan documents, checks what a week's answer would touch,
 * and names and deletes exported nutrition PDFs. The plan builders copy the current document first
 * and then edit the copy, so top-level members they don't set carry over. Both week checks reduce
 * a training list to its earliest and latest date with the same helper and therefore skip the same
 * unreadable entries. PDF naming and deletion are tied together by the date texts inside the file
 * name. The one piece of mutable shared state is the replaceable clock for the year plan, guarded
 * by a mutex.
 */
#include "core/assistant/plan_paste.h"

#include "core/base/i18n.h"
#include "core/base/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace bm {

namespace {

const QString EM_DASH = QStringLiteral("—");

// A training's date as the week check and the merge read it: a readable text form, blank counting as none.
std::optional<QDate> training_date(const Json& training)
{
    const Json* value = find_member(training, "date");
    if (is_blank_text_form(value))
        return std::nullopt;
    return try_parse_date(value);
}

// Reduces a training list to its date window in one pass; order and duplicates don't matter. A
// null pointer, a value that is no list, or a list without a readable date gives none, so callers
// never see a half-filled span.
std::optional<DateSpan> span_of(const Json* trainings)
{
    std::optional<DateSpan> span;
    if (!trainings || !trainings->is_array())
        return span;
    for (const Json& t : *trainings) {
        if (!t.is_object())
            continue;
        const std::optional<QDate> d = training_date(t);
        if (!d)
            continue;
        // The first readable date starts the span as a single day, so the min and max below always
        // have valid dates to compare with.
        if (!span)
            span = DateSpan { *d, *d };
        span->first = std::min(span->first, *d);
        span->last = std::max(span->last, *d);
    }
    return span;
}

// Edits in place, so callers pass a copy, as without_trainings does. The recursion goes as deep as
// the document is nested.
void strip_trainings(Json& value)
{
    if (value.is_object()) {
        // Erased before the loop starts: removing a member during the iteration would invalidate
        // it, and the dropped subtree is not walked needlessly.
        value.erase("trainings");
        for (auto& [key, member] : value.items())
            strip_trainings(member);
    } else if (value.is_array()) {
        for (Json& element : value)
            strip_trainings(element);
    }
}

// The object member `key` of `obj`, made (or put in place of another value) when needed.
Json& object_member(Json& obj, const char* key)
{
    Json* found = find_member(obj, key);
    if (!found || !found->is_object()) {
        obj[key] = Json::object();
        found = find_member(obj, key);
    }
    // The result refers into `obj` itself, so writes through it change the document, and it must
    // not outlive it.
    return *found;
}

std::mutex g_clock_lock;
std::optional<std::function<QDate()>> g_today;

} // namespace

// ---- The raw answer ---------------------------------------------------------------------------------------

bool store_ai_answer(Json& document, const QString& key, const QString& text)
{
    if (!document.is_object())
        return false;
    // An existing text under the same key is overwritten. Unlike object_member, an `ai_answers` of
    // another type is left as it is and reported by false instead of being replaced.
    Json* answers = find_member(document, "ai_answers");
    if (!answers) {
        document["ai_answers"] = Json::object();
        answers = find_member(document, "ai_answers");
    }
    if (!answers->is_object())
        return false;
    (*answers)[ss(key)] = ss(text);
    return true;
}

// ---- History labels ----------------------------------------------------------------------------------------

QString phase_label_for_history(const Json& phase) noexcept
{
    try {
        if (!phase.is_object())
            return EM_DASH;
        const QString label = first_member_trimmed(phase, { "name", "title", "display_name", "id", "type" });
        return label.isEmpty() ? EM_DASH : label;
    } catch (...) {
        return EM_DASH;
    }
}

QString phase_label_by_id_for_history(const PlanModel& model, const QString& phase_id) noexcept
{
    try {
        const QString wanted = py_strip(phase_id);
        for (const Json& phase : model.phases())
            if (phase.is_object() && member_trimmed(phase, "id") == wanted)
                return phase_label_for_history(phase);
        return wanted.isEmpty() ? EM_DASH : wanted;
    } catch (...) {
        return EM_DASH;
    }
}

std::pair<QString, QString> week_label_for_history(const I18n* i18n, const std::optional<WeekRef>& week) noexcept
{
    if (!week)
        return { EM_DASH, QString() };
    // Declared outside the try so that the fallback can still use the translated word when a later
    // step throws; if the translation itself throws, the word is empty.
    QString word;
    try {
        word = t(i18n, QStringLiteral("week.label"), QStringLiteral("Week"));
        QString name = py_strip(week->label);
        if (name.isEmpty())
            name = py_strip(week->key);
        if (name.isEmpty())
            name = EM_DASH;
        return { word + QLatin1Char(' ') + name, fmt_range(week->start, week->end) };
    } catch (...) {
        return { word + QStringLiteral(" —"), QString() };
    }
}

QString tidy_history_label(const QString& label)
{
    QString out = label;
    // One replace pass does not look again at its own output, so two empty segments in a row need
    // the second pattern: "A ·  ·  · B" becomes "A ·  · B" here and "A · B" on the next line.
    out.replace(QStringLiteral(" ·  · "), QStringLiteral(" · "));
    out.replace(QStringLiteral("·  ·"), QStringLiteral("·"));
    qsizetype a = 0;
    qsizetype b = out.size();
    // Trims dots and blanks together in any mixture, so a label whose last segment is empty, "A ·
    // ", ends as "A", and one made only of separators ends empty.
    const auto trimmed = [](QChar c) { return c == u'·' || is_py_space(c.unicode()); };
    while (a < b && trimmed(out.at(a)))
        ++a;
    while (b > a && trimmed(out.at(b - 1)))
        --b;
    return out.mid(a, b - a);
}

// ---- The plan structure copy -------------------------------------------------------------------------------

Json without_trainings(const Json& value)
{
    Json copy = value;
    strip_trainings(copy);
    return copy;
}

QString plan_structure_json(const Json& document)
{
    return qs(dump_pretty(document.is_object() ? without_trainings(document) : Json::object(), false));
}

// ---- The whole-plan replace --------------------------------------------------------------------------------

Json build_replaced_plan(const Json& current, const Json& answer)
{
    Json plan = current.is_object() ? current : Json::object();
    // An answer without a phase list still replaces: the result then has no phases, and the
    // current ones are gone.
    const Json* phases_in = find_array(answer, "phases");
    Json phases = phases_in ? *phases_in : Json::array();

    std::optional<std::string> smallest;
    std::optional<std::string> largest;
    for (Json& phase : phases) {
        if (!phase.is_object())
            continue;
        // Only a missing or wrongly typed list is replaced by an empty one; lists the answer
        // brought stay unchanged.
        for (const char* list : { "trainings", "nutrition" })
            if (!find_array(phase, list))
                phase[list] = Json::array();
        // Both dates feed both extremes, so a phase with only one of them still counts. Text order
        // equals calendar order for ISO dates: from "2025-03-31" and "2025-04-07" the first
        // becomes the start and the second the end.
        for (const char* key : { "start_date", "end_date" }) {
            const Json* value = find_member(phase, key);
            if (is_blank_text_form(value))
                continue;
            const std::string text = py_strip(text_of(value));
            if (text.empty())
                continue;
            if (!smallest || text < *smallest)
                smallest = text;
            if (!largest || text > *largest)
                largest = text;
        }
    }
    plan["phases"] = std::move(phases);

    Json& meta = object_member(plan, "plan");
    if (const Json* answer_plan = find_object(answer, "plan");
        answer_plan && !member_is_blank_text_form(*answer_plan, "uid"))
        meta["uid"] = ss(member_trimmed(*answer_plan, "uid"));
    // Without any usable phase date the start and end of the current plan stay, just as a blank
    // `uid` in the answer keeps the current one.
    if (smallest)
        meta["start_date"] = *smallest;
    if (largest)
        meta["end_date"] = *largest;
    // Drops every stored raw answer, so one that should be kept has to go through store_ai_answer
    // on the returned document, after this call.
    plan.erase("ai_answers");
    return plan;
}

// ---- A week's trainings answer -----------------------------------------------------------------------------

std::optional<DateSpan> answer_training_dates(const Json& answer)
{
    return answer.is_object() ? span_of(find_array(answer, "trainings")) : std::nullopt;
}

bool answer_leaves_week(const Json& answer, const WeekRef& week)
{
    const std::optional<DateSpan> span = answer_training_dates(answer);
    // Testing the two extremes is enough, as all other dates lie between them. For a week from 7
    // to 13 April, dates on 8 and 14 April are refused; an answer without readable dates passes.
    return span && (span->first < week.start || span->last > week.end);
}

std::optional<TrainingsMergeReach> trainings_merge_reach(const Json& document, const Json& answer, const WeekRef& week)
{
    if (!answer.is_object())
        return std::nullopt;
    const Json* holder = find_object(answer, "phase");
    if (!holder)
        holder = &answer;
    // A `phase` object decides alone: when it has no datable trainings the result is none, without
    // falling back to the answer's own list.
    const std::optional<DateSpan> window = span_of(find_array(*holder, "trainings"));
    if (!window)
        return std::nullopt;
    TrainingsMergeReach reach { *window, 0 };
    if (const Json* phases = find_array(document, "phases")) {
        for (const Json& phase : *phases) {
            const Json* trainings = phase.is_object() ? find_array(phase, "trainings") : nullptr;
            if (!trainings)
                continue;
            for (const Json& t : *trainings) {
                if (!t.is_object())
                    continue;
                const std::optional<QDate> d = training_date(t);
                // Counts what the window takes beyond the week. With a week of 7 to 13 April and
                // answer dates on 7 and 20 April, a stored training on 15 April counts and one on
                // 10 April does not. Trainings without a readable date are never counted.
                if (d && *d >= window->first && *d <= window->last && (*d < week.start || *d > week.end))
                    ++reach.removed_outside_week;
            }
        }
    }
    return reach;
}

// ---- The nutrition-only year plan ----------------------------------------------------------------------------

DateSpan year_plan_span(int year)
{
    const QDate jan1(year, 1, 1);
    const QDate dec31(year, 12, 31);
    // dayOfWeek runs from 1 for Monday to 7 for Sunday, so the span is always whole weeks. For
    // 2025 both days are Wednesdays (3): 1 January moves back 2 days to 30 December 2024, 31
    // December moves on 4 days to 4 January 2026.
    return { jan1.addDays(1 - jan1.dayOfWeek()), dec31.addDays(7 - dec31.dayOfWeek()) };
}

Json year_phase(int year)
{
    const DateSpan span = year_plan_span(year);
    const std::string y = std::to_string(year);
    // The braces become a JSON object because every inner pair starts with a text key; one entry
    // of another shape would turn the whole value into a list.
    return Json { { "id", "year_" + y }, { "name", "Jahr " + y },
        { "start_date", ss(span.first.toString(Qt::ISODate)) }, { "end_date", ss(span.last.toString(Qt::ISODate)) },
        { "trainings", Json::array() }, { "nutrition", Json::array() } };
}

Json build_year_plan(const Json& current, int year)
{
    const DateSpan span = year_plan_span(year);
    const std::string start = ss(span.first.toString(Qt::ISODate));
    const std::string end = ss(span.last.toString(Qt::ISODate));
    Json plan = current.is_object() ? current : Json::object();
    // All current phases, with their trainings and nutrition, are dropped here. Unlike
    // build_replaced_plan, this keeps `ai_answers`.
    plan["phases"] = Json::array({ year_phase(year) });
    Json& meta = object_member(plan, "plan");
    meta["start_date"] = start;
    meta["end_date"] = end;
    // The span is stored a second time under `event`; both places must carry the same dates.
    Json& event = object_member(plan, "event");
    event["plan_start_date"] = start;
    event["plan_end_date"] = end;
    return plan;
}

QDate year_plan_today()
{
    // The clock function runs while the lock is held, so it must not call year_plan_today or
    // set_year_plan_clock itself: the mutex is not recursive.
    std::lock_guard guard(g_clock_lock);
    return g_today ? (*g_today)() : QDate::currentDate();
}

void set_year_plan_clock(std::optional<std::function<QDate()>> today)
{
    std::lock_guard guard(g_clock_lock);
    g_today = std::move(today);
}

// ---- Exported nutrition PDFs ---------------------------------------------------------------------------------

namespace {

// `week_index` as a whole number: an integer, a float without fraction, or text that reads as an integer;
// anything else counts as missing.
std::optional<long long> whole_week_index(const Json* value)
{
    if (!value || value->is_boolean())
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<long long>();
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // The limit keeps the value where a double holds whole numbers exactly and the cast cannot
        // overflow. 12.0 gives 12, while 12.5, NaN and infinities count as missing.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return static_cast<long long>(d);
        return std::nullopt;
    }
    if (value->is_string()) {
        bool ok = false;
        const long long n = py_strip(QString::fromStdString(value->get<std::string>())).toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

// A character that must not reach a file name: a path separator, a control character, or one that Windows
// refuses in names.
bool unsafe_in_file_name(QChar c)
{
    // Blank and colon are absent because nutrition_pdf_file_name has already replaced them when it
    // asks.
    static const QString refused = QStringLiteral("/\\<>\"|?*");
    return refused.contains(c) || c.category() == QChar::Other_Control;
}

} // namespace

// Example: start "2025-04-07" and end "2025-04-13" give "KW15_2025-04-07_2025-04-13.pdf"; without
// the end date the name is just "KW15.pdf".
QString nutrition_pdf_file_name(const Json& week, int position)
{
    QString number;
    // The ISO week can belong to the neighbouring year: a start on 30 December 2024 gives 1.
    if (const std::optional<QDate> start = try_parse_date(find_member(week, "start_date")))
        number = QString::number(start->weekNumber());
    else if (const std::optional<long long> index = whole_week_index(find_member(week, "week_index")))
        number = QString::number(*index);
    if (number.isEmpty())
        number = QString::number(position + 1);

    QString stem = QStringLiteral("KW") + number;
    const QString start_text
        = member_is_blank_text_form(week, "start_date") ? QString() : member_trimmed(week, "start_date");
    const QString end_text = member_is_blank_text_form(week, "end_date") ? QString() : member_trimmed(week, "end_date");
    // delete_nutrition_pdfs_for_week_range looks for these two texts in the name, so changing how
    // they are written here breaks the match there.
    if (!start_text.isEmpty() && !end_text.isEmpty())
        stem += QLatin1Char('_') + start_text + QLatin1Char('_') + end_text;
    stem.replace(QLatin1Char(' '), QLatin1Char('_'));
    // Has to come before the loop below, which does not treat a colon as refused and would let it
    // through.
    stem.replace(QLatin1Char(':'), QLatin1Char('-'));
    // The dates are pasted assistant text: nothing in them may lead the file out of its folder.
    for (QChar& c : stem)
        if (unsafe_in_file_name(c))
            c = QLatin1Char('_');
    return stem + QStringLiteral(".pdf");
}

int delete_nutrition_pdfs_for_week_range(
    const QString& root_dir, const QString& week_start_iso, const QString& week_end_iso) noexcept
{
    try {
        const QString start = py_strip(week_start_iso);
        const QString end = py_strip(week_end_iso);
        // Every name contains an empty text, so without this test a blank date would match the
        // PDFs of other weeks as well.
        if (is_blank_text(root_dir) || start.isEmpty() || end.isEmpty())
            return 0;
        const QDir folder(QDir(py_strip(root_dir)).filePath(QString::fromUtf8(NUTRITION_PDF_FOLDER)));
        if (!folder.exists())
            return 0;
        int deleted = 0;
        // The names are collected before anything is removed, so deleting inside the loop does not
        // disturb it.
        const QStringList names = folder.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            if (!name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) || !name.contains(start)
                || !name.contains(end))
                continue;
            if (QFile::remove(folder.filePath(name)))
                ++deleted;
        }
        return deleted;
    } catch (...) {
        return 0;
    }
}

} // namespace bm
