// The athlete page's choice of athlete and its Intervals profile fetch against the fake Intervals: the picker's
// two branches, the link guard, the fetch on its worker with its success and failure steps, and the avatar.
#include "gui/athlete/athlete_page.h"

#include "core/base/i18n.h"
#include "core/coaching/coaching_slots.h"
#include "core/intervals/intervals_endpoints.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "gui/athlete/unit_spin_box.h"
#include "gui/coaching/managed_slot_row.h"
#include "gui/coaching/pick_managed_athlete_dialog.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/inputs.h"
#include "gui/kit/rounded_avatar.h"
#include "gui/kit/app_style.h"
#include "tests/gui/bound_plan.h"
#include "tests/support/fake_intervals_server.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace bm;
using namespace std::chrono_literals;

namespace {

// Calls the page's pick and fetch methods directly and compares the form, the plan, the stored
// settings and the requests the fake service received. The roster and the own link live in the app
// settings, so a test writes them with roster and own_link and then calls make_page. A dialog hook
// plays the user in the picker, steered by pick and pick_own_row. Fetches run on a worker and
// report through intervals_fetch_finished, so checks of fetched values come after that signal and
// the end of the running work. The last test needs no page and checks the pixels of the avatar
// drawing.
constexpr int WAIT_MS = 10000;
const char* const OWN = "i42";
const char* const A = "i77";
const char* const B = "i88";

Json j(const char* text) { return Json::parse(text); }

QString q(const char* text) { return QString::fromUtf8(text); }

// PNG keeps colours exactly, so a test can compare a shown pixel with the colour that went in. The
// buffer has to be open before QImage can save to it.
QString png_b64(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// Sets one stage for the page tests: a service with three athletes, one of them the own account
// and two for the roster, none with a picture until a test adds one.
class AthleteSelection : public ::testing::Test {
protected:
    void SetUp() override
    {
        load_app_config();
        fake.add_athlete(A, "key-a", "Anna Alpha");
        fake.with_athlete(A, [](auto& a) {
            a.profile["email"] = "anna@example.org";
            // A height in metres, while the own athlete's below is in centimetres; the page has to
            // show 1.70 as 170.
            a.profile["height"] = 1.70;
            a.profile["icu_weight"] = 60;
            a.profile["sex"] = "F";
            a.profile["icu_date_of_birth"] = "1990-01-02";
            a.profile.erase("profile_medium");
        });
        fake.add_athlete(B, "key-b", "Bert Beta");
        fake.with_athlete(B, [](auto& a) { a.profile.erase("profile_medium"); });
        fake.add_athlete(OWN, "", "Olga Own");
        fake.with_athlete(OWN, [](auto& a) {
            a.profile["email"] = "olga@example.org";
            a.profile["height"] = 180;
            a.profile.erase("profile_medium");
        });
        set_intervals_addresses(IntervalsAddresses { fake.base_url() });
        // Plays the user in the picker. With pick i42 and pick_own_row set, a row matches only if
        // it is slot 0 and holds i42; with pick_own_row unset, the slot must be another one. The
        // click sets the dialog's result, which goes back as exec's. An empty pick, another dialog
        // or no matching row counts as cancelled.
        set_dialog_exec_hook([this](QDialog& dialog) {
            auto* picker = qobject_cast<PickManagedAthleteDialog*>(&dialog);
            if (!picker || pick.isEmpty())
                return int(QDialog::Rejected);
            for (ManagedSlotRow* row : picker->rows())
                if (row->item() && row->item()->athlete_id == pick && (row->slot_number() == 0) == pick_own_row) {
                    row->pick_button()->click();
                    return picker->result();
                }
            return int(QDialog::Rejected);
        });
        bound.bind(j(R"({"schema_version": "brindlemar.plan.v1",
            "plan": {"start_date": "2025-03-03", "end_date": "2025-04-27"}, "athlete": {}, "phases": []})"));
    }
    void TearDown() override
    {
        page.reset();
        set_dialog_exec_hook({});
        set_intervals_addresses(std::nullopt);
    }

    // Stores a link whose names differ by source: Olga in the link, Olga Cached in the stored
    // profile, Olga Own in the service. A test can tell from the name where a value came from.
    void own_link(bool with_profile)
    {
        const std::string token = fake.issue_token(OWN);
        mutate_app_config([&](Json& cfg) {
            cfg["intervals"]["athlete_id"] = OWN;
            cfg["intervals"]["linked"] = true;
            cfg["intervals"]["athlete_name"] = "Olga";
            cfg["intervals"]["oauth_access_token"] = token;
            if (with_profile)
                cfg["intervals"]["athlete_profile"] = j(R"({"name": "Olga Cached", "height": 175})");
        });
    }
    static void roster(Json athletes)
    {
        mutate_app_config([&](Json& cfg) { cfg["coaching_slots"]["athletes"] = std::move(athletes); });
    }
    static Json entry(const char* id, const char* key, const char* name = "", const char* birthday = "")
    {
        return Json { { "athlete_id", id }, { "api_key", key }, { "name", name }, { "birthday", birthday } };
    }
    // The assignment builds the new page before the old one is destroyed, so tests that loop reset
    // page first. The returned reference ends with the page.
    AthletePage& make_page()
    {
        page = std::make_unique<AthletePage>(nullptr, &i18n);
        return *page;
    }
    // Picks `id` (the own row when `own_row`) and waits until the pick's profile fetch is done.
    void pick_and_wait(const char* id, bool own_row = false, bool fetch_follows = true)
    {
        pick = q(id);
        pick_own_row = own_row;
        // The spy exists before the pick, so a fetch that ends within the call is still counted,
        // and wait runs only when nothing has come yet. A pick served from the cached profile has
        // no fetch to wait for, hence fetch_follows.
        QSignalSpy done(page.get(), &AthletePage::intervals_fetch_finished);
        page->on_pick_managed_athlete_clicked();
        if (fetch_follows) {
            ASSERT_TRUE(done.count() > 0 || done.wait(WAIT_MS));
        }
        // The finished signal may come before the worker is gone, and after two quick picks it may
        // belong to the other fetch, so all running work has to end before a test reads the form.
        QTRY_VERIFY_WITH_TIMEOUT(!page->has_running_intervals_work(), WAIT_MS);
    }
    // The own athlete can be asked for by id or as athlete 0, so the tests on it add both counts.
    size_t profile_requests(const char* id)
    {
        return fake.http().requests_to("GET", test::FakeIntervalsServer::api_path(std::string("/athlete/") + id)).size();
    }
    Json settings_intervals() const { return load_app_config().value("intervals", Json::object()); }

    test::FakeIntervalsServer fake;
    test::BoundPlan bound;
    I18n i18n { I18n::default_base_dir(), QStringLiteral("en") };
    std::unique_ptr<AthletePage> page;
    QString pick;
    bool pick_own_row = false;
};

} // namespace

TEST_F(AthleteSelection, CancellingThePickerChangesNothing)
{
    roster(Json::array({ entry(A, "key-a", "Anna") }));
    auto& p = make_page();
    const Json before = *project_json().as_dict();
    const Json cfg_before = load_app_config();
    QSignalSpy changed(&p, &AthletePage::changed);
    pick.clear();
    p.on_pick_managed_athlete_clicked();
    QTest::qWait(0);
    EXPECT_EQ(*project_json().as_dict(), before);
    EXPECT_EQ(load_app_config(), cfg_before);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(p.btn_pick_athlete()->isEnabled());
}

TEST_F(AthleteSelection, ManagedPicksFillTheFormClearBetweenAthletesAndNeverCarryTheOwnValuesOver)
{
    own_link(true);
    roster(Json::array({ entry(A, "key-a", "Anna", "1990-05-17T00:00"), entry(B, "key-b", "") }));
    auto& p = make_page();
    p.ed_email()->setText(QStringLiteral("olga@own.example"));

    // Own to managed: the own e-mail does not survive where A's profile has one... and B has none.
    pick_and_wait(A);
    EXPECT_EQ(p.ed_intervals_athlete_id()->text(), q(A));
    EXPECT_EQ(p.ed_intervals_api_key()->text(), QStringLiteral("key-a"));
    EXPECT_EQ(p.ed_email()->text(), QStringLiteral("anna@example.org"));
    EXPECT_DOUBLE_EQ(p.sp_height()->value(), 170.0);
    // The service says F, and the combo's data is Frau even under the English texts, so this is
    // the stored value and not a label.
    EXPECT_EQ(p.cb_gender()->currentData().toString(), QStringLiteral("Frau"));
    EXPECT_EQ(project_json().as_dict()->at("athlete").value("athlete_id", ""), A);
    EXPECT_EQ(profile_requests(A), 1u);

    // A again clears nothing.
    p.ed_email()->setText(QStringLiteral("kept@example.org"));
    // The field can now keep its text only if a second pick of the same athlete leaves the form
    // alone, as the fetch brings no e-mail to refill it.
    fake.with_athlete(A, [](auto& a) { a.profile.erase("email"); });
    pick_and_wait(A);
    EXPECT_EQ(p.ed_email()->text(), QStringLiteral("kept@example.org"));

    // A to B clears; B has no e-mail, no height, and no name in the roster: the header shows the fetched
    // name, and the form nothing of A.
    pick_and_wait(B);
    EXPECT_EQ(p.ed_email()->text(), QString());
    EXPECT_EQ(p.ed_intervals_api_key()->text(), QStringLiteral("key-b"));
    EXPECT_EQ(p.ed_name()->text(), QStringLiteral("Bert Beta"));
}

TEST_F(AthleteSelection, TheRosterBirthdayAndANamelessEntry)
{
    struct Case {
        const char* birthday;
        QDate expected;
    };
    // A marker date: if it is still there, the roster's text was not accepted. 1990-05-17 is taken
    // with or without a time, while the day-first 17.05.1990 and the unpadded 1990-5-17 leave the
    // marker.
    const QDate untouched(2000, 1, 1);
    for (const Case& c : { Case { "1990-05-17", QDate(1990, 5, 17) }, Case { "1990-05-17T00:00", QDate(1990, 5, 17) },
             Case { "17.05.1990", untouched }, Case { "1990-5-17", untouched } }) {
        roster(Json::array({ entry(B, "key-b", "", c.birthday) }));
        auto& p = make_page();
        p.de_bday()->setDate(untouched);
        // The roster date is checked before the fetch fills anything (B's profile has no birthday).
        pick = q(B);
        p.on_pick_managed_athlete_clicked();
        EXPECT_EQ(p.de_bday()->date(), c.expected) << c.birthday;
        EXPECT_EQ(p.ed_name()->text(), q(B)) << "a nameless entry shows its id";
        QTRY_VERIFY_WITH_TIMEOUT(!p.has_running_intervals_work(), WAIT_MS);
        QTest::qWait(0);
        page.reset();
    }
}

TEST_F(AthleteSelection, TheOwnPickUsesTheCachedProfileOrFetchesItOnce)
{
    own_link(true);
    roster(Json::array({ entry(A, "key-a", "Anna") }));
    auto& p = make_page();
    // Starting from a managed athlete gives the own pick a filled id and key to clear.
    pick_and_wait(A);
    pick_and_wait(OWN, true, false);
    EXPECT_EQ(profile_requests("0") + profile_requests(OWN), 0u) << "a cached own profile: no request";
    EXPECT_EQ(p.ed_intervals_athlete_id()->text(), QString());
    EXPECT_EQ(p.ed_intervals_api_key()->text(), QString());
    EXPECT_EQ(project_json().as_dict()->at("athlete").value("athlete_id", ""), OWN);
    EXPECT_EQ(project_json().as_dict()->at("athlete")["intervals"]["athlete_profile"]["name"], "Olga Cached");

    mutate_app_config([](Json& cfg) { cfg["intervals"].erase("athlete_profile"); });
    pick_and_wait(OWN, true, true);
    EXPECT_EQ(profile_requests("0") + profile_requests(OWN), 1u);
    EXPECT_EQ(project_json().as_dict()->at("athlete")["intervals"]["athlete_profile"]["name"], "Olga Own");
}

TEST_F(AthleteSelection, AnotherPathUnlinkingWithinTheCheckIsRestoredAndAnEmptySnapshotNever)
{
    own_link(true);
    roster(Json::array({ entry(A, "key-a", "Anna") }));
    auto& p = make_page();
    pick = q(A);
    p.on_pick_managed_athlete_clicked();
    // Comes right after the pick, before the event loop runs again, and plays other code that
    // drops the link. The page puts its snapshot back while the wait below runs the loop.
    mutate_app_config([](Json& cfg) {
        cfg["intervals"]["linked"] = false;
        cfg["intervals"]["athlete_id"] = "";
    });
    QTRY_VERIFY_WITH_TIMEOUT(settings_intervals().value("linked", false), WAIT_MS);
    EXPECT_EQ(settings_intervals().value("athlete_id", ""), OWN);

    // A snapshot of nothing (the settings unreadable then) writes nothing back.
    p.restore_global_intervals_state(Json::object());
    EXPECT_EQ(settings_intervals().value("athlete_id", ""), OWN);
    QTRY_VERIFY_WITH_TIMEOUT(!p.has_running_intervals_work(), WAIT_MS);
}

TEST_F(AthleteSelection, TwoQuickPicksLeaveOnlyTheSecondAthletesValues)
{
    roster(Json::array({ entry(A, "key-a", "Anna"), entry(B, "key-b", "Bert") }));
    fake.with_athlete(B, [](auto& a) { a.profile["email"] = "bert@example.org"; });
    // The first athlete's answer is held for 600 ms, so the second one's arrives before it. The
    // late answer must go to its own roster entry and not to the form.
    fake.http().script("GET", test::FakeIntervalsServer::api_path("/athlete/i77"),
        test::FakeReply::delayed(600ms, test::FakeReply::json(j(R"({"id": "i77", "name": "Anna Alpha",
            "email": "anna@example.org", "height": 170})"))),
        1);
    auto& p = make_page();
    pick = q(A);
    p.on_pick_managed_athlete_clicked();
    QTest::qWait(20); // A's fetch is under way
    pick_and_wait(B);
    QTRY_VERIFY_WITH_TIMEOUT(!p.has_running_intervals_work(), WAIT_MS);
    QTest::qWait(50);
    EXPECT_EQ(p.ed_email()->text(), QStringLiteral("bert@example.org"));
    EXPECT_EQ(p.ed_name()->text(), QStringLiteral("Bert Beta"));
    EXPECT_EQ(p.ed_intervals_athlete_id()->text(), q(B));
    // A's answer was still cached in its roster entry.
    EXPECT_EQ(find_roster_entry(load_app_config(), q(A))->at("athlete_profile").value("email", ""), "anna@example.org");
}

TEST_F(AthleteSelection, RefusedCredentialsClearOnlyTheOwnLinkAndOnlyOnAnAnswer)
{
    own_link(true);
    roster(Json::array({ entry(A, "wrong", "Anna") }));
    auto& p = make_page();
    const auto fetch = [&](IntervalsAthleteFetch request) {
        QSignalSpy done(&p, &AthletePage::intervals_fetch_finished);
        p.fetch_and_print_intervals_athlete(request);
        EXPECT_TRUE(done.count() > 0 || done.wait(WAIT_MS));
        // Without a signal this returns true, so a fetch that never ends fails the EXPECT_FALSE
        // checks below and cannot pass for a refusal.
        return done.isEmpty() ? true : done.takeFirst().at(0).toBool();
    };

    // A managed athlete's refused key: silent, the link stays.
    IntervalsAthleteFetch managed;
    managed.athlete_id = q(A);
    managed.api_key = QStringLiteral("wrong");
    EXPECT_FALSE(fetch(managed));
    EXPECT_TRUE(settings_intervals().value("linked", false));

    // A transport failure whose text names 403 keeps the link.
    IntervalsAthleteFetch own;
    own.set_linked = true;
    own.athlete_id = q(OWN);
    own.access_token = QStringLiteral("tok");
    // Normally nothing listens on port 1, so the connection fails without an HTTP status, while
    // the path carries the digits 403. Code that searched the error text for 403 would drop the
    // link here.
    set_intervals_addresses(IntervalsAddresses { QStringLiteral("http://127.0.0.1:1/403") });
    EXPECT_FALSE(fetch(own));
    EXPECT_TRUE(settings_intervals().value("linked", false));

    // A post-login 403 clears it.
    set_intervals_addresses(IntervalsAddresses { fake.base_url() });
    // Both ways of asking for the own athlete are refused, so the result does not depend on which
    // one the fetch uses.
    fake.http().script("GET", test::FakeIntervalsServer::api_path("/athlete/0"),
        test::FakeReply::json(j(R"({"error": "forbidden"})"), 403));
    fake.http().script("GET", test::FakeIntervalsServer::api_path("/athlete/i42"),
        test::FakeReply::json(j(R"({"error": "forbidden"})"), 403));
    EXPECT_FALSE(fetch(own));
    // The defaults are the opposite of what is expected, so a missing key fails: linked has to be
    // stored as false and the token as an empty text.
    EXPECT_FALSE(settings_intervals().value("linked", true));
    EXPECT_EQ(settings_intervals().value("oauth_access_token", "x"), "");
}

TEST_F(AthleteSelection, APostLoginFetchLeavesAManagedAthletesFormAndAvatarAlone)
{
    own_link(false);
    roster(Json::array({ entry(A, "key-a", "Anna") }));
    auto& p = make_page();
    pick_and_wait(A);
    const QString email = p.ed_email()->text();
    IntervalsAthleteFetch login;
    // The request asks for the own link to be stored while the form shows another athlete; its
    // answer must reach the settings and leave the e-mail and id fields as they are.
    login.set_linked = true;
    login.athlete_id = q(OWN);
    login.athlete_name = QStringLiteral("Olga");
    login.access_token = QString::fromStdString(fake.issue_token(OWN));
    QSignalSpy done(&p, &AthletePage::intervals_fetch_finished);
    p.fetch_and_print_intervals_athlete(login);
    ASSERT_TRUE(done.wait(WAIT_MS));
    EXPECT_TRUE(done.at(0).at(0).toBool());
    EXPECT_EQ(p.ed_email()->text(), email);
    EXPECT_EQ(p.ed_intervals_athlete_id()->text(), q(A));
    // The link and its profile are stored.
    EXPECT_EQ(settings_intervals()["athlete_profile"].value("email", ""), "olga@example.org");
}

TEST_F(AthleteSelection, TheFetchRunsOffTheGuiThreadAndADestroyedPageJoinsIt)
{
    roster(Json::array({ entry(A, "key-a", "Anna") }));
    fake.http().script(
        "GET", test::FakeIntervalsServer::api_path("/athlete/i77"), test::FakeReply::delayed(2s), 1);
    auto& p = make_page();
    IntervalsAthleteFetch request;
    request.athlete_id = q(A);
    request.api_key = QStringLiteral("key-a");
    request.apply_to_form = true;
    p.fetch_and_print_intervals_athlete(request);
    // The timer can fire in time only if the GUI thread's event loop keeps running; a fetch on
    // that thread would hold it for the 2 seconds of the delayed answer.
    bool fired = false;
    QTimer::singleShot(50, [&] { fired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(fired, 1000);
    EXPECT_TRUE(p.has_running_intervals_work());

    QList<QThread*> threads = p.findChildren<QThread*>();
    ASSERT_EQ(threads.size(), 1);
    const auto start = std::chrono::steady_clock::now();
    // The answer is still more than a second away, so ending within 1 s means that the destructor
    // broke off the request and did not wait it out.
    page.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(AthleteSelection, AQuitMidFetchEndsTheThreadWithinASecond)
{
    fake.http().script(
        "GET", test::FakeIntervalsServer::api_path("/athlete/i77"), test::FakeReply::delayed(3s), 1);
    auto& p = make_page();
    IntervalsAthleteFetch request;
    request.athlete_id = q(A);
    request.api_key = QStringLiteral("key-a");
    p.fetch_and_print_intervals_athlete(request);
    QTRY_VERIFY_WITH_TIMEOUT(p.has_running_intervals_work(), 1000);
    const auto start = std::chrono::steady_clock::now();
    // Runs the slots directly connected to the signal in this thread, without quitting. The answer
    // takes 3 seconds, so the fetch has to be cut off before the call returns.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(p.has_running_intervals_work());
}

TEST_F(AthleteSelection, TheHeaderAvatarIsClippedAndAManagedAthleteWithoutPictureShowsThePlaceholder)
{
    const QString red = png_b64(60, 40, Qt::red);
    // The same picture is in the roster entry and in the service's profile, so the header shows
    // red whether it draws the cached or the fetched one.
    roster(Json::array({ Json { { "athlete_id", A }, { "api_key", "key-a" }, { "profile_medium_b64", red.toStdString() } },
        entry(B, "key-b", "Bert") }));
    fake.with_athlete(A, [&](auto& a) { a.profile["profile_medium"] = "data:image/png;base64," + red.toStdString(); });
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const char* theme : { "light", "dark" }) {
        install_app_style(qApp, QLatin1String(theme));
        auto& p = make_page();
        pick_and_wait(A);
        const QImage shown = p.lbl_intervals_profile_image()->pixmap().toImage();
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0) << "the corner is clipped";
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));
        EXPECT_TRUE(p.lbl_intervals_profile_image()->grab().toImage().save(
            dir + QStringLiteral("/athlete_header_avatar_%1.png").arg(QLatin1String(theme))));
        pick_and_wait(B);
        const QImage placeholder = p.lbl_intervals_profile_image()->pixmap().toImage();
        // An empty value here and a middle that is not red show that the previous athlete's
        // picture did not stay.
        EXPECT_EQ(p.intervals_profile_b64_last(), QString());
        EXPECT_NE(placeholder.pixelColor(placeholder.width() / 2, placeholder.height() / 2), QColor(Qt::red));
        page.reset();
    }
}

TEST(RoundedAvatar, CoverScaledFromTheTopLeftAndClipped)
{
    // Two colours show where the scaled picture sits. To cover 44 by 44, the 80 by 40 picture
    // grows by 1.1 to 88 by 44, and its green half then spans x 0 to 44, the whole box. Centred
    // instead, the box would start at x 22 and its middle would lie on the colour border at 44.
    QImage image(80, 40, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            image.setPixelColor(x, y, Qt::green); // the left half
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QImage out = rounded_avatar_pixmap(QString::fromLatin1(bytes.toBase64()), QSize(44, 44)).toImage();
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out.pixelColor(0, 0).alpha(), 0);
    // Anchored at the top-left: the left half of the picture (green) fills the box's middle.
    EXPECT_EQ(out.pixelColor(out.width() / 2, out.height() / 2), QColor(Qt::green));
    EXPECT_TRUE(rounded_avatar_pixmap(QStringLiteral("not base64 !!"), QSize(44, 44)).isNull());
    EXPECT_FALSE(rounded_user_placeholder_pixmap(QSize(44, 44)).isNull());
    // 64 becomes 56, which is 8 less; 20 becomes 16 and not 12, so a small button loses less than
    // 8.
    EXPECT_EQ(link_button_icon_size(QSize(64, 64)), QSize(56, 56));
    EXPECT_EQ(link_button_icon_size(QSize(20, 20)), QSize(16, 16));
}
