// Per-project undo history: a bounded list of whole-plan snapshots, one per pasted assistant answer.
//
// Undo, redo and jumps only move the cursor; new entries always go at the end, so nothing that could be redone
// is ever lost. The history also remembers the entry that was active at the last upload (the export
// baseline). It lives in memory while a project is bound and is saved as `brindlemar_history.json`.
#pragma once

#include "core/base/json_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace bm {

inline constexpr const char* HISTORY_FILENAME = "brindlemar_history.json";
// A history file holds up to `limit` whole plans, so it may be far larger than any single document (a full
// history of a year plan is about 80 MB): it is read up to this size.
inline constexpr qint64 MAX_HISTORY_FILE_BYTES = qint64(512) * 1024 * 1024;

// The text two plans are compared by: the form the plan file would hold (the save normalisers, no
// `intervals` object), keys sorted, compact. Equal texts mean the same plan whatever the key order.
QByteArray canonical_plan_text(const Json& plan);

// One snapshot. The history hands out copies only; its own copy changes only where a move keeps the live plan
// in the entry it leaves.
struct HistoryEntry {
    qint64 seq = 0;
    QString created_utc; // "YYYY-MM-DDTHH:MM:SSZ"
    QString kind; // "initial", "plan", "merge", ..., "clipboard"
    QString label; // shown in the version menu
    QString clipboard_sha1; // 40 lower-case hex digits of the pasted text's UTF-8
    QString clipboard_preview; // trimmed, LF line ends, at most 180 code points
    // The plan as compact JSON in UTF-8, without any `intervals` object. Kept as bytes, not as a tree or a
    // QString: a plan is about a megabyte and the history holds up to 120 of them. Implicitly shared, so
    // copying an entry does not copy the plan.
    QByteArray snapshot_json;
};

class PlanHistory : public QObject {
    Q_OBJECT

public:
    static constexpr int DEFAULT_LIMIT = 120;
    static constexpr int MIN_LIMIT = 2;
    // Sequence numbers and counters lie within +-MAX_SEQ (2^53 - 1, the largest integer every JSON reader
    // keeps exact); a file's number beyond counts as damaged and is repaired like any other bad value.
    static constexpr qint64 MAX_SEQ = (qint64(1) << 53) - 1;

    // The UTC time stamped on entries and exports; tests replace it.
    using Clock = std::function<QDateTime()>;

    explicit PlanHistory(int limit = DEFAULT_LIMIT, QObject* parent = nullptr);

    int limit() const noexcept { return m_limit; }
    int cursor_index() const noexcept { return m_cursor; }
    // Seq of the active entry, 0 while empty.
    qint64 cursor_seq() const noexcept;
    int count() const noexcept { return int(m_entries.size()); }
    const std::optional<QString>& last_export_utc() const noexcept { return m_last_export_utc; }

    // Active seq minus baseline seq, at least 0: a difference of sequence numbers, not a count of entries.
    qint64 changes_since_baseline() const noexcept;

    // All entries, oldest first. A cheap copy (the snapshots are shared), unaffected by later changes.
    QList<HistoryEntry> entries() const { return m_entries; }

    bool can_undo() const noexcept;
    bool can_redo() const noexcept;

    // On an empty history only: records the "initial" entry for `raw` and makes it the export baseline.
    void ensure_initialized(const Json& raw);

    // Records one pasted import; on an empty history the initial entry is made first from the same plan.
    // A blank kind gives "clipboard", a blank label "Clipboard import".
    void record_clipboard_import(
        const QString& kind, const QString& label, const QString& clipboard_text, const Json& raw_after);

    // After a real upload: the active entry becomes the baseline and the export time is now.
    void mark_exported_now();

    // Move the cursor and return the plan of the entry landed on as a `Json` value parsed anew from its
    // snapshot: the caller owns it outright (wrap it in a JsonPtr to make it the live document). An unreadable
    // snapshot gives an empty object. std::nullopt when the cursor cannot move or no entry has `seq`; then no
    // signal is emitted and nothing changes.
    // With `live` (the plan the window shows), a move that leaves the active entry first keeps it there when it
    // differs from that entry's plan: edits that are no pastes record no entry of their own, and moving away from the entry
    // must not throw them away. The entry keeps its seq, kind, label, time and pasted text.
    std::optional<Json> undo(const Json* live = nullptr);
    std::optional<Json> redo(const Json* live = nullptr);
    std::optional<Json> jump_to_seq(qint64 seq, const Json* live = nullptr);

    // After binding, so that the active entry is the plan the window shows. When `loaded` differs from the
    // active entry's plan (compared as the plan file would hold them: normalised, keys sorted, compact), the
    // last entry holding the same plan becomes active; when none does, an entry of kind "opened" with `label`
    // and the loaded plan is added. Emits `changed` when it moved the cursor or added an entry; an empty
    // history is left alone (ensure_initialized comes first). Returns whether anything changed.
    bool align_with_loaded_plan(const Json& loaded, const QString& label);

    // The history as the file's object, and back. load_dict repairs what it is given; false (and nothing
    // changed) only when `data` is no object. Neither emits `changed`.
    Json to_dict() const;
    bool load_dict(const Json& data);

    // Best effort, never throw: false on any failure. The path goes through resolve_user_path ("~" first).
    // A file that is there but cannot be loaded (unreadable, damaged, over MAX_HISTORY_FILE_BYTES) is kept
    // beside itself ("<name>.bak-<UTC stamp>", as the plan and settings files are) before the first save
    // replaces it, and the log says where; when that backup cannot be made, the save writes nothing.
    bool save_to_file(const QString& path) const;
    bool load_from_file(const QString& path);

    void set_clock(Clock clock);

signals:
    void changed();

private:
    void initialize_with(const QByteArray& snapshot);
    void append_entry(
        const QString& kind, const QString& label, const QString& clipboard_text, const QByteArray& snapshot);
    void drop_oldest_over_limit();
    void raise_baseline_to_oldest() noexcept;
    std::optional<Json> activate(int index, const Json* live);
    void keep_live_plan(const Json& live);
    QString now_utc() const;

    int m_limit;
    QList<HistoryEntry> m_entries;
    int m_cursor = -1;
    qint64 m_next_seq = 0;
    qint64 m_baseline_seq = 0;
    std::optional<QString> m_last_export_utc;
    Clock m_clock;
    // The resolved file a load could not use, until a save has kept it as a backup.
    mutable QString m_unusable_file;
};

} // namespace bm
