/*
 * Exercises PlanHistory, a bounded list of plan snapshots with a cursor on the active entry; undo,
 * redo and jumps move the cursor, while imports append behind the last entry. The tests follow an
 * entry from recording, where pasted text becomes a digest and a preview and credentials are cut
 * from the plan, to the saved file and back. They also pin the baseline behind the count of
 * changes since an export, the repair of damaged files and the alignment with a plan that was
 * loaded separately. Plans are told apart by name, entries by seq and position. Files are written
 * through a path helper below the isolated test root, and a ticking clock makes timestamps
 * repeatable where they are compared.
 */
#include "core/plan/plan_history.h"

#include "tests/support/captured_log.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

using bm::HistoryEntry;
using bm::Json;
using bm::parse_json;
using bm::PlanHistory;

namespace {

Json plan_named(const std::string& name)
{
    // The order of the keys matters: snapshots keep it, and the byte comparisons below expect
    // schema_version before plan.
    return Json { { "schema_version", "brindlemar.plan.v1" }, { "plan", { { "name", name } } } };
}

std::string name_of(const std::optional<Json>& plan)
{
    // No plan and a plan without a name give different marker texts, so a failed comparison shows
    // which of the two came back, and an empty optional is not dereferenced.
    if (!plan)
        return "<none>";
    const Json* name = bm::find_path(*plan, { "plan", "name" });
    return name ? bm::text_of(name) : "<unnamed>";
}

std::vector<qint64> seqs_of(const PlanHistory& history)
{
    // Comparing the whole list of seqs catches dropped, doubled and misplaced entries at once,
    // which a count alone would not.
    std::vector<qint64> out;
    for (const HistoryEntry& e : history.entries())
        out.push_back(e.seq);
    return out;
}

// Every call is one second after the previous one, from 2025-03-01T08:00:00Z.
void use_ticking_clock(PlanHistory& history)
{
    // The counter is shared because the clock function outlives this helper; a reference to a
    // local would dangle. Copies of the function also go on counting together.
    auto tick = std::make_shared<int>(0);
    history.set_clock(
        [tick] { return QDateTime(QDate(2025, 3, 1), QTime(8, 0), QTimeZone::utc()).addSecs((*tick)++); });
}

// A history with the initial plan "v0" and imports "v1" ... "v<imports>", the last one active.
void fill(PlanHistory& history, int imports)
{
    // The initial entry takes seq 0, so as long as the limit drops nothing, the number in the
    // name, the seq and the position are the same: v3 has seq 3 at index 3.
    history.ensure_initialized(plan_named("v0"));
    for (int i = 1; i <= imports; ++i)
        history.record_clipboard_import(QStringLiteral("plan"), QStringLiteral("Plan"),
            QStringLiteral("answer %1").arg(i), plan_named("v" + std::to_string(i)));
}

QString temp_path(const QString& name) { return QDir(bm::test::isolated_root()).filePath(name); }

} // namespace

// ---- Entries and the cursor ------------------------------------------------------------------------------

TEST(PlanHistory, LimitIsAtLeastTwoAndDefaultsTo120)
{
    EXPECT_EQ(PlanHistory().limit(), 120);
    PlanHistory tiny(1);
    EXPECT_EQ(tiny.limit(), 2);
    // Four entries go in, seqs 0 to 3, and two stay. The initial entry has no special protection
    // and is dropped as the oldest.
    fill(tiny, 3);
    EXPECT_EQ(seqs_of(tiny), (std::vector<qint64> { 2, 3 }));
}

TEST(PlanHistory, EnsureInitializedRecordsTheInitialEntryOnlyOnce)
{
    PlanHistory history;
    use_ticking_clock(history);
    QSignalSpy spy(&history, &PlanHistory::changed);
    // On an empty history the index is -1 but the seq is 0, the same seq the initial entry gets
    // later. Only the index or the count tells the two states apart.
    EXPECT_EQ(history.cursor_index(), -1);
    EXPECT_EQ(history.cursor_seq(), 0);

    history.ensure_initialized(plan_named("start"));
    history.ensure_initialized(plan_named("ignored"));

    // One signal for two calls: the second finds an entry, records nothing and stays quiet.
    EXPECT_EQ(spy.count(), 1);
    ASSERT_EQ(history.count(), 1);
    const HistoryEntry e = history.entries().at(0);
    EXPECT_EQ(e.seq, 0);
    EXPECT_EQ(e.created_utc, QStringLiteral("2025-03-01T08:00:00Z"));
    EXPECT_EQ(e.kind, QStringLiteral("initial"));
    EXPECT_EQ(e.label, QStringLiteral("Initial"));
    // The digest of empty text, as in the digest rows further down, because the initial entry
    // comes from no pasted text.
    EXPECT_EQ(e.clipboard_sha1, QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_EQ(e.clipboard_preview, QString());
    EXPECT_EQ(e.snapshot_json, QByteArray(R"({"schema_version":"brindlemar.plan.v1","plan":{"name":"start"}})"));
    EXPECT_EQ(history.cursor_index(), 0);
    EXPECT_FALSE(history.can_undo());
    EXPECT_FALSE(history.can_redo());
}

TEST(PlanHistory, FirstImportOnAnEmptyHistoryMakesTheInitialEntryFromTheSamePlan)
{
    PlanHistory history;
    QSignalSpy spy(&history, &PlanHistory::changed);
    // Without an earlier ensure_initialized the import first records an initial entry and then
    // itself, hence two signals. Both hold the same plan, so an undo from here moves the cursor
    // but shows no other content. The blank kind and the empty label are replaced by their
    // defaults.
    history.record_clipboard_import(QStringLiteral("  "), QString(), QStringLiteral("x"), plan_named("after"));

    EXPECT_EQ(spy.count(), 2);
    const QList<HistoryEntry> entries = history.entries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].kind, QStringLiteral("initial"));
    EXPECT_EQ(entries[0].snapshot_json, entries[1].snapshot_json);
    EXPECT_EQ(entries[1].seq, 1);
    EXPECT_EQ(entries[1].kind, QStringLiteral("clipboard"));
    EXPECT_EQ(entries[1].label, QStringLiteral("Clipboard import"));
    EXPECT_EQ(history.cursor_index(), 1);
    EXPECT_EQ(history.changes_since_baseline(), 1);
}

TEST(PlanHistory, KindAndLabelAreTrimmed)
{
    PlanHistory history;
    history.record_clipboard_import(
        QStringLiteral(" week_trainings\n"), QStringLiteral("\tWoche 10 "), QString(), plan_named("a"));
    // last() is the import; the entry before it is the initial one made on the way, with its own
    // kind and label.
    const HistoryEntry e = history.entries().last();
    EXPECT_EQ(e.kind, QStringLiteral("week_trainings"));
    EXPECT_EQ(e.label, QStringLiteral("Woche 10"));
}

TEST(PlanHistory, ImportAfterUndoGoesBehindTheEntriesThatCouldBeRedone)
{
    PlanHistory history;
    fill(history, 2);
    // v1 is active and v2 can be redone. Unlike a common undo stack, the next import does not cut
    // v2 off: it is appended behind it and becomes active, so there is nothing left to redo.
    EXPECT_EQ(name_of(history.undo()), "v1");

    history.record_clipboard_import(QStringLiteral("plan"), QStringLiteral("Plan"), QString(), plan_named("v3"));
    EXPECT_EQ(seqs_of(history), (std::vector<qint64> { 0, 1, 2, 3 }));
    EXPECT_EQ(history.cursor_seq(), 3);
    EXPECT_FALSE(history.can_redo());

    // Undo lands on the state that was undone before, not on the one the import was made on.
    EXPECT_EQ(name_of(history.undo()), "v2");
    EXPECT_EQ(history.cursor_seq(), 2);
}

TEST(PlanHistory, UndoOnTheFirstAndRedoOnTheLastReturnNothingAndStayQuiet)
{
    PlanHistory history;
    QSignalSpy spy(&history, &PlanHistory::changed);
    EXPECT_FALSE(history.undo());
    EXPECT_FALSE(history.redo());
    fill(history, 1);
    // Drops the signals of fill, so the count at the end covers the moves alone.
    spy.clear();

    EXPECT_FALSE(history.redo());
    EXPECT_EQ(name_of(history.undo()), "v0");
    EXPECT_FALSE(history.undo());
    EXPECT_EQ(name_of(history.redo()), "v1");
    // Of the four calls since the clear, one undo and one redo moved the cursor. The two refused
    // ones give no signal.
    EXPECT_EQ(spy.count(), 2);
}

TEST(PlanHistory, EntryPastTheLimitDropsTheOldestAndRaisesTheBaseline)
{
    PlanHistory history;
    // v0 to v119 are exactly 120 entries, the default limit. The next import is the first that
    // pushes one out.
    fill(history, 119);
    ASSERT_EQ(history.count(), 120);
    history.record_clipboard_import(QStringLiteral("plan"), QString(), QString(), plan_named("v120"));

    // Every remaining entry moves down one place, so the active index stays 119 while its seq goes
    // on to 120. The baseline 0 points to the dropped entry and is raised to the oldest seq, 1,
    // which gives 120 - 1 = 119 changes.
    EXPECT_EQ(history.count(), 120);
    EXPECT_EQ(history.entries().first().seq, 1);
    EXPECT_EQ(history.cursor_index(), 119);
    EXPECT_EQ(history.cursor_seq(), 120);
    EXPECT_EQ(history.to_dict()["baseline_seq"], 1);
    EXPECT_EQ(history.changes_since_baseline(), 119);
    EXPECT_TRUE(history.can_undo());
}

TEST(PlanHistory, JumpsMoveOnlyTheCursor)
{
    PlanHistory history;
    fill(history, 3);
    QSignalSpy spy(&history, &PlanHistory::changed);
    history.undo();
    history.undo();

    EXPECT_EQ(name_of(history.jump_to_seq(3)), "v3");
    EXPECT_EQ(seqs_of(history), (std::vector<qint64> { 0, 1, 2, 3 }));
    EXPECT_EQ(history.cursor_index(), 3);
    // Two undos and one jump make three signals.
    EXPECT_EQ(spy.count(), 3);

    EXPECT_EQ(name_of(history.jump_to_seq(3)), "v3") << "a jump to the active entry still answers";
    EXPECT_EQ(spy.count(), 4);

    // An unknown seq is refused: no plan, no signal, and the cursor stays where it was.
    EXPECT_FALSE(history.jump_to_seq(42));
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(history.cursor_index(), 3);
}

TEST(PlanHistory, ReturnedPlansAreFreshCopies)
{
    PlanHistory history;
    fill(history, 1);
    std::optional<Json> plan = history.undo();
    ASSERT_TRUE(plan);
    (*plan)["plan"]["name"] = "changed by the caller";
    // Going to v1 and back makes undo read the first entry again. Had the caller's change reached
    // the stored snapshot, its name would come back here.
    history.redo();
    EXPECT_EQ(name_of(history.undo()), "v0");
}

TEST(PlanHistory, ExportMovesTheBaselineToTheActiveEntry)
{
    PlanHistory empty;
    use_ticking_clock(empty);
    QSignalSpy spy(&empty, &PlanHistory::changed);
    // Marking an export works without entries too: the time is set and the signal sent, while the
    // baseline stays 0.
    empty.mark_exported_now();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(empty.to_dict()["baseline_seq"], 0);
    EXPECT_EQ(empty.last_export_utc(), QStringLiteral("2025-03-01T08:00:00Z"));

    PlanHistory history;
    fill(history, 3);
    history.undo();
    // With v2 active the baseline becomes 2. The next undo leads to seq 1, and 1 - 2 is held at 0;
    // the jump to seq 3 then gives 3 - 2 = 1.
    history.mark_exported_now();
    EXPECT_EQ(history.changes_since_baseline(), 0);
    history.undo();
    EXPECT_EQ(history.changes_since_baseline(), 0) << "never below zero";
    history.jump_to_seq(3);
    EXPECT_EQ(history.changes_since_baseline(), 1);
}

// ---- Pasted text -----------------------------------------------------------------------------------------

TEST(PlanHistory, DigestIsSha1OfTheUtf8Text)
{
    struct Row {
        const char* name;
        QString text;
        const char* sha1;
    };
    // The last row expects the digest of plain abc. Unpaired surrogates have no valid UTF-8 form
    // and must be dropped before hashing; a replacement character in their place would give
    // another digest.
    const Row rows[] = {
        { "empty text", QString(), "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
        { "abc", QStringLiteral("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { "non-ASCII in UTF-8", QStringLiteral("Müsli 🥣"), "a2be71bd011693bac9d6063c4a7278b80933dc73" },
        { "unpaired surrogates are left out",
            QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00) + QStringLiteral("c"),
            "a9993e364706816aba3e25717850c26c9cd0d89d" },
    };
    for (const Row& row : rows) {
        PlanHistory history;
        history.record_clipboard_import(QStringLiteral("plan"), QString(), row.text, plan_named("a"));
        EXPECT_EQ(history.entries().last().clipboard_sha1, QLatin1String(row.sha1)) << row.name;
    }
}

TEST(PlanHistory, PreviewIsTrimmedWithLfLineEndsAndCutAt180CodePoints)
{
    const QString emoji = QStringLiteral("🚴");
    // The ellipsis counts as one of the 180, so a longer text keeps 179 code points and this one.
    const QString ellipsis = QString(QChar(0x2026));
    struct Row {
        const char* name;
        QString text;
        QString preview;
    };
    // An emoji is two QChars but one code point, which is why it stands at the border. 179 x and
    // an emoji are 181 QChars but 180 code points and stay whole. One more y makes 181 code
    // points: the text is cut after 179 and the emoji goes entirely, never in half. A lone CR is
    // kept; only CR LF is turned into LF.
    const Row rows[] = {
        { "500 characters", QString(500, QLatin1Char('x')), QString(179, QLatin1Char('x')) + ellipsis },
        { "exactly 180 kept", QString(180, QLatin1Char('x')), QString(180, QLatin1Char('x')) },
        { "trimmed before counting", QStringLiteral("  \r\n") + QString(180, QLatin1Char('x')) + QStringLiteral(" \n"),
            QString(180, QLatin1Char('x')) },
        { "CR LF becomes LF", QStringLiteral("a\r\nb\r\n\r\nc\rd"), QStringLiteral("a\nb\n\nc\rd") },
        { "emoji as the 179th character is kept whole", QString(178, QLatin1Char('x')) + emoji + QStringLiteral("yyy"),
            QString(178, QLatin1Char('x')) + emoji + ellipsis },
        { "emoji as the 180th character of a longer text is cut off",
            QString(179, QLatin1Char('x')) + emoji + QStringLiteral("y"), QString(179, QLatin1Char('x')) + ellipsis },
        { "180 characters ending in an emoji are not cut", QString(179, QLatin1Char('x')) + emoji,
            QString(179, QLatin1Char('x')) + emoji },
    };
    for (const Row& row : rows) {
        PlanHistory history;
        history.record_clipboard_import(QStringLiteral("plan"), QString(), row.text, plan_named("a"));
        EXPECT_EQ(history.entries().last().clipboard_preview, row.preview) << row.name;
    }
}

// ---- Credentials -----------------------------------------------------------------------------------------

TEST(PlanHistory, SnapshotsLeaveOutEveryIntervalsObjectButThePlanKeepsThem)
{
    const Json legacy
        = bm::parse_json(bm::test::test_data(QStringLiteral("plan_history/legacy_plan.json")).toStdString());
    // A copy to compare with afterwards: the cut must happen in the snapshot, while the caller's
    // plan keeps its credentials.
    const Json before = legacy;
    PlanHistory history;
    history.record_clipboard_import(QStringLiteral("plan"), QStringLiteral("Plan"), QString(), legacy);

    // Only objects under the key intervals are cut. Plain text under that key, such as 4x4 min,
    // and a value that happens to read intervals are training content and must stay.
    const QByteArray expected = R"({"schema_version":"brindlemar.plan.v1","athlete":{"level":"Experte"},)"
                                R"("phases":[{"id":"P1","sync":{},"trainings":[)"
                                R"({"date":"2025-03-04","steps":"intervals"},)"
                                R"({"date":"2025-03-06","intervals":"4x4 min"}]}]})";
    for (const HistoryEntry& e : history.entries())
        EXPECT_EQ(e.snapshot_json, expected) << e.kind.toStdString();
    EXPECT_EQ(legacy, before);

    // The saved file is searched as raw bytes as well, so a credential that got into some other
    // field than snapshot_json would be found too.
    const QString path = temp_path(QStringLiteral("credentials/brindlemar_history.json"));
    ASSERT_TRUE(history.save_to_file(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    for (const char* secret : { "TOP-LEVEL-KEY", "ATHLETE-KEY", "ATHLETE-TOKEN", "NESTED-KEY", "DEEP-TOKEN" })
        EXPECT_FALSE(bytes.contains(secret)) << secret;
}

TEST(PlanHistory, LoadingCutsIntervalsObjectsOutOfOlderFilesAndLeavesOtherSnapshotsAlone)
{
    const QByteArray original = bm::test::test_data(QStringLiteral("plan_history/legacy_history.json"));
    PlanHistory history;
    ASSERT_TRUE(history.load_dict(bm::parse_json(original.toStdString())));

    const QList<HistoryEntry> entries = history.entries();
    ASSERT_EQ(entries.size(), 2);
    // The cut shows in the entries right after loading, before anything is saved. The second plan
    // has the word intervals only as a value and must come through as it is.
    EXPECT_EQ(entries[0].snapshot_json, QByteArray(R"({"schema_version":"brindlemar.plan.v1","plan":{"name":"Alt"}})"));
    EXPECT_EQ(entries[1].snapshot_json,
        QByteArray(R"({"schema_version":"brindlemar.plan.v1","plan":{"name":"Sauber","type":"intervals"}})"));
    EXPECT_FALSE(history.jump_to_seq(0)->contains("intervals"));
}

// ---- The history file ------------------------------------------------------------------------------------

TEST(PlanHistory, SavesTheExactBytesOfTheHistoryFile)
{
    // The plans differ only after their common head; 250.0 must stay a float, the note's quotes escaped twice.
    const std::string head = R"({"schema_version":"brindlemar.plan.v1",)"
                             R"("plan":{"name":"Frühjahr 🚴","start":"2025-03-03"},)";
    const auto plan = [&head](const char* tail) { return bm::parse_json(head + tail); };
    PlanHistory history;
    use_ticking_clock(history);
    history.ensure_initialized(plan(R"("phases":[{"id":"P1","weeks":2,"ftp":250.0,)"
                                    R"("note":"Tempo \"locker\"\nRuhetag"}]})"));
    history.record_clipboard_import(QStringLiteral("week_trainings"), QStringLiteral("Woche 10 – Trainings"),
        QStringLiteral("  ```json\r\n{\"trainings\": [{\"date\": \"2025-03-04\", \"sport\": \"Rad\"}]}\r\n```\n"),
        plan(R"("phases":[{"id":"P1","weeks":2,"ftp":250.0,)"
             R"("trainings":[{"date":"2025-03-04","sport":"ride","duration":60}]}]})"));
    history.record_clipboard_import(QStringLiteral("nutrition_week"), QStringLiteral("Ernährung KW 10"),
        QStringLiteral("Ernährung für KW 10 – Frühstück: Müsli 🥣"),
        plan(R"("nutrition_weeks":{"2025-W10":{"days":[]}}})"));
    // The undo makes cursor, baseline and next seq differ from what three plain imports would
    // leave: position 1, baseline 1, next seq 3. It reads no time from the clock, so after three
    // entries at seconds 0 to 2 the export falls on 08:00:03.
    history.undo();
    history.mark_exported_now();

    const QString path = temp_path(QStringLiteral("exact/brindlemar_history.json"));
    ASSERT_TRUE(history.save_to_file(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The comparison is by bytes, so a change in key order, number form, escaping or white space
    // fails here even if the JSON still means the same.
    EXPECT_EQ(file.readAll(), bm::test::test_data(QStringLiteral("plan_history/golden_history.json")));
}

TEST(PlanHistory, LoadThenSaveGivesTheSameBytes)
{
    for (const char* name : { "golden_history.json", "legacy_history.json" }) {
        const QString source = QStringLiteral(BRINDLEMAR_TEST_DATA_DIR "/plan_history/") + QLatin1String(name);
        PlanHistory history;
        ASSERT_TRUE(history.load_from_file(source)) << name;
        // The copy goes below the test root, so the fixture is read but not written.
        const QString copy = temp_path(QStringLiteral("roundtrip/") + QLatin1String(name));
        ASSERT_TRUE(history.save_to_file(copy)) << name;

        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray expected = bm::test::test_data(QStringLiteral("plan_history/") + QLatin1String(name));
        // The older file cannot come back unchanged, because loading cuts its intervals object.
        // The same piece is taken out of the expected bytes; it stands inside a JSON string there,
        // hence the escaped quotes.
        if (QLatin1String(name) == QLatin1String("legacy_history.json"))
            expected.replace(R"(\"intervals\":{\"api_key\":\"OLD-KEY\"},)", "");
        EXPECT_EQ(file.readAll(), expected) << name;
    }
}

TEST(PlanHistory, LoadedHistoryCarriesOnWhereItStopped)
{
    PlanHistory history;
    ASSERT_TRUE(history.load_from_file(QStringLiteral(BRINDLEMAR_TEST_DATA_DIR "/plan_history/golden_history.json")));
    QSignalSpy spy(&history, &PlanHistory::changed);
    // The file brought entries with it, so this call must neither add an initial entry nor send a
    // signal.
    history.ensure_initialized(plan_named("ignored"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(history.cursor_seq(), 1);
    EXPECT_EQ(history.last_export_utc(), QStringLiteral("2025-03-01T08:00:03Z"));
    EXPECT_EQ(name_of(history.undo()), "Frühjahr 🚴");

    // The undo left seq 0 active, with 1 and 2 behind it. The import still goes to the end and
    // takes 3, because the counter was read from the file and does not follow the cursor.
    history.record_clipboard_import(QStringLiteral("plan"), QString(), QString(), plan_named("next"));
    EXPECT_EQ(seqs_of(history), (std::vector<qint64> { 0, 1, 2, 3 }));
}

TEST(PlanHistory, AFullHistoryLargerThanAnySingleDocumentLoadsBack)
{
    // Two plans of 36 MB each: the file passes the cap of a single document, as a full history of a year plan
    // (about 80 MB) does.
    Json plan = Json::object();
    plan["notes"] = std::string(std::size_t(36) * 1024 * 1024, 'x');
    PlanHistory history;
    history.ensure_initialized(plan);
    plan["notes"] = std::string(std::size_t(36) * 1024 * 1024, 'y');
    history.record_clipboard_import(QStringLiteral("plan"), QStringLiteral("Zweite"), {}, plan);
    const QString path = temp_path(QStringLiteral("large/brindlemar_history.json"));
    ASSERT_TRUE(history.save_to_file(path));
    // Guards the test itself: were the cap of a single document ever raised above this size,
    // loading the file back would no longer prove that histories have a cap of their own.
    ASSERT_GT(QFileInfo(path).size(), bm::MAX_DOCUMENT_FILE_BYTES);

    PlanHistory loaded;
    ASSERT_TRUE(loaded.load_from_file(path));
    ASSERT_EQ(loaded.count(), 2);
    EXPECT_EQ(loaded.entries()[1].snapshot_json, history.entries()[1].snapshot_json);
    // Frees more than 72 MB at once instead of leaving the file for the rest of the run.
    QFile::remove(path);
}

TEST(PlanHistory, LoadRepairsADamagedFile)
{
    PlanHistory history(120);
    ASSERT_TRUE(history.load_from_file(QStringLiteral(BRINDLEMAR_TEST_DATA_DIR "/plan_history/damaged_history.json")));

    // Unreadable items are skipped, seqs are read as int() reads them, equal seqs keep the file's order.
    const QList<HistoryEntry> entries = history.entries();
    // Equal seqs are not merged: both entries with 5 stay, at positions 2 and 3.
    EXPECT_EQ(seqs_of(history), (std::vector<qint64> { 0, 2, 5, 5 }));
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].kind, QStringLiteral("initial"));
    EXPECT_EQ(entries[2].kind, QStringLiteral("clipboard"));
    EXPECT_EQ(entries[2].label, QStringLiteral("Clipboard import"));
    EXPECT_EQ(entries[2].snapshot_json, QByteArray("{}"));
    EXPECT_EQ(entries[3].label, QStringLiteral("Zweite Fünf"));

    const Json doc = history.to_dict();
    EXPECT_EQ(doc["cursor"], 3) << "an unreadable cursor gives the last position";
    EXPECT_EQ(doc["next_seq"], 6) << "a missing counter continues after the highest seq";
    EXPECT_EQ(doc["baseline_seq"], 0) << "a baseline below the oldest entry is raised to it";
    EXPECT_TRUE(doc["last_export_utc"].is_null()) << "blank text is no export time";

    // An unreadable snapshot gives an empty plan when reached.
    EXPECT_EQ(history.jump_to_seq(5), Json::object());
    EXPECT_EQ(history.cursor_index(), 2) << "the first entry with the seq";
    // Redo goes by position and so reaches the second entry with seq 5. A jump by seq would find
    // the first of them again.
    EXPECT_EQ(history.redo(), Json::object());
    EXPECT_EQ(name_of(history.jump_to_seq(2)), "zwei");
}

TEST(PlanHistory, LoadRebuildsCountersAsTheFileAllows)
{
    // A seq and a snapshot are enough for an entry to be accepted, so the rows vary only the seqs
    // and the counters around them.
    const auto entries = [](std::initializer_list<int> seqs) {
        Json list = Json::array();
        for (int seq : seqs)
            list.push_back({ { "seq", seq }, { "snapshot_json", "{}" } });
        return list;
    };
    struct Row {
        const char* name;
        Json file;
        int limit;
        std::vector<qint64> seqs;
        // The expected position in the sorted and shortened list, not a seq; -1 stands for an
        // empty list.
        int cursor;
        qint64 next_seq;
        qint64 baseline_seq;
    };
    // A missing baseline is taken from the active entry: cursor 500 becomes position 2, so the
    // baseline is 2. The next seq is at least the highest seq plus one: 2 beside seq 7 becomes 8,
    // while 40 stays. In the row with limit 2 the seqs are sorted to 0, 1, 2, 3 and the first two
    // dropped; cursor 1 pointed to one of these and lands on position 0, and baseline 0 is raised
    // to 2.
    const Row rows[] = {
        { "cursor past the end gives the last entry", { { "cursor", 500 }, { "entries", entries({ 0, 1, 2 }) } }, 120,
            { 0, 1, 2 }, 2, 3, 2 },
        { "negative cursor gives the first entry", { { "cursor", -3 }, { "entries", entries({ 0, 1, 2 }) } }, 120,
            { 0, 1, 2 }, 0, 3, 0 },
        { "cursor as text", { { "cursor", " 1 " }, { "entries", entries({ 0, 1, 2 }) } }, 120, { 0, 1, 2 }, 1, 3, 1 },
        { "next seq below the highest seq continues after it",
            { { "cursor", 0 }, { "next_seq", 2 }, { "entries", entries({ 0, 7 }) } }, 120, { 0, 7 }, 0, 8, 0 },
        { "next seq ahead of the entries is kept", { { "next_seq", 40 }, { "entries", entries({ 0, 1 }) } }, 120,
            { 0, 1 }, 1, 40, 1 },
        { "baseline kept as the file has it",
            { { "cursor", 2 }, { "baseline_seq", 1 }, { "entries", entries({ 0, 1, 2 }) } }, 120, { 0, 1, 2 }, 2, 3,
            1 },
        { "more entries than the limit keeps the newest",
            { { "cursor", 1 }, { "baseline_seq", 0 }, { "entries", entries({ 3, 0, 2, 1 }) } }, 2, { 2, 3 }, 0, 4, 2 },
        { "no entries", { { "cursor", 4 }, { "next_seq", -2 }, { "entries", "none" } }, 120, {}, -1, 0, 0 },
    };
    for (const Row& row : rows) {
        PlanHistory history(row.limit);
        // Even the row whose entries are a text loads with success: an object without usable
        // entries is an empty history, not an error.
        ASSERT_TRUE(history.load_dict(row.file)) << row.name;
        EXPECT_EQ(seqs_of(history), row.seqs) << row.name;
        EXPECT_EQ(history.cursor_index(), row.cursor) << row.name;
        const Json doc = history.to_dict();
        EXPECT_EQ(doc["next_seq"], row.next_seq) << row.name;
        EXPECT_EQ(doc["baseline_seq"], row.baseline_seq) << row.name;
    }
}

TEST(PlanHistory, NumbersNearThe64BitLimitsCountAsDamaged)
{
    // Read as they are, these would overflow the next seq, the next import and the changes since the baseline.
    const Json file = parse_json(R"({
        "cursor": 1, "next_seq": 9223372036854775807, "baseline_seq": -9223372036854775808,
        "entries": [
            {"seq": 0, "snapshot_json": "{}"},
            {"seq": 3, "snapshot_json": "{}"},
            {"seq": 9223372036854775807, "snapshot_json": "{}"},
            {"seq": "9223372036854775807", "snapshot_json": "{}"},
            {"seq": "--9223372036854775808", "snapshot_json": "{}"},
            {"seq": 1e300, "snapshot_json": "{}"},
            {"seq": 9007199254740991, "snapshot_json": "{}"}
        ]})");
    PlanHistory history;
    ASSERT_TRUE(history.load_dict(file));
    // Three of the seven entries are left. Numbers beyond MAX_SEQ are skipped whether written as a
    // number or as text, and so are 1e300 and the text with two minus signs. 9007199254740991 is
    // exactly the limit and is kept.
    EXPECT_EQ(seqs_of(history), (std::vector<qint64> { 0, 3, PlanHistory::MAX_SEQ }));
    const Json doc = history.to_dict();
    // The highest seq is already MAX_SEQ, so the counter stops there instead of going one past it.
    EXPECT_EQ(doc["next_seq"], PlanHistory::MAX_SEQ);
    EXPECT_EQ(doc["baseline_seq"], 3) << "rebuilt from the active entry";
    // Cursor 1 is the entry with seq 3. The baseline rebuilt from it is 3 as well, which leaves no
    // changes.
    EXPECT_EQ(history.changes_since_baseline(), 0);

    ASSERT_TRUE(history.jump_to_seq(PlanHistory::MAX_SEQ));
    EXPECT_EQ(history.changes_since_baseline(), PlanHistory::MAX_SEQ - 3);
    // At the end of the range the number repeats instead of wrapping round.
    history.record_clipboard_import(QStringLiteral("plan"), QString(), QString(), plan_named("x"));
    history.record_clipboard_import(QStringLiteral("plan"), QString(), QString(), plan_named("y"));
    EXPECT_EQ(seqs_of(history).back(), PlanHistory::MAX_SEQ);
    EXPECT_GE(history.to_dict()["next_seq"].get<qint64>(), 0);

    PlanHistory reloaded;
    // Several entries now share MAX_SEQ. Loading must keep them all, or a saved history would
    // shrink on the next start.
    ASSERT_TRUE(reloaded.load_dict(history.to_dict()));
    EXPECT_EQ(reloaded.count(), history.count());
}

TEST(PlanHistory, FileNestedFarTooDeepIsUnreadable)
{
    const QString path = temp_path(QStringLiteral("deep_history.json"));
    // The text is put together by hand, 100000 arrays deep. A parser that recursed without a depth
    // limit could exhaust the stack on it.
    const std::string deep = "{\"entries\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    bm::atomic_write_file(path, deep);
    PlanHistory history;
    fill(history, 1);
    const Json before = history.to_dict();
    EXPECT_FALSE(history.load_from_file(path));
    // A refused file must not touch what is in memory, neither the entries nor the counters.
    EXPECT_EQ(history.to_dict(), before);

    // A snapshot nested too deep reads as an empty plan when reached.
    const std::string snapshot = std::string(600, '[') + std::string(600, ']');
    // This time the nesting sits inside a string, so the history document itself is shallow and
    // loads. The 600 levels only matter once the jump parses the snapshot.
    ASSERT_TRUE(history.load_dict(Json { { "entries", { { { "seq", 0 }, { "snapshot_json", snapshot } } } } }));
    EXPECT_EQ(history.jump_to_seq(0), Json::object());
}

TEST(PlanHistory, UnusableInputLeavesTheHistoryUnchanged)
{
    PlanHistory history;
    fill(history, 2);
    // Entries, cursor and counters are all in this document, so a single comparison at the end
    // shows whether one of the five refused loads left something behind.
    const Json before = history.to_dict();

    EXPECT_FALSE(history.load_dict(Json::array()));
    EXPECT_FALSE(history.load_dict(Json("text")));
    EXPECT_FALSE(history.load_from_file(temp_path(QStringLiteral("missing/brindlemar_history.json"))));

    const QString broken = temp_path(QStringLiteral("broken.json"));
    bm::atomic_write_file(broken, std::string_view("{\"entries\": ["));
    EXPECT_FALSE(history.load_from_file(broken));
    // After the three bytes of the mark comes a valid empty object, so it is the mark alone that
    // makes the load fail.
    const QString with_bom = temp_path(QStringLiteral("bom.json"));
    bm::atomic_write_file(with_bom, std::string_view("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(history.load_from_file(with_bom));

    EXPECT_EQ(history.to_dict(), before);
}

TEST(PlanHistory, FileHoldingAListEmptiesTheHistoryAndStartsAgainAtSeqZero)
{
    const QString path = temp_path(QStringLiteral("list.json"));
    bm::atomic_write_file(path, std::string_view("[1, 2, 3]"));
    PlanHistory history;
    fill(history, 2);

    // load_dict refuses a list, as the test before shows, but a file that parses to a list counts
    // as readable without entries. The load succeeds and replaces what was there.
    ASSERT_TRUE(history.load_from_file(path));
    EXPECT_EQ(history.count(), 0);
    EXPECT_EQ(history.cursor_index(), -1);
    history.ensure_initialized(plan_named("fresh"));
    // The counter starts again as well: after v0 to v2 the new initial entry gets seq 0 and not 3.
    EXPECT_EQ(seqs_of(history), (std::vector<qint64> { 0 }));
}

TEST(PlanHistory, SaveCreatesFoldersResolvesHomeAndReportsFailure)
{
    PlanHistory history;
    fill(history, 1);
    // The leading ~ has to become QDir::homePath() and not a folder of that name, and the folders
    // of the path are created on the way.
    ASSERT_TRUE(history.save_to_file(QStringLiteral("~/projekt/neu/brindlemar_history.json")));
    EXPECT_TRUE(QFile::exists(QDir::homePath() + QStringLiteral("/projekt/neu/brindlemar_history.json")));

    // A parent that is a regular file fails even for root.
    const QString blocker = temp_path(QStringLiteral("blocker"));
    bm::atomic_write_file(blocker, std::string_view("x"));
    EXPECT_FALSE(history.save_to_file(blocker + QStringLiteral("/brindlemar_history.json")));
}

// ---- The live plan and the loaded plan -------------------------------------------------------------------

TEST(PlanHistory, AMoveKeepsTheLivePlanInTheEntryItLeavesAndNothingElseOfIt)
{
    PlanHistory history;
    use_ticking_clock(history);
    fill(history, 2);
    const HistoryEntry before = history.entries().at(2);
    Json edited = plan_named("v2 edited");
    // The credential shows that a live plan goes through the same cut as an imported one: athlete
    // stays behind as an empty object.
    edited["athlete"] = { { "intervals", { { "api_key", "secret" } } } };

    // Undo first writes the live plan into the entry it leaves, seq 2, and then returns the one
    // before. That way edits made since the import come back with the next redo.
    ASSERT_EQ(name_of(history.undo(&edited)), "v1");
    const HistoryEntry kept = history.entries().at(2);
    EXPECT_EQ(kept.seq, before.seq);
    EXPECT_EQ(kept.kind, before.kind);
    EXPECT_EQ(kept.label, before.label);
    EXPECT_EQ(kept.created_utc, before.created_utc);
    EXPECT_EQ(kept.clipboard_sha1, before.clipboard_sha1);
    EXPECT_EQ(kept.clipboard_preview, before.clipboard_preview);
    EXPECT_EQ(kept.snapshot_json, QByteArray(R"({"schema_version":"brindlemar.plan.v1","plan":{"name":"v2 edited"},"athlete":{}})"))
        << "no credential reaches the history";
    EXPECT_EQ(name_of(history.redo()), "v2 edited");

    // A move that does not happen keeps nothing; a live plan equal to the entry changes nothing either.
    const Json other = plan_named("never kept");
    // The last entry is active, so redo has nowhere to go. A refused move must not write its live
    // plan into the active entry, or the jump to seq 2 below would return the wrong name.
    EXPECT_FALSE(history.redo(&other));
    EXPECT_FALSE(history.jump_to_seq(42, &other));
    EXPECT_EQ(name_of(history.jump_to_seq(2)), "v2 edited");
    // Goes to the first entry to check the same at the other end, where undo is the refused move.
    history.jump_to_seq(0);
    EXPECT_FALSE(history.undo(&other));
    EXPECT_EQ(name_of(history.jump_to_seq(0)), "v0");
    EXPECT_EQ(name_of(history.jump_to_seq(2)), "v2 edited");
    EXPECT_EQ(history.count(), 3);
    // A jump to the active entry leaves nothing: it gives the entry as recorded.
    EXPECT_EQ(name_of(history.jump_to_seq(2, &other)), "v2 edited");
}

TEST(PlanHistory, CanonicalTextIgnoresKeyOrderCredentialsAndWhatSavingNormalises)
{
    const Json a = parse_json(R"({"plan":{"name":"P","event_A":{"name":"R"}},"phases":[]})");
    const Json b = parse_json(
        R"({"phases":[],"plan":{"event_a":{"name":"R","ai_comment":""},"name":"P"},"intervals":{"api_key":"k"}})");
    // The texts agree although b has another key order, event_a for event_A, an added empty
    // ai_comment and an intervals object. Plans that differ only in such points count as the same
    // plan.
    EXPECT_EQ(bm::canonical_plan_text(a), bm::canonical_plan_text(b));
    // The same name is not enough: other content must still give another text.
    EXPECT_NE(bm::canonical_plan_text(a), bm::canonical_plan_text(plan_named("P")));
    EXPECT_EQ(bm::canonical_plan_text(Json::array()), QByteArray("{}"));
}

TEST(PlanHistory, AligningWithTheLoadedPlan)
{
    struct Row {
        const char* name;
        int undos; // before the history is saved
        Json loaded;
        qint64 active_seq; // after aligning
        int count;
        bool changed;
    };
    // The content of v1 with its two keys swapped. It differs from the stored snapshot in bytes,
    // so aligning finds it only if it compares the canonical text.
    Json v1_reordered = parse_json(R"({"plan":{"name":"v1"},"schema_version":"brindlemar.plan.v1"})");
    // fill gives seqs 0 to 3, and the undos choose the active entry. After two undos v1 is active,
    // yet v3 is found behind it and the cursor moves there without a new entry. A plan that
    // matches nothing is appended as seq 4, the fifth entry, even while another entry could still
    // be redone.
    const std::vector<Row> rows = {
        { "the active entry's plan", 0, plan_named("v3"), 3, 4, false },
        { "the active entry's plan in another key order", 1, parse_json(R"({"plan":{"name":"v2"},"schema_version":"brindlemar.plan.v1"})"), 2, 4, false },
        { "a later entry's plan (saved, undone, discarded)", 2, plan_named("v3"), 3, 4, true },
        { "an earlier entry's plan", 0, v1_reordered, 1, 4, true },
        { "a plan changed outside", 1, plan_named("edited elsewhere"), 4, 5, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PlanHistory history;
        fill(history, 3);
        for (int i = 0; i < row.undos; ++i)
            history.undo();
        // Created after the undos, so their signals are not counted.
        QSignalSpy spy(&history, &PlanHistory::changed);
        EXPECT_EQ(history.align_with_loaded_plan(row.loaded, QStringLiteral("Geöffnet")), row.changed);
        EXPECT_EQ(history.cursor_seq(), row.active_seq);
        EXPECT_EQ(history.count(), row.count);
        // The return value and the signal go together: when the active entry already matches,
        // nothing moves and nobody is told.
        EXPECT_EQ(spy.count(), row.changed ? 1 : 0);
    }
}

TEST(PlanHistory, APlanChangedOutsideBecomesAnOpenedEntryBehindTheOthers)
{
    PlanHistory history;
    use_ticking_clock(history);
    fill(history, 2);
    history.undo(); // v1 active, v2 could be redone
    // The newest of equal entries wins.
    history.record_clipboard_import(QStringLiteral("plan"), QStringLiteral("Plan"), QStringLiteral("again"), plan_named("v1"));
    // The list is now v0, v1, v2 and v1 again, seqs 0 to 3. This undo makes seq 2 active, so the
    // loaded v1 has a match on either side, seq 1 and seq 3, at the same distance.
    history.undo();
    ASSERT_EQ(history.cursor_seq(), 2);
    ASSERT_TRUE(history.align_with_loaded_plan(plan_named("v1"), QStringLiteral("Geöffnet")));
    EXPECT_EQ(history.cursor_seq(), 3);

    // No entry holds this plan, so it is appended like an import but with its own kind and the
    // label passed in. Preview and digest are those of empty text, as nothing was pasted.
    ASSERT_TRUE(history.align_with_loaded_plan(plan_named("outside"), QStringLiteral("Geöffnet")));
    const HistoryEntry opened = history.entries().last();
    EXPECT_EQ(opened.seq, 4);
    EXPECT_EQ(opened.kind, QStringLiteral("opened"));
    EXPECT_EQ(opened.label, QStringLiteral("Geöffnet"));
    EXPECT_EQ(opened.clipboard_preview, QString());
    EXPECT_EQ(opened.clipboard_sha1, QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_EQ(history.cursor_seq(), 4);
    EXPECT_EQ(name_of(history.undo()), "v1") << "undo reaches the earlier entries";

    // The file keeps its format: the same keys, the new entry as any other.
    const Json file = history.to_dict();
    // The keys are collected in the order of the document, so the comparison checks their order as
    // well as their names.
    std::vector<std::string> keys;
    for (auto it = file.begin(); it != file.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "version", "limit", "cursor", "next_seq", "baseline_seq",
                        "last_export_utc", "entries" }));
    PlanHistory reread;
    ASSERT_TRUE(reread.load_dict(file));
    // Loading what to_dict gave must lead to the same document, which means that the repair steps
    // leave a sound history alone.
    EXPECT_EQ(reread.to_dict(), file);

    PlanHistory empty;
    // With no entries there is nothing to align: the call reports no change and does not record
    // the plan as a first entry.
    EXPECT_FALSE(empty.align_with_loaded_plan(plan_named("x"), QStringLiteral("Geöffnet")));
    EXPECT_EQ(empty.count(), 0);
}

TEST(PlanHistory, AFileThatCannotBeLoadedIsKeptBesideItselfOnceBeforeTheNextSaveReplacesIt)
{
    struct Row {
        const char* name;
        // Puts a file at the path that load_from_file must refuse.
        std::function<void(const QString& path)> make;
    };
    const std::vector<Row> rows = {
        { "damaged",
            [](const QString& path) { bm::atomic_write_file(path, std::string_view("{\"entries\": [{\"seq\": 1")); } },
        { "oversized",
            [](const QString& path) {
                // ASSERT_TRUE returns from the function it stands in, here the lambda. A failure
                // is reported, but the loop body goes on after the call.
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                ASSERT_TRUE(file.resize(bm::MAX_HISTORY_FILE_BYTES + 1)); // sparse: nothing is really written
            } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = temp_path(QStringLiteral("kept_") + QLatin1String(row.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/brindlemar_history.json");
        row.make(path);
        // The size and the first 64 bytes are noted before the load to recognise the kept file
        // later. Comparing whole files would mean reading the oversized one into memory.
        const qint64 size = QFileInfo(path).size();
        QFile original(path);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        const QByteArray head = original.read(64);
        original.close();

        // Starts before the load and the saves, so the message about the kept file is caught
        // whichever of them writes it.
        bm::test::CapturedLog log;
        PlanHistory history;
        EXPECT_FALSE(history.load_from_file(path));
        history.ensure_initialized(plan_named("fresh"));
        ASSERT_TRUE(history.save_to_file(path));
        // The second save meets the file that the first one wrote. That one is sound, so it is
        // replaced without another backup.
        ASSERT_TRUE(history.save_to_file(path));

        // The ending after bak- is not known here, so the backup is looked up by pattern and its
        // real name used in the checks below.
        const QStringList backups = QDir(folder).entryList({ QStringLiteral("brindlemar_history.json.bak-*") });
        ASSERT_EQ(backups.size(), 1) << "kept once";
        QFile backup(folder + QLatin1Char('/') + backups.first());
        EXPECT_EQ(backup.size(), size);
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
        EXPECT_EQ(backup.read(64), head);
        // The log has to give the full path of the kept file, not just say that there is one.
        EXPECT_NE(log.text().find("is kept as " + (folder + QLatin1Char('/') + backups.first()).toStdString()),
            std::string::npos)
            << log.text();
        // The path itself now holds the new history with its single initial entry.
        PlanHistory reread;
        EXPECT_TRUE(reread.load_from_file(path));
        EXPECT_EQ(reread.count(), 1);
        // Clears the folder with its kept file before the next row.
        QDir(folder).removeRecursively();
    }
}
