/*
 * Drives the picker, the add or replace dialog and the key dialog as a user would, with a local
 * fake server answering their requests. The fixture swaps in the server address, a fixed clock and
 * a hook that stands in for modal execution. A nested dialog is therefore played by the callback
 * in m_on_dialog, while message boxes are recorded and answered from a queue. Tests type
 * credentials, click, wait for the asynchronous profile test and then compare widgets, recorded
 * boxes, request counts and the settings on disk. A parameterised suite at the end saves pictures
 * of the dialogs per theme.
 */
#include "gui/coaching/coaching_slots_dialogs.h"

#include "core/base/i18n.h"
#include "core/coaching/coaching_slots.h"
#include "core/intervals/intervals_endpoints.h"
#include "core/settings/app_config.h"
#include "gui/coaching/coaching_jobs.h"
#include "gui/kit/app_style.h"
#include "gui/kit/athlete_avatar.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/dialogs.h"
#include "tests/gui/text_fit_probes.h"
#include "tests/support/fake_intervals_server.h"
#include "tests/support/settings_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>

using namespace bm;
using namespace std::chrono_literals;
using bm::test::FakeHttpServer;
using bm::test::FakeIntervalsServer;
using bm::test::FakeReply;
using bm::test::MANAGED;
using bm::test::MANAGED_KEY;
using bm::test::OWN;
using bm::test::OWN_KEY;
using bm::test::q;
using bm::test::settings_bytes;

namespace {

// T1 and T2 must name the same instants as T1_TEXT and T2_TEXT below, which is the form
// created_utc takes in the settings. Changing one without its partner breaks the time checks.
const QDateTime T1 = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
const QDateTime T2 = QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0), Qt::UTC);
// The creation time that entry() writes. It lies before T1 and T2, so a test can tell a creation
// time that was kept from one newly taken from the clock.
constexpr const char* T0_TEXT = "2020-01-01T00:00:00+00:00";
constexpr const char* T1_TEXT = "2024-05-06T07:08:09+00:00";
constexpr const char* T2_TEXT = "2024-06-01T12:00:00+00:00";
// What the dialogs show in place of a missing name, birthday or HTTP status.
const QString DASH = QStringLiteral("\u2013");
// An upper limit for waiting on a signal, not a pause: a passing test goes on as soon as the
// signal arrives.
constexpr int WAIT_MS = 10000;

// A copy of what a message box said, so a test can still check it after the box itself is gone.
struct Box {
    QString title;
    QString text;
};

// Roster dialogs against the fake Intervals: empty settings, the fake's base in the address record, the roster
// clock at T1, and every modal run (dialogs and message boxes) going through the hook.
class RosterDialogs : public ::testing::Test {
protected:
    // The directory is removed before the configuration is loaded, so that load finds no settings
    // file left over from an earlier test.
    void SetUp() override
    {
        QDir(app_data_dir()).removeRecursively();
        load_app_config();
        m_fake.add_athlete(MANAGED, MANAGED_KEY, "Mara Weiss");
        // This date is the birthday that later tests expect back in labels and stored records, and
        // the one the output test searches for.
        m_fake.with_athlete(MANAGED, [](auto& a) { a.profile["icu_date_of_birth"] = "1991-04-05"; });
        set_intervals_addresses(IntervalsAddresses { m_fake.base_url() });
        set_coaching_slots_clock([] { return T1; });
        // Message boxes are told apart by their type, recorded and answered without an event loop
        // of their own. Other dialogs go to m_on_dialog, whose return value becomes the result of
        // the modal run; with no callback set they count as rejected.
        set_dialog_exec_hook([this](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                m_boxes.push_back({ box->windowTitle(), box->text() });
                // An empty queue answers Ok, so a test needs to fill m_answers only when the
                // answer decides something, as with the overwrite question.
                if (m_answers.empty())
                    return int(QMessageBox::Ok);
                const int answer = m_answers.front();
                m_answers.pop_front();
                return answer;
            }
            return m_on_dialog ? m_on_dialog(dialog) : int(QDialog::Rejected);
        });
    }
    void TearDown() override
    {
        // The hook captures this fixture, so it has to be taken out before the fixture is
        // destroyed.
        set_dialog_exec_hook({});
        set_intervals_addresses(std::nullopt);
        set_coaching_slots_clock(std::nullopt);
        // Background jobs are stopped while both the data directory and the fake server, a member
        // destroyed after TearDown, still exist.
        EXPECT_EQ(stop_coaching_jobs(), 0);
        QDir(app_data_dir()).removeRecursively();
    }

    static void settings(const std::function<void(Json&)>& change) { mutate_app_config(change); }
    // Replaces the whole stored list. The lambda moves the array out of its parameter, so it can
    // fill the list on its first call only.
    static void roster(Json athletes)
    {
        settings([&](Json& cfg) { cfg["coaching_slots"]["athletes"] = std::move(athletes); });
    }
    // Builds a complete record without an error mark; tests add the last_intervals_auth_error
    // fields themselves. The key is passed in clear text, and an empty name makes the row show the
    // id instead.
    static Json entry(const std::string& id, const std::string& key, const std::string& name = "")
    {
        return Json { { "athlete_id", id }, { "api_key", key }, { "name", name }, { "birthday", "" },
            { "profile_medium_b64", "" }, { "athlete_profile", nullptr }, { "created_utc", T0_TEXT } };
    }
    // Links the user's own account, which the picker lists as row 0 ahead of the roster. With an
    // avatar passed in, the picker sends no request for the picture; with an empty avatar and a
    // profile that holds a picture address, it loads the picture in the background.
    static void own_athlete(const std::string& avatar_b64 = "", const Json& profile = nullptr)
    {
        settings([&](Json& cfg) {
            cfg["intervals"]["linked"] = true;
            cfg["intervals"]["athlete_id"] = OWN;
            cfg["intervals"]["api_key"] = OWN_KEY;
            cfg["intervals"]["athlete_name"] = "Olaf Eigen";
            cfg["intervals"]["profile_medium_b64"] = avatar_b64;
            cfg["intervals"]["athlete_profile"] = profile;
        });
    }
    // The roster as stored (keys decrypted).
    static Json stored() { return load_app_config()["coaching_slots"]["athletes"]; }
    // The path as the server sees it, used both to script a reply and to count the requests that
    // arrived.
    static std::string profile_path(const std::string& id = MANAGED)
    {
        return FakeIntervalsServer::api_path("/athlete/" + id);
    }

    // Clicks `button` and waits until the dialog's test has ended.
    template <typename Dialog> static bool click_and_wait(Dialog& dialog, QPushButton* button)
    {
        // QSignalSpy::wait() reports only signals that arrive while it is waiting. This helper
        // therefore suits clicks that start a request; where a click finishes at once, as with an
        // empty field or a kept profile, tests call click() directly, since waiting would run into
        // the time limit and return false.
        QSignalSpy finished(&dialog, &Dialog::test_finished);
        button->click();
        return finished.wait(WAIT_MS);
    }
    static void type_credentials(AddCoachingAthleteDialog& dialog, const std::string& id, const std::string& key)
    {
        dialog.ed_athlete_id()->setText(q(id));
        dialog.ed_api_key()->setText(q(key));
    }

    // Constructed before SetUp runs, so its address is already known there, and alive until after
    // TearDown has stopped the jobs.
    FakeIntervalsServer m_fake;
    // In the order shown. Tests check the size to prove that a box did or did not appear.
    std::vector<Box> m_boxes;
    // Button values for coming message boxes, used up from the front.
    std::deque<int> m_answers;
    // Plays the user inside a nested dialog. The lambdas capture locals of the test by reference,
    // so they may run only while that test body is active.
    std::function<int(QDialog&)> m_on_dialog;
};

// Compares pixel content through QImage, because QPixmap has no equality operator. A label without
// a picture never matches, even if the expected pixmap is null too.
bool same_picture(const QLabel* label, const QPixmap& expected)
{
    return !label->pixmap().isNull() && label->pixmap().toImage() == expected.toImage();
}

} // namespace

// ---- Picker ---------------------------------------------------------------------------------------------

TEST_F(RosterDialogs, WithoutOwnAthleteAndRosterTheListIsEmptyAndClosingPicksNothing)
{
    PickManagedAthleteDialog picker;
    EXPECT_EQ(picker.windowTitle(), QStringLiteral("Athlet suchen"));
    EXPECT_EQ(picker.objectName(), QStringLiteral("PickManagedAthleteDialog"));
    EXPECT_EQ(picker.size(), QSize(720, 520));
    EXPECT_EQ(picker.minimumWidth(), 620);
    EXPECT_TRUE(picker.rows().empty());
    EXPECT_EQ(picker.add_button()->text(), QStringLiteral("Hinzufügen"));
    EXPECT_TRUE(picker.add_button()->isEnabled());
    EXPECT_EQ(picker.close_button()->text(), QStringLiteral("Schließen"));
    EXPECT_EQ(picker.list_area()->objectName(), QStringLiteral("CardList"));
    EXPECT_EQ(picker.list_area()->height(), 320);

    // The cast needs no check, because the picker passed to exec_dialog below is the one dialog
    // that reaches this callback.
    m_on_dialog = [](QDialog& dialog) {
        static_cast<PickManagedAthleteDialog&>(dialog).close_button()->click();
        return dialog.result();
    };
    // exec_dialog runs into the hook, so the callback clicks close and hands back the result that
    // click has set.
    EXPECT_EQ(exec_dialog(picker), QDialog::Rejected);
    EXPECT_FALSE(picker.selected().has_value());
    EXPECT_EQ(m_fake.http().request_count(), 0u);
}

TEST_F(RosterDialogs, TheOwnIdInTheRosterGivesTwoRowsAndRowZeroHandsOverTheOwnItem)
{
    own_athlete("QUJD");
    // The own id is not merged with its roster entry: one own row plus two entries give three
    // rows. The different key lets the pick below show which of the two records was handed over.
    roster(Json::array({ entry(OWN, "roster-key", "Olaf im Roster"), entry(MANAGED, MANAGED_KEY) }));
    PickManagedAthleteDialog picker;
    ASSERT_EQ(picker.rows().size(), 3u);
    ManagedSlotRow* own = picker.rows()[0];
    EXPECT_EQ(own->slot_number(), 0);
    EXPECT_TRUE(own->is_owner());
    EXPECT_EQ(own->name_label()->text(), QStringLiteral("Olaf Eigen"));
    // isHidden() is used because the picker has not been shown. isVisible() would be false for
    // every child, while isHidden() tells whether a button was hidden on purpose.
    EXPECT_FALSE(own->pick_button()->isHidden());
    // Row 0 comes from the user's own account settings and not from the roster, so replacing,
    // changing the key and deleting are not offered there.
    for (QPushButton* hidden : { own->replace_button(), own->key_button(), own->delete_button() })
        EXPECT_TRUE(hidden->isHidden());
    ManagedSlotRow* same = picker.rows()[1];
    EXPECT_EQ(same->slot_number(), 1);
    EXPECT_EQ(same->item()->athlete_id, q(OWN));
    for (QPushButton* shown :
        { same->pick_button(), same->replace_button(), same->key_button(), same->delete_button() })
        EXPECT_FALSE(shown->isHidden());
    EXPECT_EQ(same->delete_button()->objectName(), QStringLiteral("Danger"));
    EXPECT_EQ(picker.rows()[2]->name_label()->text(), q(MANAGED)) << "no name: the id";
    EXPECT_EQ(picker.rows()[2]->birthday_label()->text(), QStringLiteral("Geburtsdatum: ") + DASH);
    EXPECT_TRUE(picker.rows()[2]->error_label()->isHidden());

    // The own avatar is stored: nothing is asked of the network.
    EXPECT_FALSE(picker.own_picture_pending());
    // Gives a request waiting in the event queue the chance to go out before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_fake.http().request_count(), 0u);

    // The raw file is compared, so even a rewrite that changed nothing but a time would be
    // noticed.
    const QByteArray before = settings_bytes();
    own->pick_button()->click();
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    ASSERT_TRUE(picker.selected().has_value());
    // Compares the whole item. Its key is OWN_KEY and not "roster-key", so row 0 takes its data
    // from the own account even though the roster holds the same id.
    EXPECT_EQ(*picker.selected(),
        (ManagedAthletePickItem { q(OWN), q(OWN_KEY), QStringLiteral("Olaf Eigen"), "", "QUJD", "", {}, "", "" }));
    EXPECT_EQ(settings_bytes(), before) << "a pick writes nothing";
}

TEST_F(RosterDialogs, TwentyEntriesGiveTwentyOneRowsThatScrollInsideTheList)
{
    own_athlete("QUJD");
    Json athletes = Json::array();
    // Gives the ids i101 to i120, all different. With the own row in front that makes 21 rows,
    // numbered 0 to 20.
    for (int i = 1; i <= 20; ++i)
        athletes.push_back(entry("i" + std::to_string(100 + i), "k", "Athlet " + std::to_string(i)));
    roster(athletes);
    PickManagedAthleteDialog picker;
    ASSERT_EQ(picker.rows().size(), 21u);
    for (int i = 0; i <= 20; ++i)
        EXPECT_EQ(picker.rows()[std::size_t(i)]->number_label()->text(), QString::number(i));
    // The layout and the scroll bar's range are settled only once the window is shown and its
    // events are processed.
    picker.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(picker.list_area()->height(), 320);
    // A maximum above 0 means the rows are taller than the list, which itself stays at its fixed
    // 320 pixels.
    EXPECT_GT(picker.list_area()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(picker.list_container()->width(), picker.list_area()->viewport()->width());
    EXPECT_EQ(picker.list_container()->minimumWidth(), picker.list_area()->viewport()->width());
}

TEST_F(RosterDialogs, TheErrorLineShowsTheMarkAndAnAcceptedKeyChangeClearsIt)
{
    Json marked = entry(MANAGED, "old-key", "Alt");
    // The first entry carries a message and a time and is shown as "message (time)". The second
    // has no time, so its label is the bare message without empty brackets.
    marked["last_intervals_auth_error_status"] = 403;
    marked["last_intervals_auth_error_message"] = "Ungültige Athleten-ID oder API-Key (Status 403).";
    marked["last_intervals_auth_error_utc"] = T0_TEXT;
    Json other = entry("i90", "k9", "Mit Nachricht");
    other["last_intervals_auth_error_status"] = 500;
    other["last_intervals_auth_error_message"] = "Server weg";
    roster(Json::array({ marked, other }));

    PickManagedAthleteDialog picker;
    ASSERT_EQ(picker.rows().size(), 2u);
    EXPECT_EQ(picker.rows()[0]->error_label()->text(),
        QStringLiteral("Ungültige Athleten-ID oder API-Key (Status 403). (") + T0_TEXT + QStringLiteral(")"));
    EXPECT_FALSE(picker.rows()[0]->error_label()->isHidden());
    EXPECT_EQ(picker.rows()[1]->error_label()->text(), QStringLiteral("Server weg"));

    QString key_in_dialog;
    // Runs inside the click on the key button further down. The key shown is copied out first,
    // because the callback then overwrites the field with the valid one.
    m_on_dialog = [&](QDialog& dialog) {
        // Casting to a reference throws std::bad_cast if another kind of dialog was opened, so the
        // test fails at once instead of working on the wrong widgets.
        auto& keys = dynamic_cast<EditManagedApiKeyDialog&>(dialog);
        key_in_dialog = keys.api_key();
        EXPECT_EQ(keys.athlete_id_edit()->text(), q(MANAGED));
        EXPECT_TRUE(keys.athlete_id_edit()->isReadOnly());
        EXPECT_EQ(keys.api_key_edit()->echoMode(), QLineEdit::Password);
        keys.api_key_edit()->setText(q(MANAGED_KEY));
        EXPECT_TRUE(click_and_wait(keys, keys.save_button()));
        return keys.result();
    };
    // The click returns after the hooked dialog has ended and its result has been written, so the
    // settings can be read straight away.
    picker.rows()[0]->key_button()->click();
    EXPECT_EQ(key_in_dialog, QStringLiteral("old-key"));
    EXPECT_TRUE(m_boxes.empty()) << "a save that went through shows no box";

    const Json athletes = stored();
    EXPECT_EQ(athletes[0]["api_key"], MANAGED_KEY);
    EXPECT_EQ(athletes[0]["name"], "Mara Weiss");
    EXPECT_EQ(athletes[0]["birthday"], "1991-04-05");
    EXPECT_FALSE(athletes[0]["profile_medium_b64"].get<std::string>().empty());
    EXPECT_EQ(athletes[0]["athlete_profile"]["name"], "Mara Weiss");
    // These two fields are secrets in the profile that the service sends; they have to be dropped
    // before the profile is stored.
    EXPECT_FALSE(athletes[0]["athlete_profile"].contains("icu_api_key"));
    EXPECT_FALSE(athletes[0]["athlete_profile"].contains("icu_friend_invite_token"));
    // A cleared mark has a null status and an empty time. The fields stay in the record.
    EXPECT_EQ(athletes[0]["last_intervals_auth_error_status"], nullptr);
    EXPECT_EQ(athletes[0]["last_intervals_auth_error_utc"], "");
    EXPECT_EQ(athletes[1]["last_intervals_auth_error_message"], "Server weg") << "other entries keep theirs";
    EXPECT_FALSE(settings_bytes().contains(QByteArray::fromStdString(MANAGED_KEY))) << "the key is stored encrypted";

    // The rows are read from the picker again after the change, not through pointers kept from
    // before it.
    ASSERT_EQ(picker.rows().size(), 2u);
    EXPECT_TRUE(picker.rows()[0]->error_label()->isHidden());
    EXPECT_EQ(picker.rows()[0]->name_label()->text(), QStringLiteral("Mara Weiss"));
}

TEST_F(RosterDialogs, AKeyChangeThatWasCancelledOrBlankWritesNothing)
{
    roster(Json::array({ entry(MANAGED, "old-key") }));
    PickManagedAthleteDialog picker;
    const QByteArray before = settings_bytes();
    // The field starts out with the stored key, so each round overwrites it: once with nothing,
    // once with blanks that must count as nothing.
    for (const char* typed : { "", "   " }) {
        m_on_dialog = [&](QDialog& dialog) {
            auto& keys = dynamic_cast<EditManagedApiKeyDialog&>(dialog);
            keys.api_key_edit()->setText(QString::fromLatin1(typed));
            keys.save_button()->click(); // nothing but blanks: nothing happens
            // 0 is also the value of QDialog::Rejected, so this check says that the save did not
            // accept the dialog.
            EXPECT_EQ(keys.result(), 0);
            keys.cancel_button()->click();
            return keys.result();
        };
        picker.rows()[0]->key_button()->click();
    }
    // Compared once after both rounds with the bytes taken before the first, so a write in either
    // round would show.
    EXPECT_EQ(settings_bytes(), before);
    EXPECT_EQ(m_fake.http().request_count(), 0u);
}

TEST_F(RosterDialogs, PicturesFallBackToThePlaceholderAndThenToText)
{
    Json broken = entry(MANAGED, MANAGED_KEY, "Kaputtes Bild");
    // The blanks and the exclamation mark do not belong to the Base64 alphabet, so no picture can
    // come from this text and the row has to show the placeholder.
    broken["profile_medium_b64"] = "das ist kein Base64!";
    roster(Json::array({ broken }));
    PickManagedAthleteDialog picker;
    const QLabel* avatar = picker.rows()[0]->avatar_label();
    EXPECT_EQ(avatar->size(), QSize(44, 44));
    EXPECT_TRUE(same_picture(avatar, render_user_svg_pixmap(44, 44)));

    // Points the assets at a directory that does not exist, so the placeholder drawing cannot be
    // loaded either and the text remains as the last step.
    set_asset_base_override(AssetBase { QDir::tempPath() + QStringLiteral("/no-such-assets"), true });
    PickManagedAthleteDialog without_assets;
    AddCoachingAthleteDialog add;
    // The pictures are chosen while the dialogs are being built, so the override can go before the
    // checks. It would otherwise stay active for later tests.
    set_asset_base_override(std::nullopt);
    EXPECT_TRUE(without_assets.rows()[0]->avatar_label()->pixmap().isNull());
    EXPECT_EQ(without_assets.rows()[0]->avatar_label()->text(), QStringLiteral("Kein\nBild"));
    EXPECT_EQ(add.avatar_label()->text(), QStringLiteral("Kein\nBild"));
}

TEST_F(RosterDialogs, ALongNameDoesNotWidenThePicker)
{
    // 400 wide letters take far more room than the 720 pixels of the picker, so a name label that
    // asked for its full width would stretch the window.
    roster(Json::array({ entry(MANAGED, MANAGED_KEY, std::string(400, 'W')) }));
    PickManagedAthleteDialog picker;
    picker.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(picker.width(), 720);
    // A minimum hint above 720 would mean that the layout demands more width than the window has,
    // even if the window had not grown yet.
    EXPECT_LE(picker.minimumSizeHint().width(), 720);
    EXPECT_LE(picker.rows()[0]->width(), picker.list_area()->viewport()->width());
}

TEST_F(RosterDialogs, DeleteRemovesEveryEntryOfTheRowsIdAtOnce)
{
    own_athlete("QUJD");
    // The same id stands at positions 0 and 2. With the own row in front, these entries are rows 1
    // to 3.
    roster(Json::array({ entry(MANAGED, "a"), entry("i90", "b"), entry(MANAGED, "c") }));
    PickManagedAthleteDialog picker;
    ASSERT_EQ(picker.rows().size(), 4u);
    // Row 3 belongs to the entry at position 2, but deleting goes by id and takes position 0
    // along. What remains is i90, so four rows become two.
    picker.rows()[3]->delete_button()->click();
    EXPECT_TRUE(m_boxes.empty()) << "delete asks nothing";
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0]["athlete_id"], "i90");
    ASSERT_EQ(picker.rows().size(), 2u);
    // After the rebuild i90 is row 1. Deleting it empties the roster and leaves the own row, which
    // is not part of the stored list.
    picker.rows()[1]->delete_button()->click();
    EXPECT_TRUE(stored().empty());
    ASSERT_EQ(picker.rows().size(), 1u);
    EXPECT_TRUE(picker.rows()[0]->is_owner());
    EXPECT_TRUE(picker.add_button()->isEnabled());
}

TEST_F(RosterDialogs, ReplaceHitsTheStoredEntryOfItsRowPastSkippedOnesAndGivesANewCreatedTime)
{
    Json bad_status = entry("i91", "k");
    // A status that is not a number makes the entry unreadable for the picker, just as the empty
    // id does for the one before it.
    bad_status["last_intervals_auth_error_status"] = "x";
    roster(Json::array({ entry("i90", "k0", "Erste"), entry("", "k1"), bad_status, entry(MANAGED, "old", "Alt") }));
    // Set before the dialog saves, so the new record gets T2, which differs from both the T0 of
    // entry() and the T1 of the fixture.
    set_coaching_slots_clock([] { return T2; });
    PickManagedAthleteDialog picker;
    ASSERT_EQ(picker.rows().size(), 2u);
    // The argument is the slot number, not the index into rows(). Without an own athlete slot 1 is
    // rows()[0]. Positions 1 and 2 are skipped, so slot 2 stands for stored position 3.
    EXPECT_EQ(picker.stored_index_of_row(1), 0);
    EXPECT_EQ(picker.stored_index_of_row(2), 3);

    m_on_dialog = [&](QDialog& dialog) {
        auto& add = dynamic_cast<AddCoachingAthleteDialog&>(dialog);
        EXPECT_EQ(add.windowTitle(), QStringLiteral("Athlet ersetzen"));
        EXPECT_EQ(add.save_button()->text(), QStringLiteral("Ersetzen"));
        // The dialog receives the stored position 3, not the slot number 2; with the slot number
        // it would overwrite the skipped entry of i91.
        EXPECT_EQ(add.replace_index(), 3);
        type_credentials(add, MANAGED, MANAGED_KEY);
        EXPECT_TRUE(click_and_wait(add, add.save_button()));
        return add.result();
    };
    picker.rows()[1]->replace_button()->click();
    const Json athletes = stored();
    ASSERT_EQ(athletes.size(), 4u);
    // Entries the picker cannot show are neither removed nor moved when another one is replaced,
    // which keeps the stored positions valid.
    EXPECT_EQ(athletes[1]["api_key"], "k1") << "the skipped entries stay";
    EXPECT_EQ(athletes[2]["athlete_id"], "i91");
    EXPECT_EQ(athletes[3]["athlete_id"], MANAGED);
    EXPECT_EQ(athletes[3]["name"], "Mara Weiss");
    EXPECT_EQ(athletes[3]["created_utc"], T2_TEXT) << "the same id may replace itself: a new record";
    EXPECT_EQ(picker.rows()[1]->name_label()->text(), QStringLiteral("Mara Weiss"));
}

TEST_F(RosterDialogs, ReplaceRefusesAnIdStoredAtAnotherPosition)
{
    roster(Json::array({ entry("i90", "k0", "Erste"), entry(MANAGED, MANAGED_KEY, "Mara") }));
    PickManagedAthleteDialog picker;
    const QByteArray before = settings_bytes();
    bool stayed_open = false;
    m_on_dialog = [&](QDialog& dialog) {
        auto& add = dynamic_cast<AddCoachingAthleteDialog&>(dialog);
        // The row being replaced holds i90 at position 0, while the typed id is already stored at
        // position 1. The credentials are valid, so the refusal comes from the duplicate alone.
        type_credentials(add, MANAGED, MANAGED_KEY);
        EXPECT_TRUE(click_and_wait(add, add.save_button()));
        // Noted before cancel is clicked, since cancelling sets a result of its own.
        stayed_open = add.result() == 0;
        add.cancel_button()->click();
        return add.result();
    };
    picker.rows()[0]->replace_button()->click();
    EXPECT_TRUE(stayed_open);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].title, QStringLiteral("Athlet existiert bereits"));
    EXPECT_EQ(m_boxes[0].text,
        QStringLiteral(
            "Diese Athleten ID ist bereits in einem anderen Slot hinterlegt. Bitte wähle eine andere Athleten ID."));
    EXPECT_EQ(settings_bytes(), before);
}

TEST_F(RosterDialogs, ThePickerAddsThroughTheAddDialogAndRebuilds)
{
    PickManagedAthleteDialog picker;
    m_on_dialog = [&](QDialog& dialog) {
        auto& add = dynamic_cast<AddCoachingAthleteDialog&>(dialog);
        EXPECT_EQ(add.windowTitle(), QStringLiteral("Athlet hinzufügen"));
        type_credentials(add, MANAGED, MANAGED_KEY);
        EXPECT_TRUE(click_and_wait(add, add.save_button()));
        return add.result();
    };
    // The nested dialog is played by the callback during this click, so the picker already shows
    // the new row when the click returns.
    picker.add_button()->click();
    ASSERT_EQ(picker.rows().size(), 1u);
    EXPECT_EQ(picker.rows()[0]->name_label()->text(), QStringLiteral("Mara Weiss"));
    EXPECT_EQ(picker.rows()[0]->birthday_label()->text(), QStringLiteral("Geburtsdatum: 1991-04-05"));
    // The new row differs from the placeholder, so the avatar fetched during the test was stored
    // with the entry.
    EXPECT_FALSE(same_picture(picker.rows()[0]->avatar_label(), render_user_svg_pixmap(44, 44)));
}

TEST_F(RosterDialogs, RowZerosPictureFollowsFromAWorkerThatClosingStops)
{
    // A picture address without a stored picture is what makes the picker start its background
    // load.
    const Json profile = { { "name", "Olaf" }, { "profile_medium", m_fake.http().url("/avatars/" + OWN + ".png") } };
    own_athlete("", profile);
    {
        PickManagedAthleteDialog picker;
        ASSERT_EQ(picker.rows().size(), 1u);
        // No events have run yet, so the row still has the placeholder while the load is under
        // way.
        EXPECT_TRUE(same_picture(picker.rows()[0]->avatar_label(), render_user_svg_pixmap(44, 44)));
        QSignalSpy loaded(&picker, &PickManagedAthleteDialog::own_picture_loaded);
        ASSERT_TRUE(loaded.wait(WAIT_MS));
        EXPECT_FALSE(picker.rows()[0]->item()->profile_medium_b64.isEmpty());
        EXPECT_FALSE(same_picture(picker.rows()[0]->avatar_label(), render_user_svg_pixmap(44, 44)));
    }

    // A slow avatar: closing the picker stops and joins the worker at once.
    m_fake.http().script("GET", "/avatars/" + OWN + ".png", FakeReply::delayed(5s));
    PickManagedAthleteDialog picker;
    // True again, so the picture loaded by the first picker does not spare the second one its
    // request.
    EXPECT_TRUE(picker.own_picture_pending());
    QElapsedTimer clock;
    clock.start();
    picker.close_button()->click();
    // The reply is held back for 5 seconds. Closing in under one second shows that the dialog does
    // not sit out the pending request.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(picker.result(), QDialog::Rejected);
    // Polls with the event loop running instead of checking once, so a job that is just ending has
    // time to leave the count.
    EXPECT_TRUE(QTest::qWaitFor([] { return running_coaching_jobs() == 0; }, WAIT_MS));
}

// ---- Add dialog -----------------------------------------------------------------------------------------

TEST_F(RosterDialogs, AnEmptyFieldOnlyPrintsItsLineAndSaveDoesNothing)
{
    AddCoachingAthleteDialog add;
    EXPECT_EQ(add.size(), QSize(620, 360));
    EXPECT_EQ(add.minimumWidth(), 520);
    EXPECT_EQ(add.name_label()->text(), QStringLiteral("Name: ") + DASH);
    EXPECT_EQ(add.birthday_label()->text(), QStringLiteral("Geburtsdatum: ") + DASH);
    EXPECT_EQ(add.ed_api_key()->echoMode(), QLineEdit::Password);
    add.ed_athlete_id()->setText(q(MANAGED));
    const QByteArray before = settings_bytes();

    // Covers both clicks. The expected output holds a single line, so the test button prints it
    // and the save button stays silent.
    testing::internal::CaptureStdout();
    add.test_button()->click();
    add.save_button()->click();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[coaching_slots] Profil testen: fehlende Athleten ID oder API KEY\n");
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_FALSE(add.test_running());
    EXPECT_EQ(add.result(), 0);
    // No status is kept, because without a key no request is sent.
    EXPECT_EQ(add.last_status(), std::nullopt);
    EXPECT_EQ(settings_bytes(), before);
    EXPECT_EQ(m_fake.http().request_count(), 0u);
}

TEST_F(RosterDialogs, ATestShowsWhoWasFoundAndSaveStoresItWithoutTheProfilesSecrets)
{
    AddCoachingAthleteDialog add;
    // The id is typed with blanks around it. The request count for the plain path and the stored
    // id below show that it is trimmed before use.
    type_credentials(add, " " + MANAGED + " ", MANAGED_KEY);
    ASSERT_TRUE(click_and_wait(add, add.test_button()));
    EXPECT_TRUE(m_boxes.empty()) << "no box on success";
    EXPECT_EQ(add.last_status(), 200);
    EXPECT_EQ(add.name_label()->text(), QStringLiteral("Name: Mara Weiss"));
    EXPECT_EQ(add.birthday_label()->text(), QStringLiteral("Geburtsdatum: 1991-04-05"));
    // This dialog shows its avatar at 72 by 72 pixels, so the placeholder is drawn at that size
    // for the comparison.
    EXPECT_FALSE(same_picture(add.avatar_label(), render_user_svg_pixmap(72, 72)));
    ASSERT_TRUE(add.kept_profile().has_value());
    EXPECT_FALSE(add.kept_profile()->contains("icu_api_key"));

    // The kept profile belongs to these credentials: the save stores without asking again.
    add.save_button()->click();
    EXPECT_EQ(add.result(), QDialog::Accepted);
    // The one request comes from the test button; the save added none.
    EXPECT_EQ(m_fake.http().requests_to("GET", profile_path()).size(), 1u);
    const Json athletes = stored();
    ASSERT_EQ(athletes.size(), 1u);
    const Json& record = athletes[0];
    EXPECT_EQ(record["athlete_id"], MANAGED);
    EXPECT_EQ(record["api_key"], MANAGED_KEY);
    EXPECT_EQ(record["name"], "Mara Weiss");
    EXPECT_EQ(record["birthday"], "1991-04-05");
    EXPECT_FALSE(record["profile_medium_b64"].get<std::string>().empty());
    // A newly added athlete gets its creation time from the roster clock, which SetUp fixed at T1.
    EXPECT_EQ(record["created_utc"], T1_TEXT);
    EXPECT_EQ(record["athlete_profile"]["id"], MANAGED);
    EXPECT_FALSE(record["athlete_profile"].contains("icu_api_key"));
    EXPECT_FALSE(record["athlete_profile"].contains("icu_friend_invite_token"));
    EXPECT_FALSE(settings_bytes().contains("invite-")) << "the invite token never reaches the file";
}

TEST_F(RosterDialogs, RejectedCredentialsShowTheirStatusAndBlockStoring)
{
    for (int status : { 401, 403, 404 }) {
        // Boxes and scripts outlast a round of the loop. Without this reset, the box counts and
        // the scripted status of the round before would spoil the next one.
        m_boxes.clear();
        m_fake.http().clear_scripts();
        m_fake.http().script("GET", profile_path(), FakeReply::json({ { "error", "no" } }, status));
        AddCoachingAthleteDialog add;
        type_credentials(add, MANAGED, MANAGED_KEY);
        ASSERT_TRUE(click_and_wait(add, add.test_button()));
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].title, QStringLiteral("Ungültige Zugangsdaten"));
        EXPECT_EQ(m_boxes[0].text, QStringLiteral("Athleten-ID oder API-Key ist ungültig (Status %1).").arg(status));
        EXPECT_EQ(add.last_status(), status);
        // A refused test leaves no profile to keep, so the save sends its own request and can be
        // waited for. The scripted reply answers this one as well.
        ASSERT_TRUE(click_and_wait(add, add.save_button()));
        EXPECT_EQ(m_boxes.size(), 2u) << "the save tests again and is refused";
        EXPECT_EQ(add.result(), 0);
        EXPECT_TRUE(stored().empty()) << status;
    }
}

TEST_F(RosterDialogs, AnyOtherFailureIsShownAndTheSaveStillStoresWithoutProfile)
{
    // A server error says nothing about the credentials. Unlike 401, 403 and 404, it is reported
    // but does not stop the save.
    m_fake.http().script("GET", profile_path(), FakeReply::text("kaputt", 500));
    AddCoachingAthleteDialog add;
    type_credentials(add, MANAGED, MANAGED_KEY);
    ASSERT_TRUE(click_and_wait(add, add.save_button()));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].title, QStringLiteral("Test fehlgeschlagen"));
    const QString url = m_fake.base_url() + QStringLiteral("/athlete/") + q(MANAGED);
    // Only the beginning is compared; the error text may go on after the status.
    EXPECT_TRUE(m_boxes[0].text.startsWith(
        QStringLiteral("Profil konnte nicht geladen werden.\n\nStatus: 500\nURL: %1\nFehler: 500 Server Error")
            .arg(url)))
        << m_boxes[0].text.toStdString();
    EXPECT_EQ(add.result(), QDialog::Accepted);
    const Json athletes = stored();
    ASSERT_EQ(athletes.size(), 1u);
    // The record is complete in its fields but empty in content: an empty name, no picture and a
    // null profile.
    EXPECT_EQ(athletes[0]["name"], "");
    EXPECT_EQ(athletes[0]["profile_medium_b64"], "");
    EXPECT_EQ(athletes[0]["athlete_profile"], nullptr);
}

TEST_F(RosterDialogs, AnUnreachableServiceStillStoresTheAthleteWithoutNameAndProfile)
{
    QString base;
    {
        // The server lives just long enough to give out its address. After this block nothing
        // listens there, so connecting fails before any HTTP status exists.
        FakeHttpServer gone;
        base = gone.qurl("/api/v1");
    }
    set_intervals_addresses(IntervalsAddresses { base });
    AddCoachingAthleteDialog add;
    type_credentials(add, MANAGED, MANAGED_KEY);
    ASSERT_TRUE(click_and_wait(add, add.save_button()));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].title, QStringLiteral("Test fehlgeschlagen"));
    // With no reply there is no status number, so the dash stands in its place.
    EXPECT_TRUE(m_boxes[0].text.startsWith(
        QStringLiteral("Profil konnte nicht geladen werden.\n\nStatus: %1\nURL: %2/athlete/%3\nFehler: ")
            .arg(DASH, base, q(MANAGED))))
        << m_boxes[0].text.toStdString();
    EXPECT_EQ(add.result(), QDialog::Accepted);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0]["name"], "");
    EXPECT_EQ(stored()[0]["athlete_profile"], nullptr);
}

TEST_F(RosterDialogs, ChangedCredentialsAreTestedAgainBeforeStoring)
{
    m_fake.add_athlete("i88", "key-88", "Nele Acht");
    AddCoachingAthleteDialog add;
    type_credentials(add, MANAGED, MANAGED_KEY);
    ASSERT_TRUE(click_and_wait(add, add.test_button()));
    // The profile kept from the first test belongs to the old credentials. Saving it now would
    // store one athlete's name under another's id, so the save has to ask for i88 itself.
    type_credentials(add, "i88", "key-88");
    ASSERT_TRUE(click_and_wait(add, add.save_button()));
    EXPECT_EQ(m_fake.http().requests_to("GET", profile_path("i88")).size(), 1u);
    EXPECT_EQ(add.result(), QDialog::Accepted);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0]["athlete_id"], "i88");
    EXPECT_EQ(stored()[0]["name"], "Nele Acht");
}

TEST_F(RosterDialogs, AddingAStoredIdAsksAndYesUpdatesTheEntryInPlace)
{
    Json old = entry(MANAGED, "old-key", "Alt");
    old["last_intervals_auth_error_status"] = 401;
    // The known id stands at position 1, so the checks at the end can tell an update in place from
    // an entry added at the end.
    roster(Json::array({ entry("i90", "k0"), old }));
    AddCoachingAthleteDialog add;
    type_credentials(add, MANAGED, MANAGED_KEY);
    const QByteArray before = settings_bytes();

    // The first answer declines. The profile test has already run by then, and its profile is kept
    // for the second save.
    m_answers = { int(QMessageBox::Cancel) };
    ASSERT_TRUE(click_and_wait(add, add.save_button()));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].title, QStringLiteral("Athlet existiert bereits"));
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("Diese Athleten ID ist bereits in der Liste. Überschreiben?"));
    EXPECT_EQ(add.result(), 0);
    EXPECT_EQ(settings_bytes(), before);

    m_answers = { int(QMessageBox::Yes) };
    add.save_button()->click(); // the kept profile still fits: no second test
    EXPECT_EQ(add.result(), QDialog::Accepted);
    // One request for two saves: the first save fetched the profile, and the credentials did not
    // change in between.
    EXPECT_EQ(m_fake.http().requests_to("GET", profile_path()).size(), 1u);
    const Json athletes = stored();
    ASSERT_EQ(athletes.size(), 2u);
    EXPECT_EQ(athletes[1]["athlete_id"], MANAGED);
    EXPECT_EQ(athletes[1]["api_key"], MANAGED_KEY);
    EXPECT_EQ(athletes[1]["name"], "Mara Weiss");
    // Updating through the add dialog keeps the old creation time, whereas replacing a row gives a
    // new one.
    EXPECT_EQ(athletes[1]["created_utc"], T0_TEXT);
    EXPECT_EQ(athletes[1]["last_intervals_auth_error_status"], 401) << "the upsert keeps the mark";
}

TEST_F(RosterDialogs, AListAnswerIsASuccessWithoutProfileInBothDialogs)
{
    // A list is valid JSON with a success status, but not an object that could serve as a profile.
    m_fake.http().script("GET", profile_path(), FakeReply::json(Json::array({ 1 })));
    AddCoachingAthleteDialog add;
    type_credentials(add, MANAGED, MANAGED_KEY);
    ASSERT_TRUE(click_and_wait(add, add.test_button()));
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(add.name_label()->text(), QStringLiteral("Name: ") + DASH);
    // The successful test kept no profile, so this save sends a second request, which is why it
    // can be waited for.
    ASSERT_TRUE(click_and_wait(add, add.save_button()));
    EXPECT_EQ(add.result(), QDialog::Accepted);
    EXPECT_EQ(stored()[0]["athlete_profile"], nullptr);

    EditManagedApiKeyDialog keys(nullptr, q(MANAGED), q(MANAGED_KEY));
    ASSERT_TRUE(click_and_wait(keys, keys.test_button()));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].title, QStringLiteral("Test fehlgeschlagen"));
    // The error part after the colon is empty, because the request itself did not fail.
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("Profil konnte nicht geladen werden: "));
    // Saving without a profile is still accepted here, since the credentials were not refused.
    ASSERT_TRUE(click_and_wait(keys, keys.save_button()));
    EXPECT_EQ(keys.result(), QDialog::Accepted);
    EXPECT_FALSE(keys.profile().has_value());
}

TEST_F(RosterDialogs, TheWindowStaysResponsiveDuringATestAndCancelDropsIt)
{
    m_fake.http().script("GET", profile_path(), FakeReply::delayed(2s, FakeReply::json({ { "name", "Spät" } })));
    AddCoachingAthleteDialog add;
    type_credentials(add, MANAGED, MANAGED_KEY);
    // Clicked directly, because the test looks at the dialog while the request is still open.
    add.save_button()->click();
    EXPECT_TRUE(add.test_running());
    // Both buttons are locked during the request, so a second one cannot be started beside it.
    EXPECT_FALSE(add.test_button()->isEnabled());
    EXPECT_FALSE(add.save_button()->isEnabled());

    QTimer timer;
    timer.setSingleShot(true);
    QSignalSpy fired(&timer, &QTimer::timeout);
    timer.start(50);
    // A 50 ms timer can fire only if the event loop keeps running. The limit of 1500 ms lies below
    // the 2 second delay, so a window blocked until the reply would fail here.
    ASSERT_TRUE(fired.wait(1500));
    EXPECT_TRUE(add.test_running()) << "the fake is still waiting";

    QElapsedTimer clock;
    clock.start();
    add.cancel_button()->click();
    // Nearly 2 seconds of the delay are still left, so staying under one second shows that cancel
    // does not wait for the reply.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(add.result(), QDialog::Rejected);
    EXPECT_FALSE(add.test_running());
    // Would deliver a result still waiting in the event queue. Such a late result must neither
    // open a box nor store anything.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(stored().empty()) << "nothing is stored after a cancel";
    EXPECT_TRUE(QTest::qWaitFor([] { return running_coaching_jobs() == 0; }, WAIT_MS));
}

TEST_F(RosterDialogs, StandardOutputCarriesNoKeyBirthdayOrAvatarAddress)
{
    testing::internal::CaptureStdout();
    AddCoachingAthleteDialog add;
    type_credentials(add, MANAGED, MANAGED_KEY);
    ASSERT_TRUE(click_and_wait(add, add.save_button()));
    const std::string out = testing::internal::GetCapturedStdout();
    // The log line names the athlete but gives the birthday only as "present" and the avatar only
    // as a length.
    EXPECT_NE(
        out.find("[coaching_slots] Extracted: name=Mara Weiss birthday=present avatar_b64_len="), std::string::npos)
        << out;
    // Searches everything printed during the save, not just the line checked above.
    for (const std::string& secret : { MANAGED_KEY, std::string("1991-04-05"), std::string("/avatars/") })
        EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in\n" << out;
}

// ---- Key dialog -----------------------------------------------------------------------------------------

TEST_F(RosterDialogs, TheKeyDialogTestsReportsAndRefuses)
{
    EditManagedApiKeyDialog keys(nullptr, q(MANAGED), QString());
    EXPECT_EQ(keys.windowTitle(), QStringLiteral("API-Key ändern"));
    EXPECT_EQ(keys.size(), QSize(560, 220));

    // An empty key: the failure "missing", and the save does nothing.
    keys.test_button()->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("Profil konnte nicht geladen werden: missing"));
    // The box count stays at 1 after this click: saving with an empty key is ignored, while
    // testing with one reports "missing".
    keys.save_button()->click();
    EXPECT_EQ(keys.result(), 0);
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_fake.http().request_count(), 0u);

    keys.api_key_edit()->setText(q(MANAGED_KEY));
    ASSERT_TRUE(click_and_wait(keys, keys.test_button()));
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[1].title, QStringLiteral("OK"));
    EXPECT_EQ(m_boxes[1].text, QStringLiteral("Profil geladen: Mara Weiss"));
    EXPECT_EQ(keys.name(), QStringLiteral("Mara Weiss"));
    EXPECT_EQ(keys.birthday(), QStringLiteral("1991-04-05"));
    ASSERT_TRUE(keys.profile().has_value());
    EXPECT_FALSE(keys.profile()->contains("icu_api_key"));

    // The same key was accepted a moment ago, yet the save asks the service again. In contrast to
    // the add dialog, an earlier success here does not stand in for the check.
    m_fake.http().script("GET", profile_path(), FakeReply::json({ { "error", "no" } }, 401));
    ASSERT_TRUE(click_and_wait(keys, keys.save_button()));
    ASSERT_EQ(m_boxes.size(), 3u);
    EXPECT_EQ(m_boxes[2].title, QStringLiteral("Ungültige Zugangsdaten"));
    EXPECT_EQ(m_boxes[2].text, QStringLiteral("Athleten-ID oder API-Key ist ungültig (Status 401)."));
    EXPECT_EQ(keys.result(), 0) << "a refused save stays open";

    // Another failure: the save accepts, and the earlier fields stay.
    m_fake.http().clear_scripts();
    // The 401 script had to be cleared first. A 502 is a failure of the server and no verdict on
    // the key, so the save goes through.
    m_fake.http().script("GET", profile_path(), FakeReply::text("x", 502));
    ASSERT_TRUE(click_and_wait(keys, keys.save_button()));
    EXPECT_EQ(keys.result(), QDialog::Accepted);
    // The name comes from the successful test further up; the failed request did not wipe it.
    EXPECT_EQ(keys.name(), QStringLiteral("Mara Weiss"));
}

TEST_F(RosterDialogs, TheSharedFailureTextGetsStatusAndAddressInTheKeyDialogToo)
{
    // The translated text of the shared key uses all three places; none stays as bare braces.
    I18n de(I18n::default_base_dir(), QStringLiteral("de"));
    m_fake.http().script("GET", profile_path(), FakeReply::text("x", 500));
    EditManagedApiKeyDialog keys(nullptr, q(MANAGED), q(MANAGED_KEY), &de);
    ASSERT_TRUE(click_and_wait(keys, keys.test_button()));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].text.contains(QStringLiteral("Status: 500"))) << m_boxes[0].text.toStdString();
    // With a translation loaded, the error part also carries the kind of error in front of the
    // status.
    EXPECT_TRUE(m_boxes[0].text.contains(QStringLiteral("Fehler: HttpStatusError: 500")))
        << m_boxes[0].text.toStdString();
    EXPECT_FALSE(m_boxes[0].text.contains(QLatin1Char('{')));
}

// ---- Texts and pictures ---------------------------------------------------------------------------------

TEST_F(RosterDialogs, EveryLanguagesTextsFitTheDialogs)
{
    own_athlete("QUJD");
    // Name, birthday and error mark are all filled, so the row's labels hold real text when they
    // are measured.
    Json marked = entry(MANAGED, MANAGED_KEY, "Mara Weiss");
    marked["birthday"] = "1991-04-05";
    marked["last_intervals_auth_error_status"] = 401;
    marked["last_intervals_auth_error_utc"] = T0_TEXT;
    roster(Json::array({ marked }));
    // The style comes before the dialogs are built, because it affects how much room the texts
    // need.
    install_app_style(qApp, QStringLiteral("light"));
    for (const QString& language : test::every_language()) {
        const I18n i18n(I18n::default_base_dir(), language);
        PickManagedAthleteDialog picker(nullptr, &i18n);
        AddCoachingAthleteDialog add(nullptr, &i18n);
        // The third argument is a stored position. Giving one switches the dialog to its replace
        // wording, so both variants are measured.
        AddCoachingAthleteDialog replace(nullptr, &i18n, 0);
        EditManagedApiKeyDialog keys(nullptr, q(MANAGED), q(MANAGED_KEY), &i18n);
        for (QDialog* dialog : std::initializer_list<QDialog*> { &picker, &add, &replace, &keys }) {
            // Sizes are final only after showing the dialog and processing its events; measured
            // earlier, the texts would be compared with an unfinished layout.
            dialog->show();
            QCoreApplication::processEvents();
            // Compared with an empty list rather than by size, so a failure prints the texts that
            // were cut off.
            EXPECT_EQ(test::cut_texts(dialog), std::vector<std::string>())
                << dialog->objectName().toStdString() << " in " << language.toStdString();
        }
        // The picker's rows take their room without a horizontal scroll bar.
        EXPECT_EQ(picker.list_area()->horizontalScrollBar()->maximum(), 0) << language.toStdString();
    }
}

// Reuses the fixture and adds the theme name as the parameter.
class RosterDialogPictures : public RosterDialogs, public ::testing::WithParamInterface<const char*> { };

TEST_P(RosterDialogPictures, ThePickerAndTheAddDialogRenderInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    // The macro is joined with the literal at compile time, so the pictures land in the build
    // tree.
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    I18n de(I18n::default_base_dir(), QStringLiteral("de"));

    // No avatar and no profile, so row 0 shows the placeholder in the picture.
    own_athlete();
    Json marked = entry("i90", "k", "Jonas Beispiel");
    marked["birthday"] = "1988-11-30";
    marked["last_intervals_auth_error_status"] = 403;
    marked["last_intervals_auth_error_utc"] = T0_TEXT;
    roster(Json::array({ marked }));
    {
        // Goes through the real add dialog instead of entry(), so that the record holds an avatar
        // fetched from the server.
        AddCoachingAthleteDialog filler(nullptr, &de);
        type_credentials(filler, MANAGED, MANAGED_KEY);
        ASSERT_TRUE(click_and_wait(filler, filler.save_button())); // a second row with a picture
    }
    PickManagedAthleteDialog picker(nullptr, &de);
    picker.show();
    QCoreApplication::processEvents();
    const QImage picture = picker.grab().toImage();
    EXPECT_TRUE(picture.save(dir + QStringLiteral("/coaching_pick_dialog_%1.png").arg(theme)));
    // A point close to the corner lies on the window background, outside the cards. QColor::name()
    // gives lower-case hex digits, so the theme's value is lowered before comparing.
    EXPECT_EQ(picture.pixelColor(3, 3).name(), theme_token(QStringLiteral("PAGE_BG")).toLower());

    AddCoachingAthleteDialog add(nullptr, &de);
    type_credentials(add, MANAGED, MANAGED_KEY);
    // Run before the picture is taken, so it shows the found name, birthday and avatar instead of
    // dashes.
    ASSERT_TRUE(click_and_wait(add, add.test_button()));
    add.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(add.grab().toImage().save(dir + QStringLiteral("/coaching_add_dialog_%1.png").arg(theme)));

    EditManagedApiKeyDialog keys(nullptr, q(MANAGED), q(MANAGED_KEY), &de);
    keys.show();
    QCoreApplication::processEvents();
    const QImage key_picture = keys.grab().toImage();
    EXPECT_TRUE(key_picture.save(dir + QStringLiteral("/coaching_key_dialog_%1.png").arg(theme)));
    EXPECT_EQ(key_picture.pixelColor(3, 3).name(), theme_token(QStringLiteral("PAGE_BG")).toLower());
    // The style belongs to the application object and outlives this test, so it is set back for
    // the tests that follow.
    install_app_style(qApp, QStringLiteral("light"));
}

// The theme becomes the suffix of the test name. GoogleTest accepts only letters, digits and
// underscores there, so a new theme with a hyphen would need converting first.
INSTANTIATE_TEST_SUITE_P(Themes, RosterDialogPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });
