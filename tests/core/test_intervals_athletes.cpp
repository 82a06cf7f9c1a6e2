/*
 * Checks how Intervals credentials, profiles and pictures move between the service, the app
 * settings and the open plan document. The settings tests write a config, call the function under
 * test and look at the result in two ways: the raw bytes of the file show the stored form,
 * load_app_config shows what callers receive. The fetch tests add a fake server, so that one
 * answer can be followed into profile, preview and coach days, and a refused token back into the
 * settings. The settings are shared by the whole process, so the fixture clears their folder
 * before and after each of its tests.
 */
#include "core/intervals/intervals_athletes.h"

#include "core/settings/app_config.h"
#include "core/net/http_client.h"
#include "core/plan/json_io.h"
#include "core/settings/secret_crypto.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_intervals_server.h"
#include "tests/support/settings_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace bm;
using namespace std::chrono_literals;
using bm::test::FakeIntervalsServer;
using bm::test::FakeReply;
using bm::test::MANAGED;
using bm::test::MANAGED_KEY;
using bm::test::OWN;
using bm::test::OWN_KEY;
using bm::test::q;
using bm::test::settings_bytes;
using bm::test::settings_file;
using WriteCounter = bm::test::SettingsWriteCounter;

namespace {

// Each test starts from an empty settings folder; `settings` writes a document built from the defaults.
class IntervalsAthletes : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(app_data_dir()).removeRecursively();
        // The static counter gives each test of the process its own project folder. The folder is
        // removed before it is made, because an earlier run may have left one with the same
        // number.
        static int counter = 0;
        m_root = test::isolated_root() + QStringLiteral("/athletes-%1").arg(++counter);
        QDir(m_root).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_root));
    }
    // Cleared afterwards too, so that tests of other suites in the same process do not find the
    // credentials written here.
    void TearDown() override { QDir(app_data_dir()).removeRecursively(); }

    // The change is applied to the defaults and not to the stored settings. A second call in the
    // same test therefore has to set up again whatever it still needs from the first.
    static void settings(const std::function<void(Json&)>& change)
    {
        Json cfg = default_app_config();
        change(cfg);
        save_app_config(cfg);
    }
    // Key, token and profile are filled in even when linked is false. A test of the unlinked state
    // thus shows that the flag alone withholds them, not that they were missing.
    static void link_own(Json& cfg, const char* id = "i42", bool linked = true)
    {
        cfg["intervals"]["linked"] = linked;
        cfg["intervals"]["athlete_id"] = id;
        cfg["intervals"]["api_key"] = OWN_KEY;
        cfg["intervals"]["oauth_access_token"] = "own-token";
        cfg["intervals"]["athlete_profile"] = { { "name", "Own Profile" } };
    }
    static Json roster_entry(const char* id, const char* key, Json profile = nullptr)
    {
        Json entry = { { "athlete_id", id }, { "api_key", key }, { "name", "" }, { "birthday", "" },
            { "profile_medium_b64", "" } };
        // Without a profile the key is left out altogether instead of being stored as null, so
        // such an entry has no athlete_profile member at all.
        if (!profile.is_null())
            entry["athlete_profile"] = std::move(profile);
        return entry;
    }
    // The text is written unchanged, so it may be broken JSON on purpose. Each call within a test
    // uses the same folder and replaces the previous config.json.
    QString project_with_config(const char* json) const
    {
        const QString dir = m_root + QStringLiteral("/project");
        test::put_file(dir + QStringLiteral("/config.json"), json);
        return dir;
    }

    // config.json goes into the subfolder "project", never into this folder itself. Tests that
    // pass m_root as the project therefore get the default range.
    QString m_root;
};

} // namespace

// ---- Credentials and cached profiles --------------------------------------------------------------------

TEST_F(IntervalsAthletes, CredentialsComeFromTheLinkedOwnAthleteFirstThenTheRosterElseNothing)
{
    // The ids carry blanks at different ends, and so does one of the requested ids, so both sides
    // have to be trimmed before they are compared. The plain string in the list must be skipped
    // without ending the search.
    settings([](Json& cfg) {
        link_own(cfg);
        cfg["coaching_slots"]["athletes"] = Json::array({
            "not an entry",
            roster_entry("  i42 ", "roster-key-of-own"),
            roster_entry(" i77", MANAGED_KEY.c_str()),
            roster_entry("i77", "second-key"),
            roster_entry("i88", ""),
        });
    });
    // The lookup tries the linked own athlete, then the roster, then gives up with two empty
    // fields. Only the own athlete has a token to give; for " i42 " the roster key is ignored
    // although that entry matches too.
    const struct {
        const char* name;
        QString id;
        IntervalsCredentials expected;
    } rows[] = {
        { "own athlete wins over its roster entry", QStringLiteral(" i42 "), { q(OWN_KEY), "own-token" } },
        { "managed athlete: first entry, never a token", QStringLiteral("i77"), { q(MANAGED_KEY), "" } },
        { "managed athlete without key", QStringLiteral("i88"), { "", "" } },
        { "unknown athlete", QStringLiteral("i99"), { "", "" } },
        { "case-sensitive", QStringLiteral("I77"), { "", "" } },
        { "blank id", QStringLiteral("  "), { "", "" } },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(resolve_intervals_credentials_for_athlete_id(row.id), row.expected) << row.name;
    }
}

TEST_F(IntervalsAthletes, WithoutTheLinkTheRosterAloneAnswers)
{
    settings([](Json& cfg) { link_own(cfg, "i42", false); });
    EXPECT_EQ(resolve_intervals_credentials_for_athlete_id(q(OWN)), (IntervalsCredentials {}))
        << "the stored key of an unlinked own athlete is not handed out";
    EXPECT_TRUE(get_cached_intervals_athlete_profile(q(OWN)).is_null());

    // The athlete is still unlinked, but the roster now has an entry with the same id. Its key and
    // profile are handed out, while the values in the own section stay unused.
    settings([](Json& cfg) {
        link_own(cfg, "i42", false);
        cfg["coaching_slots"]["athletes"] = Json::array({ roster_entry("i42", "roster-key", { { "name", "R" } }) });
    });
    EXPECT_EQ(resolve_intervals_credentials_for_athlete_id(q(OWN)), (IntervalsCredentials { "roster-key", "" }));
    EXPECT_EQ(get_cached_intervals_athlete_profile(q(OWN)), (Json { { "name", "R" } }));

    // The flag without an id does not make a linked athlete: the result is empty, the same as for
    // no link.
    Json linked_without_id = default_app_config();
    linked_without_id["intervals"]["linked"] = true;
    EXPECT_EQ(linked_own_athlete_id(linked_without_id), "");
}

TEST_F(IntervalsAthletes, TheFirstRosterEntryWithTheIdDecidesTheCachedProfile)
{
    settings([](Json& cfg) {
        link_own(cfg);
        // i42 is in both places to show that the own profile goes before the roster copy. i77 is
        // there twice, and only its second entry has a profile.
        cfg["coaching_slots"]["athletes"] = Json::array({
            roster_entry("i42", "k", { { "name", "Roster copy of own" } }),
            roster_entry("i77", "k1"),
            roster_entry("i77", "k2", { { "name", "Later entry" } }),
            roster_entry("i88", "k3", "not a profile"),
            roster_entry("i89", "k4", { { "name", "Managed" }, { "ftp", 250 } }),
        });
    });
    EXPECT_EQ(get_cached_intervals_athlete_profile(q(OWN)), (Json { { "name", "Own Profile" } }));
    EXPECT_TRUE(get_cached_intervals_athlete_profile(QStringLiteral("i77")).is_null())
        << "a first entry without profile decides, later entries are not consulted";
    // The stored profile is a string here. Anything but an object counts as no profile, so callers
    // need not check the kind themselves.
    EXPECT_TRUE(get_cached_intervals_athlete_profile(QStringLiteral("i88")).is_null());
    EXPECT_EQ(
        get_cached_intervals_athlete_profile(QStringLiteral("i89")), (Json { { "name", "Managed" }, { "ftp", 250 } }));
    EXPECT_TRUE(get_cached_intervals_athlete_profile(QStringLiteral("nobody")).is_null());
    EXPECT_TRUE(get_cached_intervals_athlete_profile(QString()).is_null());
}

TEST(IntervalsAthleteReads, SectionsOfTheWrongKindReadAsEmpty)
{
    // The section is a list and the roster a map, each the wrong way round. The map even holds a
    // matching athlete_id, yet it must not be taken for an entry, and no reader may throw on such
    // settings.
    const Json broken = parse_json(R"({"intervals": [1], "coaching_slots": {"athletes": {"athlete_id": "i77"}}})");
    EXPECT_EQ(resolve_intervals_credentials_for_athlete_id(broken, QStringLiteral("i77")), (IntervalsCredentials {}));
    EXPECT_TRUE(get_cached_intervals_athlete_profile(broken, QStringLiteral("i77")).is_null());
    EXPECT_TRUE(roster_entries(broken).empty());
    EXPECT_EQ(stored_own_athlete_id(broken), "");

    // Ids stored as numbers must still match, so they are turned into text before comparing: 42
    // answers to "42" and 77 to "77".
    const Json numeric = parse_json(R"({"intervals": {"linked": true, "athlete_id": 42, "api_key": "k"},
        "coaching_slots": {"athletes": [{"athlete_id": 77, "api_key": "m"}]}})");
    EXPECT_EQ(resolve_intervals_credentials_for_athlete_id(numeric, QStringLiteral("42")).api_key, "k");
    EXPECT_EQ(resolve_intervals_credentials_for_athlete_id(numeric, QStringLiteral("77")).api_key, "m");
}

// ---- Profiles and the roster cache ------------------------------------------------------------------------

TEST(IntervalsProfiles, TheSanitiserDropsBothSecretsAndRejectsWhatIsNoFilledObject)
{
    const Json profile = parse_json(R"({"name": "A", "icu_api_key": "k", "icu_friend_invite_token": "t", "x": 1})");
    EXPECT_EQ(sanitize_intervals_athlete_profile(profile), (Json { { "name", "A" }, { "x", 1 } }));
    // A profile made up of secrets alone gives an empty object, whereas an empty object, a list or
    // null as input gives no result at all. The roster upsert below must write nothing in either
    // case.
    EXPECT_EQ(sanitize_intervals_athlete_profile(parse_json(R"({"icu_api_key": "k"})")), Json::object());
    EXPECT_FALSE(sanitize_intervals_athlete_profile(Json::object()));
    EXPECT_FALSE(sanitize_intervals_athlete_profile(Json::array({ 1 })));
    EXPECT_FALSE(sanitize_intervals_athlete_profile(nullptr));
}

TEST_F(IntervalsAthletes, RosterUpsertTouchesEveryMatchingEntryWithTrimmedChangedValuesOnly)
{
    // The two entries for i77 stand around one for i88, and the first has blanks in its id. The
    // update must reach both and not stop at the first, unlike the reads, which let the first
    // entry decide.
    settings([](Json& cfg) {
        Json first = roster_entry(" i77 ", "k1");
        first["name"] = "Old Name ";
        Json second = roster_entry("i77", "k2", { { "name", "Old" } });
        second["birthday"] = "1990-01-01";
        cfg["coaching_slots"]["athletes"] = Json::array({ first, roster_entry("i88", "k3"), second });
    });
    // The arguments cover the three kinds of input: a name to be trimmed, a birthday of blanks
    // that must be passed over, and a profile that has to lose its two secrets on the way in.
    upsert_managed_athlete_cache_fields_to_app_config(QStringLiteral(" i77"), QStringLiteral("  New Name "),
        QStringLiteral("   "), QStringLiteral("QUJD"),
        parse_json(R"({"name": "New", "icu_api_key": "secret-k", "icu_friend_invite_token": "secret-t"})"));

    const Json athletes = load_app_config()["coaching_slots"]["athletes"];
    ASSERT_EQ(athletes.size(), 3u);
    for (const std::size_t i : { 0u, 2u }) {
        EXPECT_EQ(athletes[i]["name"], "New Name") << i;
        EXPECT_EQ(athletes[i]["profile_medium_b64"], "QUJD") << i;
        EXPECT_EQ(athletes[i]["athlete_profile"], (Json { { "name", "New" } })) << i;
    }
    EXPECT_EQ(athletes[0]["birthday"], "") << "a blank value changes nothing";
    EXPECT_EQ(athletes[2]["birthday"], "1990-01-01");
    // Comparing the whole entry also catches a key added by mistake, which checks of single fields
    // would miss.
    EXPECT_EQ(athletes[1], roster_entry("i88", "k3"));
    // Both secret values start with the same text, so one search of the raw file covers them.
    // Going through load_app_config instead would show the settings as read and not as they are on
    // disk.
    EXPECT_FALSE(settings_bytes().contains("secret-")) << "a roster profile is stored without its secrets";
}

TEST_F(IntervalsAthletes, WithoutAShrinkFunctionAPictureOverTheLimitIsNotStored)
{
    // The shrink function is process-wide state. If one were set, the large picture could be
    // shrunk and stored, and the expectations below would no longer describe this case.
    ASSERT_FALSE(has_avatar_shrink_function()) << "core programs have none";
    settings([](Json& cfg) {
        cfg["coaching_slots"]["athletes"] = Json::array({ roster_entry("i77", "k1") });
        cfg["intervals"]["profile_medium_b64"] = "QUJD";
    });
    // The limit counts decoded picture bytes and not the Base64 text, which is about a third
    // longer. One text decodes to exactly the limit, the other to a single byte more.
    const QString limit = QString::fromLatin1(QByteArray(AVATAR_UNSHRUNK_MAX_BYTES, 'x').toBase64());
    const QString over = QString::fromLatin1(QByteArray(AVATAR_UNSHRUNK_MAX_BYTES + 1, 'x').toBase64());
    EXPECT_EQ(storable_avatar_b64(limit), limit) << "up to the limit a picture is stored as it is";

    const test::CapturedLog log;
    // Name and picture go in together: the name has to be stored although the picture is refused,
    // so a picture that is too large does not fail the update.
    upsert_managed_athlete_cache_fields_to_app_config(QStringLiteral("i77"), QStringLiteral("Named"), std::nullopt, over);
    persist_profile_medium_b64_to_app_config(over);
    const Json cfg = load_app_config();
    EXPECT_EQ(cfg["coaching_slots"]["athletes"][0]["name"], "Named");
    EXPECT_EQ(cfg["coaching_slots"]["athletes"][0]["profile_medium_b64"], "") << "the placeholder shows";
    EXPECT_EQ(cfg["intervals"]["profile_medium_b64"], "QUJD") << "the stored picture stays";
    // Both figures read 256 KiB because the picture is over by one byte only, which disappears
    // when the size is given in whole KiB.
    EXPECT_NE(log.text().find("[intervals] avatar of 256 KiB not stored: over 256 KiB and it cannot be shrunk here"),
        std::string::npos)
        << log.text();
}

TEST_F(IntervalsAthletes, RosterUpsertWritesOnlyOnAChange)
{
    settings([](Json& cfg) {
        Json entry = roster_entry("i77", "k1", { { "name", "Same" } });
        entry["name"] = "Same";
        cfg["coaching_slots"]["athletes"] = Json::array({ entry });
    });
    const QByteArray before = settings_bytes();
    // Created after the settings were written, so that the set-up is not counted as a write.
    WriteCounter writes;
    // None of these five calls may write: the values are equal after trimming, the id is not in
    // the roster, the profile is empty, it is no object, or nothing remains of it without its
    // secret.
    upsert_managed_athlete_cache_fields_to_app_config(
        QStringLiteral("i77"), QStringLiteral(" Same "), std::nullopt, QString(), Json { { "name", "Same" } });
    upsert_managed_athlete_cache_fields_to_app_config(QStringLiteral("i99"), QStringLiteral("Someone"));
    upsert_managed_intervals_athlete_profile_to_app_config(QStringLiteral("i77"), Json::object());
    upsert_managed_intervals_athlete_profile_to_app_config(QStringLiteral("i77"), "not a profile");
    upsert_managed_intervals_athlete_profile_to_app_config(
        QStringLiteral("i77"), parse_json(R"({"icu_api_key": "only a secret"})"));
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(settings_bytes(), before);

    // A real change must count exactly once. It also proves that the counter works, without which
    // the zero above would mean little.
    upsert_managed_intervals_athlete_profile_to_app_config(QStringLiteral("i77"), Json { { "name", "Other" } });
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(load_app_config()["coaching_slots"]["athletes"][0]["athlete_profile"], (Json { { "name", "Other" } }));
}

TEST_F(IntervalsAthletes, RosterUpsertsRefuseABlankId)
{
    for (const QString& id : { QString(), QStringLiteral(" \t") }) {
        try {
            upsert_managed_athlete_cache_fields_to_app_config(id, QStringLiteral("x"));
            // ADD_FAILURE records the failure and goes on, so the second call and the second id
            // are still tried; FAIL() would leave the test here.
            ADD_FAILURE() << "no failure";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "athlete_id_missing");
        }
        EXPECT_THROW(upsert_managed_intervals_athlete_profile_to_app_config(id, Json { { "name", "x" } }),
            std::invalid_argument);
    }
    // The fixture starts without a settings file, so one existing now would mean the id was
    // checked only after the store had been used.
    EXPECT_FALSE(QFile::exists(settings_file())) << "nothing read or written";
}

// ---- The own link ---------------------------------------------------------------------------------------

TEST_F(IntervalsAthletes, ATokenLinkStoresBothTokenKeysAndTheRefreshTokenInStoredFormOnly)
{
    // An older key is already in the settings. Linking with a token must remove it, or a stale key
    // would stay behind beside the new token.
    settings([](Json& cfg) { cfg["intervals"]["api_key"] = "old-plain-key-1234"; });
    GlobalIntervalsLink link;
    // The link has both a key and a token. The token wins and the key is dropped, so api_key is
    // expected to be empty in the file.
    link.api_key = QStringLiteral("key-not-kept-5678");
    link.access_token = QStringLiteral("access-tok-9876");
    link.oauth_scope = QStringLiteral("ACTIVITY:READ");
    link.athlete_name = QStringLiteral("Erika");
    link.athlete_id = q(OWN);
    link.refresh_token = QStringLiteral("refresh-tok-5432");
    link.expires_in = 3600;
    link.profile = parse_json(R"({"name": "Erika", "icu_api_key": "profile-key-1111",
        "icu_friend_invite_token": "invite-2222"})");
    link.coach_payload = Json { { "days", Json::array() } };
    persist_global_intervals_link(link);

    // The search runs over the raw bytes because a secret could turn up under any key, the copied
    // profile included.
    const QByteArray bytes = settings_bytes();
    for (const char* secret : { "old-plain-key-1234", "key-not-kept-5678", "access-tok-9876", "refresh-tok-5432",
             "profile-key-1111", "invite-2222" })
        EXPECT_FALSE(bytes.contains(secret)) << secret << " is in the settings file in clear";

    const Json file = parse_json(bytes.toStdString());
    const Json& stored = file["intervals"];
    EXPECT_EQ(stored["api_key"], "");
    for (const char* key : { "access_token", "oauth_access_token", "oauth_refresh_token" }) {
        const QString value = q(stored[key].get<std::string>());
        EXPECT_TRUE(is_encrypted_secret(value)) << key;
        // Decrypting once must give readable text. A value encrypted a second time on saving would
        // still look like the stored form after one step.
        EXPECT_FALSE(is_encrypted_secret(decrypt_secret(value))) << key << " is stored once, not twice";
    }

    // Reading goes through the store here. It decrypts oauth_access_token but not access_token or
    // the refresh token, so users of those two have to call decrypt_secret themselves.
    const Json intervals = load_app_config()["intervals"];
    EXPECT_EQ(intervals["linked"], true);
    EXPECT_EQ(intervals["athlete_id"], OWN);
    EXPECT_EQ(intervals["oauth_access_token"], "access-tok-9876") << "the store hands this one out readable";
    EXPECT_EQ(decrypt_secret(q(intervals["access_token"].get<std::string>())), "access-tok-9876")
        << "this one stays in stored form after a read";
    EXPECT_EQ(decrypt_secret(q(intervals["oauth_refresh_token"].get<std::string>())), "refresh-tok-5432");
    EXPECT_EQ(intervals["oauth_expires_in"], 3600);
    EXPECT_EQ(intervals["oauth_scope"], "ACTIVITY:READ");
    EXPECT_EQ(intervals["athlete_name"], "Erika");
    EXPECT_EQ(intervals["profile_loaded"], true);
    // 19 characters is the length of a local time to the second without a zone, such as
    // 2025-04-02T06:30:00.
    EXPECT_EQ(intervals["profile_loaded_at"].get<std::string>().size(), 19u);
    EXPECT_EQ(intervals["last_profile_fetch_error"], "");
    EXPECT_EQ(intervals["athlete_profile"], (Json { { "name", "Erika" } }));
    EXPECT_EQ(intervals["coach_data"], link.coach_payload);
    EXPECT_EQ(resolve_intervals_credentials_for_athlete_id(q(OWN)), (IntervalsCredentials { "", "access-tok-9876" }));

    // A later link without refresh token and lifetime keeps both; without profile it clears the cache.
    GlobalIntervalsLink again;
    again.access_token = QStringLiteral("access-tok-new");
    again.athlete_id = q(OWN);
    // A refresh token of blanks counts as none given. The stored one must survive, because a link
    // without a new one is no reason to lose the means of renewal.
    again.refresh_token = QStringLiteral("  ");
    persist_global_intervals_link(again);
    const Json after = load_app_config()["intervals"];
    EXPECT_EQ(decrypt_secret(q(after["oauth_refresh_token"].get<std::string>())), "refresh-tok-5432");
    EXPECT_EQ(after["oauth_expires_in"], 3600);
    // Profile and coach data belong to the link that brought them. A link without them sets both
    // to null, so data of the earlier link is not shown with the new one.
    EXPECT_EQ(after["profile_loaded"], false);
    EXPECT_EQ(after["profile_loaded_at"], "");
    EXPECT_TRUE(after["athlete_profile"].is_null());
    EXPECT_TRUE(after["coach_data"].is_null());
}

TEST_F(IntervalsAthletes, AKeyLinkStoresTheKeyAndKeepsTheLastFetchError)
{
    // A link that brings no profile says nothing about the last fetch, so the recorded error is
    // expected to stay.
    settings([](Json& cfg) { cfg["intervals"]["last_profile_fetch_error"] = "intervals_invalid_token_401"; });
    GlobalIntervalsLink link;
    link.api_key = QStringLiteral("typed-key-3141");
    link.athlete_id = q(OWN);
    persist_global_intervals_link(link);

    EXPECT_FALSE(settings_bytes().contains("typed-key-3141"));
    const Json intervals = load_app_config()["intervals"];
    // The key is readable after a load although its text is not in the file: it is encrypted on
    // saving and decrypted on reading.
    EXPECT_EQ(intervals["api_key"], "typed-key-3141");
    EXPECT_EQ(intervals["access_token"], "");
    EXPECT_EQ(intervals["oauth_access_token"], "");
    // A link without these values must not create the keys. Missing and empty are different states
    // in the settings, so contains is asked instead of comparing with an empty string.
    EXPECT_FALSE(intervals.contains("oauth_refresh_token"));
    EXPECT_FALSE(intervals.contains("oauth_expires_in"));
    EXPECT_EQ(intervals["last_profile_fetch_error"], "intervals_invalid_token_401");
}

TEST_F(IntervalsAthletes, InvalidationClearsEveryCredentialAndRecordsTheReason)
{
    GlobalIntervalsLink link;
    link.access_token = QStringLiteral("tok");
    link.athlete_id = q(OWN);
    link.oauth_scope = QStringLiteral("scope");
    link.athlete_name = QStringLiteral("Erika");
    link.refresh_token = QStringLiteral("refresh");
    link.expires_in = 600;
    link.profile = Json { { "name", "Erika" } };
    link.coach_payload = Json::object();
    persist_global_intervals_link(link);
    // The picture is stored by a call of its own, after the link, so that the invalidation below
    // has one to clear.
    persist_profile_medium_b64_to_app_config(QStringLiteral("QUJD"));
    // The client id does not belong to the athlete's link. It is put in to show that the
    // invalidation leaves it alone.
    mutate_app_config([](Json& cfg) { cfg["intervals"]["oauth_client_id"] = "client"; });

    invalidate_global_intervals_link(QStringLiteral("  intervals_invalid_token_401 "));
    const Json file = parse_json(settings_bytes().toStdString())["intervals"];
    // Profile and coach data are removed from the file as keys. After a load both are there again
    // as null, so readers find the member in either state.
    EXPECT_FALSE(file.contains("athlete_profile"));
    EXPECT_FALSE(file.contains("coach_data"));

    const Json intervals = load_app_config()["intervals"];
    EXPECT_EQ(intervals["linked"], false);
    EXPECT_EQ(intervals["athlete_id"], "");
    EXPECT_TRUE(intervals["athlete_profile"].is_null());
    EXPECT_TRUE(intervals["coach_data"].is_null());
    EXPECT_EQ(intervals["last_profile_fetch_error"], "intervals_invalid_token_401");
    EXPECT_EQ(intervals["profile_loaded"], false);
    EXPECT_EQ(intervals["profile_loaded_at"], "");
    // These five are emptied but keep their keys. The picture is among them because it belongs to
    // the athlete who is no longer linked.
    for (const char* key :
        { "api_key", "oauth_access_token", "access_token", "oauth_refresh_token", "profile_medium_b64" })
        EXPECT_EQ(intervals[key], "") << key;
    // Scope, name, lifetime and client id give no access by themselves and stay as they were.
    EXPECT_EQ(intervals["oauth_scope"], "scope");
    EXPECT_EQ(intervals["athlete_name"], "Erika");
    EXPECT_EQ(intervals["oauth_expires_in"], 600);
    EXPECT_EQ(intervals["oauth_client_id"], "client");
}

TEST_F(IntervalsAthletes, ALinkStoredOnOneThreadWhileAnotherStoresAClientIdKeepsBoth)
{
    // Writes the settings once before the threads start, so both change an existing file instead
    // of racing to create it.
    settings([](Json&) {});
    // Being constexpr, it can be read by the thread's lambda although that lambda captures
    // nothing.
    constexpr int rounds = 25;
    // Each side reads the whole settings, changes its own part and writes everything back. If the
    // two steps were not one locked unit, one thread could write back an old copy and undo what
    // the other had just stored.
    std::thread linker([] {
        for (int i = 0; i < rounds; ++i) {
            GlobalIntervalsLink link;
            link.access_token = QStringLiteral("tok-%1").arg(i);
            link.athlete_id = q(OWN);
            link.profile = Json { { "round", i } };
            persist_global_intervals_link(link);
        }
    });
    for (int i = 0; i < rounds; ++i)
        mutate_app_config([i](Json& cfg) { cfg["intervals"]["oauth_client_id"] = "client-" + std::to_string(i); });
    linker.join();

    // Read after the join, so both loops are finished. With 25 rounds counted from 0 the last
    // values are client-24, tok-24 and round 24, and all of them must be present at once.
    const Json intervals = load_app_config()["intervals"];
    EXPECT_EQ(intervals["oauth_client_id"], "client-" + std::to_string(rounds - 1));
    EXPECT_EQ(intervals["oauth_access_token"], "tok-" + std::to_string(rounds - 1));
    EXPECT_EQ(intervals["athlete_profile"], (Json { { "round", rounds - 1 } }));
}

TEST_F(IntervalsAthletes, TheAvatarIsStoredAsGiven)
{
    persist_profile_medium_b64_to_app_config(QStringLiteral("QUJD"));
    EXPECT_EQ(load_app_config()["intervals"]["profile_medium_b64"], "QUJD");
    // An empty text is a value here and clears the stored picture; it is not passed over as a
    // blank field in a roster update is.
    persist_profile_medium_b64_to_app_config(QString());
    EXPECT_EQ(load_app_config()["intervals"]["profile_medium_b64"], "");
}

// ---- The plan document ----------------------------------------------------------------------------------

TEST(IntervalsProjectProfile, WrittenInPlaceIntoTheLiveDocumentWithoutSecretsAndMarkedOnlyOnAChange)
{
    ObservableJson doc(QStringLiteral("/nonexistent/trainingsplan.json"),
        parse_json(R"({"plan": {}, "athlete": {"level": "Experte", "intervals": {"athlete_id": "i42"}}})"));
    // The pointer is held to see later whether the document was changed in place. Replacing it
    // would leave holders of the old pointer with outdated content.
    const JsonPtr live = doc.as_dict();
    const Json profile = parse_json(R"({"name": "Erika", "icu_api_key": "k", "icu_friend_invite_token": "t"})");

    // The third argument is the raw answer, a fallback for a missing profile. It must be ignored
    // here because the second argument is usable.
    persist_project_global_intervals_athlete_profile(doc, profile, Json { { "name", "Raw" } });
    EXPECT_EQ(doc.as_dict(), live) << "the read model keeps its document";
    EXPECT_TRUE(doc.is_dirty());
    EXPECT_EQ((*live)["athlete"]["intervals"],
        (Json { { "athlete_id", "i42" }, { "athlete_profile", { { "name", "Erika" } } } }));
    EXPECT_EQ((*live)["athlete"]["level"], "Experte");

    // Binding the same content again resets the dirty mark, so the next call starts from a clean
    // state and only a real change could set it.
    doc.rebind(doc.path(), live);
    persist_project_global_intervals_athlete_profile(doc, profile);
    EXPECT_FALSE(doc.is_dirty()) << "the same profile again changes nothing";

    // Text is no profile, so the raw answer is taken in its place. It has to pass the same
    // sanitiser, otherwise its key would end up in the plan document.
    persist_project_global_intervals_athlete_profile(doc, "no profile", parse_json(R"({"name": "Raw",
        "icu_api_key": "k"})"));
    EXPECT_EQ((*live)["athlete"]["intervals"]["athlete_profile"], (Json { { "name", "Raw" } }));
    // With neither argument usable, null is written over the old profile. This is a change too, so
    // the document must be marked dirty.
    persist_project_global_intervals_athlete_profile(doc, nullptr, nullptr);
    EXPECT_TRUE((*live)["athlete"]["intervals"]["athlete_profile"].is_null());
    EXPECT_TRUE(doc.is_dirty());

    // The athlete section is a string here. It is replaced by an object, as the profile could not
    // be stored below it otherwise.
    ObservableJson bare(QString(), parse_json(R"({"athlete": "broken"})"));
    persist_project_global_intervals_athlete_profile(bare, Json { { "name", "A" } });
    EXPECT_EQ((*bare.as_dict())["athlete"], (Json { { "intervals", { { "athlete_profile", { { "name", "A" } } } } } }));

    // The exception is caught inside the thread, since one that leaves a thread function ends the
    // program. The flag needs no lock, because it is read only after the join.
    bool refused = false;
    std::thread([&] {
        try {
            persist_project_global_intervals_athlete_profile(bare, Json { { "name", "B" } });
        } catch (const std::logic_error&) {
            refused = true;
        }
    }).join();
    EXPECT_TRUE(refused) << "only the GUI thread changes the live document";
}

// ---- Profile and coach fetch ----------------------------------------------------------------------------

namespace {

// Adds a server that knows the own athlete by key and by token. The settings stay empty until a
// test calls link_own_with_token, so a test that never links runs without any stored credentials.
class ProfileFetch : public IntervalsAthletes {
protected:
    FakeIntervalsServer fake;
    std::string token;

    void SetUp() override
    {
        // The override replaces the base version, so it has to be called by hand; without it the
        // settings folder would not be cleared and m_root would stay empty.
        IntervalsAthletes::SetUp();
        // The empty name is deliberate: the fetch fills a blank name from its hint, which a named
        // athlete could not show.
        fake.add_athlete(OWN, OWN_KEY, "");
        token = fake.issue_token(OWN);
    }
    Json fetch(const QString& key, const QString& tok, const QString& project, const QString& hint = {})
    {
        return fetch_athlete_profile_and_coach_payload(key, tok, q(OWN), fake.base_url(), hint, project);
    }
    std::vector<test::RecordedRequest> coach_calls(const char* what)
    {
        return fake.http().requests_to("GET", FakeIntervalsServer::api_path("/athlete/" + OWN + "/" + what));
    }
    // Goes through the real link function, so the token is in the settings in the same form as
    // after a login and the refusal tests have something to clear.
    void link_own_with_token()
    {
        GlobalIntervalsLink link;
        link.access_token = q(token);
        link.athlete_id = q(OWN);
        link.profile = Json { { "name", "Own" } };
        persist_global_intervals_link(link);
    }
};

QString iso(const QDate& d) { return d.toString(Qt::ISODate); }

} // namespace

TEST_F(ProfileFetch, AProfileWithoutSecretsAPreviewAndTheCoachDaysOfTheDefaultRange)
{
    const QDate today = QDate::currentDate();
    const Json result = fetch(q(OWN_KEY), QString(), m_root, QStringLiteral(" Hint Name "));

    // The raw part still contains the key and must go through the sanitiser before it is stored;
    // profile and preview come without it.
    EXPECT_EQ(result["raw"]["icu_api_key"], OWN_KEY) << "raw is the answer as received";
    const Json& profile = result["profile"];
    EXPECT_FALSE(profile.contains("icu_api_key"));
    EXPECT_FALSE(profile.contains("icu_friend_invite_token"));
    EXPECT_EQ(profile["name"], "Hint Name") << "a blank name takes the hint";
    EXPECT_EQ(profile["id"], OWN);

    const Json& preview = result["safe_preview"];
    EXPECT_EQ(preview["id"], OWN);
    EXPECT_EQ(preview["gender"], "M") << "the first non-empty of gender and sex";
    // The preview is searched as text, so the key would be found at any depth and under any name.
    EXPECT_FALSE(dump_compact(preview).find(OWN_KEY) != std::string::npos);
    EXPECT_TRUE(preview.contains("birthday_keys_present"));

    const Json& coach = result["coach_payload"];
    ASSERT_TRUE(coach.is_object());
    // The end day is part of the range. 14 days back, today and 4 days ahead make the 19 entries
    // expected below.
    EXPECT_EQ(coach["range"],
        (Json { { "days_past", 14 }, { "days_future", 4 }, { "start", ss(iso(today.addDays(-14))) },
            { "end", ss(iso(today.addDays(4))) } }))
        << "a folder without config.json uses 14 and 4";
    EXPECT_EQ(coach["days"].size(), 19u);
    // This 19 is unrelated to the number of days: it is the length of a local time down to the
    // second.
    EXPECT_EQ(coach["fetched_local"].get<std::string>().size(), 19u);
}

TEST_F(ProfileFetch, TheProjectsCoachSyncSetsTheRange)
{
    const QDate today = QDate::currentDate();
    // Expected are the values after reading: text or a float is cut to a whole number, 1.9 to 1,
    // and anything outside 0 to 365 is moved to the nearer limit with a warning. days_past is read
    // first and a failure ends the reading, so a bad days_future leaves 3 standing, while a bad
    // days_past discards a good days_future.
    const struct {
        const char* name;
        const char* config;
        long long past, future;
        int first_offset, last_offset;
        const char* warning = nullptr; // a line the log must hold
    } rows[] = {
        { "0 and 0 fetch today alone", R"({"coach_sync": {"days_past": 0, "days_future": 0}})", 0, 0, 0, 0 },
        { "a huge value is clamped to a year", R"({"coach_sync": {"days_past": 100000000, "days_future": 2}})", 365, 2,
            -365, 2, "coach_sync.days_past 100000000 is outside 0 to 365, using 365" },
        { "a negative value is clamped to 0", R"({"coach_sync": {"days_past": -5, "days_future": 2}})", 0, 2, 0, 2,
            "coach_sync.days_past -5 is outside 0 to 365, using 0" },
        { "a huge future is clamped too", R"({"coach_sync": {"days_past": 1, "days_future": 1e12}})", 1, 365, -1, 365,
            "coach_sync.days_future 1000000000000 is outside 0 to 365, using 365" },
        { "text that is no number gives the defaults", R"({"coach_sync": {"days_past": "x", "days_future": "x"}})",
            14, 4, -14, 4 },
        { "integer text and a cut float", R"({"coach_sync": {"days_past": " 5 ", "days_future": 1.9}})", 5, 1, -5, 1 },
        { "days_past read before a failing days_future stays",
            R"({"coach_sync": {"days_past": 3, "days_future": "soon"}})", 3, 4, -3, 4 },
        { "a failing days_past ends the reading", R"({"coach_sync": {"days_past": null, "days_future": 1}})", 14, 4,
            -14, 4 },
        { "coach_sync that is no object", R"({"coach_sync": [1, 2]})", 14, 4, -14, 4 },
        { "no JSON at all", "{not json", 14, 4, -14, 4 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake.http().clear_requests();
        // A new capture for each row keeps a warning of the row before from satisfying or breaking
        // this one.
        const test::CapturedLog log;
        const QString project = project_with_config(row.config);
        const Json coach = fetch(q(OWN_KEY), QString(), project)["coach_payload"];
        if (row.warning) {
            EXPECT_NE(log.text().find(row.warning), std::string::npos) << log.text();
            EXPECT_NE(log.text().find((project + QStringLiteral("/config.json")).toStdString()), std::string::npos)
                << "the line names the file";
        } else {
            // Values that cannot be read fall back to the defaults without a coach_sync line; only
            // a clamped number is reported.
            EXPECT_EQ(log.text().find("coach_sync."), std::string::npos) << log.text();
        }
        ASSERT_TRUE(coach.is_object());
        EXPECT_EQ(coach["range"]["days_past"], row.past);
        EXPECT_EQ(coach["range"]["days_future"], row.future);
        const QString first = iso(today.addDays(row.first_offset));
        const QString last = iso(today.addDays(row.last_offset));
        EXPECT_EQ(coach["range"]["start"], ss(first));
        EXPECT_EQ(coach["range"]["end"], ss(last));
        // Both ends count, hence the plus 1: offsets -5 to 1 make 7 days, 0 to 0 makes one, and
        // -365 to 2 makes 368.
        EXPECT_EQ(coach["days"].size(), std::size_t(row.last_offset - row.first_offset + 1));
        const auto calls = coach_calls("activities");
        // The whole range is fetched in a single request, however many days it covers.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].param("oldest"), ss(first));
        EXPECT_EQ(calls[0].param("newest"), ss(last));
    }
}

TEST_F(ProfileFetch, ACoachFailureLeavesTheProfileStanding)
{
    // The wellness read is one part of the coach payload. Its failure turns the whole payload into
    // null instead of leaving days with gaps, and does not reach the caller as an exception.
    fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/" + OWN + "/wellness"),
        FakeReply::json(Json { { "error", "boom" } }, 500));
    const Json result = fetch(q(OWN_KEY), QString(), m_root);
    EXPECT_TRUE(result["coach_payload"].is_null());
    EXPECT_EQ(result["profile"]["id"], OWN);

    // A successful answer that is a list and not an object is no profile. All three parts derived
    // from it become null, and the call still returns without throwing.
    fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/" + OWN), FakeReply::json(Json::array({ 1 })));
    const Json not_a_map = fetch(q(OWN_KEY), QString(), m_root);
    EXPECT_TRUE(not_a_map["raw"].is_null());
    EXPECT_TRUE(not_a_map["profile"].is_null());
    EXPECT_TRUE(not_a_map["safe_preview"].is_null());
}

TEST_F(ProfileFetch, ARefusedTokenInvalidatesTheOwnLinkAndTheFailureIsRaised)
{
    for (const int status : { 401, 403 }) {
        SCOPED_TRACE(status);
        // Linked anew in each round, because the refusal in the round before cleared the link.
        link_own_with_token();
        // With a token the profile is read from /athlete/0, so the refusal is scripted there. The
        // body mentions 999 to make sure that the recorded reason takes its number from the HTTP
        // status and not from the message.
        fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/0"),
            FakeReply::json(Json { { "error", "token refused, status 999" } }, status), 1);
        try {
            fetch(QString(), q(token), m_root);
            ADD_FAILURE() << "no failure";
        } catch (const HttpStatusError& e) {
            EXPECT_EQ(e.status(), status);
        }
        const Json intervals = load_app_config()["intervals"];
        EXPECT_EQ(intervals["linked"], false);
        // The reason ends in the status, so the two rounds leave different texts, one with 401 and
        // one with 403.
        EXPECT_EQ(intervals["last_profile_fetch_error"], "intervals_invalid_token_" + std::to_string(status));
        EXPECT_EQ(intervals["access_token"], "");
    }
}

TEST_F(ProfileFetch, RefusalsWithoutTokenAndOtherFailuresLeaveTheLinkAlone)
{
    link_own_with_token();
    // Three failures that say nothing against the stored token: a refused key in a call without a
    // token, a server error, and a lost connection. Unlinking on any of them would throw away a
    // working login.
    EXPECT_THROW(fetch(QStringLiteral("wrong-key"), QString(), m_root), HttpStatusError);
    fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/0"), FakeReply::json(Json::object(), 500), 1);
    EXPECT_THROW(fetch(QString(), q(token), m_root), HttpStatusError);
    fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/0"), FakeReply::dropped(), 1);
    EXPECT_THROW(fetch(QString(), q(token), m_root), HttpTransportError);
    EXPECT_EQ(load_app_config()["intervals"]["linked"], true);

    // The token, stored form included, reaches the service as a bearer token.
    const Json result = fetch(QString(), encrypt_secret(q(token)), m_root);
    EXPECT_EQ(result["profile"]["id"], OWN);
    EXPECT_EQ(fake.http().requests_to("GET", FakeIntervalsServer::api_path("/athlete/0")).back().bearer_token(), token);
}

// ---- Avatar ---------------------------------------------------------------------------------------------

TEST(ProfileMediumToBase64, FindsThePictureValueAndTurnsItIntoBase64)
{
    // The two texts lie on either side of the length limit: 64 characters, and 61 plus 4, which
    // makes 65. The longer one is no multiple of four, so it is accepted by length and characters,
    // not as complete Base64.
    const std::string b64_64(64, 'A');
    const std::string b64_65 = std::string(61, 'Q') + "UJD=";
    // The given map is level 0, so l3 at level 3 is still searched and l4 is not; a list uses up a
    // level as a map does. Null means something different by depth: in the given map it ends the
    // search, even past the second key name, while in a nested map the search moves on to the next
    // branch.
    const struct {
        const char* name;
        Json data;
        QString expected;
    } rows[] = {
        { "a data address gives the text after its first comma",
            Json { { "profile_medium", " data:image/png;base64, iVBORw0K,GgO " } }, "iVBORw0K,GgO" },
        { "the second key name", Json { { "profileMedium", "data:,QUJD" } }, "QUJD" },
        { "a map value's url", Json { { "profile_medium", { { "url", " data:x,QUJD " } } } }, "QUJD" },
        { "exactly 64 Base64 characters are not taken", Json { { "profile_medium", b64_64 } }, "" },
        { "65 characters are, without white space",
            Json { { "profile_medium", b64_65.substr(0, 30) + " \n" + b64_65.substr(30) } }, q(b64_65) },
        { "a null picture in the given map ends the search",
            Json { { "profile_medium", nullptr }, { "profileMedium", "data:,QUJD" },
                { "nested", { { "profile_medium", "data:,QUJD" } } } },
            "" },
        { "a null picture in a nested map lets the search go on",
            Json { { "a", { { "profile_medium", nullptr } } }, { "b", { { "profile_medium", "data:,QUJD" } } } },
            "QUJD" },
        { "lists count as levels",
            Json { { "l1", { { "l2", Json::array({ { { "profile_medium", "data:,QUJD" } } }) } } } }, "QUJD" },
        { "a map three levels below is searched",
            Json { { "l1", { { "l2", { { "l3", { { "profile_medium", "data:,QUJD" } } } } } } } }, "QUJD" },
        { "a map four levels below is not",
            Json { { "l1", { { "l2", { { "l3", { { "l4", { { "profile_medium", "data:,QUJD" } } } } } } } } } }, "" },
        { "a data address without comma", Json { { "profile_medium", "data:image/png" } }, "" },
        { "a relative address", Json { { "profile_medium", "/avatars/1.png" } }, "" },
        { "a number", Json { { "profile_medium", 42 } }, "" },
        { "a url that is no text", Json { { "profile_medium", { { "url", 42 } } } }, "" },
        { "no picture", Json { { "name", "x" } }, "" },
        { "not a map", Json::array({ { { "profile_medium", "data:,QUJD" } } }), "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(profile_medium_to_base64(row.data), row.expected) << row.name;
}

TEST(ProfileMediumToBase64, DownloadsWithoutAuthenticationUpToTheCap)
{
    FakeIntervalsServer fake;
    fake.add_athlete(OWN, OWN_KEY);
    // Fetches the picture directly first, so the expected text comes from the bytes the fake
    // really serves.
    HttpRequest direct;
    direct.url = fake.http().qurl("/avatars/" + OWN + ".png");
    const QByteArray picture = http_fetch(direct).body;
    // Makes sure a picture was served. Otherwise two equal error pages could satisfy the
    // comparison below.
    ASSERT_TRUE(picture.startsWith("\x89PNG"));
    // The direct download must not be counted as a request of the function under test.
    fake.http().clear_requests();

    EXPECT_EQ(profile_medium_to_base64(Json { { "profile_medium", fake.http().url("/avatars/" + OWN + ".png") } }),
        QString::fromLatin1(picture.toBase64()));
    ASSERT_EQ(fake.http().request_count(), 1u);
    // The picture address comes out of the profile data and may lead to any host, so no
    // credentials are sent with the request.
    EXPECT_FALSE(fake.http().last_request().has_header("Authorization"));

    fake.http().script("GET", "/big.png", FakeReply::text(std::string(6 * 1024 * 1024, 'x'), 200, "image/png"));
    fake.http().script("GET", "/gone.png", FakeReply::text("missing", 404));
    EXPECT_EQ(profile_medium_to_base64(Json { { "profile_medium", fake.http().url("/big.png") } }), "")
        << "more than 5 MiB gives nothing";
    // The 404 has a body of its own. It must give an empty result instead of being encoded as if
    // it were a picture.
    EXPECT_EQ(profile_medium_to_base64(Json { { "profile_medium", fake.http().url("/gone.png") } }), "");
}
