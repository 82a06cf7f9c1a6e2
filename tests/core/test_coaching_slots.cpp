/*
 * Exercises the roster of managed athletes in the settings file: storing, replacing and deleting
 * entries, listing them for a picker, and refreshing their profiles over HTTP. Each test writes a
 * settings document, calls the roster functions and loads the settings again to see what was
 * really stored. Time comes from a replaceable clock and the service from local fake servers, so
 * timestamps and requests can be checked exactly. The clock and the settings folder are shared by
 * the whole process, so the fixture sets them up before each test and resets them afterwards. Byte
 * comparisons and a write counter show when an operation must leave the file alone.
 */
#include "core/coaching/coaching_slots.h"

#include "core/settings/app_config.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/fake_intervals_server.h"
#include "tests/support/settings_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace bm;
using namespace std::chrono_literals;
using bm::test::FakeHttpServer;
using bm::test::FakeIntervalsServer;
using bm::test::FakeReply;
using bm::test::RecordedRequest;
using bm::test::settings_bytes;
using bm::test::settings_file;
using WriteCounter = bm::test::SettingsWriteCounter;

namespace {

// Two distinct moments: T1 stands at the start of a test, and a switch to T2 shows whether a
// stored time was renewed or kept.
const QDateTime T1 = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
const QDateTime T2 = QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0), Qt::UTC);
// The same moments as the roster stores them, with a written-out +00:00 offset.
constexpr const char* T1_TEXT = "2024-05-06T07:08:09+00:00";
constexpr const char* T2_TEXT = "2024-06-01T12:00:00+00:00";

// Each test starts from an empty settings folder and a clock standing at T1.
class CoachingSlots : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is also emptied before the test, so files left by an interrupted run cannot
        // change the result.
        QDir(app_data_dir()).removeRecursively();
        set_clock(T1);
    }
    void TearDown() override
    {
        // The clock is process-wide; left in place, it would stop the time for tests that run
        // later.
        set_coaching_slots_clock(std::nullopt);
        QDir(app_data_dir()).removeRecursively();
    }

    static void set_clock(const QDateTime& at)
    {
        // The time is captured by value because the function is called long after set_clock() has
        // returned.
        set_coaching_slots_clock([at] { return at; });
    }
    // Starts from the default settings, not from the stored ones, so each call discards whatever
    // an earlier step saved.
    static void settings(const std::function<void(Json&)>& change)
    {
        Json cfg = default_app_config();
        change(cfg);
        save_app_config(cfg);
    }
    static void roster(Json athletes)
    {
        settings([&](Json& cfg) { cfg["coaching_slots"]["athletes"] = std::move(athletes); });
    }
    // Loads through the settings functions, so the checks look at the stored state and not at the
    // list the test built.
    static Json athletes() { return load_app_config()["coaching_slots"]["athletes"]; }
    // The creation time lies in 2020, apart from both clock values, so an overwritten one is
    // noticed.
    static Json entry(const char* id, const std::string& key, const char* name = "")
    {
        return Json { { "athlete_id", id }, { "api_key", key }, { "name", name }, { "birthday", "" },
            { "profile_medium_b64", "" }, { "athlete_profile", nullptr },
            { "created_utc", "2020-01-01T00:00:00+00:00" } };
    }
    // Adds the three fields of a refused login plus the time of an earlier refresh, all with old
    // values, so it shows whether a later operation touched them.
    static Json with_mark(Json e, int status = 401)
    {
        e["last_intervals_auth_error_status"] = status;
        e["last_intervals_auth_error_message"] = "old message";
        e["last_intervals_auth_error_utc"] = "2023-01-01T00:00:00+00:00";
        e["profile_refreshed_utc"] = "2023-02-02T00:00:00+00:00";
        return e;
    }
};

// Keys come in stored order, which makes the comparison with SEVEN_KEYS an order check as well.
std::vector<std::string> keys_of(const Json& obj)
{
    std::vector<std::string> keys;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

const std::vector<std::string> SEVEN_KEYS
    = { "athlete_id", "api_key", "name", "birthday", "profile_medium_b64", "athlete_profile", "created_utc" };

// A picture the avatar servers hand out, and its Base64.
const std::string PICTURE = std::string("\x89PNG\r\n\x1a\n", 8) + "avatar-bytes";
// The expected avatar text is bare Base64, without a data: prefix.
QString picture_b64() { return QString::fromLatin1(QByteArray::fromStdString(PICTURE).toBase64()); }

} // namespace

// ---- Store ----------------------------------------------------------------------------------------------

TEST_F(CoachingSlots, UpsertAppendsASevenKeyRecordThenUpdatesEveryEntryOfTheIdInPlace)
{
    // The id is padded and must be stored trimmed, while the key must keep its blanks. Two of the
    // three profile keys are secrets that have to be gone before the entry is saved.
    upsert_coaching_athlete_to_app_config(QStringLiteral("  i77 "), QStringLiteral(" key with blanks "),
        QStringLiteral("Anna"), {}, {},
        Json { { "id", "i77" }, { "icu_api_key", "secret" }, { "icu_friend_invite_token", "tok" } });
    Json list = athletes();
    ASSERT_EQ(list.size(), 1u);
    // A new record has exactly these keys; the fields of a refused login appear only once a
    // refresh adds them.
    EXPECT_EQ(keys_of(list[0]), SEVEN_KEYS);
    EXPECT_EQ(list[0]["athlete_id"], "i77");
    EXPECT_EQ(list[0]["api_key"], " key with blanks ") << "the key is kept as typed";
    EXPECT_EQ(list[0]["name"], "Anna");
    EXPECT_EQ(list[0]["birthday"], "");
    EXPECT_EQ(list[0]["athlete_profile"], (Json { { "id", "i77" } })) << "no stored profile keeps its secrets";
    EXPECT_EQ(list[0]["created_utc"], T1_TEXT);

    // A second entry of the same id, one without a creation time, and the marks of a refresh.
    settings([&](Json& cfg) {
        // The first entry carries marks, the last shares its id but has no creation time, and i88
        // between them must stay untouched.
        Json first = with_mark(list[0]);
        Json second = entry("i77", "other");
        second["created_utc"] = "";
        cfg["coaching_slots"]["athletes"] = Json::array({ first, entry("i88", "k88"), second });
    });
    set_clock(T2);
    // Name, avatar and profile are empty here, so only the key and the birthday may change.
    upsert_coaching_athlete_to_app_config(QStringLiteral("i77"), QStringLiteral("new-key"), QString(),
        QStringLiteral("1990-01-02"), QString(), Json::object());
    list = athletes();
    ASSERT_EQ(list.size(), 3u) << "an existing id is updated, not added";
    EXPECT_EQ(list[0]["api_key"], "new-key");
    EXPECT_EQ(list[0]["name"], "Anna") << "an empty name keeps the stored one";
    EXPECT_EQ(list[0]["birthday"], "1990-01-02");
    EXPECT_EQ(list[0]["athlete_profile"], (Json { { "id", "i77" } })) << "an empty profile keeps the stored one";
    EXPECT_EQ(list[0]["created_utc"], T1_TEXT);
    EXPECT_EQ(list[0]["last_intervals_auth_error_status"], 401) << "the marks stay until they are cleared";
    EXPECT_EQ(list[0]["profile_refreshed_utc"], "2023-02-02T00:00:00+00:00");
    // The whole entry is compared, so a change to any of its fields would show.
    EXPECT_EQ(list[1], entry("i88", "k88"));
    // The duplicate gets the new key too; otherwise the key in use would depend on which entry is
    // found first.
    EXPECT_EQ(list[2]["api_key"], "new-key");
    EXPECT_EQ(list[2]["birthday"], "1990-01-02");
    EXPECT_EQ(list[2]["created_utc"], T2_TEXT) << "an entry without a creation time gets one";
}

TEST_F(CoachingSlots, BlankIdsAndBadPositionsFailBeforeAnythingIsWritten)
{
    // Two entries, so the valid positions are 0 and 1, and 2 is the first one out of range.
    roster(Json::array({ with_mark(entry("i77", "k77")), entry("i88", "k88") }));
    const QByteArray before = settings_bytes();
    // Created after the roster was stored, so that set-up write is not counted.
    WriteCounter writes;
    // In the second row both the id and position 9 are bad, and the id's code is expected: the id
    // is checked first.
    const struct {
        const char* name;
        std::function<void()> call;
        const char* code;
    } rows[] = {
        { "upsert, blank id", [] { upsert_coaching_athlete_to_app_config(QStringLiteral("  "), QStringLiteral("k")); },
            "athlete_id_missing" },
        { "replace, blank id before the position",
            [] { replace_coaching_athlete_at_index_in_app_config(9, QString(), QStringLiteral("k")); },
            "athlete_id_missing" },
        { "replace at the length",
            [] { replace_coaching_athlete_at_index_in_app_config(2, QStringLiteral("i99"), QStringLiteral("k")); },
            "index_out_of_range" },
        { "replace below 0",
            [] { replace_coaching_athlete_at_index_in_app_config(-1, QStringLiteral("i99"), QStringLiteral("k")); },
            "index_out_of_range" },
    };
    for (const auto& row : rows) {
        // A plain try block is used because the code text matters, not just the exception type.
        try {
            row.call();
            ADD_FAILURE() << row.name << ": no failure";
        } catch (const RosterError& e) {
            EXPECT_STREQ(e.what(), row.code) << row.name;
        }
        // Compared after each row, so a write is reported under the name of the call that made it.
        EXPECT_EQ(settings_bytes(), before) << row.name;
    }
    EXPECT_EQ(writes.count(), 0);

    // Deleting and clearing a blank id write nothing either.
    delete_coaching_athlete_from_app_config(QStringLiteral(" "));
    // Unlike upsert and replace, these two take a blank id silently instead of throwing.
    clear_managed_athlete_intervals_auth_error_in_app_config(QString());
    EXPECT_EQ(settings_bytes(), before);
}

TEST_F(CoachingSlots, AnUnreadableSettingsFileIsNeverShortened)
{
    // The settings file is a folder: every read fails, so no operation may write.
    ASSERT_TRUE(QDir().mkpath(settings_file()));
    // The calls that change the list must throw. If an unreadable file passed for an empty roster,
    // the upsert would save a list with one entry in place of the stored athletes.
    EXPECT_THROW(upsert_coaching_athlete_to_app_config(QStringLiteral("i1"), QStringLiteral("k")), IoError);
    EXPECT_THROW(
        replace_coaching_athlete_at_index_in_app_config(0, QStringLiteral("i1"), QStringLiteral("k")), IoError);
    EXPECT_THROW(delete_coaching_athlete_from_app_config(QStringLiteral("i1")), IoError);
    EXPECT_THROW(save_coaching_athletes_to_app_config({}), IoError);
    // Clearing a mark reports nothing on failure, and the readers after it fall back to empty
    // results.
    EXPECT_NO_THROW(clear_managed_athlete_intervals_auth_error_in_app_config(QStringLiteral("i1")));
    EXPECT_TRUE(load_coaching_athletes_from_app_config().empty());
    EXPECT_TRUE(list_managed_athletes_from_app_config().empty());
    EXPECT_FALSE(own_athlete_pick_item_from_app_config().has_value());
    // The refresh would end in a write, so it fails like the other changing calls instead of
    // returning 0.
    EXPECT_THROW(refresh_managed_athlete_profiles_in_app_config(), IoError);
    // The folder is still there, so no call has put a new file in its place.
    EXPECT_TRUE(QFileInfo(settings_file()).isDir());
}

TEST_F(CoachingSlots, ReplaceWritesAFreshRecordAtTheStoredPosition)
{
    // The old entry carries marks and a refresh time, so that their absence from the new record
    // means something.
    roster(Json::array({ with_mark(entry("i77", "k77", "Old")), entry("i88", "k88") }));
    set_clock(T2);
    replace_coaching_athlete_at_index_in_app_config(0, QStringLiteral(" i99 "), QStringLiteral("k99 "),
        QStringLiteral("New"), QStringLiteral("2000-01-01"), QStringLiteral("QUJD"),
        Json { { "icu_api_key", "x" }, { "a", 1 } });
    const Json list = athletes();
    ASSERT_EQ(list.size(), 2u);
    // The full comparison also proves that the secret is gone from the profile, that the id is
    // trimmed and the key is not, and that the creation time is the moment of the replacement.
    EXPECT_EQ(list[0],
        (Json { { "athlete_id", "i99" }, { "api_key", "k99 " }, { "name", "New" }, { "birthday", "2000-01-01" },
            { "profile_medium_b64", "QUJD" }, { "athlete_profile", { { "a", 1 } } }, { "created_utc", T2_TEXT } }))
        << "the marks and the refresh time of the old entry go";
    EXPECT_EQ(list[1], entry("i88", "k88"));
}

TEST_F(CoachingSlots, DeleteRemovesEveryEntryOfTheIdAndRewritesTheRosterWhenNoneMatched)
{
    settings([](Json& cfg) {
        cfg["coaching_slots"]["keep_me"] = true;
        // The third id is stored with a leading blank, so the match has to trim the stored side
        // too.
        cfg["coaching_slots"]["athletes"] = Json::array({ entry("i77", "a"), entry("i88", "b"), entry(" i77", "c") });
    });
    WriteCounter writes;
    delete_coaching_athlete_from_app_config(QStringLiteral("i55"));
    // One write happens although no id matched, so a write does not tell a caller that something
    // was deleted.
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(athletes().size(), 3u);
    // Trimmed on both sides, this matches the first and the third entry, and only i88 is left.
    delete_coaching_athlete_from_app_config(QStringLiteral(" i77 "));
    EXPECT_EQ(athletes(), Json::array({ entry("i88", "b") }));
    EXPECT_EQ(load_app_config()["coaching_slots"]["keep_me"], true) << "other keys of the section stay";
}

TEST_F(CoachingSlots, ClearingTheMarkEmptiesItsThreeFieldsOnEveryEntryOfTheId)
{
    // Entries 0 and 2 share the id; the one between them has its own mark and must keep it.
    roster(Json::array({ with_mark(entry("i77", "a")), with_mark(entry("i88", "b")), with_mark(entry("i77", "c")) }));
    clear_managed_athlete_intervals_auth_error_in_app_config(QStringLiteral("i77"));
    const Json list = athletes();
    for (const std::size_t i : { 0u, 2u }) {
        // The fields stay in the entry, the status as null and the texts as empty strings, instead
        // of being removed.
        EXPECT_TRUE(list[i]["last_intervals_auth_error_status"].is_null()) << i;
        EXPECT_EQ(list[i]["last_intervals_auth_error_message"], "") << i;
        EXPECT_EQ(list[i]["last_intervals_auth_error_utc"], "") << i;
        // The refresh time is not part of the mark and survives the clearing.
        EXPECT_EQ(list[i]["profile_refreshed_utc"], "2023-02-02T00:00:00+00:00") << i;
    }
    EXPECT_EQ(list[1], with_mark(entry("i88", "b")));
}

TEST_F(CoachingSlots, SaveReplacesTheListAndKeepsTheSectionsOtherKeys)
{
    settings([](Json& cfg) {
        cfg["coaching_slots"]["keep_me"] = 1;
        cfg["coaching_slots"]["athletes"] = Json::array({ entry("i77", "a") });
    });
    // The loaded entries go back unchanged through the save, with one appended. Since save
    // replaces the list, anything left out of the vector would be gone.
    std::vector<Json> list = load_coaching_athletes_from_app_config();
    ASSERT_EQ(list.size(), 1u);
    list.push_back(entry("i88", "b"));
    save_coaching_athletes_to_app_config(list);
    const Json cfg = load_app_config();
    EXPECT_EQ(cfg["coaching_slots"]["keep_me"], 1);
    EXPECT_EQ(cfg["coaching_slots"]["athletes"], Json::array({ entry("i77", "a"), entry("i88", "b") }));
}

// ---- Pick items -----------------------------------------------------------------------------------------

TEST_F(CoachingSlots, TheListLeavesOutEntriesWithoutIdOrWithAStatusThatIsNoWholeNumber)
{
    // Builds an otherwise valid entry, so the status value alone decides whether it is listed.
    auto status = [](const char* id, Json value) {
        Json e = entry(id, "k");
        e["last_intervals_auth_error_status"] = std::move(value);
        return e;
    };
    // Id, name, birthday and message come back trimmed, but the key keeps its blanks as in the
    // store.
    Json padded = entry(" i1 ", " key ", "  Anna  ");
    padded["birthday"] = " 1990-01-02 ";
    padded["last_intervals_auth_error_message"] = " msg ";
    // Of these ten, positions 1 and 2 have blank ids, and 6, 7 and 9 have a status that is no
    // whole number: a word, 401.5 and a boolean. Positions 0, 3, 4, 5 and 8 remain.
    roster(Json::array({
        padded,
        entry("", "k"),
        entry("   ", "k"),
        status("i2", 401),
        status("i3", "403"),
        status("i4", 404.0),
        status("i5", "x"),
        status("i6", 401.5),
        status("i7", nullptr),
        status("i8", true),
    }));
    const std::vector<ManagedAthletePickItem> items = list_managed_athletes_from_app_config();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0],
        (ManagedAthletePickItem {
            "i1", " key ", "Anna", "1990-01-02", "", "2020-01-01T00:00:00+00:00", std::nullopt, "msg", "" }));
    EXPECT_EQ(items[1].athlete_id, "i2");
    EXPECT_EQ(items[1].last_intervals_auth_error_status, 401);
    // The text "403" is converted, and the floating value 404.0 passes because it is whole.
    EXPECT_EQ(items[2].last_intervals_auth_error_status, 403);
    EXPECT_EQ(items[3].last_intervals_auth_error_status, 404);
    EXPECT_EQ(items[4].athlete_id, "i7");
    // A null status means no mark and keeps the entry in the list.
    EXPECT_EQ(items[4].last_intervals_auth_error_status, std::nullopt);

    // The same items carry the stored positions that a replace takes.
    const std::vector<ListedRosterAthlete> listed = list_managed_athletes_with_positions(load_app_config());
    ASSERT_EQ(listed.size(), items.size());
    std::vector<int> positions;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].item, items[i]);
        positions.push_back(listed[i].stored_index);
    }
    // The positions count the left-out entries as well. i2 is the second item shown but stands at
    // 3 in the file; replacing at 1 would overwrite an entry that is not listed.
    EXPECT_EQ(positions, (std::vector<int> { 0, 3, 4, 5, 8 }));
}

TEST_F(CoachingSlots, TheOwnPickItemFillsNameAndAvatarFromTheCachedProfile)
{
    FakeHttpServer avatars;
    avatars.script("GET", "/me.png", FakeReply::text(PICTURE, 200, "image/png"));
    // The birth date is an object of numbers, which has to come out padded as 1985-02-03.
    const Json profile = { { "firstname", "Ola" }, { "lastname", "Nord" },
        { "icu_date_of_birth", { { "year", 1985 }, { "month", 2 }, { "day", 3 } } },
        { "profile_medium", avatars.url("/me.png") } };
    // Saves fresh settings and reads the item back, so the cases do not influence each other.
    auto own = [&](const char* id, const char* name, const char* avatar, const Json& cached) {
        settings([&](Json& cfg) {
            cfg["intervals"]["linked"] = false; // the link flag is not consulted
            cfg["intervals"]["athlete_id"] = id;
            cfg["intervals"]["api_key"] = " own-key ";
            cfg["intervals"]["athlete_name"] = name;
            cfg["intervals"]["profile_medium_b64"] = avatar;
            cfg["intervals"]["athlete_profile"] = cached;
        });
        return own_athlete_pick_item_from_app_config();
    };

    // A blank own id means no item at all, even though name and profile are present.
    EXPECT_FALSE(own("  ", "Name", "", profile).has_value());

    // A stored avatar: the profile's address is not fetched.
    auto item = own("i42", " Stored ", "QUJD", profile);
    ASSERT_TRUE(item.has_value());
    // Each field is filled on its own: name and avatar are the stored ones, while the birthday
    // still comes from the cached profile.
    EXPECT_EQ(*item, (ManagedAthletePickItem { "i42", " own-key ", "Stored", "1985-02-03", "QUJD", "", {}, "", "" }));
    EXPECT_EQ(avatars.request_count(), 0u);

    // Without one: name and avatar from the profile.
    item = own("i42", "", "", profile);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->name, "Ola Nord");
    EXPECT_EQ(item->profile_medium_b64, picture_b64());
    // A single request: without a stored avatar the picture is fetched from the profile's address.
    EXPECT_EQ(avatars.request_count(), 1u);

    item = own("i42", "", "", nullptr);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->name, "i42") << "a name still empty becomes the id";
    EXPECT_EQ(item->birthday, "");
}

TEST_F(CoachingSlots, TheOwnPickItemWithoutDownloadKeepsToWhatTheSettingsHold)
{
    FakeHttpServer avatars;
    avatars.script("GET", "/me.png", FakeReply::text(PICTURE, 200, "image/png"));
    // Builds the document without saving it, since these functions take the settings as an
    // argument.
    auto cfg_with = [&](const char* avatar, const Json& cached) {
        Json cfg = default_app_config();
        cfg["intervals"]["athlete_id"] = "i42";
        cfg["intervals"]["athlete_name"] = "";
        cfg["intervals"]["profile_medium_b64"] = avatar;
        cfg["intervals"]["athlete_profile"] = cached;
        return cfg;
    };
    // Two forms of the same profile field: an address that needs a request, and a data URL that
    // already holds the picture.
    const Json by_address = { { "name", "Ola" }, { "profile_medium", avatars.url("/me.png") } };
    const Json inline_data = { { "name", "Ola" }, { "profile_medium", "data:image/png;base64,QUJD" } };

    // An address only: the item comes without a picture, and the full item would download it.
    std::optional<ManagedAthletePickItem> item = own_athlete_pick_item_without_download(cfg_with("", by_address));
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->name, "Ola");
    EXPECT_EQ(item->profile_medium_b64, "");
    // This only tells whether the full item would need the network; the request count stays at 0
    // after the question too.
    EXPECT_TRUE(own_athlete_pick_item_may_download(cfg_with("", by_address)));
    EXPECT_EQ(avatars.request_count(), 0u);

    // What the profile holds itself, and a stored avatar, need no download.
    EXPECT_EQ(own_athlete_pick_item_without_download(cfg_with("", inline_data))->profile_medium_b64, "QUJD");
    // A stored avatar wins over the profile's address, so no download is announced for it below.
    EXPECT_EQ(own_athlete_pick_item_without_download(cfg_with("WFla", by_address))->profile_medium_b64, "WFla");
    EXPECT_FALSE(own_athlete_pick_item_may_download(cfg_with("WFla", by_address)));
    // With no cached profile there is no address, and with the default settings there is no own
    // id, so neither case calls for a download.
    EXPECT_FALSE(own_athlete_pick_item_may_download(cfg_with("", nullptr)));
    EXPECT_FALSE(own_athlete_pick_item_may_download(default_app_config()));
    EXPECT_FALSE(own_athlete_pick_item_without_download(default_app_config()).has_value());
    EXPECT_EQ(avatars.request_count(), 0u);

    // The full item for the same document, as the picker's worker builds it.
    EXPECT_EQ(own_athlete_pick_item_from_app_config(cfg_with("", by_address))->profile_medium_b64, picture_b64());
    EXPECT_EQ(avatars.request_count(), 1u);
}

TEST_F(CoachingSlots, ManagedIsAnIdThatIsNotTheOwnOneWhenAnOwnIdIsStoredOrTheRosterHoldsIt)
{
    // With an own id stored, being different is enough, as i77 outside the roster shows. Without
    // one, only membership in the roster counts. Blanks around the id do not make it a different
    // one.
    const struct {
        const char* name;
        const char* own;
        bool in_roster;
        const char* id;
        bool managed;
    } rows[] = {
        { "own id stored, another id in the roster", "i42", true, "i77", true },
        { "own id stored, another id not in the roster", "i42", false, "i77", true },
        { "own id stored, the same id", "i42", true, " i42 ", false },
        { "no own id, id in the roster", "", true, "i77", true },
        { "no own id, id not in the roster", "", false, "i77", false },
        { "blank id", "i42", true, "  ", false },
    };
    for (const auto& row : rows) {
        Json cfg = default_app_config();
        cfg["intervals"]["athlete_id"] = row.own;
        // The link flag is off in every row, so the rule rests on the stored id alone.
        cfg["intervals"]["linked"] = false;
        cfg["coaching_slots"]["athletes"]
            = row.in_roster ? Json::array({ entry("i77", "k"), entry("i42", "k") }) : Json::array();
        EXPECT_EQ(is_managed_athlete_id(cfg, QString::fromLatin1(row.id)), row.managed) << row.name;
    }
}

// ---- Parser and refresh ---------------------------------------------------------------------------------

namespace {

// One profile with two expectations, since the parser and the refresh do not read the same keys in
// the same order.
struct ReadingRow {
    const char* name;
    Json profile;
    const char* parser_name;
    const char* parser_birthday;
    const char* refresh_name;
    const char* refresh_birthday;
};

// One table for both readers: where they agree and where they differ.
std::vector<ReadingRow> reading_rows()
{
    // The names agree in every row; the birthdays differ. The parser finds a nested dob, birth_day
    // and a date inside an object, all of which leave the refresh empty. With two birthdays
    // present, the parser takes 1970 from birthday and the refresh 1980 from icu_date_of_birth.
    // Both reject 1999-9-9, whose parts are not padded.
    return {
        { "birthday only in a nested dob",
            { { "name", "Nested" }, { "details", { { "dob", "1988-07-09T00:00:00Z" } } } }, "Nested", "1988-07-09",
            "Nested", "" },
        { "one-digit month and day padded",
            { { "name", "Padded" }, { "icu_date_of_birth", { { "year", 1990 }, { "month", 3 }, { "day", 4 } } } },
            "Padded", "1990-03-04", "Padded", "1990-03-04" },
        { "a lone first name", { { "firstname", " Ola " } }, "Ola", "", "Ola", "" },
        { "first and last name", { { "first_name", "Ola" }, { "last_name", "Nord" }, { "name", "  " } }, "Ola Nord", "",
            "Ola Nord", "" },
        { "key order differs",
            { { "fullName", "Order" }, { "birthday", "1970-01-01" }, { "icu_date_of_birth", "1980-02-02" } }, "Order",
            "1970-01-01", "Order", "1980-02-02" },
        { "birth_day is the parser's only", { { "display_name", "Day" }, { "birth_day", "2001-02-03" } }, "Day",
            "2001-02-03", "Day", "" },
        { "an object's date field", { { "name", "Field" }, { "dob", { { "date", "1999-09-09T10:00:00" } } } }, "Field",
            "1999-09-09", "Field", "" },
        { "too short a date", { { "name", "Short" }, { "birthday", "1999-9-9" } }, "Short", "", "Short", "" },
    };
}

} // namespace

TEST_F(CoachingSlots, ParserAndRefreshReadNamesAndBirthdaysByTheirOwnRules)
{
    const std::vector<ReadingRow> rows = reading_rows();
    for (const ReadingRow& row : rows) {
        const ProfileNameBirthdayAvatar read = extract_name_birthdate_and_b64(row.profile);
        EXPECT_EQ(read.name, row.parser_name) << row.name;
        EXPECT_EQ(read.birthday, row.parser_birthday) << row.name;
        // No row has a picture address, so the parser stays off the network here.
        EXPECT_EQ(read.profile_medium_b64, "") << row.name;
    }
    // A profile that is no object gives an empty result and no exception.
    EXPECT_EQ(extract_name_birthdate_and_b64(Json::array({ 1 })), ProfileNameBirthdayAvatar {});

    FakeIntervalsServer fake;
    Json list = Json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Gives the ids i100, i101 and so on, one athlete per row, so a single refresh covers the
        // whole table.
        const std::string id = "i" + std::to_string(100 + i);
        fake.add_athlete(id, "key-" + id);
        // Replaces the fake's profile as a whole, so no name or picture of its own mixes with the
        // row.
        fake.with_athlete(id, [&](test::FakeIntervalsAthlete& a) { a.profile = rows[i].profile; });
        list.push_back(entry(id.c_str(), "key-" + id));
    }
    roster(list);
    // No limit is given, so every entry is visited.
    refresh_managed_athlete_profiles_in_app_config(std::nullopt, fake.base_url());
    const Json stored = athletes();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Results are written back at their positions, which is why the row index can be used for
        // the stored list.
        EXPECT_EQ(stored[i]["name"], rows[i].refresh_name) << rows[i].name;
        EXPECT_EQ(stored[i]["birthday"], rows[i].refresh_birthday) << rows[i].name;
        EXPECT_TRUE(stored[i]["athlete_profile"].is_null()) << "the refresh never stores the profile";
    }
}

TEST_F(CoachingSlots, TheParsersAvatarTriesTheFoundAddressOnceMore)
{
    FakeHttpServer avatars;
    // The last argument limits the error to one use, so the second request for the same path gets
    // the picture.
    avatars.script("GET", "/p.png", FakeReply::text("", 500), 1);
    avatars.script("GET", "/p.png", FakeReply::text(PICTURE, 200, "image/png"));
    const Json profile = { { "name", "X" }, { "profile_medium", avatars.url("/p.png") } };
    EXPECT_EQ(extract_name_birthdate_and_b64(profile).profile_medium_b64, picture_b64());
    // The first step fails on the 500, and the second try with the same address succeeds.
    EXPECT_EQ(avatars.request_count(), 2u);

    // A null address at the top hides a nested one from the first step only.
    avatars.clear_requests();
    // The first step finds the null and has nothing to load; the later search goes into nested
    // objects and finds the address there. That explains the single request.
    const Json nested = { { "profile_medium", nullptr }, { "extra", { { "profileMedium", avatars.url("/p.png") } } } };
    EXPECT_EQ(extract_name_birthdate_and_b64(nested).profile_medium_b64, picture_b64());
    EXPECT_EQ(avatars.request_count(), 1u);
}

// ---- Authenticated avatar -------------------------------------------------------------------------------

namespace {

// An avatar server that hands out the picture only with the key; without it 401.
void serve_with_key(FakeHttpServer& server, const std::string& key, const std::string& body = PICTURE)
{
    // Key and body are captured by value, because the handler runs for later requests, after this
    // function has returned.
    server.set_handler([key, body](const RecordedRequest& r, httplib::Response& res) {
        const auto creds = r.basic_credentials();
        // The picture is given only for the fixed user name together with the right key; a missing
        // or wrong login ends in the 401 below.
        if (creds && creds->first == "API_KEY" && creds->second == key) {
            res.status = 200;
            res.set_content(body, "image/png");
        } else {
            res.status = 401;
        }
    });
}

// Looks for the header itself rather than for a certain login, so a key or token sent in any
// scheme is noticed.
bool any_authorization(const std::vector<RecordedRequest>& requests)
{
    for (const RecordedRequest& r : requests)
        if (r.has_header("Authorization"))
            return true;
    return false;
}

} // namespace

TEST_F(CoachingSlots, TheKeyGoesOnlyToTheServicesOrigin)
{
    // One server plays both the service and the avatar host, so address and base URL share scheme,
    // host and port.
    FakeHttpServer service;
    serve_with_key(service, "k1");
    const QString base = service.qurl("/api/v1");
    // The address sits inside an object and has blanks around it; both must be coped with.
    const Json profile = { { "profile_medium", { { "url", " " + service.url("/avatar.png") + " " } } } };

    // The key is passed with blanks, and the header checked below holds it without them.
    EXPECT_EQ(profile_medium_to_base64_with_auth(profile, QStringLiteral(" k1 "), base), picture_b64());
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u) << "first without the key, then with it";
    EXPECT_FALSE(requests[0].has_header("Authorization"));
    EXPECT_EQ(requests[1].basic_credentials(), std::make_pair(std::string("API_KEY"), std::string("k1")));

    // The same address while the service is elsewhere (another port): the key is not sent.
    FakeHttpServer elsewhere;
    service.clear_requests();
    // The avatar server still refuses requests without the key, but it is now a foreign origin.
    // One attempt without login is made, and the result is empty.
    EXPECT_EQ(profile_medium_to_base64_with_auth(profile, QStringLiteral("k1"), elsewhere.qurl("/api/v1")), "");
    EXPECT_EQ(service.request_count(), 1u);
    EXPECT_FALSE(any_authorization(service.requests()));

    // More than the download cap gives nothing.
    FakeHttpServer big;
    // The body of 6 MiB is served properly with the key, so the empty result below is due to its
    // size and not to a refusal.
    serve_with_key(big, "k1", std::string(6 * 1024 * 1024, 'x'));
    const Json big_profile = { { "profile_medium", big.url("/big.png") } };
    EXPECT_EQ(profile_medium_to_base64_with_auth(big_profile, QStringLiteral("k1"), big.qurl("/api/v1")), "");

    EXPECT_EQ(profile_medium_to_base64_with_auth(Json { { "name", "x" } }, QStringLiteral("k1"), base), "");
}

// ---- Start-up refresh -----------------------------------------------------------------------------------

TEST_F(CoachingSlots, ARefusalIsMarkedOnceAndTheFirstSuccessClearsItAndUpdatesTheCache)
{
    FakeIntervalsServer fake;
    fake.add_athlete("i77", "right-key", "Mia Sommer");
    fake.with_athlete("i77", [](test::FakeIntervalsAthlete& a) { a.profile["icu_date_of_birth"] = "1992-04-05"; });
    // The stored key is wrong on purpose, while the fake knows the right one and a birthday to
    // deliver later.
    roster(Json::array({ entry("i77", "wrong-key", "Old Name") }));

    // A newly marked entry counts as changed, although no profile came back.
    EXPECT_EQ(refresh_managed_athlete_profiles_in_app_config(std::nullopt, fake.base_url()), 1);
    Json e = athletes()[0];
    EXPECT_EQ(e["last_intervals_auth_error_status"], 401);
    EXPECT_EQ(e["last_intervals_auth_error_message"], "Ungültige Athleten-ID oder API-Key (Status 401).");
    EXPECT_EQ(e["last_intervals_auth_error_utc"], T1_TEXT);
    EXPECT_EQ(e["name"], "Old Name");
    // A refusal sets no refresh time; the stored name is kept as well.
    EXPECT_FALSE(e.contains("profile_refreshed_utc"));

    // The same refusal at the next start changes nothing and writes nothing.
    set_clock(T2);
    const QByteArray before = settings_bytes();
    EXPECT_EQ(refresh_managed_athlete_profiles_in_app_config(std::nullopt, fake.base_url()), 0);
    // Had the mark been renewed, its time would now be T2 and the bytes would differ.
    EXPECT_EQ(settings_bytes(), before);

    // The key is mended: the mark goes, name, birthday and avatar come.
    save_coaching_athletes_to_app_config({ [&] {
        // The copy still carries the mark, so its removal below is the work of the refresh and not
        // of this save.
        Json fixed = athletes()[0];
        fixed["api_key"] = "right-key";
        return fixed;
    }() });
    EXPECT_EQ(refresh_managed_athlete_profiles_in_app_config(std::nullopt, fake.base_url()), 1);
    e = athletes()[0];
    EXPECT_TRUE(e["last_intervals_auth_error_status"].is_null());
    EXPECT_EQ(e["last_intervals_auth_error_message"], "");
    EXPECT_EQ(e["last_intervals_auth_error_utc"], "");
    EXPECT_EQ(e["name"], "Mia Sommer");
    EXPECT_EQ(e["birthday"], "1992-04-05");
    EXPECT_FALSE(e["profile_medium_b64"].get<std::string>().empty()) << "the service's avatar";
    // The refresh time is set because name, birthday and avatar changed, and it is the moment of
    // this run.
    EXPECT_EQ(e["profile_refreshed_utc"], T2_TEXT);
    EXPECT_TRUE(e["athlete_profile"].is_null());
    EXPECT_EQ(e["created_utc"], "2020-01-01T00:00:00+00:00");

    // Nothing new: no write.
    const QByteArray after = settings_bytes();
    // The profile is read again and matches what is stored. The refresh time is not moved on for
    // an unchanged entry, otherwise each start would rewrite the file.
    EXPECT_EQ(refresh_managed_athlete_profiles_in_app_config(std::nullopt, fake.base_url()), 0);
    EXPECT_EQ(settings_bytes(), after);
}

TEST_F(CoachingSlots, OnlyTheIdAndKeyStatusesMarkAnEntry)
{
    FakeIntervalsServer fake;
    // The three statuses that mark an entry come first, so the checks below can split the list at
    // index 3.
    const int statuses[] = { 401, 403, 404, 500, 429 };
    Json list = Json::array();
    for (const int status : statuses) {
        const std::string id = "i" + std::to_string(status);
        // The answer is scripted per athlete path, so one refresh meets all the statuses.
        fake.http().script(
            "GET", FakeIntervalsServer::api_path("/athlete/" + id), FakeReply::json(Json::object(), status));
        list.push_back(entry(id.c_str(), "k"));
    }
    // A 200 whose body is not JSON says nothing about id or key, so it must not leave a mark.
    fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/i1"), FakeReply::text("no json", 200));
    list.push_back(entry("i1", "k"));
    roster(list);
    // Only the 401, 403 and 404 entries count as changed.
    EXPECT_EQ(refresh_managed_athlete_profiles_in_app_config(std::nullopt, fake.base_url()), 3);
    const Json stored = athletes();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(stored[i]["last_intervals_auth_error_status"], statuses[i]) << i;
    for (std::size_t i = 3; i < stored.size(); ++i)
        EXPECT_EQ(stored[i], list[i]) << "left as it was: " << i;
}

TEST_F(CoachingSlots, AClearedMarkAloneIsSavedButNotCounted)
{
    FakeIntervalsServer fake;
    fake.add_athlete("i77", "k77", "Same Name");
    // With the picture removed and the name already equal, the old mark is the only thing left to
    // change.
    fake.with_athlete("i77", [](test::FakeIntervalsAthlete& a) { a.profile.erase("profile_medium"); });
    roster(Json::array({ with_mark(entry("i77", "k77", "Same Name")) }));
    WriteCounter writes;
    // The return value covers new marks and profile changes. It can be 0 although the file was
    // written, so it is no sign of a missing write.
    EXPECT_EQ(refresh_managed_athlete_profiles_in_app_config(std::nullopt, fake.base_url()), 0);
    EXPECT_EQ(writes.count(), 1);
    const Json e = athletes()[0];
    EXPECT_TRUE(e["last_intervals_auth_error_status"].is_null());
    EXPECT_EQ(e["profile_refreshed_utc"], "2023-02-02T00:00:00+00:00");
}

TEST_F(CoachingSlots, WritesMadeWhileTheRefreshWaitsAreKept)
{
    FakeIntervalsServer fake;
    for (const char* id : { "i77", "i99", "i66" })
        fake.add_athlete(id, std::string("k-") + id, std::string("Fresh ") + id);
    // The scripted answer repeats the name registered above, so the delay is the only difference
    // from the other two.
    Json slow = { { "id", "i77" }, { "name", "Fresh i77" } };
    // The 800 ms hold the refresh inside its first request and leave room for the changes made
    // below.
    fake.http().script(
        "GET", FakeIntervalsServer::api_path("/athlete/i77"), FakeReply::delayed(800ms, FakeReply::json(slow)));
    roster(Json::array({ entry("i77", "k-i77"), entry("i99", "k-i99"), entry("i66", "k-i66") }));

    int count = -1;
    // count is written by the thread and read only after join().
    std::thread refresh([&] { count = refresh_managed_athlete_profiles_in_app_config(std::nullopt, fake.base_url()); });
    // Once this request has arrived, the refresh has already read the old roster, so the changes
    // that follow really meet a run in progress.
    while (fake.http().requests_to("GET", FakeIntervalsServer::api_path("/athlete/i77")).empty())
        std::this_thread::sleep_for(10ms);
    // While the first profile is on its way: an athlete is added, one deleted, one gets a new key.
    upsert_coaching_athlete_to_app_config(QStringLiteral("i88"), QStringLiteral("k-i88"), QStringLiteral("Added"));
    delete_coaching_athlete_from_app_config(QStringLiteral("i99"));
    // The fake still accepts the old key, so the profile of i66 does arrive and has to be dropped
    // because the stored key is different by then.
    upsert_coaching_athlete_to_app_config(QStringLiteral("i66"), QStringLiteral("new-key"));
    refresh.join();

    // The count covers all three fetched profiles, although only that of i77 is applied: i99 is
    // gone and i66 has a new key.
    EXPECT_EQ(count, 3);
    const Json list = athletes();
    // The result is merged into the roster as it stands at the end. Writing back the list read at
    // the start would revive i99 and lose i88.
    ASSERT_EQ(list.size(), 3u) << list.dump();
    EXPECT_EQ(list[0]["athlete_id"], "i77");
    EXPECT_EQ(list[0]["name"], "Fresh i77");
    EXPECT_EQ(list[1]["athlete_id"], "i66");
    EXPECT_EQ(list[1]["api_key"], "new-key");
    EXPECT_EQ(list[1]["name"], "") << "a result for the old key is not applied";
    EXPECT_EQ(list[2]["athlete_id"], "i88");
    EXPECT_EQ(list[2]["name"], "Added");
}

TEST_F(CoachingSlots, SiteAddressesAreCompletedAndOnlyTheServiceSeesTheKey)
{
    FakeIntervalsServer fake;
    FakeHttpServer elsewhere;
    // This host refuses its answer, which would tempt a second try with the key.
    elsewhere.script("GET", "/c.png", FakeReply::text("", 401));
    // Four kinds of address: a path on the service's site, one starting with two slashes, a full
    // address on another host, and a path to an oversized picture.
    const std::pair<const char*, std::string> avatars[] = {
        { "i1", "/a.png" },
        { "i2", "//b.png" },
        { "i3", elsewhere.url("/c.png") },
        { "i4", "/big.png" },
    };
    Json list = Json::array();
    for (const auto& [id, address] : avatars) {
        // The stored name equals the served one, so only an avatar can make an entry count as
        // changed.
        fake.add_athlete(id, std::string("k-") + id, "Name");
        fake.with_athlete(id, [&](test::FakeIntervalsAthlete& a) { a.profile["profile_medium"] = address; });
        list.push_back(entry(id, std::string("k-") + id, "Name"));
    }
    fake.http().script("GET", "/a.png", FakeReply::text(PICTURE, 200, "image/png"));
    fake.http().script("GET", "/big.png", FakeReply::text(std::string(6 * 1024 * 1024, 'x'), 200, "image/png"));
    roster(list);

    // Only i1 receives a picture; the other three end without one and leave their entries
    // unchanged.
    EXPECT_EQ(refresh_managed_athlete_profiles_in_app_config(std::nullopt, fake.base_url()), 1);
    const Json stored = athletes();
    EXPECT_EQ(stored[0]["profile_medium_b64"], ss(picture_b64()));
    const auto a = fake.http().requests_to("GET", "/a.png");
    // One request, with the key from the start. The address was a path on the service itself, so
    // no attempt without login comes first.
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].basic_credentials(), std::make_pair(std::string("API_KEY"), std::string("k-i1")));
    for (const RecordedRequest& r : fake.http().requests())
        EXPECT_EQ(r.path.find("b.png"), std::string::npos) << "a \"//\" address is never fetched";
    EXPECT_EQ(stored[1]["profile_medium_b64"], "");
    // The foreign host is asked once without a login, and its 401 does not lead to a second
    // request.
    EXPECT_EQ(elsewhere.request_count(), 1u);
    EXPECT_FALSE(any_authorization(elsewhere.requests()));
    EXPECT_EQ(stored[2]["profile_medium_b64"], "");
    EXPECT_EQ(stored[3]["profile_medium_b64"], "") << "beyond the download cap";
}

TEST_F(CoachingSlots, TheLimitCountsPositionsAndTheStopFlagEndsTheVisit)
{
    FakeIntervalsServer fake;
    fake.add_athlete("i77", "k77", "Seventy");
    fake.add_athlete("i88", "k88", "Eighty");
    // The first entry has a key of blanks, so it cannot be asked for, but it still takes position
    // 0.
    roster(Json::array({ entry("i66", "  "), entry("i77", "k77"), entry("i88", "k88") }));

    // The flag is set before the call, so the run must end before its first request.
    std::atomic<bool> stop { true };
    EXPECT_EQ(refresh_managed_athlete_profiles_in_app_config(std::nullopt, fake.base_url(), &stop), 0);
    EXPECT_EQ(fake.http().request_count(), 0u);

    // The limit of 2 covers positions 0 and 1: i66 is skipped, i77 is fetched, and i88 at position
    // 2 is out of reach.
    EXPECT_EQ(refresh_managed_athlete_profiles_in_app_config(2, fake.base_url()), 1);
    const Json list = athletes();
    EXPECT_EQ(list[1]["name"], "Seventy");
    EXPECT_EQ(list[2]["name"], "") << "beyond the limit; the skipped entry counted";
    EXPECT_TRUE(fake.http().requests_to("GET", FakeIntervalsServer::api_path("/athlete/i88")).empty());

    // An empty roster has nothing to visit, so the file must not be written either.
    roster(Json::array());
    WriteCounter writes;
    EXPECT_EQ(refresh_managed_athlete_profiles_in_app_config(std::nullopt, fake.base_url()), 0);
    EXPECT_EQ(writes.count(), 0);
}
