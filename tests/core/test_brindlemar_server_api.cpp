/*
 * Runs the client calls for the Brindlemar server against a fake HTTP server in the same process
 * and checks what was sent, returned or thrown. The fixture wipes the app data folder and clears
 * the related environment variables, so a test sees only the settings it stores. Most server tests
 * loop over one table of endpoints: they store settings, make the call, then compare the fake's
 * recorded requests or the caught exception. Because calls given no settings record read the
 * stored file, the settings must be written before the call is made. The tests at the end cover
 * functions on plan data and error bodies that need neither the server nor any settings.
 */
#include "core/server/brindlemar_server_api.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/base/failure_kinds.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_brindlemar_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace bm;
using bm::test::FakeBrindlemarServer;
using bm::test::FakeReply;
using bm::test::RecordedPart;
using bm::test::RecordedRequest;
using bm::test::ScopedEnv;
using namespace std::chrono_literals;
using bm::test::CapturedLog;

namespace {

using Settings = std::optional<BrindlemarApiConfig>;

// Written in canonical form, lower case with hyphens. UID_PATH below repeats it literally, so the
// two must change together, or the scripted replies and recorded requests for the upload no longer
// match.
const QString UID = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const std::string UID_PATH = "/api/v1/plans/0f8fad5b-d9cb-469f-a165-70867728950e";
const QString DEVICE = QStringLiteral("dev-1");
const QString ATHLETE = QStringLiteral("i123");
const QString ACCESS_TOKEN = QStringLiteral("intervals-secret-42");
const char* DEVICE_TOKEN = "dev-secret-tok";

// What a call threw: the most derived server class, the message and the kind.
struct Caught {
    // The default is the success case: an empty Caught, as returned when nothing was thrown,
    // already reads "none" with no message and no kind.
    std::string type = "none"; // "none", "api", "not_configured", "http", "other"
    std::string message;
    // Stays empty for exceptions outside the server classes, since std::exception offers no kind()
    // to read.
    std::string kind;
};

// Turns the outcome of a call into plain values, so a table row can state its expected exception
// as text. Something thrown that does not derive from std::exception passes through and fails the
// running test.
Caught caught(const std::function<void()>& call)
{
    // The handlers must run from the most specific class to the base, because C++ takes the first
    // one that fits. With BrindlemarApiError first, HTTP and configuration failures would both be
    // reported as "api".
    try {
        call();
    } catch (const BrindlemarApiHttpError& e) {
        return { "http", e.what(), e.kind() };
    } catch (const BrindlemarApiNotConfiguredError& e) {
        return { "not_configured", e.what(), e.kind() };
    } catch (const BrindlemarApiError& e) {
        return { "api", e.what(), e.kind() };
    } catch (const std::exception& e) {
        return { "other", e.what(), {} };
    }
    return {};
}

// Gives each test a fresh fake server, an empty app data folder and a readable PDF. GoogleTest
// builds a new fixture object per test, so nothing held in the members carries over from one test
// to the next.
class ServerApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared here as well as in TearDown, so settings left behind by a run that was killed
        // cannot reach the next one.
        QDir(app_data_dir()).removeRecursively();
        // Makes the fake accept this token for dev-1. Tests that store it get past the fake's
        // authorization, while a call without a token is answered with 401, as the registration
        // test shows.
        server.add_device_token(DEVICE_TOKEN, "dev-1");
        // The mail test expects exactly this name as the filename of the PDF part.
        pdf = dir.filePath(QStringLiteral("KW07_2025-02-10_2025-02-16.pdf"));
        bm::test::write_file(pdf, pdf_bytes);
    }
    void TearDown() override { QDir(app_data_dir()).removeRecursively(); }

    // The section `brindlemar_api` of the settings file.
    void store(const Json& section)
    {
        // Replaces the whole section instead of merging into it, so a key from an earlier store()
        // is gone afterwards. Storing only a weeks template, for example, also removes a base_url
        // or mail address set before.
        mutate_app_config([&](Json& cfg) { cfg["brindlemar_api"] = section; });
    }
    // With no token given, device_token is stored as an empty text, which loading treats like a
    // missing value.
    void store_base(const QString& base, const std::string& token = {})
    {
        store(Json { { "base_url", ss(base) }, { "device_token", token } });
    }

    // The five endpoints with good arguments, each with the request it makes on the fake.
    struct Endpoint {
        // Labels the trace output and is also used for lookups: tests compare it with "mail" and
        // "register" for their special cases, and the reply table picks its endpoint by it.
        std::string name;
        std::string method;
        std::string path;
        std::string missing_code; // without any address
        // With std::nullopt the call loads the stored settings itself; a record handed over is
        // used in their place. The flag may be null, and when it is set the call ends as aborted.
        std::function<Json(const Settings&, const std::atomic<bool>*)> call;
    };
    // The order matters for the first entry: the credentials test takes the mail endpoint by index
    // 0. A new endpoint added here is picked up by the tests for addresses, headers, stopping and
    // credentials.
    std::vector<Endpoint> endpoints() const
    {
        // A local copy for the mail lambda to capture by value, so the returned table does not
        // depend on the fixture's member. The other lambdas use only constants and capture
        // nothing.
        const QString pdf_path = pdf;
        return {
            { "mail", "POST", "/api/v1/nutrition/mail", "brindlemar.nutrition_mail_url_missing",
                [pdf_path](const Settings& s, const std::atomic<bool>* stop) {
                    return send_nutrition_mail_via_brindlemar(UID, QStringLiteral("a@example.org"),
                        QStringLiteral("Plan"), QStringLiteral("<p>x</p>"), QStringLiteral("x"), pdf_path, s,
                        BRINDLEMAR_MAIL_TIMEOUT_S, stop);
                } },
            { "upload", "PUT", UID_PATH, "brindlemar.weeks_put_url_missing",
                [](const Settings& s, const std::atomic<bool>* stop) {
                    return upload_week_nutrition_json(UID, Json { { "week_index", 1 } }, s, BRINDLEMAR_TIMEOUT_S, stop);
                } },
            { "register", "POST", "/api/v1/device/register", "brindlemar.base_url_missing",
                [](const Settings& s, const std::atomic<bool>* stop) {
                    return device_register_oauth(DEVICE, ACCESS_TOKEN, s, BRINDLEMAR_TIMEOUT_S, stop);
                } },
            { "extras get", "POST", "/api/v1/athlete-extras/get", "brindlemar.base_url_missing",
                [](const Settings& s, const std::atomic<bool>* stop) {
                    return athlete_extras_get(DEVICE, ATHLETE, s, BRINDLEMAR_TIMEOUT_S, stop);
                } },
            { "extras store", "POST", "/api/v1/athlete-extras/store", "brindlemar.base_url_missing",
                [](const Settings& s, const std::atomic<bool>* stop) {
                    return athlete_extras_store(
                        DEVICE, ATHLETE, Json { { "level", "pro" } }, {}, s, BRINDLEMAR_TIMEOUT_S, stop);
                } },
        };
    }

    // Declared before the server, so it is built first and destroyed last. Without it, a variable
    // set in the developer's shell would supply an address in tests that expect none.
    ScopedEnv env { { "BRINDLEMAR_BASE_URL", nullptr }, { "BRINDLEMAR_DEVICE_TOKEN", nullptr },
        { "BRINDLEMAR_WEEKS_PUT_URL_TEMPLATE", nullptr }, { "BRINDLEMAR_NUTRITION_MAIL_POST_URL", nullptr } };
    FakeBrindlemarServer server;
    QTemporaryDir dir;
    QString pdf;
    // The length is given explicitly because the data holds a zero byte, at which a plain C string
    // would end. The zero, the 0xff and the CR LF pair show whether the upload leaves binary
    // content unchanged.
    const QByteArray pdf_bytes = QByteArray("%PDF-1.4\n\x00\xff\r\n%%EOF\n", 18);
};

// ---- Settings -------------------------------------------------------------------------------------------

TEST_F(ServerApi, SettingsComeFromTheFileThenTheEnvironmentThenTheDefault)
{
    // Each row lists the stored section, the environment and the four loaded values in the order
    // base, token, weeks template, mail address.
    struct Row {
        const char* name;
        Json section;
        std::vector<std::pair<const char*, const char*>> env;
        BrindlemarApiConfig expected;
    };
    const std::vector<Row> rows {
        { "nothing anywhere: no base, no derived template", Json::object(), {}, { "", "", "", "" } },
        { "the file wins, stripped; the template follows the base without trailing /",
            Json { { "base_url", " https://srv.test/ " }, { "device_token", " tok " },
                { "nutrition_mail_post_url", " https://relay.test/m " } },
            { { "BRINDLEMAR_BASE_URL", "https://env.test" }, { "BRINDLEMAR_DEVICE_TOKEN", "env-tok" } },
            { "https://srv.test/", "tok", "https://srv.test/api/v1/plans/{plan_uid}", "https://relay.test/m" } },
        { "an empty or missing value gives way to the environment",
            Json { { "base_url", "" }, { "device_token", nullptr } },
            { { "BRINDLEMAR_BASE_URL", " https://env.test//" }, { "BRINDLEMAR_DEVICE_TOKEN", "env-tok" },
                { "BRINDLEMAR_WEEKS_PUT_URL_TEMPLATE", "https://w.test/{uuid}" },
                { "BRINDLEMAR_NUTRITION_MAIL_POST_URL", "https://relay.test" } },
            { "https://env.test//", "env-tok", "https://w.test/{uuid}", "https://relay.test" } },
        { "an empty environment value counts as missing", Json::object(),
            { { "BRINDLEMAR_BASE_URL", "" }, { "BRINDLEMAR_WEEKS_PUT_URL_TEMPLATE", "" } }, { "", "", "", "" } },
        { "a section that is no object counts as empty", Json::array({ "https://x.test" }),
            { { "BRINDLEMAR_BASE_URL", "https://env.test" } },
            { "https://env.test", "", "https://env.test/api/v1/plans/{plan_uid}", "" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(row.section);
        // Created inside the loop, so the variables of one row are undone before the next row
        // runs. Otherwise the row with empty environment values could still see the mail address
        // set by the row before it.
        ScopedEnv scoped;
        for (const auto& [name, value] : row.env)
            scoped.set(name, value);
        const BrindlemarApiConfig cfg = load_brindlemar_api_config();
        EXPECT_EQ(cfg.base_url, row.expected.base_url);
        EXPECT_EQ(cfg.device_token, row.expected.device_token);
        EXPECT_EQ(cfg.weeks_put_url_template, row.expected.weeks_put_url_template);
        EXPECT_EQ(cfg.nutrition_mail_post_url, row.expected.nutrition_mail_post_url);
    }
}

// Loading must fall back to the environment when the file cannot be read, and must not throw.
TEST_F(ServerApi, UnreadableSettingsCountAsEmptyAndAreNotWritten)
{
    ASSERT_TRUE(QDir().mkpath(app_data_dir() + QStringLiteral("/app_config.json"))); // a folder: cannot be read
    ScopedEnv scoped { { "BRINDLEMAR_BASE_URL", "https://env.test" } };
    const BrindlemarApiConfig cfg = load_brindlemar_api_config();
    EXPECT_EQ(cfg.base_url, QStringLiteral("https://env.test"));
    EXPECT_EQ(cfg.device_token, QString());
    // The folder is still in place, so loading did not put a fresh settings file where it could
    // not read one.
    EXPECT_TRUE(QFileInfo(app_data_dir() + QStringLiteral("/app_config.json")).isDir());
}

// ---- Addresses ------------------------------------------------------------------------------------------

TEST_F(ServerApi, EveryEndpointFormsItsAddressFromSettingsOrEnvironmentAndNothingWithoutABase)
{
    for (const Endpoint& e : endpoints()) {
        SCOPED_TRACE(e.name);
        // The recorded requests are counted per endpoint below, so those of the previous round
        // have to go first.
        server.http().clear_requests();

        store_base(server.base_url() + QStringLiteral("/"), DEVICE_TOKEN); // the trailing "/" changes nothing
        EXPECT_NO_THROW(e.call(std::nullopt, nullptr));

        // Only the base is emptied. The token stays in the file, so the fake still accepts the
        // call while the address now comes from the environment.
        store_base({}, DEVICE_TOKEN);
        {
            ScopedEnv scoped { { "BRINDLEMAR_BASE_URL", server.base_url() + QStringLiteral("//") } };
            EXPECT_NO_THROW(e.call(std::nullopt, nullptr));
        }
        // Two requests on the exact path mean that both the "/" from the file and the "//" from
        // the environment were cut before the path was appended. A doubled slash would have made a
        // different path.
        EXPECT_EQ(server.http().requests_to(e.method, e.path).size(), 2u);

        server.http().clear_requests();
        // The scoped variable is gone by now and the stored base is empty, so no source is left.
        // The code tells which setting is missing: mail and upload have codes of their own, the
        // other three share the one for the base.
        const Caught none = caught([&] { e.call(std::nullopt, nullptr); });
        EXPECT_EQ(none.type, "not_configured");
        EXPECT_EQ(none.message, e.missing_code);
        EXPECT_EQ(server.http().request_count(), 0u);

        // A record handed over is used as it stands: the file (without a base) is not read.
        EXPECT_NO_THROW(e.call(BrindlemarApiConfig { server.base_url(), DEVICE_TOKEN, {}, {} }, nullptr));
        // The record carries a base but no template and no mail address, so the upload and mail
        // addresses were derived from that base.
        EXPECT_EQ(server.http().requests_to(e.method, e.path).size(), 1u);
    }
}

// Mail and upload can be sent to addresses unrelated to the base; the other calls have no such
// setting.
TEST_F(ServerApi, RelayAndUploadTakeTheirOwnAddressSettings)
{
    const std::string relay = "/relay/mail";
    server.http().script("POST", relay, FakeReply::json(Json { { "ok", true } }));
    // The UID appears twice, so a replacement that stops after the first placeholder would miss
    // this path.
    const std::string custom = "/custom/u/" + ss(UID) + "/again/" + ss(UID);
    server.http().script("PUT", custom, FakeReply::json(Json { { "ok", true } }));
    server.http().script("PUT", "/fixed", FakeReply::json(Json { { "ok", true } }));

    // The base is empty on purpose: an address of its own is enough for the mail call.
    store(Json { { "base_url", "" }, { "nutrition_mail_post_url", server.url(relay) } });
    EXPECT_EQ(resolve_nutrition_mail_post_url(), server.qurl(relay));
    EXPECT_NO_THROW(send_nutrition_mail_via_brindlemar(UID, "a@example.org", "s", "h", "t", pdf));
    EXPECT_EQ(server.http().requests_to("POST", relay).size(), 1u);

    struct Row {
        const char* name;
        std::string tmpl;
        std::string path;
    };
    const std::vector<Row> rows {
        { "{uuid}", server.url("/custom/u/{uuid}/again/{uuid}"), custom },
        { "{plan_uid}", server.url("/custom/u/{plan_uid}/again/{plan_uid}"), custom },
        { "both", server.url("/custom/u/{uuid}/again/{plan_uid}"), custom },
        { "neither: used as it is", server.url("/fixed"), "/fixed" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(Json { { "weeks_put_url_template", row.tmpl } });
        // The UID is passed with blanks around it, which must be stripped before it goes into the
        // template, or they would end up inside the path.
        EXPECT_EQ(resolve_weeks_put_url(QStringLiteral(" ") + UID + QStringLiteral(" ")), server.qurl(row.path));
        EXPECT_NO_THROW(upload_week_nutrition_json(UID, Json::object()));
    }
    // Three of the four rows resolve to the custom path. The fourth has no placeholder and goes to
    // /fixed without the UID being appended.
    EXPECT_EQ(server.http().requests_to("PUT", custom).size(), 3u);
    EXPECT_EQ(server.http().requests_to("PUT", "/fixed").size(), 1u);

    // The template from the environment; with only a base, the default path below it.
    store(Json::object());
    {
        // The file section was emptied just before, so this template can only come from the
        // environment.
        ScopedEnv scoped { { "BRINDLEMAR_WEEKS_PUT_URL_TEMPLATE", server.qurl("/fixed") } };
        EXPECT_EQ(resolve_weeks_put_url(UID), server.qurl("/fixed"));
    }
    // A base may have a path of its own: /base stays and the API path follows it with a single
    // slash. Only addresses are formed here; nothing is sent.
    store_base(QStringLiteral("https://srv.test/base/"));
    EXPECT_EQ(resolve_weeks_put_url(UID), QStringLiteral("https://srv.test/base/api/v1/plans/") + UID);
    EXPECT_EQ(resolve_nutrition_mail_post_url(), QStringLiteral("https://srv.test/base/api/v1/nutrition/mail"));
}

// ---- Requests -------------------------------------------------------------------------------------------

TEST_F(ServerApi, HeadersCarryTheDeviceTokenExceptOnTheRegistration)
{
    // The first round runs without a token, the second with one that is stored with blanks around
    // it, so the bearer value must come out stripped.
    for (const std::string token : { "", DEVICE_TOKEN }) {
        store_base(server.base_url(), token.empty() ? std::string() : "  " + token + " ");
        for (const Endpoint& e : endpoints()) {
            SCOPED_TRACE(e.name + (token.empty() ? " without token" : " with token"));
            server.http().clear_requests();
            // The outcome is dropped on purpose. Without a token the fake refuses some of these
            // calls, but it has recorded the headers by then, and only they matter here.
            caught([&] { e.call(std::nullopt, nullptr); });
            const RecordedRequest r = server.http().last_request();
            EXPECT_EQ(r.header("Accept"), "application/json");
            EXPECT_EQ(r.headers.count("Content-Type"), 1u);
            if (e.name == "mail") {
                // rfind with position 0 matches only at the start of the text. The boundary after
                // the prefix is left open, as its value is not part of the contract.
                EXPECT_EQ(r.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u)
                    << r.header("Content-Type");
            } else {
                EXPECT_EQ(r.header("Content-Type"), "application/json");
            }
            // Registration is what yields the device token, so it goes out without one even when
            // an old token is stored.
            if (e.name == "register" || token.empty()) {
                EXPECT_FALSE(r.has_header("Authorization"));
            } else {
                EXPECT_EQ(r.bearer_token(), std::optional<std::string>(token));
            }
        }
    }
}

// Plan UID, recipient, subject and file path are passed with surrounding blanks and must arrive
// stripped. The two bodies must keep theirs, since they are content.
TEST_F(ServerApi, MailIsMultipartWithFieldsThenThePdfInOrder)
{
    store_base(server.base_url());
    Json reply = send_nutrition_mail_via_brindlemar(QStringLiteral(" ") + UID, QStringLiteral(" a@example.org\n"),
        QStringLiteral("  Ernährungsplan KW07 "), QStringLiteral("  <p>Grüße</p>\n"), QStringLiteral("\nGrüße \n"),
        QStringLiteral(" ") + pdf + QStringLiteral(" "));
    EXPECT_EQ(reply, (Json { { "ok", true } }));

    ASSERT_EQ(server.mails().size(), 1u);
    const std::vector<RecordedPart> parts = server.mails().front();
    ASSERT_EQ(parts.size(), 6u);
    const std::vector<std::pair<std::string, std::string>> fields { { "plan_uid", ss(UID) },
        { "to_email", "a@example.org" }, { "subject", "Ernährungsplan KW07" }, { "html_body", "  <p>Grüße</p>\n" },
        { "text_body", "\nGrüße \n" } };
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(parts[i].name, fields[i].first);
        EXPECT_EQ(parts[i].content, fields[i].second) << parts[i].name;
        // A form field carrying a filename would count as a file upload, so only the last part may
        // have one.
        EXPECT_EQ(parts[i].filename, "") << parts[i].name;
    }
    EXPECT_EQ(parts[5].name, "pdf");
    EXPECT_EQ(parts[5].filename, "KW07_2025-02-10_2025-02-16.pdf");
    EXPECT_EQ(parts[5].content_type, "application/pdf");
    // Compares the raw bytes, so a text conversion or changed line endings on the way would show.
    EXPECT_EQ(parts[5].content, pdf_bytes.toStdString());

    // The type follows the extension; an unknown one or none is sent as a PDF. Missing bodies go as "".
    struct Row {
        const char* file;
        const char* type;
    };
    // "week.kw07" has an extension without a known type and "plain" has none at all; both fall
    // back to application/pdf.
    for (const Row& row : { Row { "menu.html", "text/html" }, Row { "week.kw07", "application/pdf" },
             Row { "plain", "application/pdf" } }) {
        SCOPED_TRACE(row.file);
        const QString path = dir.filePath(QString::fromLatin1(row.file));
        bm::test::write_file(path, "x");
        // Subject and both bodies are left empty. The parts must still be sent, so six parts
        // arrive and the PDF stays at index 5.
        send_nutrition_mail_via_brindlemar(UID, "a@example.org", {}, {}, {}, path);
        const std::vector<RecordedPart> last = server.mails().back();
        ASSERT_EQ(last.size(), 6u);
        EXPECT_EQ(last[2].content, "");
        EXPECT_EQ(last[3].content, "");
        EXPECT_EQ(last[4].content, "");
        EXPECT_EQ(last[5].filename, row.file);
        EXPECT_EQ(last[5].content_type, row.type);
    }
}

TEST_F(ServerApi, JsonBodiesCarryTheStrippedValues)
{
    store_base(server.base_url(), DEVICE_TOKEN);
    // The form of a generated action id: 32 lower-case hex digits without hyphens.
    const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));

    device_register_oauth(QStringLiteral(" dev-1 "), QStringLiteral("\t") + ACCESS_TOKEN + QStringLiteral(" "));
    Json body = server.http().last_request().json();
    // The exact size guards against extra fields in the registration body.
    ASSERT_EQ(body.size(), 3u);
    // The body keeps the order in which its keys were written. Sorted by name, action_id would
    // come first.
    EXPECT_EQ(body.begin().key(), "device_id");
    EXPECT_EQ(body["device_id"], "dev-1");
    EXPECT_TRUE(hex32.match(qs(body["action_id"].get<std::string>())).hasMatch()) << body.dump();
    EXPECT_EQ(body["intervals"], (Json { { "access_token", ss(ACCESS_TOKEN) } }));

    athlete_extras_get(QStringLiteral(" dev-1"), QStringLiteral("i123 "));
    EXPECT_EQ(server.http().last_request().json(), (Json { { "device_id", "dev-1" }, { "athlete_id", "i123" } }));

    // The blanks in " Lehrer " and the empty level are deliberate: ids are stripped, but the
    // extras object must arrive unchanged.
    const Json extras { { "profession", " Lehrer " }, { "level", "" }, { "nutrition", { { "meals_per_day", 3 } } } };
    athlete_extras_store(DEVICE, ATHLETE, extras, QStringLiteral(" act-7 "));
    EXPECT_EQ(server.http().last_request().json(),
        (Json { { "device_id", "dev-1" }, { "action_id", "act-7" }, { "athlete_id", "i123" }, { "extras", extras } }));

    // Without a caller's action id every store makes its own.
    athlete_extras_store(DEVICE, ATHLETE, extras);
    // An action id of blanks only is empty after stripping and so counts as not given.
    athlete_extras_store(DEVICE, ATHLETE, extras, QStringLiteral("  "));
    const auto stores = server.http().requests_to("POST", "/api/v1/athlete-extras/store");
    ASSERT_EQ(stores.size(), 3u);
    // Index 0 is the store with the caller's id "act-7"; indexes 1 and 2 are the two that had to
    // generate one.
    const std::string first = stores[1].json()["action_id"].get<std::string>();
    const std::string second = stores[2].json()["action_id"].get<std::string>();
    EXPECT_TRUE(hex32.match(qs(first)).hasMatch()) << first;
    EXPECT_TRUE(hex32.match(qs(second)).hasMatch()) << second;
    EXPECT_NE(first, second);

    // The week goes in its upload form; one that is no object goes as it is.
    const Json week { { "start", "2025-02-10" }, { "days", { { "mon", { { "meals", Json::array() } } } } } };
    upload_week_nutrition_json(UID, week);
    // The upload puts the week through the normalisation tested further down: the days map becomes
    // a list, "start" stays, and "start_date" is added from it.
    EXPECT_EQ(server.weeks_of(ss(UID)).back(),
        (Json { { "start", "2025-02-10" }, { "days", Json::array({ { { "meals", Json::array() } } }) },
            { "start_date", "2025-02-10" } }));
    caught([] { upload_week_nutrition_json(UID, Json::array({ 1, 2 })); }); // the fake refuses it
    // The array was sent although normalize_nutrition_week_for_upload throws on arrays, so the
    // upload must leave values that are not objects out of that step.
    EXPECT_EQ(server.http().last_request().json(), Json::array({ 1, 2 }));
}

// Plays the first-run sequence: refused without a token, register, store the token, then write and
// read extras. It works because each call loads the settings anew instead of keeping those of the
// first call.
TEST_F(ServerApi, RegisteredTokenServesTheNextCallsWithoutARestart)
{
    store_base(server.base_url());
    EXPECT_EQ(caught([] { athlete_extras_get(DEVICE, ATHLETE); }).message,
        R"(HTTP 401: {"ok":false,"error":"unauthorized"})");

    const Json registered = device_register_oauth(DEVICE, ACCESS_TOKEN);
    const std::string token = registered.at("device_token").get<std::string>();
    EXPECT_EQ(server.device_of_token(token), "dev-1");
    // Changes one key inside the section. Using store() here would replace the section and lose
    // the base address.
    mutate_app_config([&](Json& cfg) { cfg["brindlemar_api"]["device_token"] = token; });

    const Json extras { { "level", "pro" } };
    EXPECT_EQ(athlete_extras_store(DEVICE, ATHLETE, extras).at("ok"), true);
    const Json got = athlete_extras_get(DEVICE, ATHLETE);
    // What was stored comes back one level deeper, under extras.data.
    EXPECT_EQ(got.at("extras").at("data"), extras);
}

// ---- Replies --------------------------------------------------------------------------------------------

TEST_F(ServerApi, RepliesMapToResultsOrErrors)
{
    // No token is stored. That does not matter here, as the scripted replies take the place of the
    // fake's own answers.
    store_base(server.base_url());
    struct Row {
        const char* name;
        std::string endpoint;
        FakeReply reply;
        std::string type; // "none" for a result
        std::string message;
        int status = 0;
        std::string body;
        Json result = nullptr;
    };
    // Only on the mail relay does an error text starting with "brindlemar." become the message
    // itself, as a plain "api" error; any other failing status gives "HTTP <status>: <body>".
    // Bodies are stripped, so " Bad gateway \n" with 502 reads "HTTP 502: Bad gateway", and an
    // empty 500 leaves "HTTP 500:" without a trailing blank. A successful reply that is not JSON
    // becomes an object with ok and status_code, while JSON is returned as it is, even with ok
    // false.
    const std::vector<Row> rows {
        { "relay code passed on, stripped", "mail",
            FakeReply::json(Json { { "error", " brindlemar.mail.quota_exceeded " } }, 429), "api",
            "brindlemar.mail.quota_exceeded", 0, "", nullptr },
        { "another error text", "mail", FakeReply::json(Json { { "error", "quota" } }, 400), "http",
            R"(HTTP 400: {"error":"quota"})", 400, R"({"error":"quota"})", nullptr },
        { "relay code in a non-text error", "mail", FakeReply::json(Json { { "error", { "brindlemar.x" } } }, 400),
            "http", R"(HTTP 400: {"error":["brindlemar.x"]})", 400, R"({"error":["brindlemar.x"]})", nullptr },
        { "a text body", "mail", FakeReply::text(" Bad gateway \n", 502), "http", "HTTP 502: Bad gateway", 502,
            "Bad gateway", nullptr },
        { "codes pass only on the relay", "extras get", FakeReply::json(Json { { "error", "brindlemar.denied" } }, 403),
            "http", R"(HTTP 403: {"error":"brindlemar.denied"})", 403, R"({"error":"brindlemar.denied"})", nullptr },
        { "an empty 500", "upload", FakeReply::empty(500), "http", "HTTP 500:", 500, "", nullptr },
        { "a 200 text", "extras get", FakeReply::text("fine"), "none", "", 0, "",
            Json { { "ok", true }, { "status_code", 200 } } },
        { "an empty 204", "upload", FakeReply::empty(204), "none", "", 0, "",
            Json { { "ok", true }, { "status_code", 204 } } },
        { "a JSON list as it is", "register", FakeReply::json(Json::array({ 1, "a" })), "none", "", 0, "",
            Json::array({ 1, "a" }) },
        { "a JSON object with ok false is no failure here", "extras store",
            FakeReply::json(Json { { "ok", false }, { "error", "nope" } }), "none", "", 0, "",
            Json { { "ok", false }, { "error", "nope" } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Endpoint& e : endpoints()) {
            // The endpoint is found by name, so the text in a row must match a name from
            // endpoints() exactly; otherwise the row would check nothing.
            if (e.name != row.endpoint)
                continue;
            // Removes the reply of the previous row, since several rows script the same path.
            server.http().clear_scripts();
            server.http().script(e.method, e.path, row.reply);
            Json result;
            // Values no reply can produce, so an HTTP row whose exception was never seen cannot
            // pass on defaults.
            int status = -1;
            std::string body = "<none>";
            // The inner handler reads status and body, which Caught does not carry, then rethrows
            // the same exception so that caught() can still classify it.
            const Caught c = caught([&] {
                try {
                    result = e.call(std::nullopt, nullptr);
                } catch (const BrindlemarApiHttpError& http) {
                    status = http.status_code();
                    body = ss(http.body());
                    throw;
                }
            });
            EXPECT_EQ(c.type, row.type);
            EXPECT_EQ(c.message, row.message);
            if (row.type == "http") {
                EXPECT_EQ(status, row.status);
                EXPECT_EQ(body, row.body);
                EXPECT_EQ(c.kind, failure_kind::HTTP_STATUS);
            }
            if (row.type == "none") {
                // Compared for successful rows only; after an exception the result was never
                // assigned and is still null.
                EXPECT_EQ(result, row.result);
            }
        }
    }
}

TEST_F(ServerApi, SlowAnswerEndsAtTheTimeOutAndAStopFlagEndsTheCall)
{
    store_base(server.base_url());
    // The reply takes three seconds and the call allows one, so the time-out comes first by a wide
    // margin, even on a slow machine.
    server.http().script("PUT", UID_PATH, FakeReply::delayed(3s, FakeReply::json(Json::object())));
    const Caught slow = caught([] { upload_week_nutrition_json(UID, Json::object(), std::nullopt, 1.0); });
    EXPECT_EQ(slow.type, "api");
    EXPECT_EQ(slow.kind, failure_kind::TIMEOUT) << slow.message;

    // Set before the calls begin, so each one must notice it before sending; the request count of
    // zero below confirms that.
    const std::atomic<bool> stop { true };
    for (const Endpoint& e : endpoints()) {
        SCOPED_TRACE(e.name);
        // Drops the request of the slow upload, which would otherwise spoil the zero count.
        server.http().clear_requests();
        const Caught stopped = caught([&] { e.call(std::nullopt, &stop); });
        EXPECT_EQ(stopped.type, "api");
        EXPECT_EQ(stopped.kind, failure_kind::ABORTED) << stopped.message;
        EXPECT_EQ(server.http().request_count(), 0u);
    }
}

TEST_F(ServerApi, UnreachableServerAndUnreadablePdfAreTransportFailures)
{
    // Read while the server still runs, for the check that the message names the port that refused
    // the connection.
    const int port = server.http().port();
    server.http().stop();
    // Passed as a record, so the stored settings play no part in this test.
    const BrindlemarApiConfig gone { server.base_url(), {}, {}, {} };
    const Caught refused = caught([&] { athlete_extras_get(DEVICE, ATHLETE, gone); });
    EXPECT_EQ(refused.type, "api");
    EXPECT_EQ(refused.kind, failure_kind::CONNECTION) << refused.message;
    EXPECT_NE(refused.message.find(std::to_string(port)), std::string::npos) << refused.message;

    // A file whose reading fails (also as root): the kernel refuses to read this one at offset 0.
    const Caught unreadable = caught(
        [&] { send_nutrition_mail_via_brindlemar(UID, "a@example.org", "s", "h", "t", "/proc/self/mem", gone); });
    EXPECT_EQ(unreadable.type, "api");
    // The server is gone as well, yet the kind is REQUEST and not CONNECTION: the failed read is
    // what gets reported. The path does exist, so it passes the earlier check that answers with
    // pdf.not_found.
    EXPECT_EQ(unreadable.kind, failure_kind::REQUEST) << unreadable.message;
    EXPECT_NE(unreadable.message.find("/proc/self/mem"), std::string::npos) << unreadable.message;
}

// ---- Checks before any request --------------------------------------------------------------------------

TEST_F(ServerApi, ArgumentChecksComeFirstInTheirOrder)
{
    // No address anywhere: a failing argument must win over the missing settings.
    const QString missing = dir.filePath(QStringLiteral("gone.pdf"));
    const QString folder = dir.path();
    struct Row {
        const char* name;
        std::function<void()> call;
        std::string type;
        std::string message;
    };
    // Many rows break several rules at once, and the expected message names the check that has to
    // win. In the first, UID, recipient and PDF are all missing and only the UID is reported. The
    // paths in pdf.not_found are the stripped ones. A missing plan UID counts as "not_configured",
    // while other bad arguments are "api".
    const std::vector<Row> rows {
        { "mail: no plan UID before no recipient",
            [] { send_nutrition_mail_via_brindlemar(" ", "", "s", "h", "t", ""); }, "not_configured",
            "brindlemar.plan_uid_missing" },
        { "mail: no recipient before no PDF", [] { send_nutrition_mail_via_brindlemar(UID, " \n", "s", "h", "t", ""); },
            "api", "brindlemar.mail.to_missing" },
        { "mail: no PDF path", [] { send_nutrition_mail_via_brindlemar(UID, "a@b.c", "s", "h", "t", "  "); }, "api",
            "brindlemar.mail.pdf_missing" },
        { "mail: no file there, before the address",
            [&] { send_nutrition_mail_via_brindlemar(UID, "a@b.c", "s", "h", "t", QStringLiteral(" ") + missing); },
            "api", "pdf.not_found:" + ss(missing) },
        { "mail: a folder is no file", [&] { send_nutrition_mail_via_brindlemar(UID, "a@b.c", "s", "h", "t", folder); },
            "api", "pdf.not_found:" + ss(folder) },
        { "mail: then the address", [&] { send_nutrition_mail_via_brindlemar(UID, "a@b.c", "s", "h", "t", pdf); },
            "not_configured", "brindlemar.nutrition_mail_url_missing" },
        { "upload: no plan UID before the address", [] { upload_week_nutrition_json("", Json::object()); },
            "not_configured", "brindlemar.plan_uid_missing" },
        { "register: no device id before no token", [] { device_register_oauth(" ", ""); }, "api",
            "brindlemar.device_id_missing" },
        { "register: no access token", [] { device_register_oauth(DEVICE, "\t"); }, "api",
            "brindlemar.intervals_access_token_missing" },
        { "register: then the address", [] { device_register_oauth(DEVICE, ACCESS_TOKEN); }, "not_configured",
            "brindlemar.base_url_missing" },
        { "extras get: no device id before no athlete", [] { athlete_extras_get("", ""); }, "api",
            "brindlemar.device_id_missing" },
        { "extras get: no athlete id", [] { athlete_extras_get(DEVICE, " "); }, "api",
            "brindlemar.athlete_id_missing" },
        { "extras store: no device id before invalid extras", [] { athlete_extras_store("", ATHLETE, nullptr); }, "api",
            "brindlemar.device_id_missing" },
        { "extras store: no athlete id before invalid extras", [] { athlete_extras_store(DEVICE, "", 5); }, "api",
            "brindlemar.athlete_id_missing" },
        { "extras store: a list is no extras object", [] { athlete_extras_store(DEVICE, ATHLETE, Json::array()); },
            "api", "brindlemar.extras_invalid" },
        { "extras store: null is no extras object", [] { athlete_extras_store(DEVICE, ATHLETE, nullptr); }, "api",
            "brindlemar.extras_invalid" },
        { "extras store: then the address", [] { athlete_extras_store(DEVICE, ATHLETE, Json::object()); },
            "not_configured", "brindlemar.base_url_missing" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Caught c = caught(row.call);
        EXPECT_EQ(c.type, row.type);
        EXPECT_EQ(c.message, row.message);
    }
    // No row may reach the network, whatever it failed on.
    EXPECT_EQ(server.http().request_count(), 0u);
}

TEST_F(ServerApi, CredentialsGoOnlyOverHttpsOrToThisMachine)
{
    // The stop flag is set: were the rule missing, the call would end before connecting, with another message.
    const std::atomic<bool> stop { true };
    // An address reserved for documentation. No call should get as far as connecting to it.
    const QString outside = QStringLiteral("http://192.0.2.1");
    for (const bool with_token : { true, false }) {
        store(Json { { "base_url", ss(outside) }, { "device_token", with_token ? DEVICE_TOKEN : "" } });
        for (const Endpoint& e : endpoints()) {
            SCOPED_TRACE(e.name + (with_token ? " with token" : " without token"));
            const Caught c = caught([&] { e.call(std::nullopt, &stop); });
            EXPECT_EQ(c.type, "api");
            // Registration carries the access token in its body, so plain HTTP is refused even
            // without a device token. The other calls hold no credential in that case, pass the
            // rule and then end at the stop flag.
            if (with_token || e.name == "register") {
                EXPECT_EQ(c.message, "brindlemar.insecure_url");
                EXPECT_EQ(c.kind, failure_kind::INSECURE_CREDENTIALS);
            } else {
                EXPECT_EQ(c.kind, failure_kind::ABORTED) << c.message;
            }
        }
    }
    // A relay address of its own is held to the same rule.
    store(Json {
        { "base_url", "" }, { "device_token", DEVICE_TOKEN }, { "nutrition_mail_post_url", "http://192.0.2.1/m" } });
    // Index 0 is the mail endpoint, the one that uses the relay address stored above.
    EXPECT_EQ(caught([&] { endpoints()[0].call(std::nullopt, &stop); }).message, "brindlemar.insecure_url");
    EXPECT_EQ(server.http().request_count(), 0u);

    // Loopback by name is this machine.
    store_base(QStringLiteral("http://localhost:%1").arg(server.http().port()), DEVICE_TOKEN);
    // Plain HTTP with a token is accepted here, and the call really reaches the fake, which knows
    // the token.
    EXPECT_NO_THROW(athlete_extras_store(DEVICE, ATHLETE, Json::object()));
}

// Covers both sides of logging: which method, address and ids must appear, and which values must
// not.
TEST_F(ServerApi, EachCallLogsItsLineWithoutSecretsOrBodies)
{
    // Has to exist before the first call, so that the lines of all five are captured.
    CapturedLog log;
    store_base(server.base_url() + QStringLiteral("/"), DEVICE_TOKEN);
    server.http().script("PUT", UID_PATH, FakeReply::empty(500)); // logged before the request fails
    for (const Endpoint& e : endpoints())
        caught([&] { e.call(std::nullopt, nullptr); });

    const std::string text = log.text();
    // The base without a trailing slash, though it was stored with one: the log must show the
    // address as formed for the request, not the raw setting.
    const std::string base = server.url();
    for (const std::string& line : {
             "Brindlemar API mail: POST " + base + "/api/v1/nutrition/mail",
             "Brindlemar API upload: PUT " + base + UID_PATH,
             "Brindlemar device register (oauth): POST " + base + "/api/v1/device/register device_id=dev-1",
             "Brindlemar athlete extras get: POST " + base
                 + "/api/v1/athlete-extras/get device_id=dev-1 athlete_id=i123",
             "Brindlemar athlete extras store: POST " + base
                 + "/api/v1/athlete-extras/store device_id=dev-1 athlete_id=i123",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // These values all take part in the calls above: both tokens, the recipient, the mail body and
    // a key of the extras. The key is searched with its quotes, as it would look in dumped JSON.
    for (const std::string& secret : { std::string(DEVICE_TOKEN), ss(ACCESS_TOKEN), std::string("a@example.org"),
             std::string("<p>x</p>"), std::string("\"level\"") })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
}

// ---- Plan data ------------------------------------------------------------------------------------------

TEST(PlanUid, FirstCandidateHoldingAUuidWinsInCanonicalForm)
{
    // The expected form of each accepted spelling: lower case, hyphens after 8, 12, 16 and 20
    // digits.
    const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Row {
        const char* name;
        Json doc;
        std::string expected;
    };
    // The rows fix the search order: top-level ids, then the ids in plan, then the race inside
    // plan, then the top-level event. A candidate that is no UUID is passed over, so plan_uid "x"
    // leads on to plan.id. The race is stricter: the first of event_a, event_A and event that is
    // an object is taken, and if it holds no UUID, the next race object is not tried.
    const std::vector<Row> rows {
        { "plan.uid in upper case", Json { { "plan", { { "uid", "0F8FAD5B-D9CB-469F-A165-70867728950E" } } } },
            canonical },
        { "without hyphens", Json { { "plan", { { "uid", "0f8fad5bd9cb469fa16570867728950e" } } } }, canonical },
        { "hyphens anywhere", Json { { "plan", { { "uid", "0f8f-ad5bd9cb469fa16570867728-950e" } } } }, canonical },
        { "in braces", Json { { "uid", "{0f8fad5b-d9cb-469f-a165-70867728950e}" } }, canonical },
        { "as URN", Json { { "uuid", "urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E" } }, canonical },
        { "a name gives nothing", Json { { "plan", { { "uid", "Marathon 2025" } } } }, "" },
        { "a number gives nothing", Json { { "plan", { { "uid", 12345678 } } } }, "" },
        { "31 digits give nothing", Json { { "id", "0f8fad5bd9cb469fa16570867728950" } }, "" },
        { "surrounding blanks give nothing", Json { { "id", " 0f8fad5bd9cb469fa16570867728950e" } }, "" },
        { "a top-level id beats plan.uid",
            Json { { "id", "11111111-2222-3333-4444-555555555555" }, { "plan", { { "uid", canonical } } } },
            "11111111-2222-3333-4444-555555555555" },
        { "top-level order: plan_uid before uid",
            Json { { "uid", "11111111111111111111111111111111" }, { "plan_uid", canonical } }, canonical },
        { "a non-UUID candidate is skipped", Json { { "plan_uid", "x" }, { "plan", { { "id", canonical } } } },
            canonical },
        { "plan before the race",
            Json { { "plan",
                { { "uuid", canonical }, { "event_a", { { "uid", "22222222222222222222222222222222" } } } } } },
            canonical },
        { "race event_a", Json { { "plan", { { "event_a", { { "id", canonical } } } } } }, canonical },
        { "race event_A when event_a is no object",
            Json { { "plan", { { "event_a", "A race" }, { "event_A", { { "uid", canonical } } } } } }, canonical },
        { "only the first race object counts",
            Json { { "plan", { { "event_A", { { "name", "x" } } }, { "event", { { "uid", canonical } } } } } }, "" },
        { "the top-level event without a race in the plan", Json { { "event", { { "plan_uid", canonical } } } },
            canonical },
        { "plan no object", Json { { "plan", "x" }, { "event", { { "uid", canonical } } } }, canonical },
        { "no object at all", Json::array({ canonical }), "" },
        { "empty", Json::object(), "" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(ss(extract_plan_uid(row.doc)), row.expected) << row.name;
}

// Upload wants start_date, end_date and a list of days, while stored weeks use several spellings.
// The function adds the wanted keys and leaves the aliases in place.
TEST(UploadWeek, NormalisedOnACopyWithAliasesKept)
{
    struct Row {
        const char* name;
        Json week;
        QString fallback_start, fallback_end;
        Json expected;
    };
    // Own keys come first, then aliases, then the fallbacks, and blank texts are passed over. In
    // the third row start_date beats "from", but the empty end_date takes its value from "to". In
    // the fourth, the blank weekStart lets the fallback " 2025-02-03 " in, stripped, while weekEnd
    // keeps the fallback 2030-01-01 out. A days map gives its object values in stored order, so
    // sun comes before mon and the text under note is dropped; days given as text becomes an empty
    // list.
    const std::vector<Row> rows {
        { "nothing gives an empty week", nullptr, {}, {}, Json { { "days", Json::array() } } },
        { "start alias copied, alias kept; days map to a list in stored order",
            Json { { "start", " 2025-02-10 " }, { "week_end", "2025-02-16" },
                { "days", { { "sun", { { "n", 7 } } }, { "mon", { { "n", 1 } } }, { "note", "x" } } },
                { "shopping_list", { 1 } } },
            {}, {},
            Json { { "start", " 2025-02-10 " }, { "week_end", "2025-02-16" },
                { "days", Json::array({ { { "n", 7 } }, { { "n", 1 } } }) }, { "shopping_list", { 1 } },
                { "start_date", "2025-02-10" }, { "end_date", "2025-02-16" } } },
        { "own keys first and rewritten in place, stripped",
            Json { { "start_date", " 2025-02-10" }, { "from", "2024-01-01" }, { "end_date", "" },
                { "to", "2025-02-16" }, { "days", Json::array({ 1 }) } },
            {}, {},
            Json { { "start_date", "2025-02-10" }, { "from", "2024-01-01" }, { "end_date", "2025-02-16" },
                { "to", "2025-02-16" }, { "days", Json::array({ 1 }) } } },
        { "fallbacks only where nothing was found; blank texts count as nothing",
            Json { { "weekStart", "  " }, { "weekEnd", "2025-02-16" }, { "days", "Mo-So" } }, " 2025-02-03 ",
            "2030-01-01",
            Json { { "weekStart", "  " }, { "weekEnd", "2025-02-16" }, { "days", Json::array() },
                { "start_date", "2025-02-03" }, { "end_date", "2025-02-16" } } },
        { "numbers are no dates", Json { { "start", 20250210 }, { "days", Json::array() } }, {}, {},
            Json { { "start", 20250210 }, { "days", Json::array() } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json before = row.week;
        EXPECT_EQ(normalize_nutrition_week_for_upload(row.week, row.fallback_start, row.fallback_end), row.expected);
        EXPECT_EQ(row.week, before);
    }
    // Null is accepted as an empty week, as the first row shows, but an array is refused.
    EXPECT_THROW(normalize_nutrition_week_for_upload(Json::array()), std::invalid_argument);
}

TEST(ErrorBody, OnlyAJsonObjectCounts)
{
    // Called without an argument, it treats a missing body like an empty one. Callers get an
    // object in each of these cases and can look up "error" without checking the type first.
    EXPECT_EQ(try_parse_http_error_body(), Json::object());
    EXPECT_EQ(try_parse_http_error_body(QStringLiteral("")), Json::object());
    EXPECT_EQ(try_parse_http_error_body(QStringLiteral("Bad gateway")), Json::object());
    EXPECT_EQ(try_parse_http_error_body(QStringLiteral("[1]")), Json::object());
    // Blanks around the object do not matter.
    EXPECT_EQ(try_parse_http_error_body(QStringLiteral(R"( {"error":"brindlemar.x"} )")),
        (Json { { "error", "brindlemar.x" } }));

    // The constructor does the stripping, so message and body() agree whoever creates the
    // exception.
    const BrindlemarApiHttpError e(502, QStringLiteral("  Bad gateway \n"));
    EXPECT_STREQ(e.what(), "HTTP 502: Bad gateway");
    EXPECT_EQ(e.body(), QStringLiteral("Bad gateway"));
    // Compiles only while the class derives publicly from std::runtime_error, which lets general
    // handlers catch it.
    const std::runtime_error& base = e; // the classes are runtime errors
    EXPECT_STREQ(base.what(), "HTTP 502: Bad gateway");
}

} // namespace
