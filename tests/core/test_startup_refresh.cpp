/*
 * Checks the profile refreshes of the start against a fake Intervals server: what they send, what
 * they save in the settings and what they log or report. The fixture gives each test an empty
 * settings folder, a captured log and an athlete with a key and a token. A typical test saves
 * settings, scripts a reply where the usual one will not do, calls a refresh directly and then
 * loads the settings again. Later tests run the refreshes on their threads and check that stopping
 * them keeps within a time limit and that late answers are not saved.
 */
#include "core/startup/startup.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/net/http_client.h"
#include "core/intervals/intervals_auth.h"
#include "core/settings/secret_crypto.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_intervals_server.h"
#include "tests/support/settings_fixtures.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>

using namespace bm;
using namespace std::chrono_literals;
using bm::test::FakeIntervalsServer;
using bm::test::FakeReply;
using bm::test::OWN;
using bm::test::OWN_KEY;
using bm::test::q;
using bm::test::settings_file;

namespace {

// Each test: an empty settings folder, a log file of its own and a fake Intervals with the own athlete.
class StartupRefresh : public ::testing::Test {
protected:
    // The folder is cleared here as well as in `TearDown`, because a run that was broken off may
    // have left settings behind. The token is kept since `linked_by_token` stores it and the tests
    // look for it in requests and logs.
    void SetUp() override
    {
        QDir(app_data_dir()).removeRecursively();
        m_fake.add_athlete(OWN, OWN_KEY, "Own Athlete");
        m_token = m_fake.issue_token(OWN);
    }
    void TearDown() override { QDir(app_data_dir()).removeRecursively(); }

    QString base() const { return m_fake.base_url(); }
    QString log_text() const { return QString::fromStdString(m_log.text()); }
    // Starts from the defaults, not from the saved settings, so changes made by an earlier call in
    // the same test are not carried over. The result is what loading gives back after the save,
    // not the object that was built here.
    Json settings(const std::function<void(Json&)>& change)
    {
        Json cfg = default_app_config();
        change(cfg);
        save_app_config(cfg);
        return load_app_config();
    }
    // The own athlete linked by token (and key when `with_key`), with no cached profile.
    std::function<void(Json&)> linked_by_token(bool with_key = false)
    {
        return [this, with_key](Json& cfg) {
            cfg["intervals"]["linked"] = true;
            cfg["intervals"]["athlete_id"] = OWN;
            cfg["intervals"]["oauth_access_token"] = m_token;
            cfg["intervals"]["oauth_scope"] = "ACTIVITY:READ";
            if (with_key)
                cfg["intervals"]["api_key"] = OWN_KEY;
        };
    }
    // Loads the settings on each call; a section taken before a refresh does not show what the
    // refresh changed.
    static Json intervals() { return load_app_config()["intervals"]; }
    // Gives the raw text, so a comparison also notices a file that was rewritten in another form
    // with equal values. A file that cannot be opened reads as empty.
    static std::string settings_file_text()
    {
        QFile f(settings_file());
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    // Counts the requests whose path begins with the athlete prefix; `rfind` with position 0 can
    // match only at the start. Avatar downloads under /avatars/ are therefore left out. The cast
    // lets this const method reach `http()`.
    std::size_t profile_requests() const
    {
        std::size_t n = 0;
        for (const auto& r : const_cast<FakeIntervalsServer&>(m_fake).http().requests())
            if (r.path.rfind("/api/v1/athlete/", 0) == 0)
                ++n;
        return n;
    }
    // Scripts the path of athlete 0, which the token refreshes ask for. A fetch by key under the
    // athlete's own id is not affected, so one test can have the token refused and the key
    // accepted.
    void refuse_token(int status)
    {
        m_fake.http().script(
            "GET", FakeIntervalsServer::api_path("/athlete/0"), FakeReply::json(Json::object(), status));
    }
    // The own athlete's avatar only under `profileMedium`.
    void avatar_only_as_profile_medium_camel_case()
    {
        // The value must be copied before the old key is erased, or there would be no address left
        // to store.
        m_fake.with_athlete(OWN, [](test::FakeIntervalsAthlete& a) {
            a.profile["profileMedium"] = a.profile["profile_medium"];
            a.profile.erase("profile_medium");
        });
    }

    // Declared first: the log goes back to the test process's own folder only after the fake is gone.
    test::CapturedLog m_log;
    FakeIntervalsServer m_fake;
    std::string m_token;
};

TEST_F(StartupRefresh, AvatarExtractionReadsTheTopLevelOnly)
{
    // A server of its own keeps the request counts of this table apart from the fixture's athlete.
    test::FakeIntervalsServer fake;
    fake.add_athlete("i1", "k");
    const QString avatar_url = fake.http().qurl("/avatars/i1.png");
    const QString b64_64 = QString(64, QLatin1Char('A'));
    // Four characters, a line break and 61 more make 65 Base64 characters once the white space is
    // gone, one above the limit of 64 that the row before it tests. The expected text is the same
    // without the line break.
    const QString b64_65 = QStringLiteral("QUJD\n") + QString(61, QLatin1Char('B'));
    // `expected` is compared only for rows without a download; a downloaded avatar just has to be
    // non-empty and decodable.
    struct Row {
        const char* name;
        Json profile;
        bool expect_download;
        QString expected;
    };
    const Row rows[] = {
        { "data address gives the part after the first comma",
            { { "profile_medium", " data:image/png;base64, iVBOR,x " } }, false, QStringLiteral("iVBOR,x") },
        { "exactly 64 Base64 characters are not taken", { { "profile_medium", ss(b64_64) } }, false, QString() },
        { "more than 64 are taken without white space", { { "profile_medium", ss(b64_65) } }, false,
            QStringLiteral("QUJD") + QString(61, QLatin1Char('B')) },
        { "camel-case key is not read", { { "profileMedium", ss(avatar_url) } }, false, QString() },
        { "nested value is not read", { { "athlete", { { "profile_medium", ss(avatar_url) } } } }, false, QString() },
        { "no object", Json::array({ 1 }), false, QString() },
        { "other text", { { "profile_medium", "ftp://x/y.png" } }, false, QString() },
        { "object with url is downloaded", { { "profile_medium", { { "url", ss(avatar_url) } } } }, true, {} },
        { "address is downloaded", { { "profile_medium", ss(avatar_url) } }, true, {} },
    };
    for (const Row& row : rows) {
        // Earlier rows may have made requests, so the count has to start at zero for each row.
        fake.http().clear_requests();
        const QString got = extract_profile_medium_b64(row.profile);
        if (row.expect_download) {
            // An ASSERT, because the lines after it read the last request and need one to exist.
            ASSERT_EQ(fake.http().request_count(), 1u) << row.name;
            const auto request = fake.http().last_request();
            // The address comes out of the profile data, so the athlete's credentials must not be
            // sent along.
            EXPECT_FALSE(request.has_header("Authorization")) << row.name;
            EXPECT_FALSE(got.isEmpty()) << row.name;
            EXPECT_FALSE(QByteArray::fromBase64(got.toLatin1()).isEmpty()) << row.name;
        } else {
            EXPECT_EQ(got, row.expected) << row.name;
            EXPECT_EQ(fake.http().request_count(), 0u) << row.name;
        }
    }
    // The same address worked in the table above; with a 404 the result must be empty and not the
    // encoded error text.
    fake.http().script("GET", "/avatars/i1.png", FakeReply::text("gone", 404));
    EXPECT_EQ(extract_profile_medium_b64(Json { { "profile_medium", ss(avatar_url) } }), QString());
}

TEST_F(StartupRefresh, DisplayNameIsTheFirstNonBlankTextOfItsKeys)
{
    // The blank text is passed over, the number 5 is passed over because it is not text, and the
    // third value is taken with its outer spaces removed.
    EXPECT_EQ(profile_display_name({ { "name", " " }, { "fullName", 5 }, { "full_name", " Ann B " } }),
        QStringLiteral("Ann B"));
    // When both spellings are present, the camel-case key wins.
    EXPECT_EQ(profile_display_name({ { "display_name", "D" }, { "displayName", "C" } }), QStringLiteral("C"));
    // A first name alone is not among the keys, so there is no display name.
    EXPECT_EQ(profile_display_name({ { "firstname", "X" } }), QString());
}

TEST_F(StartupRefresh, WithoutASettingsFileNothingIsSentWrittenOrLogged)
{
    refresh_missing_linked_profile(base());
    refresh_linked_intervals_profile(base());
    refresh_managed_athletes(base());
    EXPECT_EQ(m_fake.http().request_count(), 0u);
    // Looking for a link must not create the settings file with default values as a side effect.
    EXPECT_FALSE(QFileInfo::exists(settings_file()));
    EXPECT_EQ(log_text(), QString());
}

TEST_F(StartupRefresh, MissingProfileIsFetchedWithTheStoredCredentialsAndStoredWithoutSecrets)
{
    // Only a key is stored and no token, so the request has to use basic authentication with the
    // key as its password.
    settings([](Json& cfg) {
        cfg["intervals"]["linked"] = true;
        cfg["intervals"]["athlete_id"] = OWN;
        cfg["intervals"]["api_key"] = OWN_KEY;
    });
    refresh_missing_linked_profile(base());
    ASSERT_EQ(profile_requests(), 1u);
    // The first request is taken because an avatar download may follow the profile request.
    const auto first = m_fake.http().requests().front();
    // Stops the test when the header is missing, since the next line dereferences the result.
    ASSERT_TRUE(first.basic_credentials());
    EXPECT_EQ(first.basic_credentials()->second, OWN_KEY);
    const Json section = intervals();
    EXPECT_EQ(section["athlete_profile"]["name"], "Own Athlete");
    EXPECT_FALSE(section["athlete_profile"].contains("icu_api_key"));
    EXPECT_FALSE(section["athlete_profile"].contains("icu_friend_invite_token"));
    EXPECT_EQ(section["athlete_name"], "Own Athlete");
    EXPECT_FALSE(qs(section["profile_medium_b64"].get<std::string>()).isEmpty());
    // This refresh reports nothing (the HTTP module's own lines aside).
    EXPECT_FALSE(log_text().contains(QStringLiteral("[startup]")));
}

TEST_F(StartupRefresh, CachedEmptyProfileWithAvatarMakesNoRequest)
{
    settings([](Json& cfg) {
        cfg["intervals"]["linked"] = true;
        cfg["intervals"]["athlete_id"] = OWN;
        cfg["intervals"]["api_key"] = OWN_KEY;
        // An empty object counts as a cached profile: what matters is that it is there, not what
        // it contains. With the avatar stored too, nothing is left to fetch.
        cfg["intervals"]["athlete_profile"] = Json::object();
        cfg["intervals"]["profile_medium_b64"] = "QUJD";
    });
    refresh_missing_linked_profile(base());
    EXPECT_EQ(m_fake.http().request_count(), 0u);
}

TEST_F(StartupRefresh, MissingProfileFetchWritesNothingOnceTheLinkChangedMeanwhile)
{
    settings([](Json& cfg) {
        cfg["intervals"]["linked"] = true;
        cfg["intervals"]["athlete_id"] = OWN;
        cfg["intervals"]["api_key"] = OWN_KEY;
    });
    // The user unlinks while the answer is on its way.
    m_fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/" + OWN),
        FakeReply::delayed(300ms, FakeReply::json({ { "name", "Late" } })));
    // Connected after the settings were saved, so that save is not counted. The direct connection
    // runs the counter in the thread that announces the change, without an event loop, and the
    // counter is atomic because two threads could announce.
    std::atomic<int> announced { 0 };
    QObject receiver;
    QObject::connect(
        get_app_config_bus(), &AppConfigBus::changed, &receiver, [&announced] { ++announced; }, Qt::DirectConnection);
    std::thread unlink([] {
        // The unlink comes after about 100 ms and the answer after 300 ms, so the link changes
        // while the request is waiting. The refresh must compare the link again before it saves.
        QThread::msleep(100);
        mutate_app_config([](Json& cfg) { unlink_intervals_athlete(cfg); });
    });
    refresh_missing_linked_profile(base());
    unlink.join();
    const Json section = intervals();
    // A missing profile and a null one are both accepted; only a stored object would mean that the
    // late answer was written.
    EXPECT_FALSE(section.contains("athlete_profile") && section["athlete_profile"].is_object());
    EXPECT_NE(section.value("athlete_name", ""), "Late");
    // Only the unlink was saved and announced.
    EXPECT_EQ(announced.load(), 1);
}

TEST_F(StartupRefresh, OwnLinkRefreshStoresTheLinkProfileAndAvatarAndLogs)
{
    settings(linked_by_token());
    refresh_linked_intervals_profile(base());
    ASSERT_EQ(profile_requests(), 1u);
    // The token link sends its token as a bearer credential, unlike the key link, which uses basic
    // authentication.
    EXPECT_EQ(m_fake.http().requests().front().bearer_token(), m_token);
    const Json section = intervals();
    EXPECT_EQ(section["linked"], true);
    EXPECT_EQ(section["athlete_id"], OWN);
    EXPECT_EQ(section["athlete_name"], "Own Athlete");
    // This link has no key, and the refresh must not fill one in.
    EXPECT_EQ(section["api_key"], "");
    EXPECT_EQ(section["athlete_profile"]["id"], OWN);
    EXPECT_FALSE(section["athlete_profile"].contains("icu_api_key"));
    EXPECT_FALSE(section["profile_medium_b64"].get<std::string>().empty());
    EXPECT_TRUE(log_text().contains(QStringLiteral("[startup] refreshed linked Intervals athlete profile")));
    EXPECT_FALSE(log_text().contains(q(m_token)));
}

TEST_F(StartupRefresh, RefusedTokenOnTheThreadClearsTheLinkWithItsOwnReason)
{
    settings(linked_by_token());
    refuse_token(401);
    refresh_linked_intervals_profile(base());
    const Json section = intervals();
    EXPECT_EQ(section["linked"], false);
    EXPECT_EQ(section["athlete_id"], "");
    EXPECT_EQ(section["oauth_access_token"], "");
    // This refresh records a different reason from the option start, which stores
    // "intervals_invalid_token_401" for the same status. The two texts are not interchangeable.
    EXPECT_EQ(section["last_profile_fetch_error"], "intervals_forbidden_401");
    EXPECT_TRUE(log_text().contains(QStringLiteral("[startup] Intervals token invalid (401) -> cleared link")));
}

TEST_F(StartupRefresh, ServerErrorOnTheThreadIsLoggedAndTheLinkStays)
{
    settings(linked_by_token());
    // A 500 says nothing about the token, so unlike a 401 it must leave the link and its
    // credentials in place.
    m_fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/0"), FakeReply::text("boom", 500));
    refresh_linked_intervals_profile(base());
    const Json section = intervals();
    EXPECT_EQ(section["linked"], true);
    EXPECT_EQ(section["athlete_id"], OWN);
    EXPECT_EQ(get_access_token(section), q(m_token));
    const QString log = log_text();
    EXPECT_TRUE(log.contains(QStringLiteral("[startup] refresh linked Intervals profile failed: ")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("500")));
    EXPECT_FALSE(log.contains(q(m_token)));
}

// An option start with the stored token refused: refresh 1 clears the link with its reason and line; the fetch
// by key then stores its profile into the settings as they now stand, and the own-link refresh finds no token.
TEST_F(StartupRefresh, OptionStartWithARefusedTokenKeepsTheLinkClearedAfterTheFetchByKey)
{
    for (const bool with_key : { false, true }) {
        SCOPED_TRACE(with_key ? "fetch by key ran" : "no fetch by key");
        // `write_through` is the configuration from before the refusal and keeps the old token
        // throughout the pass. Both calls below receive it, so the later checks also show that
        // this stale copy does not bring the cleared token back.
        const Json write_through = settings(linked_by_token(with_key));
        // The second pass must not inherit scripts or requests from the first; the refusal is
        // scripted again afterwards.
        m_fake.http().clear_scripts();
        m_fake.http().clear_requests();
        refuse_token(401);
        QStringList lines;
        const StartupReport report = [&lines](const QString& line) { lines.append(line); };

        refresh_linked_profile_by_token(write_through, base(), report);
        EXPECT_EQ(lines,
            QStringList({ QStringLiteral("[startup] Intervals token invalid (401) -> cleared link; please re-link") }));
        EXPECT_EQ(intervals()["last_profile_fetch_error"], "intervals_invalid_token_401");

        // Both options are left empty, so the key can come only from the settings, which have one
        // in the second pass alone.
        fetch_profile_by_api_key(write_through, {}, {}, base(), report);
        // The one line is still that of the refused token: a fetch by key that succeeds, or has no
        // key to use, adds none.
        EXPECT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        const Json section = intervals();
        EXPECT_EQ(section["oauth_access_token"], "");
        EXPECT_EQ(section["access_token"], "");
        if (with_key) {
            // The fetch by key links the athlete again, now on the key alone, while the token
            // fields stay empty.
            EXPECT_EQ(section["linked"], true);
            EXPECT_EQ(section["api_key"], OWN_KEY);
            EXPECT_EQ(section["athlete_profile"]["name"], "Own Athlete");
            EXPECT_FALSE(section["athlete_profile"].contains("icu_api_key"));
        }

        // Even when linked again by key, the settings hold no token, so this refresh must send
        // nothing and leave the recorded reason as it is.
        const std::size_t before = m_fake.http().request_count();
        refresh_linked_intervals_profile(base());
        EXPECT_EQ(m_fake.http().request_count(), before);
        EXPECT_EQ(intervals()["last_profile_fetch_error"], "intervals_invalid_token_401");
    }
}

TEST_F(StartupRefresh, OptionStartByTokenStoresTheLinkAndReportsIt)
{
    const Json write_through = settings(linked_by_token());
    QStringList lines;
    // The result is handed to the caller's report function, whereas the refresh on the thread
    // writes to the log.
    refresh_linked_profile_by_token(write_through, base(), [&lines](const QString& line) { lines.append(line); });
    EXPECT_EQ(lines, QStringList({ QStringLiteral("[startup] Intervals linked athlete profile refreshed") }));
    const Json section = intervals();
    EXPECT_EQ(section["athlete_profile"]["name"], "Own Athlete");
    EXPECT_FALSE(section["athlete_profile"].contains("icu_api_key"));
    EXPECT_EQ(section["oauth_scope"], "ACTIVITY:READ");
}

TEST_F(StartupRefresh, FetchByKeyUsesTheGivenOptionsAndReportsAFailureOnly)
{
    // The saved settings contain no link, so the key and the athlete id can come only from the
    // options passed below.
    const Json write_through = settings([](Json&) {});
    QStringList lines;
    const StartupReport report = [&lines](const QString& line) { lines.append(line); };
    fetch_profile_by_api_key(write_through, { true, q(OWN_KEY) }, { true, q(OWN) }, base(), report);
    EXPECT_EQ(lines, QStringList());
    Json section = intervals();
    EXPECT_EQ(section["linked"], true);
    EXPECT_EQ(section["athlete_id"], OWN);
    EXPECT_EQ(section["athlete_name"], "Own Athlete");

    fetch_profile_by_api_key(
        write_through, { true, QStringLiteral("wrong-key-secret") }, { true, q(OWN) }, base(), report);
    // The successful call before it reported nothing, so the single line belongs to the wrong key.
    // The ASSERT guards the access to the first entry.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("Konnte Intervals-Profil nicht laden: ")))
        << lines.at(0).toStdString();
    EXPECT_FALSE(lines.at(0).contains(QStringLiteral("wrong-key-secret")));
}

// A profile whose avatar sits only under `profileMedium`: the key and missing-profile fetches store none, the
// token refreshes do.
TEST_F(StartupRefresh, CamelCaseAvatarIsStoredOnlyByTheTokenRefreshes)
{
    avatar_only_as_profile_medium_camel_case();
    // Loads the settings at each call and treats a missing avatar as an empty text.
    const auto avatar = [] { return qs(intervals().value("profile_medium_b64", std::string())); };

    Json write_through = settings(linked_by_token());
    fetch_profile_by_api_key(write_through, { true, q(OWN_KEY) }, { true, q(OWN) }, base(), [](const QString&) {});
    EXPECT_EQ(avatar(), QString()) << "fetch by key";

    // Each step saves fresh settings without an avatar, so a picture stored by one step cannot be
    // taken for the result of the next.
    settings([](Json& cfg) {
        cfg["intervals"]["linked"] = true;
        cfg["intervals"]["athlete_id"] = OWN;
        cfg["intervals"]["api_key"] = OWN_KEY;
    });
    refresh_missing_linked_profile(base());
    // Shows that the fetch itself worked; the empty avatar after it is then due to the key's
    // spelling and not to a failed request.
    EXPECT_EQ(intervals()["athlete_profile"]["name"], "Own Athlete");
    EXPECT_EQ(avatar(), QString()) << "missing profile";

    write_through = settings(linked_by_token());
    refresh_linked_profile_by_token(write_through, base(), [](const QString&) {});
    EXPECT_NE(avatar(), QString()) << "option start by token";

    settings(linked_by_token());
    refresh_linked_intervals_profile(base());
    EXPECT_NE(avatar(), QString()) << "own-link thread";
}

TEST_F(StartupRefresh, RosterRefreshLogsTheNumberOfChangedAthletes)
{
    m_fake.add_athlete("i77", "managed-key", "Managed One");
    settings([](Json& cfg) {
        // The entry has a key but an empty name and no profile, so the fetched data is sure to
        // change it and the logged number is 1.
        cfg["coaching_slots"]["athletes"]
            = Json::array({ { { "athlete_id", "i77" }, { "api_key", "managed-key" }, { "name", "" }, { "birthday", "" },
                { "profile_medium_b64", "" }, { "athlete_profile", nullptr }, { "created_utc", "" } } });
    });
    refresh_managed_athletes(base());
    EXPECT_TRUE(log_text().contains(QStringLiteral("[startup] refreshed managed athlete profiles: 1")))
        << log_text().toStdString();
}

TEST_F(StartupRefresh, ThreadsAreStoppedAtTheEndWhileTheServiceHoldsBackItsAnswer)
{
    settings([this](Json& cfg) {
        linked_by_token()(cfg);
        // The cached name differs from the delayed answer's, so the check at the end can tell
        // whether that answer was written.
        cfg["intervals"]["athlete_profile"] = { { "name", "Cached" } };
        cfg["intervals"]["profile_medium_b64"] = "QUJD";
    });
    m_fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/0"),
        FakeReply::delayed(60s, FakeReply::json({ { "name", "Too Late" } })));
    StartupRefreshThreads threads(base());
    threads.start();
    // Waits up to 400 times 10 ms, about 4 seconds, for the request to arrive. Stopping earlier
    // could end the thread before it had sent anything, and the waiting call would not be tested.
    for (int i = 0; i < 400 && profile_requests() == 0; ++i)
        QThread::msleep(10);
    ASSERT_EQ(profile_requests(), 1u);
    EXPECT_TRUE(threads.running());

    QElapsedTimer clock;
    clock.start();
    threads.stop_and_join();
    // Cut short by the stop flag, not by the client's 30-second time-out.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_FALSE(threads.running());
    EXPECT_EQ(intervals()["athlete_profile"]["name"], "Cached");
    EXPECT_FALSE(log_text().contains(QStringLiteral("[startup]"))) << log_text().toStdString();
}

// A resolver that cannot be interrupted: every name lookup waits until the test lets it go.
struct StuckResolver {
    // Shared with the hook through a `shared_ptr`, so a lookup that is still waiting keeps the
    // mutex and the condition alive even after the resolver object is gone. `entered` and `open`
    // are touched only under `lock`; `entered` only grows, and `open` is never set back.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        int entered = 0;
        bool open = false;
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    StuckResolver()
    {
        // The hook copies the pointer and does not hold `this`. Waiting gives up the lock, so
        // several lookups can be held here at once, and `notify_all` wakes the test that waits for
        // `entered` to rise. The condition is checked again after each wake-up, so that notice
        // does not let a lookup through early.
        set_name_lookup_hook([g = gate](const QString&) {
            std::unique_lock lock(g->lock);
            ++g->entered;
            g->changed.notify_all();
            g->changed.wait(lock, [&] { return g->open; });
        });
    }
    // Takes the hook out and then opens the gate, so a test that ends early at a failed ASSERT
    // does not leave a lookup waiting for ever.
    ~StuckResolver()
    {
        set_name_lookup_hook({});
        release();
    }
    // Returns false when fewer than `n` lookups have begun within 20 seconds. It counts lookups,
    // not threads: the same thread entering twice would count twice.
    bool wait_for_lookups(int n)
    {
        std::unique_lock lock(gate->lock);
        return gate->changed.wait_for(lock, 20s, [&] { return gate->entered >= n; });
    }
    void release()
    {
        std::lock_guard lock(gate->lock);
        gate->open = true;
        gate->changed.notify_all();
    }
};

TEST_F(StartupRefresh, QuittingLeavesAThreadHeldInANameLookupBehindWithinTheBound)
{
    // The own link gives one thread work and the roster entry the other. Both need a request, and
    // so both reach a name lookup.
    settings([this](Json& cfg) {
        linked_by_token()(cfg);
        cfg["intervals"]["athlete_profile"] = { { "name", "Cached" } };
        cfg["intervals"]["profile_medium_b64"] = "QUJD";
        cfg["coaching_slots"]["athletes"] = Json::array({ { { "athlete_id", "i77" }, { "api_key", "managed-key" },
            { "name", "Cached Managed" }, { "profile_medium_b64", "" } } });
    });
    // Taken after the settings are saved and before the threads start, so any later write shows as
    // a difference.
    const std::string before = settings_file_text();
    // The hook has to be in place before `start`, or a lookup could finish without being held.
    StuckResolver resolver;
    StartupRefreshThreads threads(base());
    threads.start();
    ASSERT_TRUE(resolver.wait_for_lookups(2)) << "both threads are in their name lookup";

    QElapsedTimer clock;
    clock.start();
    threads.stop_and_join();
    // The 2 seconds are shared by both threads. Waiting 2 seconds for each in turn would take
    // about 4 and miss this limit, which leaves one second of slack.
    EXPECT_LT(clock.elapsed(), 3000) << "the quit gives the threads 2 s in all";
    for (const char* name : { REFRESH_MANAGED_ATHLETES_THREAD, REFRESH_LINKED_INTERVALS_THREAD })
        EXPECT_TRUE(log_text().contains(QStringLiteral("[startup] quitting: %1 still running after 2000 ms, left "
                                                       "behind (its result is dropped)")
                                            .arg(QLatin1String(name))))
            << log_text().toStdString();

    // Once the lookup returns, the threads see the stop flag and end without writing anything.
    resolver.release();
    // Gives the released threads up to 2000 times 10 ms, about 20 seconds, to end. The file is
    // compared only after that, as a thread still running could write later.
    for (int i = 0; i < 2000 && threads.running(); ++i)
        QThread::msleep(10);
    EXPECT_FALSE(threads.running());
    EXPECT_EQ(settings_file_text(), before);
    // A call cut short by the stop is no failure of the refresh.
    for (const char* line : { "profile not refreshed", "profile refresh failed", "Intervals profile failed" })
        EXPECT_FALSE(log_text().contains(QLatin1String(line))) << log_text().toStdString();
}

TEST_F(StartupRefresh, ThreadsCarryTheirNames)
{
    std::string seen;
    // Uses a thread of its own so that the test runner's thread keeps its name.
    std::thread t([&seen] {
        name_current_thread(REFRESH_MANAGED_ATHLETES_THREAD);
        // The buffer has room for more than Linux keeps, so the reading itself does not shorten
        // the name.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen = name;
    });
    t.join();
    // Linux allows 16 bytes with the closing zero and refuses a longer name altogether, so the
    // name has to be cut to 15 characters before it is set.
    EXPECT_EQ(seen, std::string(REFRESH_MANAGED_ATHLETES_THREAD).substr(0, 15));
}

} // namespace
