/*
 * Checks how the settings document is loaded, repaired, saved and mutated, using real files in a
 * test data folder. A typical test builds a complete document, damages or extends it, writes it to
 * disk, calls the settings functions and then compares the returned document with the bytes in the
 * file. Counting `changed` emissions shows whether a write was also announced. The data folder,
 * current directory, folder probe, key-failure switch and repair probe are state of the whole
 * process, so the fixture or the test itself has to reset them. Later groups cover unreadable
 * keys, interrupted repairs, parallel mutations, the Windows folder rules and the small helpers
 * that edit a document in memory.
 */
#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/settings/secret_crypto.h"
#include "tests/support/scoped_env.h"
#include "tests/support/settings_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/support/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

using namespace bm;

namespace {

// Has the shape of a generated id, 32 lowercase hex digits, so a load accepts it and has no reason
// to write the file back.
constexpr const char* kUuid = "5d9c1f0e8b7a4c3d9e2f1a0b6c5d4e3f";

// A file that cannot be opened gives the same empty result as an empty file. Tests that care about
// the difference also check that the file exists or look at its mode.
QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folder first, because the fixture removes the data folder before a test. A
// failed ASSERT in here leaves this helper only; the calling test records the failure and runs on.
void write_bytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// Goes around save_app_config on purpose: nothing is encrypted, repaired or announced, so the file
// holds exactly the document the test built.
void write_doc(const QString& path, const Json& doc) { write_bytes(path, QByteArray::fromStdString(dump_pretty(doc))); }

// Returns the permission bits without the file type. A path that cannot be examined gives 0, so a
// missing file also fails a comparison with 0600.
unsigned mode_of(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0;
}

// Worked out anew at each call, because app_data_dir() follows the folder probe. The same call
// names another file while a Windows probe is set.
QString primary_file() { return app_data_dir() + QStringLiteral("/app_config.json"); }

// A document that a load leaves as it is.
Json complete_doc()
{
    // The two fields set below would otherwise be open to repair: a missing or blank installation
    // id is replaced and a non-blank server api_key is emptied, and both repairs write the file
    // back.
    Json doc = default_app_config();
    doc["installation_uuid"] = kUuid;
    doc["brindlemar_api"]["api_key"] = "";
    return doc;
}

// Counts `changed` emissions of the bus for the life of the object.
using ChangedCounter = bm::test::SettingsWriteCounter;

// Every test starts without a settings file, a key or a probe, in a working folder of its own.
class AppConfig : public ::testing::Test {
protected:
    // The probe is cleared before app_data_dir() is first asked. With a probe left in place, the
    // folder emptied here would be the probe's and not the one the test goes on to use.
    void SetUp() override
    {
        set_windows_folder_probe(std::nullopt);
        QDir(app_data_dir()).removeRecursively();
        // Numbers the tests within one process (case-1, case-2 and so on). The folder is removed
        // before it is made, so files of an earlier run under the same root cannot leak in.
        static int counter = 0;
        m_root = test::isolated_root() + QStringLiteral("/case-%1").arg(++counter);
        QDir(m_root).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/work")));
        // Remembered before the switch, since TearDown has to bring the process back. The current
        // directory matters because a load also looks for app_config.json there.
        m_old_cwd = QDir::currentPath();
        QDir::setCurrent(m_root + QStringLiteral("/work"));
    }
    // Steps out of the case folder and clears the probe before removing the data folder, so that
    // app_data_dir() again names the folder that SetUp emptied.
    void TearDown() override
    {
        QDir::setCurrent(m_old_cwd);
        set_windows_folder_probe(std::nullopt);
        QDir(app_data_dir()).removeRecursively();
    }
    // The place a load falls back to when the primary file is missing. It is the current directory
    // that SetUp chose, so a stray file elsewhere plays no part.
    QString working_file() const { return m_root + QStringLiteral("/work/app_config.json"); }

    QString m_root;
    QString m_old_cwd;
};

} // namespace

// ---- Load: the repair table ----------------------------------------------------------------------------

TEST_F(AppConfig, LoadRepairsEachRowAndWritesBackOnlyWhereTheRowSaysSo)
{
    // One damaged document and its expected outcome: `change` edits a complete document before it
    // is written, `check` looks at what the load returned, and `write_back` tells whether the file
    // must change and one emission must follow.
    struct Row {
        const char* name;
        std::function<void(Json&)> change;
        bool write_back;
        std::function<void(const Json&)> check;
    };
    // Rows do not build on one another, since the loop starts each from a fresh complete document.
    // A new repair rule needs a row here, in the group that matches whether it writes back.
    const std::vector<Row> rows = {
        // Repairs that write back.
        { "missing ui is made last with its defaults", [](Json& d) { d.erase("ui"); }, true,
            [](const Json& c) {
                EXPECT_EQ(c["ui"], (Json { { "show_splash", true }, { "theme", "light" } }));
                // Position counts as well as content: a section made by the repair stands at the
                // end of the document.
                EXPECT_EQ(std::prev(c.end()).key(), "ui");
            } },
        { "ui that is no object is replaced", [](Json& d) { d["ui"] = "dark"; }, true,
            [](const Json& c) { EXPECT_EQ(c["ui"]["theme"], "light"); } },
        { "missing installation id is made", [](Json& d) { d.erase("installation_uuid"); }, true,
            [](const Json& c) {
                const std::string id = c["installation_uuid"];
                // The id is generated, so its value cannot be compared; the check covers its
                // shape, which is 32 lowercase hex digits without hyphens.
                EXPECT_EQ(id.size(), 32u);
                EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
            } },
        { "blank installation id is replaced", [](Json& d) { d["installation_uuid"] = "   "; }, true,
            [](const Json& c) { EXPECT_EQ(c["installation_uuid"].get<std::string>().size(), 32u); } },
        { "numeric installation id is replaced", [](Json& d) { d["installation_uuid"] = 42; }, true,
            [](const Json& c) { EXPECT_TRUE(c["installation_uuid"].is_string()); } },
        { "missing intervals section is made with every key", [](Json& d) { d.erase("intervals"); }, true,
            [](const Json& c) { EXPECT_EQ(c["intervals"], default_app_config()["intervals"]); } },
        { "top-level athlete key is removed",
            [](Json& d) {
                d["athlete"] = { { "level", "Experte" } };
            },
            true, [](const Json& c) { EXPECT_FALSE(c.contains("athlete")); } },
        { "missing brindlemar_api is made", [](Json& d) { d.erase("brindlemar_api"); }, true,
            [](const Json& c) {
                EXPECT_EQ(c["brindlemar_api"],
                    (Json { { "base_url", "" }, { "device_token", "" }, { "api_key", "" },
                        { "weeks_put_url_template", "" } }));
            } },
        { "non-blank server api_key is emptied", [](Json& d) { d["brindlemar_api"]["api_key"] = "abc"; }, true,
            [](const Json& c) { EXPECT_EQ(c["brindlemar_api"]["api_key"], ""); } },
        { "missing smtp is made", [](Json& d) { d.erase("smtp"); }, true,
            [](const Json& c) {
                EXPECT_EQ(c["smtp"],
                    (Json {
                        { "host", "" }, { "port", 587 }, { "user", "" }, { "password", "" }, { "use_tls", true } }));
            } },
        { "missing paths is made", [](Json& d) { d.erase("paths"); }, true,
            [](const Json& c) { EXPECT_EQ(c["paths"]["macos"]["last_bm_dir"], ""); } },
        { "paths.windows that is no object is replaced", [](Json& d) { d["paths"]["windows"] = 3; }, true,
            [](const Json& c) {
                EXPECT_EQ(c["paths"]["windows"], (Json { { "last_bm_dir", "" } }));
            } },
        { "missing paths.macos is made", [](Json& d) { d["paths"].erase("macos"); }, true,
            [](const Json& c) {
                EXPECT_EQ(c["paths"]["macos"], (Json { { "last_bm_dir", "" } }));
            } },
        { "recent_projects that is no list becomes empty", [](Json& d) { d["recent_projects"] = "a.bm"; }, true,
            [](const Json& c) { EXPECT_EQ(c["recent_projects"], Json::array()); } },
        { "missing coaching_slots is made", [](Json& d) { d.erase("coaching_slots"); }, true,
            [](const Json& c) {
                EXPECT_EQ(c["coaching_slots"], (Json { { "athletes", Json::array() } }));
            } },
        { "athletes that is no list becomes empty", [](Json& d) { d["coaching_slots"]["athletes"] = Json::object(); },
            true, [](const Json& c) { EXPECT_EQ(c["coaching_slots"]["athletes"], Json::array()); } },
        { "missing extras cache is made", [](Json& d) { d.erase("athlete_extras_cache"); }, true,
            [](const Json& c) {
                EXPECT_EQ(c["athlete_extras_cache"],
                    (Json { { "schema", ATHLETE_EXTRAS_CACHE_SCHEMA_V1 }, { "entries", Json::object() } }));
            } },
        { "extras entries that are no object become empty",
            [](Json& d) { d["athlete_extras_cache"]["entries"] = Json::array(); }, true,
            [](const Json& c) { EXPECT_EQ(c["athlete_extras_cache"]["entries"], Json::object()); } },
        { "extras entry value that is no object becomes an empty entry",
            [](Json& d) { d["athlete_extras_cache"]["entries"]["7"] = 5; }, true,
            [](const Json& c) {
                // The number 5 turns into an entry with both time stamps but no payload, because
                // there was neither a payload nor a payload_enc to read.
                EXPECT_EQ(
                    c["athlete_extras_cache"]["entries"]["7"], (Json { { "updated_utc", "" }, { "cached_utc", "" } }));
            } },
        { "extras entry without time stamps gets them",
            [](Json& d) {
                d["athlete_extras_cache"]["entries"]["7"] = { { "payload_enc", "" } };
            },
            true,
            [](const Json& c) {
                // Here a payload_enc is present although empty, so the loaded entry also gets an
                // empty payload object. The entry in the row before had none and stayed without a
                // payload.
                EXPECT_EQ(c["athlete_extras_cache"]["entries"]["7"],
                    (Json { { "payload", Json::object() }, { "updated_utc", "" }, { "cached_utc", "" } }));
            } },
        { "extras payload that is no object becomes empty",
            [](Json& d) {
                d["athlete_extras_cache"]["entries"]["7"]
                    = { { "updated_utc", "" }, { "cached_utc", "" }, { "payload", 1 } };
            },
            true,
            [](const Json& c) { EXPECT_EQ(c["athlete_extras_cache"]["entries"]["7"]["payload"], Json::object()); } },
        { "extras payload_enc that is no JSON is dropped",
            [](Json& d) {
                d["athlete_extras_cache"]["entries"]["7"]
                    = { { "updated_utc", "u" }, { "cached_utc", "c" }, { "payload_enc", "plain, not json" } };
            },
            true,
            [](const Json& c) {
                // Text that is neither a stored form nor JSON is removed from the file, and no
                // payload takes its place. Compare the damaged stored form of entry 43 further
                // down, which loads as an empty payload and leaves the file alone.
                EXPECT_EQ(c["athlete_extras_cache"]["entries"]["7"],
                    (Json { { "updated_utc", "u" }, { "cached_utc", "c" } }));
            } },
        // Completions and readings that do not write back.
        { "theme Dark with blanks loads as dark", [](Json& d) { d["ui"]["theme"] = " Dark "; }, false,
            [](const Json& c) { EXPECT_EQ(c["ui"]["theme"], "dark"); } },
        { "theme blue loads as light", [](Json& d) { d["ui"]["theme"] = "blue"; }, false,
            [](const Json& c) { EXPECT_EQ(c["ui"]["theme"], "light"); } },
        { "missing theme and splash take their defaults", [](Json& d) { d["ui"] = Json::object(); }, false,
            [](const Json& c) {
                EXPECT_EQ(c["ui"], (Json { { "show_splash", true }, { "theme", "light" } }));
            } },
        { "intervals without oauth_scope gets it empty", [](Json& d) { d["intervals"].erase("oauth_scope"); }, false,
            [](const Json& c) { EXPECT_EQ(c["intervals"]["oauth_scope"], ""); } },
        { "stored intervals secrets are read",
            [](Json& d) {
                // Encrypted here as a save would do it, so the load must find the same key file
                // again. The loop keeps the data folder between rows, and the key with it.
                d["intervals"]["api_key"] = ss(encrypt_secret(QStringLiteral("key-1")));
                d["intervals"]["oauth_client_secret"] = ss(encrypt_secret(QStringLiteral("cs-1")));
                d["intervals"]["oauth_access_token"] = ss(encrypt_secret(QStringLiteral("at-1")));
            },
            false,
            [](const Json& c) {
                EXPECT_EQ(c["intervals"]["api_key"], "key-1");
                EXPECT_EQ(c["intervals"]["oauth_client_secret"], "cs-1");
                EXPECT_EQ(c["intervals"]["oauth_access_token"], "at-1");
            } },
        { "server section keys are completed",
            [](Json& d) {
                d["brindlemar_api"] = { { "device_token", "" } };
            },
            false,
            [](const Json& c) {
                // The expected document lists the stored device_token first and the completed keys
                // after it.
                EXPECT_EQ(c["brindlemar_api"],
                    (Json { { "device_token", "" }, { "base_url", "" }, { "api_key", "" },
                        { "weeks_put_url_template", "" } }));
            } },
        { "smtp without port gets 587", [](Json& d) { d["smtp"].erase("port"); }, false,
            [](const Json& c) { EXPECT_EQ(c["smtp"]["port"], 587); } },
        { "folder bucket without last_bm_dir gets it", [](Json& d) { d["paths"]["windows"] = Json::object(); }, false,
            [](const Json& c) { EXPECT_EQ(c["paths"]["windows"]["last_bm_dir"], ""); } },
        { "roster entries that are no object are dropped, keys completed",
            [](Json& d) {
                // Three items go in and two come out: the number 1 is dropped, i9 gets an empty
                // api_key, and the key of i8 is decrypted. The file keeps all three, because this
                // clean-up takes place in the loaded document alone.
                d["coaching_slots"]["athletes"] = { 1, { { "athlete_id", "i9" } },
                    { { "athlete_id", "i8" }, { "api_key", ss(encrypt_secret(QStringLiteral("ak-8"))) } } };
            },
            false,
            [](const Json& c) {
                EXPECT_EQ(c["coaching_slots"]["athletes"],
                    (Json { { { "athlete_id", "i9" }, { "api_key", "" } },
                        { { "athlete_id", "i8" }, { "api_key", "ak-8" } } }));
            } },
        { "extras entries are read: keys trimmed, blank keys dropped, payload decrypted",
            [](Json& d) {
                d["athlete_extras_cache"].erase("schema");
                // Covers three cases at once: the key " 42 " is trimmed to "42", the entry under
                // two blanks disappears, and entry 43 has a stored form that fails to decrypt and
                // gives an empty payload. None of them makes the load write.
                d["athlete_extras_cache"]["entries"] = {
                    { " 42 ",
                        { { "updated_utc", "u" }, { "cached_utc", "c" },
                            { "payload_enc", ss(encrypt_secret(QStringLiteral(R"({"level":"Experte"})"))) } } },
                    { "  ", { { "updated_utc", "" }, { "cached_utc", "" } } },
                    { "43", { { "updated_utc", "" }, { "cached_utc", "" }, { "payload_enc", "bmenc1:tampered" } } },
                };
            },
            false,
            [](const Json& c) {
                EXPECT_EQ(c["athlete_extras_cache"]["schema"], ATHLETE_EXTRAS_CACHE_SCHEMA_V1);
                EXPECT_EQ(c["athlete_extras_cache"]["entries"],
                    (Json { { "42",
                                { { "updated_utc", "u" }, { "cached_utc", "c" },
                                    { "payload", { { "level", "Experte" } } } } },
                        { "43", { { "updated_utc", "" }, { "cached_utc", "" }, { "payload", Json::object() } } } }));
            } },
        { "language, mail and disclaimers are not completed",
            [](Json& d) {
                d.erase("language");
                d.erase("mail");
                d.erase("disclaimers");
            },
            false,
            [](const Json& c) {
                // A caller that reads these three sections must cope with their absence, since a
                // load does not add them.
                EXPECT_FALSE(c.contains("language"));
                EXPECT_FALSE(c.contains("mail"));
                EXPECT_FALSE(c.contains("disclaimers"));
            } },
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json doc = complete_doc();
        row.change(doc);
        write_doc(primary_file(), doc);
        // Bytes are compared instead of parsed documents, so even a rewrite with equal content but
        // other formatting would count as a write back.
        const QByteArray before = read_bytes(primary_file());
        // Created afresh in each row and after the file is in place, so the count belongs to the
        // one load that follows.
        ChangedCounter changed;

        const Json loaded = load_app_config();
        row.check(loaded);
        const QByteArray after = read_bytes(primary_file());
        if (row.write_back) {
            EXPECT_NE(after, before) << "expected a write back";
            // One emission per repairing load. This is checked before the second load below, which
            // would otherwise add its own emissions to the count.
            EXPECT_EQ(changed.count(), 1);
            // What was written back needs no further repair.
            (void)load_app_config();
            // Repairs must settle after one pass. A rule whose output triggered it again would
            // rewrite the file and announce a change at each start.
            EXPECT_EQ(read_bytes(primary_file()), after);
        } else {
            EXPECT_EQ(after, before) << "expected no write back";
            EXPECT_EQ(changed.count(), 0);
        }
    }
}

// Pins the exact output for a stored input: key order, indentation and the encoding of umlauts. A
// deliberate change of the format means renewing the expected data file as well.
TEST_F(AppConfig, WrittenFileMatchesTheGoldenBytesWithRepairKeysLast)
{
    write_bytes(primary_file(), test::test_data(QStringLiteral("app_config/repair_input.json")));
    const Json loaded = load_app_config();
    EXPECT_EQ(loaded["intervals"]["athlete_name"], "Jörg Mäder");
    EXPECT_EQ(read_bytes(primary_file()), test::test_data(QStringLiteral("app_config/repair_expected.json")));
}

TEST_F(AppConfig, DefaultDocumentIsWrittenInItsKeyOrder)
{
    Json doc = default_app_config();
    // A fixed id is needed because the result is compared with fixed bytes, which a random id
    // could not match.
    doc["installation_uuid"] = "00112233445566778899aabbccddeeff";
    save_app_config(doc);
    EXPECT_EQ(read_bytes(primary_file()), test::test_data(QStringLiteral("app_config/default_expected.json")));
}

// ---- Load: files ---------------------------------------------------------------------------------------

TEST_F(AppConfig, NoFileAnywhereGivesFreshDefaultsAndWritesNothing)
{
    // Nothing is stored by either load, so each makes its own installation id and the two differ.
    // The id becomes lasting with the first save.
    const Json first = load_app_config();
    const Json second = load_app_config();
    EXPECT_EQ(first["schema"], APP_SCHEMA_V1);
    EXPECT_NE(first["installation_uuid"], second["installation_uuid"]);
    EXPECT_FALSE(QFileInfo::exists(primary_file()));
    EXPECT_FALSE(QFileInfo::exists(working_file()));
    // A key file does not appear either: loading defaults without secrets gives no reason to
    // create a key.
    EXPECT_FALSE(QFileInfo::exists(secret_key_file_path()));
}

TEST_F(AppConfig, UnusableFileIsBackedUpBeforeTheDefaultsReplaceIt)
{
    // Well-formed but with another schema, and with a roster that would show up in the result if
    // old content were merged into the defaults. The loop expects an empty roster instead.
    Json older = complete_doc();
    older["schema"] = "brindlemar.appconfig.v0";
    older["coaching_slots"]["athletes"] = { { { "athlete_id", "i1" }, { "api_key", "roster-key" } } };
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    // Several rows are close to usable on purpose. The byte-order mark is followed by a valid
    // document, and the last row is 100000 matched brackets, correct in syntax but far too deep;
    // both must be refused in an orderly way, without the parser running out of stack.
    const Row rows[] = {
        { "not valid JSON", "{\"schema\": \"brindlemar.appconfig.v1\"," },
        { "an array", "[]" },
        { "a text", "\"text\"" },
        { "empty", "" },
        { "a byte-order mark", "\xEF\xBB\xBF{\"schema\": \"brindlemar.appconfig.v1\"}" },
        { "another schema", QByteArray::fromStdString(dump_pretty(older)) },
        { "no schema", "{\"language\": \"en\"}" },
        { "nested deeper than any document", QByteArray(100000, '[') + QByteArray(100000, ']') },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the backup of the row before, so that exactly one backup can be expected below.
        QDir(app_data_dir()).removeRecursively();
        write_bytes(primary_file(), row.bytes);

        const Json loaded = load_app_config();
        EXPECT_EQ(loaded["schema"], APP_SCHEMA_V1);
        EXPECT_EQ(loaded["coaching_slots"]["athletes"], Json::array());
        // The defaults that replace the file must be the ones returned. If the id were generated
        // twice, the program would run with one id and find another at the next start.
        EXPECT_EQ(
            parse_json(read_bytes(primary_file()).toStdString())["installation_uuid"], loaded["installation_uuid"]);

        const QStringList backups = QDir(app_data_dir()).entryList({ QStringLiteral("app_config.json.bak-*") });
        ASSERT_EQ(backups.size(), 1);
        const QString backup = app_data_dir() + QLatin1Char('/') + backups.first();
        // The backup holds the original bytes, not a parsed and rewritten copy, since several rows
        // cannot be parsed at all.
        EXPECT_EQ(read_bytes(backup), row.bytes);
        // Owner-only access matters for the backup too: the row with the other schema carries a
        // roster key in the clear.
        EXPECT_EQ(mode_of(backup), 0600u);
    }
}

TEST_F(AppConfig, EveryEarlierBackupIsKept)
{
    write_bytes(primary_file(), "broken one");
    (void)load_app_config();
    // Overwrites the defaults that the first load left behind, so the second load again finds a
    // file it cannot use.
    write_bytes(primary_file(), "broken two");
    (void)load_app_config();
    const QStringList backups = QDir(app_data_dir()).entryList({ QStringLiteral("app_config.json.bak-*") });
    // The two loads follow each other at once, so the suffix must differ even for backups made in
    // quick succession. A repeated name would lose the first one.
    ASSERT_EQ(backups.size(), 2);
    QList<QByteArray> contents;
    for (const QString& name : backups)
        contents.append(read_bytes(app_data_dir() + QLatin1Char('/') + name));
    // Looks for the contents in any order, because the test does not rely on how the backup names
    // sort.
    EXPECT_TRUE(contents.contains("broken one"));
    EXPECT_TRUE(contents.contains("broken two"));
}

TEST_F(AppConfig, FileInTheWorkingFolderIsCopiedToThePrimaryAtFirstLoad)
{
    Json doc = complete_doc();
    doc["recent_projects"] = { "/p/a.bm" };
    // In the clear on purpose: the load must return it as it is, while the copy in the primary
    // file may not contain it.
    doc["smtp"]["password"] = "old-plain-pw";
    write_doc(working_file(), doc);
    const QByteArray working_before = read_bytes(working_file());

    const Json loaded = load_app_config();
    EXPECT_EQ(loaded["recent_projects"], (Json { "/p/a.bm" }));
    EXPECT_EQ(loaded["smtp"]["password"], "old-plain-pw");
    ASSERT_TRUE(QFileInfo::exists(primary_file()));
    const QByteArray primary = read_bytes(primary_file());
    // The copy is made by way of a normal save with its encryption, not by copying the file.
    EXPECT_FALSE(primary.contains("old-plain-pw"));
    EXPECT_EQ(parse_json(primary.toStdString())["recent_projects"], (Json { "/p/a.bm" }));
    // The working-folder file is read, never written.
    EXPECT_EQ(read_bytes(working_file()), working_before);
}

TEST_F(AppConfig, FileThatCannotBeReadReachesTheCaller)
{
    // A folder in the file's place exists but cannot be read as a file, whichever user runs the
    // test. The error has to surface: treating it like a missing file would give defaults, and a
    // later save could then replace settings that were merely unreadable for a while.
    ASSERT_TRUE(QDir().mkpath(primary_file()));
    EXPECT_THROW((void)load_app_config(), IoError);
}

// ---- Save ----------------------------------------------------------------------------------------------

TEST_F(AppConfig, SaveLeavesTheCallersObjectAndChangedCarriesThatObject)
{
    Json cfg = complete_doc();
    cfg["intervals"]["api_key"] = "clear-api-key";
    cfg["athlete_extras_cache"]["entries"]["7"] = { { "payload", { { "level", "Experte" } } } };
    const Json copy = cfg;
    const Json* received = nullptr;
    Json received_value;
    // Ties the connection to this test. It is destroyed before the variables the lambda writes to,
    // and its end disconnects the lambda from the bus, which outlives the test.
    QObject context;
    QObject::connect(get_app_config_bus(), &AppConfigBus::changed, &context, [&](const Json& c) {
        received = &c;
        received_value = c;
    });

    save_app_config(cfg);
    // A save that encrypted in place would show here, as the api_key in the caller's object would
    // no longer be clear text.
    EXPECT_EQ(cfg, copy);
    // Sender and receiver share a thread, so the slot runs directly and gets the reference that
    // was emitted. Equal addresses prove that receivers see the caller's clear object, not the
    // encrypted version made for the file.
    EXPECT_EQ(received, &cfg);
    EXPECT_EQ(received_value, copy);
}

TEST_F(AppConfig, ChangedReachesAReceiverInAnotherThreadQueued)
{
    QThread worker;
    worker.start();
    QObject receiver;
    // The receiver now belongs to the worker, so the emission is queued with a copy of the
    // document and delivered by the worker's event loop after save_app_config has moved on.
    receiver.moveToThread(&worker);
    QSemaphore done;
    Json received;
    QThread* delivered_in = nullptr;
    QObject::connect(get_app_config_bus(), &AppConfigBus::changed, &receiver, [&](const Json& c) {
        received = c;
        delivered_in = QThread::currentThread();
        done.release();
    });

    Json cfg = complete_doc();
    cfg["language"] = "fr";
    save_app_config(cfg);
    // Waits at most five seconds for the delivery. Taking the semaphore also makes the values
    // written in the worker visible here before they are compared.
    ASSERT_TRUE(done.tryAcquire(1, 5000));
    EXPECT_EQ(delivered_in, &worker);
    EXPECT_EQ(received, cfg);
    // Further emissions must not reach this receiver once the local variables are gone. The thread
    // is then stopped and waited for before the receiver is destroyed.
    QObject::disconnect(get_app_config_bus(), nullptr, &receiver, nullptr);
    worker.quit();
    worker.wait();
}

TEST_F(AppConfig, NoSecretIsWrittenInTheClearAndALoadReadsThemAll)
{
    // Distinct, recognisable texts, so a search of the raw file bytes finds a leak and the failure
    // message names the field it came from.
    const std::map<std::string, std::string> secrets = {
        { "api", "ivl-api-key-AAAA" },
        { "client", "ivl-client-secret-BBBB" },
        { "access", "ivl-access-token-CCCC" },
        { "device", "bm-device-token-DDDD" },
        { "smtp", "smtp-password-EEEE" },
        { "roster", "roster-api-key-FFFF" },
        { "extras", "extras-profession-GGGG" },
    };
    Json cfg = complete_doc();
    cfg["intervals"]["api_key"] = secrets.at("api");
    cfg["intervals"]["oauth_client_secret"] = secrets.at("client");
    cfg["intervals"]["oauth_access_token"] = secrets.at("access");
    cfg["brindlemar_api"]["device_token"] = secrets.at("device");
    // Kept out of the map because it does not make the round trip: the save empties this field
    // instead of encrypting it.
    cfg["brindlemar_api"]["api_key"] = "server-api-key-HHHH";
    cfg["smtp"]["password"] = secrets.at("smtp");
    cfg["coaching_slots"]["athletes"] = { { { "athlete_id", "i1" }, { "api_key", secrets.at("roster") } } };
    cfg["athlete_extras_cache"]["entries"]["i1"] = { { "updated_utc", "2025-01-01T00:00:00Z" }, { "cached_utc", "" },
        { "payload", { { "profession", secrets.at("extras") } } } };
    // Written in stored form by their owner; passed through as they are.
    const std::string refresh = ss(encrypt_secret(QStringLiteral("refresh-IIII")));
    // These two fields are neither encrypted by a save nor decrypted by a load, unlike
    // oauth_access_token. Whoever uses them handles the stored form, and passing clear text here
    // would put it in the file unprotected.
    cfg["intervals"]["oauth_refresh_token"] = refresh;
    cfg["intervals"]["access_token"] = refresh;

    save_app_config(cfg);
    const QByteArray bytes = read_bytes(primary_file());
    for (const auto& [name, secret] : secrets)
        EXPECT_FALSE(bytes.contains(QByteArray::fromStdString(secret))) << name;
    EXPECT_FALSE(bytes.contains("server-api-key-HHHH"));
    EXPECT_FALSE(bytes.contains("refresh-IIII"));
    const Json on_disk = parse_json(bytes.toStdString());
    EXPECT_EQ(on_disk["brindlemar_api"]["api_key"], "");
    // The clear payload must be gone from the disk entry altogether; the load below builds it
    // again from its encrypted form.
    EXPECT_FALSE(on_disk["athlete_extras_cache"]["entries"]["i1"].contains("payload"));
    EXPECT_EQ(on_disk["intervals"]["oauth_refresh_token"], refresh);

    const Json loaded = load_app_config();
    EXPECT_EQ(loaded["intervals"]["api_key"], secrets.at("api"));
    EXPECT_EQ(loaded["intervals"]["oauth_client_secret"], secrets.at("client"));
    EXPECT_EQ(loaded["intervals"]["oauth_access_token"], secrets.at("access"));
    EXPECT_EQ(loaded["brindlemar_api"]["device_token"], secrets.at("device"));
    EXPECT_EQ(loaded["smtp"]["password"], secrets.at("smtp"));
    EXPECT_EQ(loaded["coaching_slots"]["athletes"][0]["api_key"], secrets.at("roster"));
    EXPECT_EQ(loaded["athlete_extras_cache"]["entries"]["i1"]["payload"]["profession"], secrets.at("extras"));
    // Comes back still encrypted, identical to what was put in, which shows that the save did not
    // wrap it a second time.
    EXPECT_EQ(loaded["intervals"]["oauth_refresh_token"], refresh);
    EXPECT_EQ(loaded["intervals"]["access_token"], refresh);
}

TEST_F(AppConfig, PlainPasswordOfAnOlderFileIsReadAsItIsAndStoredByTheNextSave)
{
    Json doc = complete_doc();
    doc["smtp"]["password"] = "plain-from-older-version";
    write_doc(primary_file(), doc);
    const QByteArray before = read_bytes(primary_file());

    const Json loaded = load_app_config();
    EXPECT_EQ(loaded["smtp"]["password"], "plain-from-older-version");
    // A clear password is accepted without counting as a repair, so the load leaves the file
    // untouched and the conversion waits for the next save.
    EXPECT_EQ(read_bytes(primary_file()), before);

    save_app_config(loaded);
    const QByteArray after = read_bytes(primary_file());
    EXPECT_FALSE(after.contains("plain-from-older-version"));
    EXPECT_TRUE(is_encrypted_secret(qs(parse_json(after.toStdString())["smtp"]["password"].get<std::string>())));
}

TEST_F(AppConfig, SettingsFileKeyFileAndTheirFolderAreOwnerOnly)
{
    Json cfg = complete_doc();
    // Some secret is needed here, because encrypting it is what brings the key file into being.
    cfg["smtp"]["password"] = "pw";
    save_app_config(cfg);
    EXPECT_EQ(mode_of(primary_file()), 0600u);
    EXPECT_EQ(mode_of(secret_key_file_path()), 0600u);
    EXPECT_EQ(mode_of(app_data_dir()), 0700u);
}

TEST_F(AppConfig, FailedPrimaryWriteReachesTheCallerAndEmitsNothing)
{
    // A folder in the file's place cannot be replaced by rename, also not by root.
    ASSERT_TRUE(QDir().mkpath(primary_file() + QStringLiteral("/occupied")));
    ChangedCounter changed;
    // The announcement belongs after a successful write. Receivers told earlier would act on
    // settings that are not on the disk.
    EXPECT_THROW(save_app_config(complete_doc()), IoError);
    EXPECT_EQ(changed.count(), 0);
}

// ---- A key that cannot be read, stored forms of another key ----------------------------------------------

namespace {

// While it lives, every read of the key file fails with `err`.
class FailingKeyReads {
public:
    // Takes an errno value, and 0 switches the failure off again. The switch is global, so objects
    // of this class must not be nested: the inner one would end the failure for the outer one too.
    explicit FailingKeyReads(int err) { set_secret_key_read_failure(err); }
    ~FailingKeyReads() { set_secret_key_read_failure(0); }
    // A copy would switch the failure off when it is destroyed, while the first object still
    // stands.
    FailingKeyReads(const FailingKeyReads&) = delete;
    FailingKeyReads& operator=(const FailingKeyReads&) = delete;
};

// The three values are repeated in expect_secrets_readable, so a change here needs the same change
// there.
Json doc_with_secrets()
{
    Json cfg = complete_doc();
    cfg["intervals"]["api_key"] = "ivl-key-1234";
    cfg["smtp"]["password"] = "smtp-pw-5678";
    cfg["coaching_slots"]["athletes"] = { { { "athlete_id", "i7" }, { "api_key", "roster-key-9" } } };
    return cfg;
}

// Loads afresh from the disk, so it passes only while the stored forms and the key file still
// belong together. It expects athlete i7 at the head of the roster.
void expect_secrets_readable()
{
    const Json loaded = load_app_config();
    EXPECT_EQ(loaded["intervals"]["api_key"], "ivl-key-1234");
    EXPECT_EQ(loaded["smtp"]["password"], "smtp-pw-5678");
    EXPECT_EQ(loaded["coaching_slots"]["athletes"][0]["api_key"], "roster-key-9");
}

// A log that cannot be opened reads as empty, so a check that some text is absent means little
// alone. The test below first requires a message to be present.
QByteArray log_bytes()
{
    QFile log(get_log_file_path());
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// Gives the text as stored, without decrypting it, which lets a test tell whether a stored form
// was carried over unchanged. The section and key must exist, and the value must be a string.
std::string on_disk(const char* section, const char* key)
{
    const Json doc = parse_json(read_bytes(primary_file()).toStdString());
    return doc[section][key].get<std::string>();
}

} // namespace

TEST_F(AppConfig, KeyThatCannotBeReadFailsLoadAndSaveAndLosesNoSecret)
{
    save_app_config(doc_with_secrets());
    const QByteArray before = read_bytes(primary_file());
    for (const int err : { EIO, EMFILE, EACCES }) {
        SCOPED_TRACE(err);
        ChangedCounter changed;
        // Stays false if a mutation fails before its callback runs. A callback given a document
        // with emptied secrets could go on to save it.
        bool mutated = false;
        {
            // Confined to a block of its own so that key reads work again before the next round
            // and before the final check.
            const FailingKeyReads failing(err);
            EXPECT_THROW((void)load_app_config(), IoError);
            // Refused even though this document has no secrets: writing it without reading the key
            // could wipe the three stored forms the file still holds.
            EXPECT_THROW(save_app_config(complete_doc()), IoError);
            EXPECT_THROW(mutate_app_config([&](Json&) { mutated = true; }), IoError);
        }
        EXPECT_FALSE(mutated);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(read_bytes(primary_file()), before);
    }
    expect_secrets_readable();
    const QByteArray log = log_bytes();
    // Error 5 is EIO, the first value in the loop. The message must give the cause, and the next
    // check makes sure that no secret gets into the log.
    EXPECT_TRUE(log.contains("[settings] the secret key cannot be read, so the settings are not loaded: [Errno 5]"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("ivl-key-1234"));
}

TEST_F(AppConfig, KeyFileWithoutReadPermissionFailsTheLoad)
{
    // Needed because root may read a file whatever its permissions, so taking them away would make
    // nothing fail.
    BM_TEST_AS_UNPRIVILEGED_USER();
    save_app_config(doc_with_secrets());
    const QByteArray before = read_bytes(primary_file());
    ASSERT_TRUE(QFile::setPermissions(secret_key_file_path(), QFileDevice::Permissions()));
    // Written as try and catch, since the error number has to be checked as well as the type:
    // callers should learn that access was denied.
    try {
        (void)load_app_config();
        ADD_FAILURE() << "loaded without the key";
    } catch (const IoError& e) {
        EXPECT_EQ(e.error_number(), EACCES) << e.what();
    }
    EXPECT_THROW(mutate_app_config([](Json& cfg) { cfg["language"] = "en"; }), IoError);
    EXPECT_EQ(read_bytes(primary_file()), before);
    // Restored so that the last step can show that nothing was lost and the key works as before.
    ASSERT_TRUE(QFile::setPermissions(secret_key_file_path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    expect_secrets_readable();
}

TEST_F(AppConfig, MissingOrDamagedKeyStillLoadsWithTheSecretsUnreadable)
{
    for (const char* key_state : { "missing", "damaged" }) {
        SCOPED_TRACE(key_state);
        QDir(app_data_dir()).removeRecursively();
        save_app_config(doc_with_secrets());
        // Taken while the key still exists, to compare with the file after the key is gone and an
        // unrelated setting has been saved.
        const std::string stored = on_disk("intervals", "api_key");
        QFile::remove(secret_key_file_path());
        if (std::string_view(key_state) == "damaged")
            write_bytes(secret_key_file_path(), "short");
        // Differs from a key that exists but cannot be read: with a missing or damaged key waiting
        // would not help, so the load succeeds and gives empty texts for the secrets.
        const Json loaded = load_app_config();
        EXPECT_EQ(loaded["intervals"]["api_key"], "");
        EXPECT_EQ(loaded["smtp"]["password"], "");
        // Unreadable here is not erased: another copy of the key may still read it.
        mutate_app_config([](Json& cfg) { cfg["language"] = "en"; });
        // The document held an empty api_key when it was saved, yet the file keeps the same stored
        // text. An empty value over an unreadable form therefore means unchanged, not deleted.
        EXPECT_EQ(on_disk("intervals", "api_key"), stored);
    }
}

TEST_F(AppConfig, StoredFormsOfAnotherKeyOrSystemSurviveRepairsAndUnrelatedSaves)
{
    // Stored forms under a key that is then replaced: made elsewhere, unreadable here.
    save_app_config(doc_with_secrets());
    const Json first = parse_json(read_bytes(primary_file()).toStdString());
    const std::string foreign_key = first["intervals"]["api_key"];
    const std::string foreign_roster = first["coaching_slots"]["athletes"][0]["api_key"];
    // Without a key file the next encryption makes a new key, so the two forms taken above turn
    // into forms of a foreign key.
    QFile::remove(secret_key_file_path());
    const std::string device = ss(encrypt_secret(QStringLiteral("device-token-here"))); // under the new key
    // A form with the prefix of the Windows data protection service. It cannot be opened here, so
    // it loads as empty and has to stay in the file unchanged.
    const std::string dpapi = "dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA";

    Json file = complete_doc();
    file.erase("ui"); // a repair that writes back
    file["intervals"]["api_key"] = foreign_key;
    file["smtp"]["password"] = dpapi;
    file["brindlemar_api"]["device_token"] = device;
    // Mixes an unreadable form with a clear key in one roster, so a mix-up between the two
    // athletes would show.
    file["coaching_slots"]["athletes"] = { { { "athlete_id", "i7" }, { "api_key", foreign_roster } },
        { { "athlete_id", "i8" }, { "api_key", "plain-roster-key" } } };
    write_doc(primary_file(), file);

    const Json loaded = load_app_config();
    EXPECT_EQ(loaded["intervals"]["api_key"], "");
    EXPECT_EQ(loaded["smtp"]["password"], "");
    EXPECT_EQ(loaded["coaching_slots"]["athletes"][0]["api_key"], "");
    EXPECT_EQ(loaded["brindlemar_api"]["device_token"], "device-token-here");
    // Reads the file again at each call, so it can follow both the repair and the later mutation.
    auto expect_kept = [&] {
        const Json disk = parse_json(read_bytes(primary_file()).toStdString());
        EXPECT_EQ(disk["intervals"]["api_key"], foreign_key);
        EXPECT_EQ(disk["smtp"]["password"], dpapi);
        const Json& roster = disk["coaching_slots"]["athletes"];
        for (const Json& entry : roster) {
            // Found by athlete id and not by index, since the mutation below swaps the two
            // entries.
            if (entry["athlete_id"] == "i7") {
                EXPECT_EQ(entry["api_key"], foreign_roster);
            }
        }
        EXPECT_TRUE(disk.contains("ui"));
    };
    expect_kept(); // the repair write-back

    mutate_app_config([](Json& cfg) {
        cfg["language"] = "en";
        // Another order of the roster: the form stays with its athlete.
        Json& roster = cfg["coaching_slots"]["athletes"];
        // In memory the api_key of i7 is empty, so the save has to fetch its old form from the
        // file by athlete id. Matching by position would hand it to i8.
        std::swap(roster[0], roster[1]);
    });
    expect_kept();
    EXPECT_EQ(load_app_config()["coaching_slots"]["athletes"][0]["api_key"], "plain-roster-key");

    // A new value replaces the form.
    mutate_app_config([](Json& cfg) { cfg["intervals"]["api_key"] = "fresh-key"; });
    EXPECT_EQ(load_app_config()["intervals"]["api_key"], "fresh-key");
    // Replacing one secret leaves the other unreadable form alone; the decision is made field by
    // field.
    EXPECT_EQ(on_disk("smtp", "password"), dpapi);
}

// ---- Mutation and repair failures ---------------------------------------------------------------------

TEST_F(AppConfig, MutationThatThrowsAfterARepairAnnouncesTheRepair)
{
    // Without ui, the load inside the mutation repairs and writes the file before the callback
    // gets to throw.
    Json file = complete_doc();
    file.erase("ui");
    write_doc(primary_file(), file);
    ChangedCounter changed;
    EXPECT_THROW(mutate_app_config([](Json& cfg) {
        cfg["language"] = "en";
        throw std::runtime_error("changed my mind");
    }),
        std::runtime_error);
    // The repair is already on the disk when the exception passes through, so receivers must hear
    // of it once although the mutation itself is dropped.
    EXPECT_EQ(changed.count(), 1);
    const Json disk = parse_json(read_bytes(primary_file()).toStdString());
    EXPECT_TRUE(disk.contains("ui"));
    // The value from the defaults: the repair was written, the callback's "en" was not.
    EXPECT_EQ(disk["language"], "de");
}

TEST_F(AppConfig, RepairThatFailsHalfWayWritesNothingAndKeepsTheRoster)
{
    Json file = doc_with_secrets();
    file.erase("ui");
    file["coaching_slots"]["athletes"].push_back({ { "athlete_id", "i8" }, { "api_key", "second-key" } });
    save_app_config(file);
    // Saved without ui (the save writes what it is given): the next load repairs it.
    const QByteArray before = read_bytes(primary_file());
    for (const char* where : { "coaching_slots.athletes", "athlete_extras_cache" }) {
        SCOPED_TRACE(where);
        int roster_entries = 0;
        // The probe is called by section, and for the roster once per entry. Letting the first
        // entry pass makes the failure strike at the second, with one athlete already processed.
        // In the other round the whole roster passes and the extras cache fails.
        set_app_config_repair_probe([&](std::string_view section) {
            if (section == "coaching_slots.athletes" && ++roster_entries < 2)
                return;
            if (section == where)
                throw std::runtime_error("repair failed");
        });
        ChangedCounter changed;
        // The exception from the probe does not reach the caller; the load still returns a usable
        // document.
        const Json loaded = load_app_config();
        // Removed before the assertions, because a failed ASSERT leaves the test at once and the
        // probe would stay set for the tests that follow.
        set_app_config_repair_probe(nullptr);
        const Json& roster = loaded["coaching_slots"]["athletes"];
        ASSERT_EQ(roster.size(), 2u);
        // Both entries must still be objects. An entry taken out for repair and not put back would
        // leave a hole in the roster.
        for (const Json& entry : roster)
            EXPECT_TRUE(entry.is_object()) << entry.dump();
        // The ui section was due for repair too, but a half-finished repair is not written, not
        // even the part that succeeded.
        EXPECT_EQ(read_bytes(primary_file()), before);
        EXPECT_EQ(changed.count(), 0);
    }
    expect_secrets_readable();
}

TEST_F(AppConfig, StepThatFindsNothingToChangeWritesAndAnnouncesNothingButARepairIsAnnounced)
{
    save_app_config(complete_doc());
    const QByteArray before = read_bytes(primary_file());
    {
        ChangedCounter changed;
        mutate_app_config_if_changed([](Json& cfg) {
            cfg["language"] = "en"; // dropped with the step
            return false;
        });
        EXPECT_EQ(read_bytes(primary_file()), before);
        EXPECT_EQ(changed.count(), 0);
    }
    {
        Json file = complete_doc();
        file.erase("ui");
        write_doc(primary_file(), file);
        ChangedCounter changed;
        mutate_app_config_if_changed([](Json&) { return false; });
        // The step reports no change, so the single emission comes from the repair alone.
        EXPECT_EQ(changed.count(), 1);
        EXPECT_TRUE(parse_json(read_bytes(primary_file()).toStdString()).contains("ui"));
    }
    {
        ChangedCounter changed;
        mutate_app_config_if_changed([](Json& cfg) {
            cfg["language"] = "en";
            return true;
        });
        // The file was repaired in the block before, so this emission stands for the step's own
        // save.
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(parse_json(read_bytes(primary_file()).toStdString())["language"], "en");
    }
}

// ---- Concurrency ---------------------------------------------------------------------------------------

TEST_F(AppConfig, ConcurrentMutationsLoseNoChange)
{
    save_app_config(complete_doc());
    constexpr int kThreads = 6;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    // Six threads with five changes each should leave 30 keys. Each change adds a key of its own,
    // such as k_2_4, so a lost update shows as a missing key and not as an overwritten value.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                mutate_app_config([&](Json& cfg) {
                    // Work between the read and the write, as real callers do: widens the window a lost
                    // update needs.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    cfg["ui"]["k_" + std::to_string(t) + "_" + std::to_string(i)] = true;
                });
        });
    }
    for (auto& th : threads)
        th.join();
    // Loaded from the file after all threads have ended, because the question is what reached the
    // disk. It passes only if reading, changing and writing happen as one step for each mutation.
    const Json loaded = load_app_config();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(loaded["ui"].contains("k_" + std::to_string(t) + "_" + std::to_string(i))) << t << "/" << i;
}

TEST_F(AppConfig, MutationThatThrowsLeavesTheFileAsItWas)
{
    save_app_config(complete_doc());
    // The document is complete, so the load inside the mutation has nothing to repair. With a
    // repair due, the file would change in spite of the exception.
    const QByteArray before = read_bytes(primary_file());
    EXPECT_THROW(mutate_app_config([](Json& cfg) {
        cfg["language"] = "en";
        throw std::runtime_error("changed my mind");
    }),
        std::runtime_error);
    EXPECT_EQ(read_bytes(primary_file()), before);
}

// ---- The Windows road, driven through the probe --------------------------------------------------------

TEST_F(AppConfig, PackagedInstallTakesTheClassicFileAtFirstLoadAndThenWritesBoth)
{
    test::ScopedEnv env;
    env.set("APPDATA", m_root + QStringLiteral("/Roaming"));
    env.set("LOCALAPPDATA", m_root + QStringLiteral("/Local"));
    // A value inherited from the surroundings could force the classic folder and bypass the
    // packaged path tested here.
    env.unset("BRINDLEMAR_FORCE_CLASSIC_APPDATA");
    const QString classic = m_root + QStringLiteral("/Roaming/Brindlemar/app_config.json");
    const QString packaged = m_root
        + QStringLiteral("/Local/Packages/Quelva.Brindlemar_8wekyb3d/LocalCache/Roaming/Brindlemar/app_config.json");
    Json doc = complete_doc();
    doc["recent_projects"] = { "C:\\Pläne\\a.bm" };
    // At this point the classic file is the only one, which makes it the source for the first
    // load.
    write_doc(classic, doc);
    // The first function supplies the roaming folder and the second the package name; a package
    // name that is not empty selects the packaged folder. From here on app_data_dir() follows the
    // probe.
    set_windows_folder_probe(WindowsFolderProbe { [this] { return m_root + QStringLiteral("/Roaming"); },
        [] { return QStringLiteral("Quelva.Brindlemar_8wekyb3d"); } });

    EXPECT_EQ(app_data_dir(), QFileInfo(packaged).absolutePath());
    Json loaded = load_app_config();
    EXPECT_EQ(loaded["recent_projects"], doc["recent_projects"]);
    // The load alone has already copied the classic settings to the packaged place, before any
    // save is made.
    ASSERT_TRUE(QFileInfo::exists(packaged));

    loaded["language"] = "it";
    save_app_config(loaded);
    const QByteArray written = read_bytes(packaged);
    EXPECT_EQ(parse_json(written.toStdString())["language"], "it");
    // The copies must match byte for byte, so an unpackaged install that reads the classic file
    // finds the same settings.
    EXPECT_EQ(read_bytes(classic), written);
    // The toolkit folder is a candidate too and gets its mirror; the working folder never does.
    set_windows_folder_probe(std::nullopt);
    // With the probe gone, primary_file() names the toolkit's folder again, which received its
    // copy during the save above.
    EXPECT_EQ(read_bytes(primary_file()), written);
    EXPECT_FALSE(QFileInfo::exists(working_file()));
}

TEST_F(AppConfig, ToolkitCandidateIsTheToolkitsPerApplicationDataFolder)
{
    const QString toolkit = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The path is cleaned before the search, as the comparison is by exact text and doubled
    // separators would hide a match.
    EXPECT_TRUE(app_config_file_candidates().contains(QDir::cleanPath(toolkit + QStringLiteral("/app_config.json"))))
        << app_config_file_candidates().join(QLatin1Char(' ')).toStdString();
}

TEST_F(AppConfig, OnlyTheListedWordsForceTheClassicFolder)
{
    test::ScopedEnv env;
    env.set("APPDATA", m_root + QStringLiteral("/Roaming"));
    env.set("LOCALAPPDATA", m_root + QStringLiteral("/Local"));
    // An empty known folder makes the classic path come from APPDATA, and Pkg_1 makes the install
    // count as packaged. The variable set in the loop then decides between the two.
    set_windows_folder_probe(WindowsFolderProbe { [] { return QString(); }, [] { return QStringLiteral("Pkg_1"); } });
    const QString classic = m_root + QStringLiteral("/Roaming/Brindlemar");
    const QString packaged = m_root + QStringLiteral("/Local/Packages/Pkg_1/LocalCache/Roaming/Brindlemar");
    struct Row {
        const char* value;
        bool forces;
    };
    // The words are matched against a fixed list after trimming, not without regard to case:
    // "true" and "True" force the classic folder, while "TRUE" does not.
    const Row rows[] = { { "1", true }, { " yes ", true }, { "YES", true }, { "true", true }, { "True", true },
        { "TRUE", false }, { "on", false }, { "0", false }, { "", false } };
    for (const Row& row : rows) {
        env.set("BRINDLEMAR_FORCE_CLASSIC_APPDATA", QString::fromUtf8(row.value));
        EXPECT_EQ(app_data_dir(), row.forces ? classic : packaged) << "'" << row.value << "'";
    }
}

TEST_F(AppConfig, WindowsFolderTextsAreCleanedAndFallBackInOrder)
{
    test::ScopedEnv env;
    env.unset("BRINDLEMAR_FORCE_CLASSIC_APPDATA");
    env.set("LOCALAPPDATA", m_root + QStringLiteral("/Local"));
    env.set("APPDATA", m_root + QStringLiteral("/Env"));
    QString known;
    // Holds `known` by reference, so each assignment below takes effect at the next app_data_dir()
    // call. That works because the folder is not remembered between calls.
    set_windows_folder_probe(WindowsFolderProbe { [&known] { return known; }, [] { return QString(); } });

    // Blanks, a format character and decomposed umlauts from the system are cleaned up.
    known = QStringLiteral("  ") + m_root + QStringLiteral("/Ro\u200Ea\u0308ming\t");
    // The outer blanks and the tab are trimmed, U+200E is removed, and a followed by U+0308 is
    // joined to ä, which gives Roäming. Without joining, texts that look alike would name
    // different folders.
    EXPECT_EQ(app_data_dir(), m_root + QStringLiteral("/Roäming/Brindlemar"));
    // Known folder unavailable: APPDATA, then LOCALAPPDATA.
    known = QStringLiteral("\u200B");
    // A zero-width space is all the text contains, so cleaning leaves nothing and the folder
    // counts as unavailable.
    EXPECT_EQ(app_data_dir(), m_root + QStringLiteral("/Env/Brindlemar"));
    env.unset("APPDATA");
    EXPECT_EQ(app_data_dir(), m_root + QStringLiteral("/Local/Brindlemar"));
}

// ---- Shared operations ---------------------------------------------------------------------------------

TEST_F(AppConfig, InstallationIdIsReturnedTrimmedOrMadeOnce)
{
    Json cfg = { { "installation_uuid", "  abc  " } };
    EXPECT_EQ(ensure_installation_uuid(cfg), QStringLiteral("abc"));
    // Trimming applies to the returned id alone; an id that is already there is not rewritten in
    // the document.
    EXPECT_EQ(cfg["installation_uuid"], "  abc  ");

    Json empty = Json::object();
    const QString made = ensure_installation_uuid(empty);
    EXPECT_EQ(made.size(), 32);
    EXPECT_EQ(empty["installation_uuid"], ss(made));
    // The new id was stored by the first call, so the second finds it and returns the same one.
    EXPECT_EQ(ensure_installation_uuid(empty), made);

    Json not_object = Json::array();
    // An array has no place for the id. The caller still gets a valid one, but it is not kept and
    // the document stays as it is.
    EXPECT_EQ(ensure_installation_uuid(not_object).size(), 32);
    EXPECT_EQ(not_object, Json::array());
}

TEST_F(AppConfig, UnlinkClearsTheLinkButKeepsKeyClientAndRefreshToken)
{
    Json cfg = complete_doc();
    auto& iv = cfg["intervals"];
    // Gives values to the fields that unlinking clears and to those it leaves, so both groups can
    // be checked after one call.
    iv.update(Json { { "linked", true }, { "athlete_id", "i1" }, { "api_key", "k" }, { "oauth_client_id", "cid" },
        { "oauth_client_secret", "cs" }, { "access_token", "a" }, { "oauth_access_token", "b" },
        { "oauth_refresh_token", "r" }, { "oauth_expires_in", 3600 }, { "oauth_scope", "ACTIVITY:READ" },
        { "athlete_name", "Jörg" }, { "profile_medium_b64", "iVBOR" }, { "athlete_profile", { { "id", "i1" } } },
        { "coach_data", { { "x", 1 } } }, { "profile_loaded", true } });
    unlink_intervals_athlete(cfg);
    const Json& after = cfg["intervals"];
    EXPECT_EQ(after["linked"], false);
    for (const char* key :
        { "athlete_id", "access_token", "oauth_access_token", "oauth_scope", "athlete_name", "profile_medium_b64" })
        EXPECT_EQ(after[key], "") << key;
    // The profile and coach data become null and not an empty text, so readers must be ready for
    // null.
    EXPECT_TRUE(after["athlete_profile"].is_null());
    EXPECT_TRUE(after["coach_data"].is_null());
    EXPECT_EQ(after["api_key"], "k");
    EXPECT_EQ(after["oauth_client_id"], "cid");
    EXPECT_EQ(after["oauth_client_secret"], "cs");
    EXPECT_EQ(after["oauth_refresh_token"], "r");
    EXPECT_EQ(after["oauth_expires_in"], 3600);
    EXPECT_EQ(after["profile_loaded"], true);

    Json not_object = "x";
    // A document that is no object is answered with one that carries the current schema, so the
    // result can be used without a further check.
    EXPECT_EQ(unlink_intervals_athlete(not_object)["schema"], APP_SCHEMA_V1);
}

TEST_F(AppConfig, ForcedLinkSetsTheIdAndClearsBothTokensButIgnoresABlankId)
{
    Json cfg = complete_doc();
    cfg["intervals"]["access_token"] = "a";
    cfg["intervals"]["oauth_access_token"] = "b";
    const Json before = cfg;
    set_linked_intervals_athlete_id(cfg, QStringLiteral("   "));
    // A blank id changes nothing at all: both tokens and the existing link stay as they were.
    EXPECT_EQ(cfg, before);

    set_linked_intervals_athlete_id(cfg, QStringLiteral(" i77 "));
    EXPECT_EQ(cfg["intervals"]["linked"], true);
    // The id is stored trimmed, so " i77 " becomes "i77".
    EXPECT_EQ(cfg["intervals"]["athlete_id"], "i77");
    EXPECT_EQ(cfg["intervals"]["access_token"], "");
    EXPECT_EQ(cfg["intervals"]["oauth_access_token"], "");
}

TEST_F(AppConfig, PlatformPathsGiveTheLiveWindowsBucketAndRepairPaths)
{
    struct Row {
        const char* name;
        Json paths;
        Json expected;
    };
    // The whole section is replaced when it knows neither system, which also drops the linux
    // entry. When one of the two is present the section is kept and the missing bucket added.
    const Row rows[] = {
        { "kept as it is", { { "windows", { { "last_bm_dir", "/a" } } }, { "macos", Json::object() } },
            { { "windows", { { "last_bm_dir", "/a" } } }, { "macos", Json::object() } } },
        { "no object", "x", { { "windows", Json::object() }, { "macos", Json::object() } } },
        { "neither system", { { "linux", 1 } }, { { "windows", Json::object() }, { "macos", Json::object() } } },
        { "only macos", { { "macos", { { "last_bm_dir", "/m" } } } },
            { { "macos", { { "last_bm_dir", "/m" } } }, { "windows", Json::object() } } },
        { "windows no object", { { "windows", 5 }, { "macos", Json::object() } },
            { { "windows", Json::object() }, { "macos", Json::object() } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json cfg = { { "paths", row.paths } };
        Json& bucket = get_app_platform_paths(cfg);
        EXPECT_EQ(cfg["paths"], row.expected);
        // The result refers to a place inside cfg, so writing to it changes the document. The
        // windows bucket is the one returned here, although the tests run on a POSIX system.
        bucket["last_bm_dir"] = "/new";
        EXPECT_EQ(cfg["paths"]["windows"]["last_bm_dir"], "/new");
    }
    Json not_object = 3;
    // With no document to belong to, the returned bucket is detached: the write succeeds but does
    // not reach the caller's value, and the next call returns an empty bucket again.
    get_app_platform_paths(not_object)["last_bm_dir"] = "/lost";
    EXPECT_EQ(not_object, 3);
    EXPECT_EQ(get_app_platform_paths(not_object), Json::object());
}

TEST_F(AppConfig, RecentProjectGoesFirstOnceIgnoringCaseAndTheListIsCut)
{
    const QString dir = m_root + QStringLiteral("/Projekte");
    ASSERT_TRUE(QDir().mkpath(dir));
    Json cfg = complete_doc();
    for (int i = 0; i < 15; ++i)
        cfg["recent_projects"].push_back(ss(dir + QStringLiteral("/old%1.bm").arg(i)));
    // The folder part is lowered too, so the match must ignore case over the whole path and not
    // just in the file name.
    cfg["recent_projects"][3] = ss((dir + QStringLiteral("/sommer.BM")).toLower());

    add_recent_project(cfg, dir + QStringLiteral("/Sommer.bm"));
    const Json& recent = cfg["recent_projects"];
    // Fifteen entries, less the one that differs by case, plus the new one at the front gives
    // fifteen again. Nothing is cut, so old14 is still last.
    ASSERT_EQ(recent.size(), 15u);
    EXPECT_EQ(recent[0], ss(dir + QStringLiteral("/Sommer.bm")));
    EXPECT_EQ(recent[14], ss(dir + QStringLiteral("/old14.bm")));
    for (std::size_t i = 1; i < recent.size(); ++i)
        EXPECT_NE(qtext_of(recent[i]).toLower(), (dir + QStringLiteral("/sommer.bm")).toLower());

    add_recent_project(cfg, dir + QStringLiteral("/c.bm"));
    ASSERT_EQ(cfg["recent_projects"].size(), 15u);
    // c.bm was not in the list, so the list grows to sixteen and is cut to fifteen. old14 falls
    // off the end and old13 becomes the last entry.
    EXPECT_EQ(cfg["recent_projects"][14], ss(dir + QStringLiteral("/old13.bm"))) << "the oldest drops out";

    // An explicit limit replaces the usual one and shortens the existing list at once, from
    // fifteen entries to two.
    add_recent_project(cfg, dir + QStringLiteral("/b.bm"), 2);
    EXPECT_EQ(cfg["recent_projects"], (Json { ss(dir + QStringLiteral("/b.bm")), ss(dir + QStringLiteral("/c.bm")) }));
}

TEST_F(AppConfig, RecentProjectPathIsAbsoluteWithHomeExpandedAndLinksResolved)
{
    const QString real = m_root + QStringLiteral("/real");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, m_root + QStringLiteral("/link")));
    Json cfg = complete_doc();

    // plan.bm does not exist, so resolving the link has to work from its folder: link leads to
    // real, and the stored path ends in real/plan.bm. Without this, one project opened by two
    // routes would be listed twice.
    add_recent_project(cfg, m_root + QStringLiteral("/link/../link/plan.bm"));
    EXPECT_EQ(cfg["recent_projects"][0], ss(real + QStringLiteral("/plan.bm")));
    add_recent_project(cfg, QStringLiteral("rel/x.bm"));
    // Relative paths start from the current directory, which SetUp set to the work folder. The
    // folder rel does not exist, and the path is still made absolute.
    EXPECT_EQ(cfg["recent_projects"][0], ss(m_root + QStringLiteral("/work/rel/x.bm")));
    add_recent_project(cfg, QStringLiteral("~/y.bm"));
    // The expected value uses the canonical home folder, because links in the home path are
    // resolved as well once ~ has been expanded.
    EXPECT_EQ(cfg["recent_projects"][0], ss(QDir(QDir::homePath()).canonicalPath() + QStringLiteral("/y.bm")));
}
