/*
 * Runs the GUI start-up inside the test process and checks its exit code, log lines, stored
 * settings and the window it shows. Most cases go through the fixture's start(): a dialog hook
 * answers modal windows, start hooks record the stages, the splash and the window, and the event
 * loop is then ended, so nothing waits for a user. Settings, the disclaimer flag and the bound
 * project files are process-wide state, so the fixture resets them before and after a test, and
 * settings must be written before start() is called. The language rules are tested as plain
 * functions, and the last case launches the built program as a separate process.
 */
#include "gui/shell/brindlemar_app.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/base/data_dirs.h"
#include "core/plan/json_io.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/shell/brindlemar_ui.h"
#include "gui/settings/disclaimer_dialog.h"
#include "gui/kit/dialogs.h"
#include "tests/support/program_folder.h"
#include "tests/support/test_files.h"
#include "tests/support/unprivileged.h"

#include <QApplication>
#include <QIcon>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSplashScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// GoogleTest finds this printer by argument-dependent lookup, so it stands in the global namespace
// beside QString and not in the unnamed one below. Failed comparisons then show quoted text.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;

namespace {

// The exit code the tests end a shown window's event loop with, so that the start's result is seen to be the
// loop's.
constexpr int LOOP_CODE = 7;

// The argument list one start receives from the start-up: the program path, then `args`.
class Args {
public:
    Args(std::initializer_list<QString> args = {})
    {
        m_bytes.append(QByteArray("brindlemar"));
        // A real process receives its arguments in the local 8-bit encoding; left() decodes them
        // the same way.
        for (const QString& arg : args)
            m_bytes.append(arg.toLocal8Bit());
        // Pointers are taken only once the list is complete. The non-const data() gives an entry a
        // writable buffer of its own, which stays valid as long as m_bytes is not changed
        // afterwards.
        for (QByteArray& bytes : m_bytes)
            m_pointers.push_back(bytes.data());
        // argv ends with a null pointer that argc does not count: one flag gives m_argc 2 and
        // three pointers.
        m_pointers.push_back(nullptr);
        m_argc = int(m_bytes.size());
    }
    // Handed out by reference so that a start that takes flags out can lower the count; left()
    // reads the lowered value. The object therefore has to outlive the start.
    int& argc() { return m_argc; }
    char** argv() { return m_pointers.data(); }
    // What is left of the list after the start took its flags.
    QStringList left() const
    {
        QStringList out;
        // Goes by the pointers and the current count, not by m_bytes, because a start that removes
        // a flag changes only the former two.
        for (int i = 0; i < m_argc; ++i)
            out.append(QString::fromLocal8Bit(m_pointers[std::size_t(i)]));
        return out;
    }

private:
    QList<QByteArray> m_bytes;
    std::vector<char*> m_pointers;
    int m_argc = 0;
};

// The values of a message box, copied while it runs, since the box itself need not exist once the
// start has returned. The parent is kept for comparison only and is not to be dereferenced.
struct Box {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QWidget* parent = nullptr;
};

// What one start did, and the shown window as it was when it showed.
struct Started {
    // -1 differs from the results the tests expect: 0 for a declined gate, 1 for a failure and
    // LOOP_CODE for a shown window.
    int exit_code = -1;
    QStringList stages;
    int disclaimer_runs = 0;
    std::vector<Box> boxes;
    // Whether the program's icon was set when each modal window ran.
    std::vector<bool> icon_at_modal;
    bool splash_shown = false;
    QImage splash_picture;
    // Stays false when no splash was shown, so on its own it does not prove that one was closed;
    // splash_shown has to be checked with it.
    bool splash_visible_at_window = false;
    // Milliseconds from just before run_gui_start to the window hook. It stays -1 without a
    // window, which would also pass an upper limit, so tests of a limit check window_shown too.
    qint64 ms_to_window = -1;
    bool window_shown = false;
    int window_page = -1;
    QString lang;
    QString plan_name;
    // Kept so that a test can compare it, after the start has ended, with the document that
    // project_json() holds.
    JsonPtr model_raw;
    Json window_cfg;
    bool window_icon = false;
    QString log; // the lines the start logged
};

// How the disclaimer dialog is answered.
using DisclaimerAnswer = std::function<int(DisclaimerDialog&)>;
// Both answers return the result directly: the dialog is neither shown nor clicked.
int accept(DisclaimerDialog&) { return QDialog::Accepted; }
int decline(DisclaimerDialog&) { return QDialog::Rejected; }
using BoxAnswer = std::function<int(QMessageBox&)>;

QString settings_file() { return app_data_dir() + QLatin1Char('/') + QLatin1String(APP_CONFIG_FILENAME); }

// A log that cannot be opened reads as empty, so before the first line is written start() simply
// begins at offset 0.
QByteArray log_bytes()
{
    QFile f(get_log_file_path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Resets the shared state around a test. GoogleTest builds a new fixture object for each test, so
// the constructor clears what earlier tests left and the destructor clears what this one leaves.
class GuiStartTest : public ::testing::Test {
protected:
    GuiStartTest() { reset(); }
    ~GuiStartTest() override
    {
        reset();
        // A hook may capture locals of a test by reference, and those are gone by now. The asset
        // override and the theme would likewise carry over into the next test.
        set_dialog_exec_hook({});
        set_asset_base_override(std::nullopt);
        install_app_style(qApp, QStringLiteral("light"));
    }

    static void reset()
    {
        // The settings file lies in this folder, so it goes too, and a test without
        // write_settings() starts with no settings file.
        QDir(app_data_dir()).removeRecursively();
        reset_disclaimer_acceptance();
        set_project_files({}, {});
    }

    // Settings as a start finds them: the defaults with the splash off and the gate shown, then `change`.
    static void write_settings(const std::function<void(Json&)>& change = {})
    {
        Json cfg = default_app_config();
        // A reference into cfg: what is set through ui ends up in the saved document.
        Json& ui = ensure_object(cfg, "ui");
        ui["show_splash"] = false;
        ui["hide_disclaimer"] = false;
        // The default `change` is an empty function, and calling that would throw
        // std::bad_function_call. It runs last, so it can override the two values above.
        if (change)
            change(cfg);
        save_app_config(cfg);
    }

    // Runs the whole start in this process's application object. Modal runs are answered through the dialog
    // hook (`answer` for the disclaimer, `box_answer` for message boxes, which are recorded); a shown window is
    // read and its event loop ended with LOOP_CODE.
    Started start(
        Args& args, DisclaimerAnswer answer = decline, GuiStartHooks hooks = {},
        BoxAnswer box_answer = [](QMessageBox&) { return int(QMessageBox::Ok); })
    {
        Started seen;
        // Starts share one application object. Without clearing, the icon of an earlier start
        // would satisfy the icon checks of this one.
        QApplication::setWindowIcon(QIcon());
        // Captures locals by reference, so the hook must not outlive this call; it is removed
        // before the return.
        set_dialog_exec_hook([&](QDialog& dialog) {
            // Recorded before the answer is asked for, so a dialog whose answer throws still has
            // its entry.
            seen.icon_at_modal.push_back(!QApplication::windowIcon().isNull());
            if (auto* disclaimer = dynamic_cast<DisclaimerDialog*>(&dialog)) {
                ++seen.disclaimer_runs;
                return answer(*disclaimer);
            }
            // The reference cast throws std::bad_cast for a dialog of another kind, so an
            // unexpected one is not quietly answered.
            auto& box = dynamic_cast<QMessageBox&>(dialog);
            // Stored before box_answer runs: a box whose answer throws is still counted.
            seen.boxes.push_back({ box.icon(), box.windowTitle(), box.text(), box.parentWidget() });
            return box_answer(box);
        });
        // Turns null when the splash is deleted, which a plain pointer would not; the window hook
        // reads it later.
        QPointer<QSplashScreen> splash;
        QElapsedTimer clock;
        // `outer` copies the test's own callback before the member is overwritten, so both run.
        // Calling hooks.stage_done from inside would call this lambda again without end.
        hooks.stage_done = [&, outer = hooks.stage_done](const char* stage) {
            seen.stages.append(QLatin1String(stage));
            if (outer)
                outer(stage);
        };
        // Unlike stage_done, this hook and window_shown replace whatever the test passed in.
        hooks.splash_shown = [&](QSplashScreen& shown) {
            seen.splash_shown = true;
            seen.splash_picture = shown.grab().toImage();
            splash = &shown;
        };
        hooks.window_shown = [&](MainWindow& window) {
            seen.ms_to_window = clock.elapsed();
            seen.window_shown = window.isVisible();
            // A deleted splash and a hidden one both count as not visible.
            seen.splash_visible_at_window = splash && splash->isVisible();
            seen.window_page = window.stack()->currentIndex();
            seen.lang = window.i18n() ? window.i18n()->lang() : QString();
            seen.plan_name = window.model()->plan_name;
            seen.model_raw = window.model()->raw;
            seen.window_cfg = window.app_cfg();
            seen.window_icon = !window.windowIcon().isNull();
            // exit() works only on a running event loop, so a result of LOOP_CODE also shows that
            // the window hook was called from within the loop.
            QCoreApplication::exit(LOOP_CODE);
        };
        // Starts may append to the same log, so the size before this one marks where its lines
        // begin. The offset counts bytes, which is why the log is cut before it is decoded.
        const qsizetype log_start = log_bytes().size();
        clock.start();
        seen.exit_code = run_gui_start(args.argc(), args.argv(), hooks);
        seen.log = QString::fromUtf8(log_bytes().mid(log_start));
        // The hook refers to `seen` and the parameters, which end with this call. If the start
        // throws, the fixture's destructor removes it instead.
        set_dialog_exec_hook({});
        return seen;
    }
};

// ---- The disclaimer gate --------------------------------------------------------------------------------

TEST_F(GuiStartTest, DecliningEndsWithZeroWithoutAWindowAndLeavesTheSettingsAlone)
{
    write_settings();
    // Compared as raw bytes, so even a rewrite with equal values in another layout would be
    // noticed.
    const QByteArray before = test::read_all(settings_file());
    Args args;
    const Started s = start(args, decline);
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_EQ(s.disclaimer_runs, 1);
    EXPECT_EQ(s.icon_at_modal, std::vector<bool> { true }); // the gate's window has the program's icon
    EXPECT_FALSE(s.window_shown);
    // A stage is reported once it is done, so a refused gate does not appear in the list.
    EXPECT_FALSE(s.stages.contains(QStringLiteral("gate")));
    EXPECT_EQ(test::read_all(settings_file()), before);
    EXPECT_FALSE(is_disclaimer_accepted());
    EXPECT_TRUE(s.log.contains(QStringLiteral("[disclaimer] accepted=False\n")));
    EXPECT_TRUE(s.log.contains(QStringLiteral("[disclaimer] shown -> ok=False\n")));
}

TEST_F(GuiStartTest, AcceptingStoresItWritesTheFlagIntoAFreshReadAndHandsItToTheWindow)
{
    write_settings();
    GuiStartHooks hooks;
    // Another writer changes the settings after the start read them: the acceptance must not undo that.
    hooks.stage_done = [](const char* stage) {
        // The "language" stage comes just before "gate", so this write falls between the start's
        // own read and the acceptance. string_view compares the characters; two `const char*`
        // would compare addresses.
        if (std::string_view(stage) == "language")
            mutate_app_config([](Json& cfg) { cfg["language"] = "it"; });
    };
    Args args;
    const Started s = start(args, accept, hooks);
    EXPECT_EQ(s.exit_code, LOOP_CODE);
    EXPECT_EQ(s.disclaimer_runs, 1);
    EXPECT_TRUE(s.window_shown);
    EXPECT_TRUE(is_disclaimer_accepted());
    EXPECT_TRUE(s.log.contains(QStringLiteral("[disclaimer] shown -> ok=True\n")));

    const Json saved = load_app_config();
    // Both changes have to survive: the flag from the acceptance and "it" from the other writer.
    // Saving the copy read earlier would lose the language.
    EXPECT_EQ(*find_path(saved, { "ui", "hide_disclaimer" }), Json(true));
    EXPECT_EQ(*find_member(saved, "language"), Json("it"));
    EXPECT_EQ(*find_path(s.window_cfg, { "ui", "hide_disclaimer" }), Json(true));
}

TEST_F(GuiStartTest, SettingsThatCouldNotBeReadAreNotReplacedWhenTheDisclaimerIsAccepted)
{
    // The case needs a file that cannot be read, and root can read a file whatever its permission
    // bits say.
    BM_TEST_AS_UNPRIVILEGED_USER();
    write_settings([](Json& cfg) { cfg["language"] = "it"; });
    const QByteArray before = test::read_all(settings_file());
    // Reading is denied but writing is not, so the permissions would not stop the start from
    // overwriting the file.
    ASSERT_TRUE(QFile::setPermissions(settings_file(), QFileDevice::WriteOwner));
    Args args;
    const Started s = start(args, accept);
    // Reading is allowed again before the comparison below, which has to open the file.
    ASSERT_TRUE(QFile::setPermissions(settings_file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(s.exit_code, LOOP_CODE);
    EXPECT_TRUE(is_disclaimer_accepted());
    // The start had only an empty stand-in for them: writing that would have replaced the user's settings.
    EXPECT_EQ(test::read_all(settings_file()), before);
    EXPECT_EQ(*find_path(s.window_cfg, { "ui", "hide_disclaimer" }), Json(true));
}

TEST_F(GuiStartTest, AFailingDisclaimerShowsTheCriticalBoxAndEndsWithOne)
{
    // Throwing from the hook stands for a dialog that fails while it runs, in contrast to one that
    // is declined.
    const DisclaimerAnswer failing = [](DisclaimerDialog&) -> int { throw std::runtime_error("kein Bildschirm"); };
    write_settings();
    Args args;
    const Started s = start(args, failing);
    EXPECT_EQ(s.exit_code, 1);
    EXPECT_FALSE(s.window_shown);
    EXPECT_TRUE(s.log.contains(QStringLiteral("[disclaimer] ERROR: runtime_error: kein Bildschirm\n")))
        << s.log.toStdString();
    ASSERT_EQ(s.boxes.size(), 1u);
    // Two modal runs, the disclaimer and then the error box, both with the icon already set.
    EXPECT_EQ(s.icon_at_modal, (std::vector<bool> { true, true }));
    EXPECT_EQ(s.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(s.boxes[0].parent, nullptr);
    EXPECT_EQ(s.boxes[0].title, QStringLiteral("Disclaimer konnte nicht angezeigt werden"));
    EXPECT_EQ(s.boxes[0].text,
        QStringLiteral("Der Disclaimer konnte nicht geladen/angezeigt werden.\n\n"
                       "Aus Sicherheitsgründen wird die Anwendung beendet.\n"
                       "Bitte prüfe die Logdatei für Details."));
    EXPECT_FALSE(is_disclaimer_accepted());

    // A box that cannot be shown either changes nothing about the end.
    Args again;
    // The first failure stored no acceptance, so the gate runs again here and leads to the box a
    // second time.
    const Started no_box
        = start(again, failing, {}, [](QMessageBox&) -> int { throw std::runtime_error("kein Kasten"); });
    EXPECT_EQ(no_box.exit_code, 1);
    EXPECT_EQ(no_box.boxes.size(), 1u);
}

TEST_F(GuiStartTest, TheToolkitFlagPassesTheGateWithoutADialogAndWritesNothing)
{
    write_settings();
    // Acceptance has two stores: this flag and ui.hide_disclaimer in the settings file. Either one
    // lets a start pass the gate.
    set_disclaimer_accepted(true);
    const QByteArray before = test::read_all(settings_file());
    Args args;
    const Started s = start(args, accept);
    EXPECT_EQ(s.exit_code, LOOP_CODE);
    EXPECT_EQ(s.disclaimer_runs, 0);
    EXPECT_TRUE(s.window_shown);
    EXPECT_TRUE(s.log.contains(QStringLiteral("[disclaimer] accepted=True\n")));
    EXPECT_FALSE(s.log.contains(QStringLiteral("[disclaimer] shown")));
    EXPECT_EQ(test::read_all(settings_file()), before);
    // Passing by the flag does not change the other store, so the window still gets the false from
    // write_settings().
    EXPECT_EQ(*find_path(s.window_cfg, { "ui", "hide_disclaimer" }), Json(false));
}

TEST_F(GuiStartTest, ResetDisclaimerRemovesTheFlagYetHideDisclaimerStillSkipsTheGate)
{
    write_settings([](Json& cfg) { cfg["ui"]["hide_disclaimer"] = true; });
    // Both stores say accepted, so the test can tell that the argument clears only the flag.
    set_disclaimer_accepted(true);
    Args args { QStringLiteral("--reset-disclaimer") };
    const Started s = start(args, accept);
    EXPECT_EQ(s.exit_code, LOOP_CODE);
    EXPECT_EQ(s.disclaimer_runs, 0);
    EXPECT_TRUE(s.window_shown);
    // QSettings() without arguments finds its store through the application's organisation and
    // application names.
    EXPECT_FALSE(QSettings().contains(DISCLAIMER_SETTINGS_KEY));
    EXPECT_TRUE(s.log.contains(QStringLiteral("[disclaimer] skipped (ui.hide_disclaimer=true)\n")));
    // The start removes the flag it handled, so only the program path is left.
    EXPECT_EQ(args.left(), QStringList { QStringLiteral("brindlemar") });
}

// ---- Splash ---------------------------------------------------------------------------------------------

TEST_F(GuiStartTest, WithoutSplashOrWithoutItsPictureTheWindowComesAtTheFirstLoopTurn)
{
    write_settings([](Json& cfg) { cfg["ui"]["hide_disclaimer"] = true; });
    Args off;
    // The default answer is to decline, so a gate that did run would end this start without a
    // window.
    const Started switched_off = start(off);
    EXPECT_FALSE(switched_off.splash_shown);
    EXPECT_TRUE(switched_off.window_shown);
    EXPECT_LT(switched_off.ms_to_window, SPLASH_MIN_MS);

    // write_settings() begins from the defaults each time, so hide_disclaimer has to be set again.
    write_settings([](Json& cfg) {
        cfg["ui"]["hide_disclaimer"] = true;
        cfg["ui"]["show_splash"] = true;
    });
    QTemporaryDir empty;
    // An empty folder holds no splash picture, so the setting asks for a splash that cannot be
    // made, and no waiting time may result.
    set_asset_base_override(AssetBase { empty.path(), true });
    Args missing;
    const Started no_picture = start(missing);
    EXPECT_FALSE(no_picture.splash_shown);
    EXPECT_TRUE(no_picture.window_shown);
    EXPECT_LT(no_picture.ms_to_window, SPLASH_MIN_MS);
}

TEST_F(GuiStartTest, TheSplashStaysItsTimeAndIsClosedBeforeTheWindow)
{
    write_settings([](Json& cfg) {
        cfg["ui"]["hide_disclaimer"] = true;
        cfg["ui"]["show_splash"] = true;
        // Spaces and capitals are deliberate: the theme has to come out as "dark" below.
        cfg["ui"]["theme"] = " Dark ";
    });
    Args args;
    const Started s = start(args);
    EXPECT_TRUE(s.splash_shown);
    EXPECT_EQ(s.splash_picture.size(), QSize(640, 400));
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(s.splash_picture.save(dir + QStringLiteral("/gui_start_splash.png")));
    EXPECT_TRUE(s.window_shown);
    EXPECT_FALSE(s.splash_visible_at_window);
    EXPECT_GE(s.ms_to_window, SPLASH_MIN_MS);
    EXPECT_EQ(current_theme(), QStringLiteral("dark"));
    EXPECT_TRUE(s.window_icon);
    EXPECT_EQ(s.window_page, 0);
    // The full order of the stages. The splash precedes the gate, and the gate precedes the
    // window.
    EXPECT_EQ(
        s.stages, QStringList({ "plan", "application", "settings", "style", "splash", "language", "gate", "window" }));
    EXPECT_EQ(QCoreApplication::organizationName(), QLatin1String(ORGANIZATION_NAME));
    EXPECT_EQ(QCoreApplication::organizationDomain(), QLatin1String(ORGANIZATION_DOMAIN));
    EXPECT_EQ(QCoreApplication::applicationName(), QLatin1String(APPLICATION_NAME));
}

// ---- Language -------------------------------------------------------------------------------------------

TEST(GuiStartLanguage, TheStoredLanguageCountsOnlyWithItsTableElseTheSystemDecides)
{
    const QStringList tables = { "de", "en", "fr", "pt" };
    struct Row {
        const char* stored; // nullptr: no `language`
        const char* default_lang;
        const char* chosen;
    };
    // A region part is ignored, so "fr-CA" gives fr and " PT_br " gives pt. "de-AT" wins over the
    // default en. "ja" has no table, "-fr" has nothing before its separator and "../fr" names no
    // table, so these take the default.
    const Row rows[] = {
        { "fr-CA", "en", "fr" },
        { " PT_br ", "de", "pt" },
        { "de-AT", "en", "de" },
        { "ja", "de", "de" },
        { "ja", "en", "en" },
        { "", "en", "en" },
        { "-fr", "en", "en" },
        { "../fr", "en", "en" },
        { nullptr, "de", "de" },
    };
    for (const Row& row : rows) {
        Json cfg = Json::object();
        if (row.stored)
            cfg["language"] = row.stored;
        EXPECT_EQ(choose_start_language(cfg, tables, QLatin1String(row.default_lang)), QLatin1String(row.chosen))
            << (row.stored ? row.stored : "<none>") << " / " << row.default_lang;
    }
    // A number in place of a string is treated like a missing language.
    EXPECT_EQ(
        choose_start_language(Json::parse(R"({"language": 3})"), tables, QStringLiteral("en")), QStringLiteral("en"));
}

TEST(GuiStartLanguage, AGermanSystemIsKnownByItsLanguageElseByItsName)
{
    EXPECT_TRUE(is_os_language_german(QLocale(QLocale::German, QLocale::Germany)));
    EXPECT_TRUE(is_os_language_german(QLocale(QLocale::German, QLocale::Austria)));
    EXPECT_FALSE(is_os_language_german(QLocale(QLocale::English, QLocale::UnitedStates)));
    // The C locale has no German language, so it counts as not German.
    EXPECT_FALSE(is_os_language_german(QLocale::c()));
    // A language without a table: German for de_DE, English for en_US.
    const QStringList tables = { "de", "en" };
    const Json cfg = Json::parse(R"({"language": "ja"})");
    // The stored "ja" has no table, so the result is the fallback alone: de_DE gives de and en_US
    // gives en.
    for (const auto& [name, lang] : { std::pair { "de_DE", "de" }, std::pair { "en_US", "en" } }) {
        const QString fallback
            = is_os_language_german(QLocale(QLatin1String(name))) ? QStringLiteral("de") : QStringLiteral("en");
        EXPECT_EQ(choose_start_language(cfg, tables, fallback), QLatin1String(lang)) << name;
    }
}

TEST_F(GuiStartTest, FrenchCanadaStartsInFrench)
{
    write_settings([](Json& cfg) {
        cfg["ui"]["hide_disclaimer"] = true;
        cfg["language"] = "fr-CA";
    });
    Args args;
    EXPECT_EQ(start(args).lang, QStringLiteral("fr"));
}

// ---- The plan argument ----------------------------------------------------------------------------------

Json marathon_plan()
{
    // The name of event_a is what the window's model has to report as plan_name, which shows that
    // the file was really loaded.
    return Json::parse(R"({
        "schema_version": "brindlemar.plan.v1",
        "plan": {"start_date": "2025-03-03", "end_date": "2025-04-27", "event_a": {"name": "Hamburg Marathon", "date": "2025-04-27"}},
        "athlete": {"athlete_id": ""},
        "phases": [{"id": "base_1", "type": "base_1", "name": "Grundlage", "start_date": "2025-03-03", "end_date": "2025-04-27"}]
    })");
}

TEST_F(GuiStartTest, OnlyAnExistingTrainingsplanJsonInAnyCaseIsBoundAndItsModelIsTheBoundDocument)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plan.json"));
    const QString named = dir.filePath(QStringLiteral("TrainingsPlan.JSON"));
    // Both files get the same content, so a difference between the two starts comes from the file
    // name alone.
    write_json_file(plain, marathon_plan());
    write_json_file(named, marathon_plan());
    write_settings([](Json& cfg) { cfg["ui"]["hide_disclaimer"] = true; });

    Args unbound_args { plain };
    const Started unbound = start(unbound_args);
    EXPECT_EQ(unbound.plan_name, QStringLiteral("Hamburg Marathon"));
    // The plan is loaded for the window, but the file is not bound, so the project document has no
    // path.
    EXPECT_EQ(project_json().path(), QString());
    EXPECT_NE(unbound.model_raw, project_json().as_dict());

    // The spaces around the path have to be trimmed, or the file would not be found.
    Args bound_args { QStringLiteral("  ") + named + QStringLiteral(" ") };
    const Started bound = start(bound_args);
    EXPECT_EQ(bound.plan_name, QStringLiteral("Hamburg Marathon"));
    EXPECT_EQ(project_json().path(), named);
    EXPECT_EQ(get_project_root(), dir.path());
    EXPECT_EQ(bound.model_raw, project_json().as_dict());
    // Unbinds the file, so the empty path checked in the loop belongs to the starts made there.
    set_project_files({}, {});

    // The first name is a bindable one but does not exist: on a case-sensitive file system it
    // differs from TrainingsPlan.JSON. The second is blank. Both start without a plan, shown as a
    // dash, and without an error box.
    for (const QString& arg : { dir.filePath(QStringLiteral("trainingsplan.json")), QStringLiteral(" ") }) {
        Args missing { arg };
        const Started s = start(missing);
        EXPECT_EQ(s.exit_code, LOOP_CODE) << arg.toStdString();
        EXPECT_EQ(s.plan_name, QString::fromUtf8("—")) << arg.toStdString();
        EXPECT_TRUE(s.boxes.empty()) << arg.toStdString();
        EXPECT_EQ(project_json().path(), QString()) << arg.toStdString();
    }
}

// ---- A window that cannot be built ----------------------------------------------------------------------

TEST_F(GuiStartTest, AWindowThatCannotBeBuiltIsLoggedAsACrashAndEndsWithOne)
{
    write_settings([](Json& cfg) { cfg["ui"]["hide_disclaimer"] = true; });
    GuiStartHooks hooks;
    // Replaces the building of the window, after the gate has been passed, with a failure. start()
    // leaves this hook as the test set it.
    hooks.make_window = [](std::shared_ptr<PlanModel>, I18n*, Json) -> std::unique_ptr<MainWindow> {
        throw IoError("Kopfzeile fehlt");
    };
    Args args;
    const Started s = start(args, decline, hooks);
    EXPECT_EQ(s.exit_code, 1);
    EXPECT_FALSE(s.window_shown);
    // A failed gate also ends with 1, so the log line is what tells the two apart.
    EXPECT_TRUE(s.log.contains(QStringLiteral("[crash] unhandled exception\nIoError: Kopfzeile fehlt\n")))
        << s.log.toStdString();
}

TEST_F(GuiStartTest, TheUiModuleHandsOverToTheSameStart)
{
    write_settings();
    int runs = 0;
    set_dialog_exec_hook([&](QDialog&) {
        ++runs;
        // Declining matters here: no window hook is installed, so nothing would end the event loop
        // of a shown window.
        return int(QDialog::Rejected);
    });
    for (auto entry : { &brindlemar_ui::main, &brindlemar_ui::run }) {
        Args args;
        EXPECT_EQ(entry(args.argc(), args.argv()), 0);
    }
    // One gate for each entry point, since the first refusal stores no acceptance.
    EXPECT_EQ(runs, 2);
}

// ---- Pictures -------------------------------------------------------------------------------------------

class GuiStartPictures : public GuiStartTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(GuiStartPictures, TheGateErrorBoxRendersInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    write_settings([&](Json& cfg) { cfg["ui"]["theme"] = theme.toStdString(); });
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    QImage picture;
    // The hook takes the place of the modal run, so the box has to be shown and its events
    // processed here for layout and style to apply before the picture is taken.
    const auto grab = [&](QMessageBox& box) {
        box.show();
        QCoreApplication::processEvents();
        picture = box.grab().toImage();
        return int(QMessageBox::Ok);
    };
    Args args;
    const Started s = start(
        args, [](DisclaimerDialog&) -> int { throw std::runtime_error("kein Bildschirm"); }, {}, grab);
    EXPECT_EQ(s.exit_code, 1);
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(dir + QStringLiteral("/gui_start_error_box_%1.png").arg(theme)));
    // A point near the corner lies outside the text and buttons and shows the plain background.
    // QColor::name() gives lower-case hex digits, so the token is lowered to match.
    EXPECT_EQ(picture.pixelColor(3, 3).name(), theme_token(QStringLiteral("PAGE_BG")).toLower());
}

// The theme becomes the suffix of the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(Themes, GuiStartPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

// ---- The built program ----------------------------------------------------------------------------------

// The program itself, on an X server of its own, with the gate skipped: its window shows (the first "[ui]"
// line reaches its log), then it is stopped by its process id.
TEST(GuiStartProgram, TheBuiltProgramShowsItsWindowUnderXvfb)
{
    const QString xvfb_run = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    ASSERT_FALSE(xvfb_run.isEmpty()) << "xvfb-run is missing (tools/setup-debian.sh installs it)";
    test::ProgramFolder program;
    ASSERT_TRUE(program.is_valid());
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString data = home + QStringLiteral("/.local/share");
    for (const QString& sub : { home, data, root.filePath(QStringLiteral("config")), root.filePath("runtime") })
        ASSERT_TRUE(QDir().mkpath(sub));
    // The runtime folder is meant for its owner alone, as the XDG base directory rules require.
    QFile::setPermissions(
        root.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    Json cfg = default_app_config();
    ensure_object(cfg, "ui")["hide_disclaimer"] = true;
    ensure_object(cfg, "ui")["show_splash"] = false;
    // Written directly, because save_app_config() would store into the folder of this test process
    // and not into that of the program to be launched.
    write_json_file(data + QStringLiteral("/Quelva GmbH/Brindlemar/app_config.json"), cfg);

    // Begins empty and not as a copy of the current environment, so the desktop session's display,
    // folders and language do not reach the program.
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TMPDIR"), root.path());
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));

    // The wrapper leaves the program's own process id behind before it becomes the program.
    const QString pid_file = root.filePath(QStringLiteral("program.pid"));
    // After `sh -c script`, the next argument is $0, the pid file, and the one after it is $1, the
    // executable. `$$` is the shell's process id, and exec keeps it, so the file names the program
    // itself and not xvfb-run. `-a` lets xvfb-run pick a free display number.
    const test::ProgramRun run = test::run_program_until_window(xvfb_run,
        { QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1400x900x24"), QStringLiteral("sh"),
            QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\"; exec \"$1\""), pid_file, program.executable() },
        env, root.path(), program.log_path(), 60000, pid_file);
    EXPECT_TRUE(run.window_shown) << run.err.toStdString();
    // The window has to be seen while the program is still running; one that ended by itself would
    // fail here.
    EXPECT_FALSE(run.finished);
    const QString log = program.log_text();
    EXPECT_TRUE(log.contains(QStringLiteral("[disclaimer] skipped (ui.hide_disclaimer=true)\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" [ui] window-state (first-show:before)"))) << log.toStdString();
}

} // namespace
