/*
 * Tests the settings page and its dialog against a real settings file on disk. A typical test
 * seeds the file, builds a page from it, works the widgets, fires the page's save timer by hand
 * and then reads the file back, either raw or through the program's own load function. Modal
 * prompts are answered through a process-wide hook that DialogAnswer installs and clears, so that
 * object has to exist before the click that may open a prompt. Two more pieces of state outlive a
 * page: the disclaimer flag held in QSettings and the style set on the application. The fixtures
 * reset what their tests change, and the last tests render the dialog to image files in both
 * themes.
 */
#include "gui/settings/brindlemar_settings_page.h"

#include "core/settings/app_config.h"
#include "core/base/i18n.h"
#include "gui/kit/app_style.h"
#include "gui/settings/disclaimer_dialog.h"
#include "gui/kit/dialogs.h"
#include "gui/settings/settings_dialog.h"
#include "tests/gui/text_fit_probes.h"
#include "tests/support/settings_fixtures.h"
#include "tests/support/test_files.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using bm::test::settings_file;

namespace {

using bm::Json;

// The settings file as it stands on disk (secrets in stored form).
Json stored_file()
{
    const QByteArray bytes = bm::test::read_all(settings_file());
    return Json::parse(bytes.toStdString());
}

// What a part of the program reading the settings gets.
Json loaded() { return bm::load_app_config(); }

// The result refers into cfg. Passing a temporary such as stored_file() works inside one
// expression, but a reference kept for longer needs a named document, as in the test on waiting
// consent changes.
const Json& at(const Json& cfg, const char* section, const char* key) { return cfg.at(section).at(key); }

// Answers every modal run, keeping the title of each dialog it was given.
class DialogAnswer {
public:
    // The hook captures this, so the object must stay where it was built until its destructor
    // clears the hook. There is one hook for the process: with two of these alive, the later one
    // takes over and the first to be destroyed removes it.
    explicit DialogAnswer(std::function<int(QDialog&)> answer)
    {
        bm::set_dialog_exec_hook([this, answer](QDialog& dialog) {
            // Recorded before the answer runs, so a dialog whose answer throws still counts as a
            // run. The tests with cannot_show rely on this when they expect a count of 1 or 2.
            titles.push_back(dialog.windowTitle());
            return answer(dialog);
        });
    }
    ~DialogAnswer() { bm::set_dialog_exec_hook({}); }
    int runs() const { return int(titles.size()); }
    std::vector<QString> titles;
};

// Leaves the dialog untouched and reports the result a user's cancel would give.
int refuse(QDialog&) { return QDialog::Rejected; }

// Stands for a prompt that fails to open. The exception leaves through the hook into the page's
// own code, which has to catch it and treat it like a refusal.
int cannot_show(QDialog&) { throw std::runtime_error("no display for the dialog"); }

// Ticks the consent box and presses Accept, as a user would.
int accept_consent(QDialog& dialog)
{
    // The cast to a reference throws std::bad_cast if another kind of dialog turns up, so a wrong
    // prompt fails the test instead of being accepted.
    auto& consent = dynamic_cast<bm::ConsentDialog&>(dialog);
    consent.checkbox()->setChecked(true);
    consent.accept_button()->click();
    // Returns what the click left in the dialog, not a fixed Accepted. An Accept button that did
    // nothing would therefore reach the page as a refusal.
    return dialog.result();
}

// Scrolls the start-up disclaimer to its end and presses Accept.
int accept_disclaimer(QDialog& dialog)
{
    auto& disclaimer = dynamic_cast<bm::DisclaimerDialog&>(dialog);
    // The scroll bar gets its real maximum once the dialog is shown and laid out. Without the show
    // and the event run the maximum could still be 0, and setting it would scroll nowhere.
    dialog.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = disclaimer.editor()->verticalScrollBar();
    bar->setValue(bar->maximum());
    disclaimer.accept_button()->click();
    return dialog.result();
}

// The debounce timer's time-out, without waiting for it.
void fire_save_timer(bm::SettingsPage& page)
{
    // A failed ASSERT returns from this helper, not from the calling test, which goes on and
    // reports its own checks as well.
    ASSERT_TRUE(page.save_timer()->isActive()) << "no save was waiting";
    // Invoking the signal by name runs the directly connected slots before the call returns, so
    // the file can be read on the next line. It does not stop the timer: when a test finds it
    // inactive afterwards, the page's save has stopped it.
    ASSERT_TRUE(QMetaObject::invokeMethod(page.save_timer(), "timeout", Qt::DirectConnection));
}

// Gives each test a known start: no dialog hook, no folder at the settings path and no recorded
// disclaimer acceptance. The settings file itself is written by seed(), which a test calls before
// it builds the page, since the page reads the file while it is constructed.
class SettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bm::set_dialog_exec_hook({});
        for (const QString& file : bm::app_config_file_candidates()) {
            // The candidate in the working folder is left in place; the others are deleted.
            if (file != bm::working_folder_app_config_file())
                QFile::remove(file);
        }
        // Some tests put a folder where the settings file belongs, and QFile::remove() cannot
        // delete a folder. For a plain file or a missing path this call does nothing.
        QDir(settings_file()).removeRecursively();
        // The acceptance flag lives in QSettings, outside the settings file, so deleting files
        // does not clear it. Left set, it would suppress the prompt that later tests wait for.
        bm::reset_disclaimer_acceptance();
    }
    void TearDown() override
    {
        QDir(settings_file()).removeRecursively();
        bm::set_dialog_exec_hook({});
    }

    // Writes a default settings file changed by `edit`.
    static void seed(const std::function<void(Json&)>& edit = {})
    {
        // Starts from the defaults on each call, so a second seed() in one test drops what the
        // first page saved. It does not touch the disclaimer flag in QSettings.
        Json cfg = bm::default_app_config();
        // Calling an empty std::function throws, and the default argument is an empty one.
        if (edit)
            edit(cfg);
        bm::save_app_config(cfg);
    }
};

// ---- Layout ----------------------------------------------------------------------------------------------

TEST_F(SettingsPageTest, TheDialogHoldsThePageWithItsSidebarAndThreeStackedPages)
{
    seed();
    bm::SettingsDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("SettingsDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Einstellungen"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.size(), QSize(920, 720));
    EXPECT_EQ(dialog.close_button()->text(), QStringLiteral("Schließen"));

    bm::SettingsPage& page = *dialog.page();
    QListWidget* nav = page.nav();
    EXPECT_EQ(nav->objectName(), QStringLiteral("SettingsNav"));
    EXPECT_EQ(nav->minimumWidth(), 220);
    EXPECT_EQ(nav->maximumWidth(), 220);
    EXPECT_EQ(nav->iconSize(), QSize(28, 28));
    EXPECT_EQ(nav->viewport()->property("transparentBg").toString(), QStringLiteral("true"));
    ASSERT_EQ(nav->count(), 3);
    EXPECT_EQ(nav->item(0)->text(), QStringLiteral("Startverhalten"));
    EXPECT_EQ(nav->item(1)->text(), QStringLiteral("Disclaimer"));
    EXPECT_EQ(nav->item(2)->text(), QStringLiteral("Email"));
    EXPECT_FALSE(nav->item(2)->icon().isNull()) << "assets/at-sign.svg";
    EXPECT_EQ(page.pages()->objectName(), QStringLiteral("SettingsPages"));
    EXPECT_EQ(nav->currentRow(), 0);
    EXPECT_EQ(page.pages()->currentIndex(), 0);
    // Selecting a row in the sidebar has to switch the stacked page with it, so row and page index
    // must stay in the same order.
    nav->setCurrentRow(2);
    EXPECT_EQ(page.pages()->currentIndex(), 2);
    EXPECT_EQ(page.host_field()->placeholderText(), QStringLiteral("smtp.example.com"));
    EXPECT_EQ(page.user_field()->placeholderText(), QStringLiteral("name@example.com"));
    EXPECT_EQ(page.password_field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(page.port_box()->minimum(), 1);
    EXPECT_EQ(page.port_box()->maximum(), 65535);
}

TEST_F(SettingsPageTest, MissingKeysShowTheirDefaults)
{
    // Three sections are removed altogether while ui stays as an empty object, which covers both a
    // missing section and a missing key inside a present one.
    seed([](Json& cfg) {
        cfg.erase("smtp");
        cfg.erase("mail");
        cfg.erase("disclaimers");
        cfg["ui"] = Json::object();
    });
    bm::SettingsPage page;
    EXPECT_TRUE(page.splash_box()->isChecked());
    EXPECT_FALSE(page.startup_disclaimer_box()->isChecked());
    EXPECT_FALSE(page.mail_consent_box()->isChecked());
    EXPECT_FALSE(page.nutrition_upload_consent_box()->isChecked());
    EXPECT_TRUE(page.own_account_radio()->isChecked());
    EXPECT_FALSE(page.server_radio()->isChecked());
    EXPECT_EQ(page.host_field()->text(), QString());
    EXPECT_EQ(page.port_box()->value(), 587);
    EXPECT_TRUE(page.tls_box()->isChecked());
    EXPECT_FALSE(page.ssl_box()->isChecked());
    EXPECT_TRUE(page.host_field()->isEnabled());
    // Filling the widgets makes them emit change signals. The page must not take these for user
    // edits, or merely opening it would rewrite the file.
    EXPECT_FALSE(page.save_timer()->isActive()) << "loading is no change";
}

TEST_F(SettingsPageTest, TextsFollowTheLanguage)
{
    seed();
    // Declared before the page so that it is destroyed after it; the page gets a pointer to this
    // object, not a text table of its own.
    bm::I18n i18n(bm::I18n::default_base_dir(), QStringLiteral("de"));
    bm::SettingsPage page(nullptr, Json::object(), &i18n);
    EXPECT_EQ(page.server_radio()->text(), QStringLiteral("Brindlemar Server nutzen"));
    // Loads another language into the object the page already uses. The texts must change in the
    // open page without building a new one.
    i18n.load(QStringLiteral("en"));
    EXPECT_NE(page.server_radio()->text(), QStringLiteral("Brindlemar Server nutzen"));
    EXPECT_EQ(page.nav()->item(0)->text(), i18n.t(QStringLiteral("settings.sidebar.startup")));
    EXPECT_EQ(page.tls_box()->text(), i18n.t(QStringLiteral("settings.email.tls.checkbox")));
}

// ---- Reading the stored values -----------------------------------------------------------------------------

TEST_F(SettingsPageTest, StoredPortsShowAsAWholeNumberWithinThePortRange)
{
    struct Case {
        const char* name;
        std::optional<Json> stored; // none: the key is missing
        int shown;
    };
    // Zero, empty text, unreadable text, null, false and a missing key give the default 587. Other
    // numbers are cut to a whole number and then clamped: 25.9 becomes 25, 70000 becomes 65535 and
    // -4 becomes 1. So 0 does not turn into 1, although it lies below the range too. Text counts
    // only as a whole number, blanks around it allowed: " 465 " gives 465, but "25.9" gives 587.
    const Case cases[] = {
        { "zero", 0, 587 },
        { "empty text", "", 587 },
        { "no number", "abc", 587 },
        { "text of a whole number", "25", 25 },
        { "padded text", " 465 ", 465 },
        { "text of a fraction", "25.9", 587 },
        { "fraction cut", 25.9, 25 },
        { "above the range", 70000, 65535 },
        { "negative", -4, 1 },
        { "missing", std::nullopt, 587 },
        { "null", Json(), 587 },
        { "false", false, 587 },
    };
    for (const Case& c : cases) {
        seed([&](Json& cfg) {
            // An absent optional removes the key, while an optional holding Json() stores an
            // explicit null; both cases are in the table.
            if (c.stored)
                cfg["smtp"]["port"] = *c.stored;
            else
                cfg["smtp"].erase("port");
        });
        bm::SettingsPage page;
        EXPECT_EQ(page.port_box()->value(), c.shown) << c.name;
    }
}

// Loading corrects the port in the widget alone. The file keeps 70000 until some other edit
// triggers a save, which writes the whole form and with it the 65535 on show.
TEST_F(SettingsPageTest, APortAboveTheRangeIsSavedAsTheHighestWithTheNextChange)
{
    seed([](Json& cfg) { cfg["smtp"]["port"] = 70000; });
    bm::SettingsPage page;
    page.ssl_box()->setChecked(true);
    fire_save_timer(page);
    EXPECT_EQ(at(stored_file(), "smtp", "port"), 65535);
    EXPECT_EQ(at(stored_file(), "smtp", "use_ssl"), true);
}

TEST_F(SettingsPageTest, TheProviderIsReadTrimmedAndInAnyCase)
{
    struct Case {
        Json stored;
        bool server;
    };
    // Blanks around the name and its case are ignored, but the rest must match in full, so
    // "brindlemar server" means the own account. A value that is not text, such as 5, does too.
    const Case cases[] = { { "Brindlemar ", true }, { " BRINDLEMAR", true }, { "brindlemar", true }, { "smtp", false },
        { "brindlemar server", false }, { 5, false }, { Json(), false } };
    for (const Case& c : cases) {
        seed([&](Json& cfg) {
            // Consent is recorded in each case, so the outcome depends on the provider value
            // alone.
            cfg["mail"]["brindlemar_disclaimer_accepted"] = true;
            // In this table null stands for a missing key, not for a stored null.
            if (c.stored.is_null())
                cfg["mail"].erase("provider");
            else
                cfg["mail"]["provider"] = c.stored;
        });
        bm::SettingsPage page;
        EXPECT_EQ(page.server_radio()->isChecked(), c.server) << c.stored.dump();
        EXPECT_EQ(page.own_account_radio()->isChecked(), !c.server) << c.stored.dump();
        EXPECT_EQ(page.host_field()->isEnabled(), !c.server) << c.stored.dump();
    }
}

// The document passed to the constructor is the fallback for a failed read. With a readable file,
// the file's values are the ones shown.
TEST_F(SettingsPageTest, AnUnreadableFileLeavesTheGivenDocument)
{
    QDir().mkpath(settings_file()); // a folder where the file should be: every read fails
    Json given = bm::default_app_config();
    given["smtp"]["host"] = "given.example.com";
    bm::SettingsPage page(nullptr, given);
    EXPECT_EQ(page.host_field()->text(), QStringLiteral("given.example.com"));
}

// ---- Choosing the provider -----------------------------------------------------------------------------------

TEST_F(SettingsPageTest, RefusingTheServerPromptSelectsTheOwnAccountAgain)
{
    seed([](Json& cfg) { cfg["mail"]["provider"] = "smtp"; });
    bm::SettingsPage page;
    // Installed after the page is built and before the click. The click runs the prompt to its
    // end, so the selection is already back on the own account when the checks start.
    DialogAnswer answer(refuse);
    page.server_radio()->click();
    EXPECT_EQ(answer.runs(), 1);
    EXPECT_EQ(answer.titles.front(), QStringLiteral("Disclaimer"));
    EXPECT_TRUE(page.own_account_radio()->isChecked());
    EXPECT_FALSE(page.server_radio()->isChecked());
    EXPECT_FALSE(page.mail_consent_box()->isChecked());
    for (QWidget* field : std::initializer_list<QWidget*> { page.host_field(), page.port_box(), page.user_field(),
             page.password_field(), page.from_field(), page.tls_box(), page.ssl_box() })
        EXPECT_TRUE(field->isEnabled());
    // The save timer runs even though the selection ended where it began. That save must write the
    // old provider and leave the consent unset.
    fire_save_timer(page);
    EXPECT_EQ(at(stored_file(), "mail", "provider"), "smtp");
    EXPECT_EQ(at(stored_file(), "mail", "brindlemar_disclaimer_accepted"), false);
}

// The refusing answer is a guard: had a prompt been shown, the choice would have jumped back and
// the fields would be enabled.
TEST_F(SettingsPageTest, ARecordedConsentAsksNothingAndDisablesTheOwnAccountFields)
{
    seed([](Json& cfg) { cfg["mail"]["brindlemar_disclaimer_accepted"] = true; });
    bm::SettingsPage page;
    DialogAnswer answer(refuse);
    // The bus announces saves of the settings. The spy is created after seed(), so its count
    // starts at 0 and covers just what follows.
    QSignalSpy saves(bm::get_app_config_bus(), &bm::AppConfigBus::changed);
    page.server_radio()->click();
    EXPECT_EQ(answer.runs(), 0);
    for (QWidget* field : std::initializer_list<QWidget*> { page.host_field(), page.port_box(), page.user_field(),
             page.password_field(), page.from_field(), page.tls_box(), page.ssl_box() })
        EXPECT_FALSE(field->isEnabled());
    EXPECT_EQ(saves.count(), 0) << "saved only when the timer fires";
    EXPECT_EQ(page.save_timer()->interval(), 220);
    fire_save_timer(page);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(at(stored_file(), "mail", "provider"), "brindlemar");
}

// Accepting is stored in two steps. The consent goes to the file at once, while the provider waits
// for the timer, so for a moment the file holds an accepted consent next to the old provider
// "smtp".
TEST_F(SettingsPageTest, AcceptingTheServerPromptRecordsTheConsentAtOnceAndAsksOncePerSwitch)
{
    seed();
    bm::SettingsPage page;
    DialogAnswer answer(accept_consent);
    page.server_radio()->click();
    EXPECT_EQ(answer.runs(), 1) << "both radio buttons report the switch, one prompt";
    EXPECT_TRUE(page.server_radio()->isChecked());
    EXPECT_TRUE(page.mail_consent_box()->isChecked());
    EXPECT_EQ(at(stored_file(), "mail", "brindlemar_disclaimer_accepted"), true) << "saved at once";
    EXPECT_EQ(at(stored_file(), "mail", "provider"), "smtp") << "the provider waits for the debounce";
    fire_save_timer(page);
    EXPECT_EQ(at(stored_file(), "mail", "provider"), "brindlemar");

    // Switching away and back finds the recorded consent, so the count stays at 1.
    page.own_account_radio()->click();
    page.server_radio()->click();
    EXPECT_EQ(answer.runs(), 1) << "the consent is recorded now";
}

// Withdrawing consent asks nothing and does not touch the provider. The file may therefore hold
// the server as provider together with a consent of false.
TEST_F(SettingsPageTest, UntickingTheMailConsentKeepsTheServerChosen)
{
    seed([](Json& cfg) {
        cfg["mail"]["provider"] = "brindlemar";
        cfg["mail"]["brindlemar_disclaimer_accepted"] = true;
    });
    bm::SettingsPage page;
    DialogAnswer answer(refuse);
    page.mail_consent_box()->click();
    EXPECT_EQ(answer.runs(), 0);
    EXPECT_TRUE(page.server_radio()->isChecked());
    fire_save_timer(page);
    EXPECT_EQ(at(stored_file(), "mail", "brindlemar_disclaimer_accepted"), false);
    EXPECT_EQ(at(stored_file(), "mail", "provider"), "brindlemar");
}

// ---- The consent boxes ---------------------------------------------------------------------------------------

TEST_F(SettingsPageTest, AConsentBoxIsUntickedWhenItsPromptIsRefusedOrCannotBeShown)
{
    // Both ways of failing must end alike. The thrown exception has to be caught inside the page,
    // because each click calls its handlers directly and the test goes on to the second box.
    for (const auto& [name, answer_fn] : std::vector<std::pair<const char*, std::function<int(QDialog&)>>> {
             { "refused", refuse }, { "cannot be shown", cannot_show } }) {
        seed();
        bm::SettingsPage page;
        DialogAnswer answer(answer_fn);
        page.mail_consent_box()->click();
        page.nutrition_upload_consent_box()->click();
        EXPECT_EQ(answer.runs(), 2) << name;
        EXPECT_FALSE(page.mail_consent_box()->isChecked()) << name;
        EXPECT_FALSE(page.nutrition_upload_consent_box()->isChecked()) << name;
        // Taking the tick back must not count as an edit. This differs from a refused provider
        // switch, after which a save is waiting.
        EXPECT_FALSE(page.save_timer()->isActive()) << name << ": nothing is saved";
    }
}

TEST_F(SettingsPageTest, TheNutritionUploadConsentIsAskedUnlessRecordedAndSavedWithTheDebounce)
{
    seed();
    {
        // The inner block ends the first page and its DialogAnswer before the second pair is
        // built. Otherwise two pages would follow the same bus, and two answers would share one
        // hook.
        bm::SettingsPage page;
        DialogAnswer answer(accept_consent);
        page.nutrition_upload_consent_box()->click();
        EXPECT_EQ(answer.runs(), 1);
        EXPECT_TRUE(page.nutrition_upload_consent_box()->isChecked());
        // Unlike the mail consent accepted through the server choice, this one is not written at
        // once; the file changes when the timer fires.
        EXPECT_EQ(at(stored_file(), "disclaimers", "nutrition_upload_disclaimer_accepted"), false);
        fire_save_timer(page);
        EXPECT_EQ(at(stored_file(), "disclaimers", "nutrition_upload_disclaimer_accepted"), true);
    }
    bm::SettingsPage page;
    DialogAnswer answer(refuse);
    page.nutrition_upload_consent_box()->click(); // unticked, waiting for its save
    page.nutrition_upload_consent_box()->click(); // the page's copy still holds the consent
    EXPECT_EQ(answer.runs(), 0);
    EXPECT_TRUE(page.nutrition_upload_consent_box()->isChecked());
}

// ---- The start-up disclaimer box -----------------------------------------------------------------------------

TEST_F(SettingsPageTest, TickingTheStartupDisclaimerShowsItOnlyWhenNotYetAccepted)
{
    seed();
    {
        bm::SettingsPage page;
        DialogAnswer answer(accept_disclaimer);
        page.startup_disclaimer_box()->click();
        EXPECT_EQ(answer.runs(), 1);
        EXPECT_TRUE(bm::is_disclaimer_accepted());
        fire_save_timer(page);
        EXPECT_EQ(at(stored_file(), "ui", "hide_disclaimer"), true);
    }
    // Puts hide_disclaimer back to its default, so the new page starts with the box unticked,
    // while the QSettings flag from the first half stays set. Ticking then needs no prompt.
    seed();
    bm::SettingsPage page;
    DialogAnswer answer(refuse);
    page.startup_disclaimer_box()->click();
    EXPECT_EQ(answer.runs(), 0) << "the toolkit flag is set already";
    EXPECT_TRUE(page.startup_disclaimer_box()->isChecked());
    fire_save_timer(page);
    EXPECT_EQ(at(stored_file(), "ui", "hide_disclaimer"), true);
}

TEST_F(SettingsPageTest, UntickingTheStartupDisclaimerRemovesTheToolkitFlagAtOnce)
{
    // Flag and file are set to agree, as they would after an earlier acceptance. Unticking undoes
    // them at different times: the flag during the click, the file with the timer.
    bm::set_disclaimer_accepted(true);
    seed([](Json& cfg) { cfg["ui"]["hide_disclaimer"] = true; });
    bm::SettingsPage page;
    ASSERT_TRUE(page.startup_disclaimer_box()->isChecked());
    page.startup_disclaimer_box()->click();
    EXPECT_FALSE(QSettings().contains(bm::DISCLAIMER_SETTINGS_KEY)) << "before any save";
    fire_save_timer(page);
    EXPECT_EQ(at(stored_file(), "ui", "hide_disclaimer"), false);
}

TEST_F(SettingsPageTest, AStartupDisclaimerRefusedOrNotShownLeavesTheBoxUntickedAndSavesNothing)
{
    for (const auto& [name, answer_fn] : std::vector<std::pair<const char*, std::function<int(QDialog&)>>> {
             { "refused", refuse }, { "cannot be shown", cannot_show } }) {
        seed();
        bm::SettingsPage page;
        DialogAnswer answer(answer_fn);
        page.startup_disclaimer_box()->click();
        EXPECT_EQ(answer.runs(), 1) << name;
        EXPECT_FALSE(page.startup_disclaimer_box()->isChecked()) << name;
        EXPECT_FALSE(page.save_timer()->isActive()) << name;
        EXPECT_FALSE(bm::is_disclaimer_accepted()) << name << ": no acceptance recorded";
        // Forces a write of the page's present state. The value staying false shows that the
        // refused tick did not linger in the page's own copy, where a later save would have picked
        // it up.
        page.flush_to_memory();
        EXPECT_EQ(at(stored_file(), "ui", "hide_disclaimer"), false) << name;
    }
}

// ---- Saving ------------------------------------------------------------------------------------------------

TEST_F(SettingsPageTest, TypingIntoTheHostSavesOnceWhenTheTimerFires)
{
    // The blanks belong to the password. Saving another field must carry it over unchanged,
    // although the host is trimmed.
    seed([](Json& cfg) { cfg["smtp"]["password"] = " pass word "; });
    bm::SettingsPage page;
    QSignalSpy saves(bm::get_app_config_bus(), &bm::AppConfigBus::changed);
    const QByteArray before = bm::test::read_all(settings_file());
    for (const char letter : std::string("smtp ")) {
        // Stopped by hand so that the check below proves this letter started the timer. Otherwise
        // it could still be running from the letter before.
        page.save_timer()->stop(); // each letter starts it again
        QTest::keyClick(page.host_field(), letter);
        EXPECT_TRUE(page.save_timer()->isActive()) << letter;
        EXPECT_EQ(saves.count(), 0) << letter;
    }
    // Two edits while the timer is already running. They turn "smtp " into "smtp" and back into
    // "smtp ", and the save trims that to "smtp".
    QTest::keyClick(page.host_field(), Qt::Key_Backspace); // while the timer runs
    QTest::keyClick(page.host_field(), ' ');
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(bm::test::read_all(settings_file()), before) << "no keystroke writes the file";
    fire_save_timer(page);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_FALSE(page.save_timer()->isActive());
    const Json cfg = loaded();
    EXPECT_EQ(at(cfg, "smtp", "host"), "smtp");
    EXPECT_EQ(at(cfg, "smtp", "password"), " pass word ");
}

TEST_F(SettingsPageTest, EveryFieldIsSavedAsTheDataModelSays)
{
    seed();
    bm::SettingsPage page;
    // Blanks around host, user and sender are dropped on saving, while the password keeps its own.
    // TLS and SSL may both be ticked; neither box clears the other.
    page.host_field()->setText(QStringLiteral("  mail.example.com "));
    page.port_box()->setValue(465);
    page.user_field()->setText(QStringLiteral(" name@example.com"));
    page.password_field()->setText(QStringLiteral(" pw "));
    page.from_field()->setText(QStringLiteral("Coach <coach@example.com> "));
    page.tls_box()->setChecked(true);
    page.ssl_box()->setChecked(true);
    page.splash_box()->setChecked(false);
    // Writes the file straight away without the timer, as the load on the next line relies on.
    page.flush_to_memory();
    const Json cfg = loaded();
    // Comparing the whole object makes an unexpected extra key fail as well as a wrong value.
    EXPECT_EQ(cfg.at("smtp"),
        Json::parse(R"({"host": "mail.example.com", "port": 465, "user": "name@example.com", "password": " pw ",
            "use_tls": true, "use_ssl": true, "from": "Coach <coach@example.com>"})"));
    EXPECT_EQ(at(cfg, "ui", "show_splash"), false);
    EXPECT_EQ(at(cfg, "mail", "provider"), "smtp");
}

TEST_F(SettingsPageTest, KeysThePageDoesNotShowSurviveASave)
{
    // These keys sit inside sections that the page writes. They survive only if the page sets its
    // own keys one by one and does not replace a section as a whole.
    seed([](Json& cfg) {
        cfg["ui"]["theme"] = "dark";
        cfg["smtp"]["timeout_s"] = 30;
        cfg["mail"]["note"] = "kept";
    });
    bm::SettingsPage page;
    // Saved elsewhere while the page is open: the page writes its four sections into a fresh read.
    bm::mutate_app_config([](Json& cfg) { cfg["intervals"]["athlete_id"] = "i4711"; });
    // The page was built before athlete_id was stored. Saving its own older document would lose
    // that key.
    page.user_field()->setText(QStringLiteral("name@example.com"));
    fire_save_timer(page);
    const Json cfg = loaded();
    EXPECT_EQ(at(cfg, "ui", "theme"), "dark");
    EXPECT_EQ(at(cfg, "smtp", "timeout_s"), 30);
    EXPECT_EQ(at(cfg, "mail", "note"), "kept");
    EXPECT_EQ(at(cfg, "intervals", "athlete_id"), "i4711");
    EXPECT_EQ(at(cfg, "smtp", "user"), "name@example.com");
}

TEST_F(SettingsPageTest, ThePasswordReachesTheFileOnlyInStoredForm)
{
    seed();
    const QString password = QStringLiteral("Zebra-Äpfel 42!");
    bm::SettingsPage page;
    page.password_field()->setText(password);
    page.flush_to_memory();
    const QByteArray bytes = bm::test::read_all(settings_file());
    EXPECT_FALSE(bytes.contains(password.toUtf8()));
    // Searched for separately because JSON may escape the "Ä". The full password would then go
    // unfound even if it stood there in plain text, but the ASCII part would still show.
    EXPECT_FALSE(bytes.contains(QByteArray("Zebra")));
    EXPECT_TRUE(QString::fromStdString(at(stored_file(), "smtp", "password").get<std::string>())
                    .startsWith(QLatin1String(bm::LOCAL_SECRET_PREFIX)));
    // The load function must turn the stored form back into the exact text, including the
    // non-ASCII letter and the blank.
    EXPECT_EQ(at(loaded(), "smtp", "password"), password.toStdString());
}

TEST_F(SettingsPageTest, AFailedSaveKeepsTheEditsForTheNextOne)
{
    seed();
    bm::SettingsPage page;
    // The file has to go first, since a folder cannot be created at a path that a file occupies.
    ASSERT_TRUE(QFile::remove(settings_file()));
    ASSERT_TRUE(QDir().mkpath(settings_file())); // the save's fresh read fails
    page.host_field()->setText(QStringLiteral("smtp.example.com"));
    fire_save_timer(page);
    // The failed save must not discard the edit: the page's document holds the new host although
    // nothing reached the disk.
    EXPECT_EQ(at(page.app_config(), "smtp", "host"), "smtp.example.com");
    ASSERT_TRUE(QDir(settings_file()).removeRecursively());
    // The path is now empty, so this save creates the file anew. Only the port was edited since,
    // yet the host from the failed attempt has to be written with it.
    page.port_box()->setValue(2525);
    fire_save_timer(page);
    EXPECT_EQ(at(loaded(), "smtp", "host"), "smtp.example.com");
    EXPECT_EQ(at(loaded(), "smtp", "port"), 2525);
}

// ---- Saves made elsewhere ------------------------------------------------------------------------------------

TEST_F(SettingsPageTest, ConsentsSavedElsewhereTickTheBoxesWithoutPromptOrSave)
{
    seed();
    bm::SettingsPage page;
    DialogAnswer answer(refuse);
    QSignalSpy saves(bm::get_app_config_bus(), &bm::AppConfigBus::changed);
    // Called on the GUI thread, so the page has heard of the change by the time this returns; no
    // event run is needed before the checks.
    bm::mutate_app_config([](Json& cfg) {
        cfg["mail"]["brindlemar_disclaimer_accepted"] = true;
        cfg["smtp"]["host"] = "elsewhere.example.com";
    });
    EXPECT_TRUE(page.mail_consent_box()->isChecked());
    EXPECT_EQ(page.host_field()->text(), QString()) << "only the consent boxes follow";
    EXPECT_EQ(at(page.app_config(), "mail", "brindlemar_disclaimer_accepted"), true);
    EXPECT_EQ(answer.runs(), 0);
    EXPECT_FALSE(page.save_timer()->isActive());
    EXPECT_EQ(saves.count(), 1) << "the other part's save only";

    // From another thread the change arrives queued, on the GUI thread.
    std::thread worker([] {
        bm::mutate_app_config([](Json& cfg) { cfg["disclaimers"]["nutrition_upload_disclaimer_accepted"] = true; });
    });
    // Joining first makes sure the worker's write is finished. A box still unticked after that
    // proves the notice is queued, not that the write is late.
    worker.join();
    EXPECT_FALSE(page.nutrition_upload_consent_box()->isChecked()) << "not before the event loop runs";
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.nutrition_upload_consent_box()->isChecked());
    EXPECT_TRUE(page.mail_consent_box()->isChecked());
    EXPECT_EQ(answer.runs(), 0);
    EXPECT_FALSE(page.save_timer()->isActive());
    // One save made here and one by the worker. A higher count would mean that the page answered
    // an outside change with a save of its own.
    EXPECT_EQ(saves.count(), 2);
}

TEST_F(SettingsPageTest, AConsentChangeWaitingForItsSaveSurvivesASaveMadeElsewhere)
{
    struct Row {
        const char* name;
        bool stored; // the consent as the file holds it
        bool mail; // the mail consent, else the nutrition upload consent
    };
    // The first field after the name is the stored consent, the second picks the box. "nutrition
    // ticked" stores false and is the one row whose click opens a prompt; the other two withdraw a
    // stored consent.
    for (const Row& row : { Row { "mail unticked", true, true }, Row { "nutrition ticked", false, false },
             Row { "nutrition unticked", true, false } }) {
        SCOPED_TRACE(row.name);
        seed([&](Json& cfg) {
            // At most one consent is seeded as true. For "mail unticked" this line gives true and
            // the next gives false; for "nutrition unticked" it is the other way round.
            cfg["mail"]["brindlemar_disclaimer_accepted"] = row.mail && row.stored;
            cfg["disclaimers"]["nutrition_upload_disclaimer_accepted"] = !row.mail && row.stored;
        });
        bm::SettingsPage page;
        DialogAnswer answer(accept_consent);
        QCheckBox* box = row.mail ? page.mail_consent_box() : page.nutrition_upload_consent_box();
        ASSERT_EQ(box->isChecked(), row.stored);
        box->click();
        ASSERT_EQ(box->isChecked(), !row.stored);
        ASSERT_TRUE(page.save_timer()->isActive());

        // Within the save delay another part writes the settings (the profile refresh and its roster).
        bm::mutate_app_config([](Json& cfg) { cfg["coach"]["roster"] = Json::array({ { { "athlete_id", "i7" } } }); });
        // The outside save announced a document that still holds the old consent. The page must
        // not copy that value into a box whose change is waiting to be saved.
        EXPECT_EQ(box->isChecked(), !row.stored) << "the user's change wins";
        fire_save_timer(page);

        // Kept in a named variable because the reference below points into it.
        const Json file = loaded();
        const Json& consent = row.mail ? at(file, "mail", "brindlemar_disclaimer_accepted")
                                       : at(file, "disclaimers", "nutrition_upload_disclaimer_accepted");
        EXPECT_EQ(consent, !row.stored) << "the timer saves what the user set";
        EXPECT_EQ(file.at("coach").at("roster").size(), 1u) << "and the other part's write stays";

        // Once saved, outside changes reach the box again.
        bm::mutate_app_config([&](Json& cfg) {
            // Sets the consent back to the seeded value, which is the opposite of what the box
            // shows now, so the check below fails if the box still ignores outside changes.
            if (row.mail)
                cfg["mail"]["brindlemar_disclaimer_accepted"] = row.stored;
            else
                cfg["disclaimers"]["nutrition_upload_disclaimer_accepted"] = row.stored;
        });
        EXPECT_EQ(box->isChecked(), row.stored);
    }
}

// ---- Closing the dialog ------------------------------------------------------------------------------------------

TEST_F(SettingsPageTest, AChangeRightBeforeClosingIsStillSaved)
{
    // Three different routes through Qt: a button click, Escape, which QDialog turns into
    // reject(), and close(), which sends a close event. Each has to write the waiting change.
    const std::vector<std::pair<const char*, std::function<void(bm::SettingsDialog&)>>> ways {
        { "close button", [](bm::SettingsDialog& d) { d.close_button()->click(); } },
        { "Escape", [](bm::SettingsDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); } },
        { "window close", [](bm::SettingsDialog& d) { d.close(); } },
    };
    for (const auto& [name, close_dialog] : ways) {
        seed();
        bm::SettingsDialog dialog;
        dialog.show();
        QCoreApplication::processEvents();
        // The way's own name serves as the host, so a value left by an earlier round cannot pass
        // for this one. The names have no blanks at their ends, so trimming leaves them as they
        // are.
        dialog.page()->host_field()->setText(QString::fromLatin1(name));
        // Makes sure the change is still waiting, so that closing the dialog is what writes it,
        // not an earlier save.
        ASSERT_TRUE(dialog.page()->save_timer()->isActive());
        close_dialog(dialog);
        EXPECT_FALSE(dialog.isVisible()) << name;
        EXPECT_EQ(at(loaded(), "smtp", "host"), name) << name;
    }
}

// ---- Pictures ----------------------------------------------------------------------------------------------------

TEST_F(SettingsPageTest, EveryNavigationEntryAndTextShowsWholeInEveryLanguage)
{
    seed();
    // Text widths depend on the style, so it is installed before any dialog is measured.
    bm::install_app_style(qApp, QStringLiteral("light"));
    for (const QString& language : bm::test::every_language()) {
        const bm::I18n i18n(bm::I18n::default_base_dir(), language);
        bm::SettingsDialog dialog(&i18n);
        dialog.show();
        QCoreApplication::processEvents();
        QListWidget* nav = dialog.page()->nav();
        // The navigation elides an entry narrower than the style asks for it, selected (with its border).
        int widest = 0;
        for (int row = 0; row < nav->count(); ++row) {
            // Rebuilds the option a view hands to its delegate, with the icon size and the
            // selected state included, because both add to the width the delegate asks for.
            QStyleOptionViewItem option;
            option.initFrom(nav);
            option.widget = nav;
            option.decorationSize = nav->iconSize();
            option.state |= QStyle::State_Selected;
            const int needed = nav->itemDelegate()->sizeHint(option, nav->model()->index(row, 0)).width();
            widest = std::max(widest, needed);
            EXPECT_GE(nav->visualItemRect(nav->item(row)).width(), needed)
                << language.toStdString() << ": " << nav->item(row)->text().toStdString();
        }
        // It keeps 220 px where every entry fits.
        EXPECT_EQ(nav->width(), std::max(220, widest + nav->width() - nav->viewport()->width()))
            << language.toStdString();
        // A stacked widget shows one page at a time, so each page is brought to the front and laid
        // out before its texts are measured.
        for (int page = 0; page < dialog.page()->pages()->count(); ++page) {
            nav->setCurrentRow(page);
            QCoreApplication::processEvents();
            // Compared with an empty list, not just tested for emptiness, so that a failure prints
            // the texts that were cut.
            EXPECT_EQ(bm::test::cut_texts(&dialog), std::vector<std::string>()) << language.toStdString();
        }
    }
}

// Runs once per theme name. The style belongs to the application and would carry over into later
// tests, so the light one is put back afterwards. Nothing is cleaned up beforehand; the test
// writes the settings file it needs.
class SettingsPictures : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override { bm::install_app_style(qApp, QStringLiteral("light")); }
};

TEST_P(SettingsPictures, TheDialogRendersOnEachPageInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    bm::install_app_style(qApp, theme);
    Json cfg = bm::default_app_config();
    cfg["smtp"]["host"] = "smtp.example.com";
    cfg["smtp"]["user"] = "coach@example.com";
    cfg["smtp"]["password"] = "not shown";
    cfg["mail"]["brindlemar_disclaimer_accepted"] = true;
    // The same document is saved and passed to the dialog, because the page prefers what it can
    // read from the file.
    bm::save_app_config(cfg);
    bm::I18n i18n(bm::I18n::default_base_dir(), QStringLiteral("de"));
    bm::SettingsDialog dialog(&i18n, cfg);
    dialog.show();
    QCoreApplication::processEvents();
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    for (int row = 0; row < dialog.page()->nav()->count(); ++row) {
        dialog.page()->nav()->setCurrentRow(row);
        QCoreApplication::processEvents();
        const QImage image = dialog.grab().toImage();
        // The picture is measured in device pixels: at a ratio of 2 the 920 by 720 dialog gives
        // 1840 by 1440.
        EXPECT_EQ(image.size(), QSize(920, 720) * image.devicePixelRatio());
        // Numbered from 1, so the first sidebar row in the light theme becomes
        // settings_dialog_1_light.png.
        EXPECT_TRUE(image.save(dir + QStringLiteral("/settings_dialog_%1_%2.png").arg(row + 1).arg(theme)));
    }
    // The own account's fields disabled while the server is chosen.
    dialog.page()->server_radio()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.grab().save(dir + QStringLiteral("/settings_dialog_3_server_%1.png").arg(theme)));
    // The click on the server left a save waiting; it is written here while the dialog is still in
    // use.
    dialog.page()->flush_to_memory();
}

// Uses the theme as the test name suffix, so a failure reads "light" or "dark" instead of an
// index. GoogleTest accepts only letters, digits and underscores there, which a new theme name has
// to respect.
INSTANTIATE_TEST_SUITE_P(Themes, SettingsPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
