/*
 * Runs the roster profile check against a fake HTTP server held by the fixture and pins what the
 * result carries after a good answer, a failed one, an answer of the wrong shape, blank input and
 * a raised stop flag. The athlete registered in SetUp answers by default, and a reply scripted for
 * the profile path takes its place. A test therefore scripts first, then runs the check, then
 * reads the result, the recorded requests or the captured output.
 */
#include "core/coaching/roster_profile_test.h"

#include "core/base/failure_kinds.h"
#include "tests/support/fake_intervals_server.h"
#include "tests/support/settings_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace bm;
using namespace std::chrono_literals;
using bm::test::FakeIntervalsServer;
using bm::test::FakeReply;
using bm::test::MANAGED;
using bm::test::MANAGED_KEY;
using bm::test::q;

namespace {

// GoogleTest builds a new fixture object for each test, so scripts and recorded requests held by
// m_fake do not carry over from one test to the next.
class RosterProfileTestRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_fake.add_athlete(MANAGED, MANAGED_KEY, "Mara Weiss");
        // The birthday is fixed here because the success test reads it back and the diagnostics
        // test searches the output for the same text.
        m_fake.with_athlete(MANAGED, [](auto& a) { a.profile["icu_date_of_birth"] = "1991-04-05"; });
    }
    // Passes no stop flag, so the test that needs one calls run_roster_profile_test directly.
    RosterProfileTest run(const QString& id = q(MANAGED), const QString& key = q(MANAGED_KEY), bool diagnostics = false)
    {
        return run_roster_profile_test(id, key, m_fake.base_url(), nullptr, diagnostics);
    }
    static std::string profile_path() { return FakeIntervalsServer::api_path("/athlete/" + MANAGED); }

    FakeIntervalsServer m_fake;
};

TEST_F(RosterProfileTestRun, ASuccessKeepsTheProfileWithoutItsSecretsAndReadsNameBirthdayAndAvatar)
{
    // The blanks around the id must be gone from both the reported address and the requested path.
    const RosterProfileTest result = run(QStringLiteral(" ") + q(MANAGED) + QStringLiteral(" "));
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.url, m_fake.base_url() + QStringLiteral("/athlete/") + q(MANAGED));
    EXPECT_EQ(result.failure_line(), QString());
    // ASSERT rather than EXPECT: the lines below dereference the optional, which is undefined when
    // it is empty.
    ASSERT_TRUE(result.profile.has_value());
    EXPECT_EQ(find_member(*result.profile, "icu_api_key"), nullptr);
    EXPECT_EQ(find_member(*result.profile, "icu_friend_invite_token"), nullptr);
    EXPECT_EQ(text_of(find_member(*result.profile, "name")), "Mara Weiss");
    EXPECT_EQ(result.fields.name, QStringLiteral("Mara Weiss"));
    EXPECT_EQ(result.fields.birthday, QStringLiteral("1991-04-05"));
    EXPECT_FALSE(result.fields.profile_medium_b64.isEmpty());
    // Basic "API_KEY" with the key, the id trimmed in the path.
    const auto requests = m_fake.http().requests_to("GET", profile_path());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].basic_credentials(), std::make_pair(std::string("API_KEY"), MANAGED_KEY));
}

TEST_F(RosterProfileTestRun, FailuresKeepTheirStatusAddressAndKindAndOnlyTheIdStatusesAreRefusals)
{
    struct Row {
        const char* name;
        FakeReply reply;
        // Empty when no HTTP answer arrived, which is a different outcome from any status number.
        std::optional<int> status;
        const char* kind;
        bool refused;
    };
    // A 200 whose body is not JSON still fails, with the decode kind and its status kept. Of the
    // HTTP errors, 500 is the one that must not count as a refusal.
    const Row rows[] = {
        { "401", FakeReply::json({ { "error", "x" } }, 401), 401, failure_kind::HTTP_STATUS, true },
        { "403", FakeReply::json({ { "error", "x" } }, 403), 403, failure_kind::HTTP_STATUS, true },
        { "404", FakeReply::json({ { "error", "x" } }, 404), 404, failure_kind::HTTP_STATUS, true },
        { "500", FakeReply::text("boom", 500), 500, failure_kind::HTTP_STATUS, false },
        { "no JSON", FakeReply::text("<html>", 200, "text/html"), 200, failure_kind::JSON_DECODE, false },
        { "dropped", FakeReply::dropped(), std::nullopt, failure_kind::CONNECTION, false },
    };
    for (const Row& row : rows) {
        // Drops the previous row's reply so that it cannot answer this row's request.
        m_fake.http().clear_scripts();
        m_fake.http().script("GET", profile_path(), row.reply);
        const RosterProfileTest result = run();
        EXPECT_FALSE(result.succeeded) << row.name;
        EXPECT_EQ(result.status, row.status) << row.name;
        EXPECT_EQ(result.refused(), row.refused) << row.name;
        EXPECT_EQ(result.error_kind, QString::fromLatin1(row.kind)) << row.name;
        EXPECT_FALSE(result.error_text.isEmpty()) << row.name;
        EXPECT_EQ(result.failure_line(), result.error_kind + QStringLiteral(": ") + result.error_text) << row.name;
        // Without an answer the address is still the one the test asked.
        EXPECT_EQ(result.url, m_fake.base_url() + QStringLiteral("/athlete/") + q(MANAGED)) << row.name;
        EXPECT_FALSE(result.profile.has_value()) << row.name;
    }
}

TEST_F(RosterProfileTestRun, AListAnswerSucceedsWithoutProfileAndBlankFieldsAskNothing)
{
    // An array is valid JSON but not an object: the call succeeds, yet there is no profile to keep
    // and the extracted fields stay at their defaults.
    m_fake.http().script("GET", profile_path(), FakeReply::json(Json::array({ 1, 2 })));
    RosterProfileTest result = run();
    EXPECT_TRUE(result.succeeded);
    EXPECT_FALSE(result.profile.has_value());
    EXPECT_EQ(result.fields, ProfileNameBirthdayAvatar {});

    // Forgets the request made above, so the count of zero at the end speaks for the blank inputs
    // alone.
    m_fake.http().clear_requests();
    // One pair has an empty id, the other a key made of blanks only; both must be turned down
    // before a request goes out.
    for (const auto& [id, key] :
        { std::pair { QString(), q(MANAGED_KEY) }, std::pair { q(MANAGED), QStringLiteral("  ") } }) {
        result = run(id, key);
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(result.status, std::nullopt);
        EXPECT_FALSE(result.refused());
        EXPECT_EQ(result.failure_line(), QStringLiteral("missing"));
    }
    EXPECT_EQ(m_fake.http().request_count(), 0u);
}

TEST_F(RosterProfileTestRun, TheStopFlagEndsAWaitingCallSoon)
{
    // The times are set apart on purpose: the flag rises after 100 ms, the reply is due after 5 s
    // and the limit is 3 s. Finishing within the limit therefore shows that the flag ended the
    // wait, not the reply.
    m_fake.http().script("GET", profile_path(), FakeReply::delayed(5s, FakeReply::json(Json::object())));
    std::atomic<bool> stop { false };
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    const auto began = std::chrono::steady_clock::now();
    const RosterProfileTest result = run_roster_profile_test(q(MANAGED), q(MANAGED_KEY), m_fake.base_url(), &stop);
    // Joined before the checks, because destroying a thread that is still joinable terminates the
    // program.
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.error_kind, QString::fromLatin1(failure_kind::ABORTED));
}

TEST_F(RosterProfileTestRun, DiagnosticsNameKeysAndSizesButNoKeyBirthdayOrAvatarAddress)
{
    testing::internal::CaptureStdout();
    run(q(MANAGED), q(MANAGED_KEY), true);
    // Scripted only after the first run, so the captured text holds one successful fetch followed
    // by one with status 500.
    m_fake.http().script("GET", profile_path(), FakeReply::text("boom", 500));
    run(q(MANAGED), q(MANAGED_KEY), true);
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string base = m_fake.base_url().toStdString();
    const std::string url = base + "/athlete/" + MANAGED;
    EXPECT_NE(out.find("[coaching_slots] Intervals fetch start: athlete_id=" + MANAGED + " base_url=" + base + "\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("[coaching_slots] Intervals fetch done: status=200 url=" + url + "\n"), std::string::npos)
        << out;
    // The key list is in alphabetical order and lacks icu_api_key and icu_friend_invite_token, the
    // members the success test expects to be removed.
    EXPECT_NE(
        out.find("[coaching_slots] Intervals athlete preview: keys=[city, country, custom_items, firstname, "
                 "icu_date_of_birth, icu_resting_hr, icu_weight, id, lastname, locale, name, profile_medium, sex, "
                 "sportSettings, timezone] name=Mara Weiss firstname=Mara lastname=Weiss "
                 "profile_medium_type=string birthday_keys_present=[icu_date_of_birth]\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("[coaching_slots] Intervals dob/raw icu_date_of_birth=present profile_medium_preview=present\n"),
        std::string::npos)
        << out;
    // The expected text stops before the number, so the length of the avatar data is left open.
    EXPECT_NE(
        out.find("[coaching_slots] Extracted: name=Mara Weiss birthday=present avatar_b64_len="), std::string::npos)
        << out;
    EXPECT_NE(out.find("[coaching_slots] Intervals fetch failed: status=500 url=" + url + " err=HttpStatusError: 500"),
        std::string::npos)
        << out;
    // Searches the output of both runs, so the failure path is held to the same rule as the
    // successful one.
    for (const std::string& secret :
        { MANAGED_KEY, std::string("1991-04-05"), std::string("/avatars/"), std::string("invite-") })
        EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in\n" << out;
}

} // namespace
