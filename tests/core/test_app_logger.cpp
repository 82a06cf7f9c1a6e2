/*
 * Tests the log from the layout of one line up to the logger shared by the whole program. The
 * first tests build a Logger on a path in a temporary folder, write through it and read the bytes
 * back. The masking tests feed tables of text to plain functions, then check through a Logger that
 * the masked form is what lands on disk. The ProgramLog tests use shared state instead:
 * reset_logging sets the sources, the next call that needs a path or a logger picks one, and
 * TearDown resets it. The last part covers naming an exception and laying out its crash record.
 */
#include "core/base/app_logger.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"

#include "core/settings/app_config.h"
#include "core/base/program_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace bm;

using bm::test::read_all;
using bm::test::write_file;

namespace {

// A file of `size` bytes (sparse, so a 5 MiB fixture costs nothing).
void make_file_of_size(const QString& path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(f.resize(size));
}

// A record ends in a line feed, so splitting leaves an empty piece at the end. Dropping it makes
// the list size equal the number of lines, and an empty file gives an empty list.
QStringList lines_of(const QString& path)
{
    QStringList lines = QString::fromUtf8(read_all(path)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The message part of a line written by the logger.
QString message_of(const QString& line)
{
    // The tag with its brackets and trailing space is 13 characters long, the offset added below,
    // so a new logger name means changing both. A continuation line has no tag and gives a null
    // string.
    const qsizetype at = line.indexOf(QLatin1String("[Brindlemar] "));
    return at < 0 ? QString() : line.mid(at + 13);
}

// Restores the program's own log state after a test that pointed it elsewhere.
struct ProgramLog : ::testing::Test {
    // Members are destroyed after TearDown has run, so logging is reset before this folder is
    // deleted.
    QTemporaryDir dir;
    void TearDown() override { reset_logging(); }
};

} // namespace

TEST(LogFile, LineIsLocalTimeWithMillisecondsLevelAndLoggerName)
{
    test::ScopedEnv tz { { "TZ", "Asia/Kathmandu" } }; // UTC+05:45 all year, so local time cannot pass for UTC
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Brindlemar.log"));
    Logger logger(path, QSet<QString> {});
    ASSERT_TRUE(logger.open());

    const QDateTime before = QDateTime::currentDateTimeUtc();
    logger.info(QStringLiteral("hello"));
    const QDateTime after = QDateTime::currentDateTimeUtc();

    const QByteArray bytes = read_all(path);
    // Lines end in a bare line feed on every platform; a file written in text mode on Windows
    // would fail here.
    EXPECT_FALSE(bytes.contains('\r'));
    const QRegularExpression format(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}),(\d{3}) INFO \[Brindlemar\] hello\n$)"));
    const auto m = format.match(QString::fromUtf8(bytes));
    ASSERT_TRUE(m.hasMatch()) << bytes.toStdString();
    // The parsed value is the local clock reading. Relabelling it as UTC leaves the digits alone,
    // and taking off 20,700 seconds then gives the real instant: 12:00 in the file becomes 06:15
    // UTC.
    QDateTime stamped = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    stamped.setTimeSpec(Qt::UTC);
    stamped = stamped.addMSecs(m.captured(2).toInt()).addSecs(-(5 * 3600 + 45 * 60));
    EXPECT_GE(stamped, before.addMSecs(-1));
    EXPECT_LE(stamped, after.addMSecs(1));
}

TEST(LogFile, EveryLevelIsWrittenUnderItsNameAndLineFeedsContinueWithoutPrefix)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.log"));
    Logger logger(path, QSet<QString> {});
    logger.debug(QStringLiteral("d"));
    logger.info(QStringLiteral("i"));
    logger.warning(QStringLiteral("w"));
    logger.error(QStringLiteral("e"));
    logger.critical(QStringLiteral("trace:\n  frame 1"));

    const QStringList lines = lines_of(path);
    // Five records make six lines, because the line feed inside the last message starts a line of
    // its own.
    ASSERT_EQ(lines.size(), 6);
    const char* expected[] = { " DEBUG [Brindlemar] d", " INFO [Brindlemar] i", " WARNING [Brindlemar] w",
        " ERROR [Brindlemar] e", " CRITICAL [Brindlemar] trace:" };
    // The stamp takes 23 characters, 19 for date and time plus a comma and three digits, so the
    // cut leaves level, tag and message.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lines[i].mid(23), QLatin1String(expected[i]));
    EXPECT_EQ(lines[5], QStringLiteral("  frame 1"));
}

TEST(LogFile, ArgumentsAreMergedIntoTheMessage)
{
    struct Row {
        const char* name;
        const char* msg;
        QList<LogArg> args;
        std::optional<QString> merged;
    };
    // As in Python, true prints as True, a float keeps its .0, %s takes a number and %% gives one
    // percent sign. A row with std::nullopt has arguments that do not fit the text. An empty list
    // skips merging altogether, so a lone percent sign is no error there.
    const Row rows[] = {
        { "texts", "HTTP PUT %s payload=%s", { QStringLiteral("https://x/e/1"), std::string("{\"a\":1}") },
            QStringLiteral("HTTP PUT https://x/e/1 payload={\"a\":1}") },
        { "numbers and percent", "%d of %s: %d%%", { 3, 2.5, 40 }, QStringLiteral("3 of 2.5: 40%") },
        { "booleans and JSON", "%s %s %s", { true, Json(3.0), Json("t") }, QStringLiteral("True 3.0 t") },
        { "no arguments leaves percent signs alone", "100% %s", {}, QStringLiteral("100% %s") },
        { "too few arguments", "%s %s", { QStringLiteral("a") }, std::nullopt },
        { "too many arguments", "%s", { QStringLiteral("a"), QStringLiteral("b") }, std::nullopt },
        { "%d needs a number", "%d", { QStringLiteral("x") }, std::nullopt },
        { "unknown conversion", "%q", { 1 }, std::nullopt },
    };
    for (const Row& row : rows)
        EXPECT_EQ(merge_log_args(QString::fromUtf8(row.msg), row.args), row.merged) << row.name;

    // A message whose arguments do not fit is still written, as it stands.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.log"));
    Logger logger(path, QSet<QString> {});
    logger.debug(QStringLiteral("HTTP DELETE %s"), QStringLiteral("https://x/events/7"));
    // Two conversions and one argument: the merge fails, and the logging call falls back to the
    // raw text instead of losing the message.
    logger.info(QStringLiteral("%s and %s"), 1);
    const QStringList lines = lines_of(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(message_of(lines[0]), QStringLiteral("HTTP DELETE https://x/events/7"));
    EXPECT_EQ(message_of(lines[1]), QStringLiteral("%s and %s"));
}

// A candidate is the longest run of word characters and inner dots, and it has to equal a key as a
// whole. So toast.plan_loaded.extra is a different word, while a full stop that ends a sentence
// stays outside the match. Case counts.
TEST(LogMasking, OnlyWholeDottedWordsThatAreKeysAreMasked)
{
    const QSet<QString> keys { QStringLiteral("toast.plan_loaded"), QStringLiteral("menu.file") };
    // Letters outside ASCII are spelled as UTF-8 bytes. A hex escape takes in every hex digit
    // after it, so text going on with a digit or a to f would need a separate literal.
    const std::pair<const char*, const char*> rows[] = {
        { "[ui] toast.plan_loaded shown", "[ui] <i18n-key> shown" },
        { "app_config.json saved", "app_config.json saved" },
        { "toast.plan_loaded.extra stays", "toast.plan_loaded.extra stays" },
        { "end: toast.plan_loaded.", "end: <i18n-key>." },
        { "(menu.file,toast.plan_loaded)", "(<i18n-key>,<i18n-key>)" },
        { "\xc3\xa4toast.plan_loaded", "\xc3\xa4toast.plan_loaded" }, // a letter before it: no word boundary
        { "toast.plan_loaded\xc3\xa9", "toast.plan_loaded\xc3\xa9" },
        { "Toast.plan_loaded", "Toast.plan_loaded" },
        { "menu.files", "menu.files" },
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(mask_i18n_keys(QString::fromUtf8(in), keys), QString::fromUtf8(out)) << in;
    EXPECT_EQ(mask_i18n_keys(QStringLiteral("toast.plan_loaded"), {}), QStringLiteral("toast.plan_loaded"));
}

TEST(LogMasking, KeysComeFromTheGermanAndEnglishTablesOfEachFolder)
{
    QTemporaryDir a;
    QTemporaryDir b;
    write_file(a.filePath(QStringLiteral("gui/i18n/de.json")), R"({"menu.file": "Datei"})");
    write_file(a.filePath(QStringLiteral("gui/i18n/en.json")), R"({"toast.plan_loaded": "Loaded"})");
    write_file(a.filePath(QStringLiteral("gui/i18n/fr.json")), R"({"fr.only": "x"})");
    // A broken German table ends the search in its folder: the English one beside it is not read.
    write_file(a.filePath(QStringLiteral("i18n/de.json")), "{broken");
    write_file(a.filePath(QStringLiteral("i18n/en.json")), R"({"never.read": "x"})");
    write_file(b.filePath(QStringLiteral("i18n/en.json")), "\xef\xbb\xbf{\"bom.table\": \"x\"}");
    // Valid JSON that is not an object gives no keys, and nothing from this folder is expected.
    // The gui/i18n folder of the same base has no German table, yet its English one counts, so a
    // missing file does not stop the search as a broken one does.
    write_file(b.filePath(QStringLiteral("i18n/de.json")), R"(["not", "an", "object"])");
    write_file(b.filePath(QStringLiteral("gui/i18n/en.json")), R"({"other.key": "x"})");

    const QSet<QString> keys = load_masking_keys({ a.path(), b.path(), a.path() });
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas inside the braces.
    EXPECT_EQ(keys,
        (QSet<QString> {
            QStringLiteral("menu.file"), QStringLiteral("toast.plan_loaded"), QStringLiteral("other.key") }));
    EXPECT_TRUE(load_masking_keys({ b.filePath(QStringLiteral("missing")) }).isEmpty());
}

TEST(LogMasking, SecretsAreShownOnlyAsPresentOrMissing)
{
    EXPECT_EQ(mask_secret_value(QStringLiteral("k-123")), QStringLiteral("<masked>"));
    // A value of blanks counts as not set, so the log can tell an empty key from a present one
    // without showing it.
    EXPECT_EQ(mask_secret_value(QStringLiteral("  ")), QStringLiteral("<missing>"));

    // Covers both spellings of an option. After a bare key option the next argument is the value,
    // masked or reported as missing when empty; with an equals sign the part behind it is
    // replaced. The last option has nothing after it, and no entry may be added for it.
    const QStringList args { QStringLiteral("brindlemar"), QStringLiteral("--intervals-api-key"), QStringLiteral("k1"),
        QStringLiteral("--api_key=k2"), QStringLiteral("--bm-api-key"), QString(), QStringLiteral("plan.json"),
        QStringLiteral("--dev"), QStringLiteral("--bm-api-key") };
    EXPECT_EQ(mask_secret_args(args),
        (QStringList { QStringLiteral("brindlemar"), QStringLiteral("--intervals-api-key"), QStringLiteral("<masked>"),
            QStringLiteral("--api_key=<masked>"), QStringLiteral("--bm-api-key"), QStringLiteral("<missing>"),
            QStringLiteral("plan.json"), QStringLiteral("--dev"), QStringLiteral("--bm-api-key") }));

    EXPECT_EQ(
        mask_header_value(QStringLiteral("authorization"), QStringLiteral("Bearer t")), QStringLiteral("<masked>"));
    EXPECT_EQ(mask_header_value(QStringLiteral("Accept"), QStringLiteral("application/json")),
        QStringLiteral("application/json"));
    EXPECT_EQ(mask_header_value(QStringLiteral("Set-Cookie"), QStringLiteral("sid=1")), QStringLiteral("<masked>"));
    EXPECT_EQ(mask_header_value(QStringLiteral("cookie"), QStringLiteral("sid=1")), QStringLiteral("<masked>"));

    // The form decides how much is hidden. A named Authorization header loses its whole value,
    // while a loose Bearer keeps that word and loses the token. "Authorization failed" has no
    // colon and stays, as does the longer option --api_keys. Text already masked comes out
    // unchanged, so a second pass does no harm.
    const std::pair<const char*, const char*> rows[] = {
        { "Authorization: Bearer abcdefgh1234", "Authorization: <masked>" },
        { "{'Authorization': 'Basic QVBJX0tFWTpr', 'Accept': 'application/json'}",
            "{'Authorization': '<masked>', 'Accept': 'application/json'}" },
        { "send with Bearer eyJhbGciOiJIUzI1NiJ9.x", "send with Bearer <masked>" },
        { "argv=['--api_key', 'secret123', '--dev']", "argv=['--api_key', '<masked>', '--dev']" },
        { "run --intervals-api-key=abc --bm-api-key xyz", "run --intervals-api-key=<masked> --bm-api-key <masked>" },
        { "Authorization failed for athlete 7", "Authorization failed for athlete 7" },
        { "auth=Bearer <masked>", "auth=Bearer <masked>" },
        { "--api_keys and --bm-base-url x", "--api_keys and --bm-base-url x" },
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(mask_secrets_in_text(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(LogMasking, NoSecretReachesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.log"));
    Logger logger(path, QSet<QString> { QStringLiteral("toast.saved") });
    // The token comes in through an argument, so masking the message before the merge would miss
    // it.
    logger.debug(QStringLiteral("GET %s headers=%s"), QStringLiteral("https://x/athlete/0"),
        QStringLiteral("{'Authorization': 'Bearer tok-0123456789'}"));
    logger.info(QStringLiteral("[startup] argv=['--intervals-api-key', 'key-0123456789'] toast.saved"));
    const QByteArray bytes = read_all(path);
    EXPECT_FALSE(bytes.contains("tok-0123456789"));
    EXPECT_FALSE(bytes.contains("key-0123456789"));
    // Shows that the line was written, since the two absence checks above would also hold for an
    // empty file. Secret and key masking both work on this one message.
    EXPECT_TRUE(bytes.contains("'--intervals-api-key', '<masked>'] <i18n-key>"));
}

TEST(LogRotation, ARecordThatWouldReachTheLimitGoesIntoANewFile)
{
    QTemporaryDir dir;
    const QString msg = QString(100, QLatin1Char('x'));
    // The size of one record on disk, measured rather than assumed.
    const QString probe_path = dir.filePath(QStringLiteral("probe.log"));
    Logger(probe_path, QSet<QString> {}).info(msg);
    const qint64 record = QFileInfo(probe_path).size();
    // The sizes below build on this record, so the test stops if the probe wrote nothing. It comes
    // to 143 bytes: 42 for the prefix, 100 for the message and 1 for the line feed.
    ASSERT_GT(record, 100);

    // The size before plus the record decides: at or above the limit, the file is rotated first.
    // With a record of 143 bytes, a file 143 below the limit rotates, and one 144 below grows to
    // one byte under it.
    const struct {
        const char* name;
        qint64 before;
        bool rotates;
    } rows[] = {
        { "the spec's example", 5'242'800, true },
        { "reaching the limit exactly", LOG_MAX_BYTES - record, true },
        { "one byte below the limit", LOG_MAX_BYTES - record - 1, false },
    };
    for (const auto& row : rows) {
        // A new folder for each row, so that a backup left by the row before cannot answer the
        // existence check.
        QTemporaryDir d;
        const QString path = d.filePath(QStringLiteral("Brindlemar.log"));
        make_file_of_size(path, row.before);
        Logger logger(path, QSet<QString> {});
        logger.info(msg);
        if (row.rotates) {
            EXPECT_EQ(QFileInfo(path + QStringLiteral(".1")).size(), row.before) << row.name;
            EXPECT_EQ(QFileInfo(path).size(), record) << row.name;
            EXPECT_EQ(message_of(lines_of(path).value(0)), msg) << row.name;
        } else {
            EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".1"))) << row.name;
            EXPECT_EQ(QFileInfo(path).size(), row.before + record) << row.name;
        }
    }
}

TEST(LogRotation, BackupsShiftUpAndTheOldestIsDropped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Brindlemar.log"));
    for (int i = 1; i <= 5; ++i)
        write_file(path + QLatin1Char('.') + QString::number(i), QByteArray::number(i));
    // Ten bytes of room is less than the prefix alone, so the next record must rotate.
    make_file_of_size(path, LOG_MAX_BYTES - 10);
    Logger logger(path, QSet<QString> {});
    logger.info(QStringLiteral("next"));

    EXPECT_EQ(QFileInfo(path + QStringLiteral(".1")).size(), LOG_MAX_BYTES - 10);
    // Each backup was filled with its own number, so the text tells where a file came from: backup
    // 2 now holds "1", backup 5 holds "4", and "5" is gone.
    for (int i = 2; i <= 5; ++i)
        EXPECT_EQ(read_all(path + QLatin1Char('.') + QString::number(i)), QByteArray::number(i - 1));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".6")));
    EXPECT_EQ(message_of(lines_of(path).value(0)), QStringLiteral("next"));

    // An empty file is not rotated, even for a record above the limit: the backups stay.
    QTemporaryDir other;
    const QString fresh = other.filePath(QStringLiteral("Brindlemar.log"));
    write_file(fresh + QStringLiteral(".1"), "old");
    // The message alone is as long as the limit. Rotating first would push an empty file into .1
    // and cost a backup without making room.
    Logger(fresh, QSet<QString> {}).info(QString(int(LOG_MAX_BYTES), QLatin1Char('y')));
    EXPECT_EQ(read_all(fresh + QStringLiteral(".1")), QByteArray("old"));
    EXPECT_GT(QFileInfo(fresh).size(), LOG_MAX_BYTES);
}

TEST(LogFile, RecordsFromManyThreadsNeverInterleave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.log"));
    Logger logger(path, QSet<QString> { QStringLiteral("a.b") });
    constexpr int threads = 8;
    constexpr int per_thread = 250;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&logger, t] {
            for (int i = 0; i < per_thread; ++i)
                logger.info(QStringLiteral("thread %d line %d a.b %s"), t, i, QString(40, QLatin1Char('z')));
        });
    // The workers have to finish before the file is read, and a std::thread destroyed while
    // joinable would end the program.
    for (auto& w : workers)
        w.join();

    const QStringList lines = lines_of(path);
    ASSERT_EQ(lines.size(), threads * per_thread);
    // A single digit is enough for threads 0 to 7; more than ten threads would need a wider
    // pattern. The anchors make a line fail when a piece of another has slipped in.
    const QRegularExpression line(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO \[Brindlemar\] thread \d line \d+ <i18n-key> z{40}$)"));
    for (const QString& l : lines)
        ASSERT_TRUE(line.match(l).hasMatch()) << l.toStdString();
}

TEST(LogFileChoice, CandidatesAreTheProgramFolderTheDataFolderAndTheTemporaryFolder)
{
    const LogSources sources = default_log_sources();
    // The order is the order of preference, since the first usable entry is taken. The comparison
    // is by text, so the candidates have to be in clean form already.
    const QStringList expected { QDir::cleanPath(program_dir() + QStringLiteral("/Brindlemar.log")),
        QDir::cleanPath(app_data_dir() + QStringLiteral("/logs/Brindlemar.log")),
        QDir::cleanPath(QDir::tempPath() + QStringLiteral("/Brindlemar/Brindlemar.log")) };
    EXPECT_EQ(sources.candidates, expected);
    EXPECT_EQ(sources.masking_base_dirs, (QStringList { program_dir(), program_files_dir() }));
}

TEST(LogFileChoice, TheFirstCandidateThatCanBeOpenedWins)
{
    // A folder that cannot be made (its parent is a regular file) stands for an unwritable one, also as root.
    QTemporaryDir dir;
    write_file(dir.filePath(QStringLiteral("blocker")), "file");
    const QString program = dir.filePath(QStringLiteral("blocker/program/Brindlemar.log"));
    const QString data = dir.filePath(QStringLiteral("blocker/data/logs/Brindlemar.log"));
    const QString temp = dir.filePath(QStringLiteral("tmp/Brindlemar/Brindlemar.log"));

    EXPECT_EQ(choose_log_file_path({ program, data, temp }), temp);
    // Choosing a path has effects on disk: the missing folders are made and an empty file is left
    // behind.
    EXPECT_TRUE(QFileInfo(temp).isFile());
    EXPECT_EQ(QFileInfo(temp).size(), 0);
    const QString writable_data = dir.filePath(QStringLiteral("data/logs/Brindlemar.log"));
    EXPECT_EQ(choose_log_file_path({ program, writable_data, temp }), writable_data);
    // None works: the program folder's path all the same.
    EXPECT_EQ(choose_log_file_path({ program, data }), program);
    EXPECT_EQ(choose_log_file_path({}), QString());
}

TEST_F(ProgramLog, LogMessageWritesMaskedLinesToTheChosenFile)
{
    write_file(dir.filePath(QStringLiteral("program/gui/i18n/en.json")), R"({"toast.plan_loaded": "Plan loaded"})");
    const QString log = dir.filePath(QStringLiteral("program/Brindlemar.log"));
    reset_logging(LogSources { { dir.filePath(QStringLiteral("blocked/x/Brindlemar.log")), log },
        { dir.filePath(QStringLiteral("program")) } });
    // The blocking file appears after the sources are set, and the first candidate is still passed
    // over. The path is therefore chosen on first use, not inside reset_logging.
    write_file(dir.filePath(QStringLiteral("blocked")), "file");

    EXPECT_EQ(get_log_file_path(), log);
    EXPECT_TRUE(QFileInfo(log).isFile());
    const auto logger = get_logger();
    ASSERT_TRUE(logger);
    EXPECT_EQ(get_logger(), logger);
    EXPECT_EQ(logger->path(), log);

    log_message(QStringLiteral("[i18n] shown toast.plan_loaded in app_config.json"));
    // Values that are not text are accepted too: a number is printed, and JSON is dumped compactly
    // with 2.0 keeping its fraction. Without a level argument the call uses a default.
    log_message(42);
    log_message(parse_json(R"({"a": [1, 2.0]})"));
    log_message(std::string("plain"), LogLevel::Warning);
    const QStringList lines = lines_of(log);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(message_of(lines[0]), QStringLiteral("[i18n] shown <i18n-key> in app_config.json"));
    EXPECT_EQ(message_of(lines[1]), QStringLiteral("42"));
    EXPECT_EQ(message_of(lines[2]), QStringLiteral(R"({"a":[1,2.0]})"));
    EXPECT_TRUE(lines[3].contains(QLatin1String(" WARNING [Brindlemar] plain")));
}

TEST_F(ProgramLog, WithoutTablesNothingIsMasked)
{
    const QString log = dir.filePath(QStringLiteral("Brindlemar.log"));
    reset_logging(LogSources { { log }, { dir.filePath(QStringLiteral("no-tables")) } });
    log_message(QStringLiteral("toast.plan_loaded"));
    EXPECT_EQ(message_of(lines_of(log).value(0)), QStringLiteral("toast.plan_loaded"));
}

TEST_F(ProgramLog, WithoutAnOpenableFileLoggingDoesNothingAndTriesAgain)
{
    write_file(dir.filePath(QStringLiteral("blocker")), "file");
    const QString log = dir.filePath(QStringLiteral("blocker/Brindlemar.log"));
    // With the single candidate blocked, the path is still reported but there is no logger, so
    // callers of get_logger have to allow for null.
    reset_logging(LogSources { { log }, {} });
    EXPECT_EQ(get_log_file_path(), log);
    EXPECT_EQ(get_logger(), nullptr);
    log_message(QStringLiteral("lost"));

    // Once the path can be opened, the next call makes the logger on the path already chosen.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("blocker"))));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("blocker"))));
    log_message(QStringLiteral("kept"));
    // "kept" is the first line, so the earlier message was dropped and not held back for later.
    EXPECT_EQ(message_of(lines_of(log).value(0)), QStringLiteral("kept"));
}

TEST_F(ProgramLog, FirstUseFromManyThreadsMakesOneLogger)
{
    const QString log = dir.filePath(QStringLiteral("Brindlemar.log"));
    reset_logging(LogSources { { log }, {} });
    // Sized up front, so each thread writes a slot of its own and no lock is needed.
    std::vector<std::shared_ptr<Logger>> seen(8);
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&seen, i] {
            seen[size_t(i)] = get_logger();
            log_message(QStringLiteral("from a thread"));
        });
    for (auto& w : workers)
        w.join();
    for (const auto& logger : seen)
        EXPECT_EQ(logger, seen[0]);
    // One line per thread. The count also rules out eight null pointers, which would compare equal
    // above.
    EXPECT_EQ(lines_of(log).size(), 8);
}

// ---- Crash lines ------------------------------------------------------------------------------------------

namespace crash_fixture {
struct PlanBroken : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown with PlanBroken as its argument, which puts a second qualifier inside the angle brackets,
// where it has to stay.
template <typename T> struct Boxed : std::logic_error {
    Boxed()
        : std::logic_error("boxed")
    {
    }
};
} // namespace crash_fixture

TEST(CrashLines, AnExceptionIsNamedByItsClassWithoutNamespacesAndKeepsItsText)
{
    struct Row {
        const char* name;
        std::function<void()> raise;
        QString kind;
        QString text;
    };
    const Row rows[] = {
        { "standard", [] { throw std::runtime_error("Datei fehlt"); }, "runtime_error", "Datei fehlt" },
        { "own type in the program's namespace", [] { throw IoError("[Errno 13] Permission denied"); }, "IoError",
            "[Errno 13] Permission denied" },
        { "nested namespace", [] { throw crash_fixture::PlanBroken("Plan kaputt"); }, "PlanBroken", "Plan kaputt" },
        { "namespaces inside template arguments stay", [] { throw crash_fixture::Boxed<crash_fixture::PlanBroken>(); },
            "Boxed<crash_fixture::PlanBroken>", "boxed" },
        { "no exception class: its type and no text", [] { throw 42; }, "int", "" },
    };
    for (const Row& row : rows) {
        ExceptionInfo current;
        ExceptionInfo stored;
        try {
            row.raise();
        } catch (...) {
            // The exception is described twice, as the current one and through a stored pointer,
            // and both have to agree. Both calls stay inside the catch block, because no exception
            // is current after it.
            current = current_exception_info();
            stored = exception_info(std::current_exception());
        }
        EXPECT_EQ(current.kind, row.kind) << row.name;
        EXPECT_EQ(current.text, row.text) << row.name;
        EXPECT_EQ(stored.kind, row.kind) << row.name;
        EXPECT_EQ(stored.text, row.text) << row.name;
    }
}

TEST(CrashLines, OutsideAHandlerThereIsNothingToDescribe)
{
    // With no exception being handled the kind is empty. A bare rethrow in this place would end
    // the program.
    EXPECT_EQ(current_exception_info().kind, QString());
    EXPECT_EQ(exception_info(nullptr).kind, QString());
}

TEST(CrashLines, RecordIsTheHeadlineThenTheStackThenKindAndText)
{
    const QString head = QStringLiteral("[crash] unhandled exception");
    EXPECT_EQ(crash_record(head, QStringLiteral("IoError"), QStringLiteral("weg")),
        QStringLiteral("[crash] unhandled exception\nIoError: weg"));
    EXPECT_EQ(crash_record(head, QStringLiteral("int"), QString()), QStringLiteral("[crash] unhandled exception\nint"));
    const QString expected = QStringLiteral("[crash] unhandled exception\n#0 a()\n#1 main\nIoError: weg");
    EXPECT_EQ(crash_record(head, QStringLiteral("IoError"), QStringLiteral("weg"), QStringLiteral("#0 a()\n#1 main")),
        expected);
    // A stack that ends in a line feed gives the same record; otherwise a blank line would stand
    // before the kind.
    EXPECT_EQ(crash_record(head, QStringLiteral("IoError"), QStringLiteral("weg"), QStringLiteral("#0 a()\n#1 main\n")),
        expected);
}

TEST_F(ProgramLog, BothCrashLinesGoIntoTheLogAsOneRecordEach)
{
    const QString log = dir.filePath(QStringLiteral("Brindlemar.log"));
    reset_logging(LogSources { { log }, {} });
    log_crash_exception(QStringLiteral("runtime_error"), QStringLiteral("Fenster fehlt"));
    log_crash_thread_exception(QStringLiteral("bm-refresh-linked-intervals"), QStringLiteral("IoError"),
        QStringLiteral("voll"), QStringLiteral("#0 refresh()"));
    const QStringList lines = lines_of(log);
    ASSERT_EQ(lines.size(), 5) << read_all(log).toStdString();
    // The prefix stands on the first line of a record only, so continuation lines are compared
    // whole. The first record has two lines and the second, which carries a stack, three.
    EXPECT_EQ(message_of(lines.at(0)), QStringLiteral("[crash] unhandled exception"));
    EXPECT_EQ(lines.at(1), QStringLiteral("runtime_error: Fenster fehlt"));
    EXPECT_EQ(message_of(lines.at(2)),
        QStringLiteral("[crash] unhandled thread exception (thread=bm-refresh-linked-intervals)"));
    EXPECT_EQ(lines.at(3), QStringLiteral("#0 refresh()"));
    EXPECT_EQ(lines.at(4), QStringLiteral("IoError: voll"));
}
