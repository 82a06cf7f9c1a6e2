#include "core/plan/plan_history.h"

#include "core/base/app_logger.h"
#include "core/base/user_paths.h"
#include "core/plan/json_io.h"
#include "core/base/utils.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace bm {

namespace {

constexpr qsizetype PREVIEW_MAX = 180;
const QString DEFAULT_KIND = QStringLiteral("clipboard");
const QString DEFAULT_LABEL = QStringLiteral("Clipboard import");

// ---- Snapshots -----------------------------------------------------------------------------------------

// An `intervals` object can hold an Intervals API key or tokens; older plans kept one at the top level or inside
// other objects too, not only in `athlete`. No snapshot keeps any of them.
bool is_intervals_object(const std::string& key, const Json& value) { return key == "intervals" && value.is_object(); }

// Any `intervals` object, at any depth.
bool holds_intervals_object(const Json& value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (is_intervals_object(it.key(), it.value()) || holds_intervals_object(it.value()))
                return true;
    } else if (value.is_array()) {
        for (const Json& item : value)
            if (holds_intervals_object(item))
                return true;
    }
    return false;
}

QByteArray to_bytes(const std::string& text) { return QByteArray(text.data(), qsizetype(text.size())); }

std::string_view view_of(const QByteArray& bytes) { return { bytes.constData(), size_t(bytes.size()) }; }

QByteArray snapshot_text(const Json& raw)
{
    if (!raw.is_object())
        return QByteArrayLiteral("{}");
    // Cut out while dumping: the plan is never copied for it.
    return to_bytes(dump_compact_without(raw, is_intervals_object));
}

// Whether the text may hold an `intervals` member whose value is an object: `"intervals"`, optional white
// space, ":", optional white space, "{". A cheap filter so that loading parses only suspicious snapshots.
bool may_hold_intervals_object(std::string_view text)
{
    static constexpr std::string_view needle = "\"intervals\"";
    const auto skip_space = [&](size_t i) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
        return i;
    };
    for (size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) {
        size_t i = skip_space(pos + needle.size());
        if (i >= text.size() || text[i] != ':')
            continue;
        i = skip_space(i + 1);
        if (i < text.size() && text[i] == '{')
            return true;
    }
    return false;
}

// A snapshot read from a file written before every `intervals` object was cut out: cut them out now, so the
// next save leaves no credential behind. Other texts stay exactly as they were.
QByteArray scrubbed_snapshot(QByteArray text)
{
    if (!may_hold_intervals_object(view_of(text)))
        return text;
    std::optional<Json> plan = try_parse_json(view_of(text));
    if (!plan || !holds_intervals_object(*plan))
        return text;
    return to_bytes(dump_compact_without(*plan, is_intervals_object));
}

Json plan_of(const QByteArray& snapshot)
{
    std::optional<Json> plan = try_parse_json(view_of(snapshot));
    if (!plan || !plan->is_object())
        return Json::object();
    return std::move(*plan);
}

// The save normalisers in their order, without the credential move: no snapshot holds credentials, and that
// normaliser writes the settings.
void normalise_as_saved(Json& plan)
{
    using Normaliser = bool (*)(Json&);
    for (Normaliser run : { normalize_trainingsplan_diet_tags, normalize_trainingsplan_event_keys_to_lower,
             normalize_trainingsplan_ai_comment_fields, normalize_trainingsplan_event_notes_to_goal,
             normalize_trainingsplan_training_days_to_plan, normalize_trainingsplan_remove_plan_fields,
             normalize_trainingsplan_athlete_minimal_fields }) {
        try {
            run(plan);
        } catch (...) {
            // One that fails is skipped, as binding does.
        }
    }
}

// ---- Pasted text ---------------------------------------------------------------------------------------

// UTF-8 of the text; unpaired surrogates cannot be encoded and are left out.
QByteArray utf8_of(const QString& text)
{
    QString kept;
    bool dropped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            if (dropped)
                kept.append(c).append(text.at(i + 1));
            ++i;
        } else if (c.isSurrogate()) {
            if (!dropped) {
                kept = text.left(i);
                dropped = true;
            }
        } else if (dropped) {
            kept.append(c);
        }
    }
    return (dropped ? kept : text).toUtf8();
}

QString sha1_hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(utf8_of(text), QCryptographicHash::Sha1).toHex());
}

QString preview_of(const QString& text)
{
    QString preview = py_strip(text);
    preview.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (code_point_count(preview) > PREVIEW_MAX)
        preview = code_point_left(preview, PREVIEW_MAX - 1) + QChar(0x2026);
    return preview;
}

// ---- Reading the file ----------------------------------------------------------------------------------

// int() of a stored value: integers as they are, floats towards zero, booleans 0 and 1, text in int()'s
// syntax. std::nullopt for anything else.
std::optional<qint64> whole_number(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        if (n > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(n);
    }
    case Json::value_t::number_float: {
        const double d = std::trunc(value.get<double>());
        // 2^63 is the first double past the range.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return std::nullopt;
        return qint64(d);
    }
    case Json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case Json::value_t::string:
        return parse_py_int(qs(value.get_ref<const std::string&>()));
    default:
        return std::nullopt;
    }
}

// A sequence number or counter the history can work with: the sums and differences of the next seq, the
// cursor's seq and the baseline stay far from the 64-bit limits. A file's number outside counts as damaged.
bool seq_in_range(qint64 n) noexcept { return n >= -PlanHistory::MAX_SEQ && n <= PlanHistory::MAX_SEQ; }

std::optional<qint64> seq_number(const Json& value)
{
    const std::optional<qint64> n = whole_number(value);
    return n && seq_in_range(*n) ? n : std::nullopt;
}

// A counter of the file: absent, null, unreadable or out of range gives std::nullopt.
std::optional<qint64> counter_of(const Json& data, std::string_view key)
{
    const Json* value = find_member(data, key);
    if (!value || value->is_null())
        return std::nullopt;
    return seq_number(*value);
}

// An entry of the file, or std::nullopt when the item is to be skipped.
std::optional<HistoryEntry> entry_of(const Json& item)
{
    if (!item.is_object())
        return std::nullopt;
    HistoryEntry entry;
    const Json* seq = find_member(item, "seq");
    if (is_truthy(seq)) {
        std::optional<qint64> n = seq_number(*seq);
        if (!n)
            return std::nullopt;
        entry.seq = *n;
    }
    entry.created_utc = member_qtext(item, "created_utc");
    entry.kind = member_qtext(item, "kind");
    if (entry.kind.isEmpty())
        entry.kind = DEFAULT_KIND;
    entry.label = member_qtext(item, "label");
    if (entry.label.isEmpty())
        entry.label = DEFAULT_LABEL;
    entry.clipboard_sha1 = member_qtext(item, "clipboard_sha1");
    entry.clipboard_preview = member_qtext(item, "clipboard_preview");
    const std::string snapshot = member_text(item, "snapshot_json");
    entry.snapshot_json = snapshot.empty() ? QByteArrayLiteral("{}") : scrubbed_snapshot(to_bytes(snapshot));
    return entry;
}

} // namespace

QByteArray canonical_plan_text(const Json& plan)
{
    if (!plan.is_object())
        return QByteArrayLiteral("{}");
    Json copy = plan_of(snapshot_text(plan));
    normalise_as_saved(copy);
    return to_bytes(dump_compact(sorted_keys(copy)));
}

// ---- PlanHistory ---------------------------------------------------------------------------------------

PlanHistory::PlanHistory(int limit, QObject* parent)
    : QObject(parent)
    , m_limit(std::max(limit, MIN_LIMIT))
{
    set_clock(nullptr);
}

qint64 PlanHistory::cursor_seq() const noexcept
{
    if (m_cursor < 0 || m_cursor >= m_entries.size())
        return 0;
    return m_entries.at(m_cursor).seq;
}

qint64 PlanHistory::changes_since_baseline() const noexcept
{
    return std::max<qint64>(0, cursor_seq() - m_baseline_seq);
}

bool PlanHistory::can_undo() const noexcept { return m_cursor > 0; }

bool PlanHistory::can_redo() const noexcept { return m_cursor >= 0 && m_cursor < m_entries.size() - 1; }

void PlanHistory::ensure_initialized(const Json& raw)
{
    if (m_entries.isEmpty())
        initialize_with(snapshot_text(raw));
}

void PlanHistory::record_clipboard_import(
    const QString& kind, const QString& label, const QString& clipboard_text, const Json& raw_after)
{
    // One dump serves both entries when this is the first import; they share the bytes.
    const QByteArray snapshot = snapshot_text(raw_after);
    if (m_entries.isEmpty())
        initialize_with(snapshot);
    append_entry(kind, label, clipboard_text, snapshot);
    emit changed();
}

void PlanHistory::mark_exported_now()
{
    m_last_export_utc = now_utc();
    m_baseline_seq = cursor_seq();
    emit changed();
}

std::optional<Json> PlanHistory::undo(const Json* live)
{
    if (!can_undo())
        return std::nullopt;
    return activate(m_cursor - 1, live);
}

std::optional<Json> PlanHistory::redo(const Json* live)
{
    if (!can_redo())
        return std::nullopt;
    return activate(m_cursor + 1, live);
}

std::optional<Json> PlanHistory::jump_to_seq(qint64 seq, const Json* live)
{
    const auto it
        = std::find_if(m_entries.cbegin(), m_entries.cend(), [seq](const HistoryEntry& e) { return e.seq == seq; });
    if (it == m_entries.cend())
        return std::nullopt;
    return activate(int(it - m_entries.cbegin()), live);
}

bool PlanHistory::align_with_loaded_plan(const Json& loaded, const QString& label)
{
    if (m_cursor < 0 || m_cursor >= m_entries.size())
        return false;
    const QByteArray exact = snapshot_text(loaded);
    if (m_entries.at(m_cursor).snapshot_json == exact)
        return false;
    const QByteArray canonical = canonical_plan_text(loaded);
    auto same_plan = [&](const HistoryEntry& entry) {
        return entry.snapshot_json == exact || canonical_plan_text(plan_of(entry.snapshot_json)) == canonical;
    };
    if (same_plan(m_entries.at(m_cursor)))
        return false;
    // The newest match: the state the plan file was last saved in.
    for (int i = int(m_entries.size()) - 1; i >= 0; --i) {
        if (i != m_cursor && same_plan(m_entries.at(i))) {
            m_cursor = i;
            emit changed();
            return true;
        }
    }
    // Changed outside the program (or saved without its history): a new entry, so that the earlier ones stay
    // within reach of undo.
    append_entry(QStringLiteral("opened"), label, QString(), exact);
    emit changed();
    return true;
}

Json PlanHistory::to_dict() const
{
    Json entries = Json::array();
    for (const HistoryEntry& e : m_entries) {
        entries.push_back(Json { { "seq", e.seq }, { "created_utc", ss(e.created_utc) }, { "kind", ss(e.kind) },
            { "label", ss(e.label) }, { "clipboard_sha1", ss(e.clipboard_sha1) },
            { "clipboard_preview", ss(e.clipboard_preview) },
            { "snapshot_json", std::string(view_of(e.snapshot_json)) } });
    }
    Json doc = Json::object();
    doc["version"] = 1;
    doc["limit"] = m_limit;
    doc["cursor"] = m_cursor;
    doc["next_seq"] = m_next_seq;
    doc["baseline_seq"] = m_baseline_seq;
    doc["last_export_utc"] = m_last_export_utc ? Json(ss(*m_last_export_utc)) : Json(nullptr);
    doc["entries"] = std::move(entries);
    return doc;
}

bool PlanHistory::load_dict(const Json& data)
{
    if (!data.is_object())
        return false;

    QList<HistoryEntry> entries;
    if (const Json* items = find_array(data, "entries")) {
        for (const Json& item : *items)
            if (std::optional<HistoryEntry> entry = entry_of(item))
                entries.append(std::move(*entry));
    }
    std::stable_sort(
        entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) { return a.seq < b.seq; });

    const int n = int(entries.size());
    int cursor = -1;
    if (n > 0) {
        // A position, not a seq: any whole number is clamped into the list.
        const Json* stored = find_member(data, "cursor");
        const qint64 wanted = (stored && !stored->is_null() ? whole_number(*stored) : std::nullopt).value_or(n - 1);
        cursor = int(std::clamp<qint64>(wanted, 0, n - 1));
    }

    qint64 next_seq = counter_of(data, "next_seq").value_or(n > 0 ? entries.last().seq + 1 : 0);
    next_seq = std::min(std::max<qint64>(next_seq, n > 0 ? entries.last().seq + 1 : 0), PlanHistory::MAX_SEQ);

    const qint64 active_seq = cursor >= 0 ? entries.at(cursor).seq : 0;
    const qint64 baseline_seq = counter_of(data, "baseline_seq").value_or(active_seq);

    std::optional<QString> last_export;
    if (const Json* value = find_member(data, "last_export_utc"); value && value->is_string() && !is_blank(*value))
        last_export = qs(value->get_ref<const std::string&>());

    m_entries = std::move(entries);
    m_cursor = cursor;
    m_next_seq = next_seq;
    m_baseline_seq = baseline_seq;
    m_last_export_utc = std::move(last_export);
    drop_oldest_over_limit();
    raise_baseline_to_oldest();
    return true;
}

bool PlanHistory::save_to_file(const QString& path) const
{
    try {
        const QString file = resolve_user_path(path);
        if (!m_unusable_file.isEmpty() && m_unusable_file == file) {
            const QFileInfo info(file);
            if (info.exists() || info.isSymLink()) {
                const QString backup = keep_backup_beside(file);
                log_message(QStringLiteral("[history] %1 could not be loaded; it is kept as %2 before it is replaced")
                                .arg(file, backup),
                    LogLevel::Warning);
            }
            m_unusable_file.clear();
        }
        atomic_write_file(file, dump_pretty(to_dict(), /*final_newline=*/false));
        return true;
    } catch (...) {
        return false;
    }
}

bool PlanHistory::load_from_file(const QString& path)
{
    QString file;
    try {
        file = resolve_user_path(path);
        const QFileInfo info(file);
        if (!info.exists() && !info.isSymLink())
            return false;
        // What the file holds is not in memory from here on: the next save must not simply replace it.
        m_unusable_file = file;
        const QByteArray bytes = read_file_bytes(file, MAX_HISTORY_FILE_BYTES);
        std::optional<Json> doc = try_parse_json(view_of(bytes));
        if (!doc)
            return false;
        m_unusable_file.clear();
        // Valid JSON of another shape is a history with nothing usable in it.
        return load_dict(doc->is_object() ? *doc : Json::object());
    } catch (...) {
        return false;
    }
}

void PlanHistory::set_clock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); });
}

// ---- Helpers -------------------------------------------------------------------------------------------

void PlanHistory::initialize_with(const QByteArray& snapshot)
{
    append_entry(QStringLiteral("initial"), QStringLiteral("Initial"), QString(), snapshot);
    m_baseline_seq = m_entries.last().seq;
    emit changed();
}

void PlanHistory::append_entry(
    const QString& kind, const QString& label, const QString& clipboard_text, const QByteArray& snapshot)
{
    HistoryEntry entry;
    entry.seq = m_next_seq;
    entry.created_utc = now_utc();
    entry.kind = py_strip(kind);
    if (entry.kind.isEmpty())
        entry.kind = DEFAULT_KIND;
    entry.label = py_strip(label);
    if (entry.label.isEmpty())
        entry.label = DEFAULT_LABEL;
    entry.clipboard_sha1 = sha1_hex(clipboard_text);
    entry.clipboard_preview = preview_of(clipboard_text);
    entry.snapshot_json = snapshot;

    // Always at the end, whatever the cursor: entries that could be redone are kept.
    m_entries.append(std::move(entry));
    m_cursor = int(m_entries.size()) - 1;
    // At the very end of the range the number repeats rather than leave it (duplicate seqs are allowed).
    m_next_seq = std::min(m_next_seq + 1, MAX_SEQ);
    drop_oldest_over_limit();
    raise_baseline_to_oldest();
}

void PlanHistory::drop_oldest_over_limit()
{
    const qsizetype excess = m_entries.size() - m_limit;
    if (excess <= 0)
        return;
    m_entries.remove(0, excess);
    m_cursor = int(std::max<qsizetype>(0, m_cursor - excess));
}

void PlanHistory::raise_baseline_to_oldest() noexcept
{
    if (!m_entries.isEmpty())
        m_baseline_seq = std::max(m_baseline_seq, m_entries.first().seq);
}

std::optional<Json> PlanHistory::activate(int index, const Json* live)
{
    // Only an entry that is left keeps the live plan: picking the active entry restores it as recorded.
    if (live && index != m_cursor)
        keep_live_plan(*live);
    m_cursor = index;
    Json plan = plan_of(m_entries.at(index).snapshot_json);
    emit changed();
    return plan;
}

void PlanHistory::keep_live_plan(const Json& live)
{
    if (m_cursor < 0 || m_cursor >= m_entries.size() || !live.is_object())
        return;
    QByteArray snapshot = snapshot_text(live);
    HistoryEntry& active = m_entries[m_cursor];
    if (active.snapshot_json != snapshot)
        active.snapshot_json = std::move(snapshot);
}

QString PlanHistory::now_utc() const
{
    QDateTime now = m_clock().toUTC();
    return QLocale::c().toString(now, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

} // namespace bm
