/*
 * Tests the start-up at three depths: parsing and text helpers called directly, run_startup called
 * inside the test process, and the built program run as a child in a temporary profile. The parser
 * tests look at the returned StartCommandLine. The in-process tests hand over an argv, a GUI
 * callback and a line sink, and judge what the callback saw. The StartupProgram fixture prepares
 * folders and environment, runs the executable until it ends or shows a window, and then reads
 * standard error, the log and the settings file.
 */
#include "core/startup/startup.h"
#include "tests/support/scoped_env.h"

#include "core/settings/app_config.h"
#include "core/base/build_stamp.h"
#include "core/base/json_text.h"
#include "core/settings/secret_crypto.h"
#include "tests/support/program_folder.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

using namespace bm;

namespace {

// Keeps an unset variable apart from one set to an empty text. A plain QString could not show
// this, because a null and an empty QString compare equal.
std::optional<QString> env(const char* name)
{
    return qEnvironmentVariableIsSet(name) ? std::optional<QString>(qEnvironmentVariable(name)) : std::nullopt;
}

// Puts a program path in front, as a real argv has one at index 0. argv_list({}) is therefore the
// path alone, which is what the tests expect when every argument was consumed.
QStringList argv_list(std::initializer_list<const char*> args)
{
    QStringList out { QStringLiteral("/opt/brindlemar/brindlemar") };
    for (const char* a : args)
        out.append(QString::fromUtf8(a));
    return out;
}

// ---- Command line --------------------------------------------------------------------------------------

TEST(StartupCommandLine, FlagIsRemovedWhereverItStands)
{
    // Both occurrences go, not just the first. The match is exact and case-sensitive, so "--dev=1"
    // and "--DEV" are not the flag.
    const auto [rest, present] = strip_flag({ "a", "--dev", "b", "--dev" }, QStringLiteral("--dev"));
    EXPECT_TRUE(present);
    EXPECT_EQ(rest, QStringList({ "a", "b" }));
    EXPECT_FALSE(strip_flag({ "--dev=1", "--DEV" }, QStringLiteral("--dev")).second);
}

TEST(StartupCommandLine, OptionStripRules)
{
    struct Row {
        const char* name;
        QStringList args;
        // No value means the option did not occur; an empty value means it occurred as the last
        // argument with nothing after it.
        std::optional<QString> value;
        QStringList rest;
    };
    const QString opt = QStringLiteral("--bm-base-url");
    // An occurrence takes its right-hand neighbour whatever that is, and a later occurrence
    // overwrites an earlier one. In the fifth row the first occurrence takes "a", the second has
    // no neighbour, and the result is the empty value rather than "a".
    const Row rows[] = {
        { "absent option has no value", { "x", "--bm-base-url=a" }, std::nullopt, { "x", "--bm-base-url=a" } },
        { "value is the next argument", { "p", "--bm-base-url", "a", "q" }, QStringLiteral("a"), { "p", "q" } },
        { "trailing occurrence gives the empty value", { "p", "--bm-base-url" }, QString(), { "p" } },
        { "last occurrence wins", { "--bm-base-url", "a", "--bm-base-url", "b" }, QStringLiteral("b"), {} },
        { "empty trailing occurrence wins too", { "--bm-base-url", "a", "--bm-base-url" }, QString(), {} },
        { "value is taken even when it is an option name", { "--bm-base-url", "--dev", "x" }, QStringLiteral("--dev"),
            { "x" } },
        { "value is taken untrimmed", { "--bm-base-url", " a " }, QStringLiteral(" a "), {} },
    };
    for (const Row& row : rows) {
        const auto [rest, value] = strip_option(row.args, opt);
        EXPECT_EQ(value, row.value) << row.name;
        EXPECT_EQ(rest, row.rest) << row.name;
    }
}

TEST(StartupCommandLine, FlagsGoFirstSoAFlagBetweenOptionAndValueIsDropped)
{
    // Removing --dev first closes the gap: "--intervals-athlete-id --dev 123" becomes
    // "--intervals-athlete-id 123", and the option takes 123. In the other order it would take
    // "--dev" as its value and 123 would be left over.
    const StartCommandLine cl = parse_start_command_line(argv_list({ "--intervals-athlete-id", "--dev", "123" }));
    EXPECT_TRUE(cl.dev);
    EXPECT_TRUE(cl.intervals_athlete_id.given);
    EXPECT_EQ(cl.intervals_athlete_id.value, QStringLiteral("123"));
    EXPECT_EQ(cl.args, argv_list({}));
}

TEST(StartupCommandLine, LaterValueOptionNameBecomesTheEarlierOptionsValue)
{
    // The key option consumes itself and "--bm-base-url", so no server address option is left to
    // find and x remains as a plain argument.
    const StartCommandLine cl = parse_start_command_line(argv_list({ "--intervals-api-key", "--bm-base-url", "x" }));
    EXPECT_EQ(cl.intervals_api_key.value, QStringLiteral("--bm-base-url"));
    EXPECT_FALSE(cl.bm_base_url.given);
    EXPECT_EQ(cl.args, argv_list({ "x" }));
}

TEST(StartupCommandLine, OlderNamesApplyOnlyWithoutTheNewOneAndWarn)
{
    struct Row {
        const char* name;
        QStringList args;
        QString athlete_id;
        QString api_key;
        QStringList warnings;
    };
    const QString warn_athlete
        = QStringLiteral("WARN: --athlete ist veraltet. Bitte --intervals-athlete-id verwenden.");
    const QString warn_key = QStringLiteral("WARN: --api_key ist veraltet. Bitte --intervals-api-key verwenden.");
    // When both names are given, the older one and its value are still removed from the arguments,
    // but 123 is discarded without a warning. In the last row the warnings come athlete first
    // although --api_key stands first, so their order is fixed and does not follow the command
    // line.
    const Row rows[] = {
        { "--athlete alone acts as the new option", argv_list({ "--athlete", "123" }), "123", "", { warn_athlete } },
        { "new name wins silently", argv_list({ "--athlete", "123", "--intervals-athlete-id", "456" }), "456", "", {} },
        { "--api_key alone acts as the new option", argv_list({ "--api_key", "k1" }), "", "k1", { warn_key } },
        { "both older names warn in order", argv_list({ "--api_key", "k1", "--athlete", "7" }), "7", "k1",
            { warn_athlete, warn_key } },
    };
    for (const Row& row : rows) {
        const StartCommandLine cl = parse_start_command_line(row.args);
        EXPECT_EQ(cl.intervals_athlete_id.value, row.athlete_id) << row.name;
        EXPECT_EQ(cl.intervals_api_key.value, row.api_key) << row.name;
        EXPECT_EQ(cl.warnings, row.warnings) << row.name;
        EXPECT_EQ(cl.args, argv_list({})) << row.name;
        // An older name counts as a given value option, so it leads to a settings write just as
        // the new name does.
        EXPECT_TRUE(cl.wants_write_through()) << row.name;
    }
}

TEST(StartupCommandLine, ValuesAreTrimmedAndAnEmptyOptionStaysGiven)
{
    // The athlete option stands last and so has an empty value. What counts is that it was given:
    // "given with nothing" is a request to store the empty value, while an option that is absent
    // leaves its setting alone.
    const StartCommandLine cl
        = parse_start_command_line(argv_list({ "--bm-base-url", "  https://x.example \t", "--intervals-athlete-id" }));
    EXPECT_EQ(cl.bm_base_url.value, QStringLiteral("https://x.example"));
    EXPECT_TRUE(cl.intervals_athlete_id.given);
    EXPECT_EQ(cl.intervals_athlete_id.value, QString());
    EXPECT_FALSE(cl.intervals_api_key.given);
    EXPECT_TRUE(cl.wants_write_through());
}

TEST(StartupCommandLine, EqualsFormIsNoOptionAndStaysForTheGuiStart)
{
    // An option name has to be a whole argument. The equals forms therefore set nothing, ask for
    // no settings write, and pass on unchanged and in order.
    const StartCommandLine cl
        = parse_start_command_line(argv_list({ "--intervals-api-key=k", "--dev=1", "plan.json" }));
    EXPECT_FALSE(cl.intervals_api_key.given);
    EXPECT_FALSE(cl.dev);
    EXPECT_FALSE(cl.wants_write_through());
    EXPECT_EQ(cl.args, argv_list({ "--intervals-api-key=k", "--dev=1", "plan.json" }));
}

TEST(StartupCommandLine, MaintenanceOptionsAreStrippedAfterTheValueOptions)
{
    // Traced: --intervals-athlete-id first takes the second --set-intervals-athlete-id, which
    // leaves the first one with " 42 ", trimmed to 42, and x as the rest. Looking for the
    // maintenance option first would give x instead, because its last occurrence wins.
    const StartCommandLine cl = parse_start_command_line(argv_list({ "--unlink-intervals", "--set-intervals-athlete-id",
        " 42 ", "--intervals-athlete-id", "--set-intervals-athlete-id", "x" }));
    EXPECT_TRUE(cl.unlink_intervals);
    // The value option took its neighbour before the maintenance option was looked for.
    EXPECT_EQ(cl.intervals_athlete_id.value, QStringLiteral("--set-intervals-athlete-id"));
    EXPECT_EQ(cl.set_intervals_athlete_id.value, QStringLiteral("42"));
    EXPECT_EQ(cl.args, argv_list({ "x" }));
}

TEST(StartupCommandLine, ProgramPathIsNeverAnOption)
{
    // Element 0 is kept as the program path even when it reads like a flag; the second "--dev" is
    // the one that sets dev and is removed.
    const StartCommandLine cl = parse_start_command_line({ "--dev", "--dev" });
    EXPECT_TRUE(cl.dev);
    EXPECT_EQ(cl.args, QStringList({ "--dev" }));
}

// ---- Server address ------------------------------------------------------------------------------------

TEST(StartupServerAddress, LocalMachineAddresses)
{
    struct Row {
        const char* text;
        bool local;
    };
    const Row rows[] = {
        { "http://localhost:8000", true },
        { "  HTTP://LOCALHOST  ", true },
        { "http://127.0.0.1:5000/api", true },
        { "https://0.0.0.0:443", true },
        { "http://127.4.5.6:8080", true },
        { "127.200.0.9:80", true },
        { "http://user@127.0.0.2/", true },
        { "http://[::1]:8080", true },
        { "https://api.example.com/?next=127.0.0.1", true }, // "anywhere" is the rule
        { "", false },
        { "   ", false },
        { "https://api.example.com", false },
        { "http://128.0.0.1", false },
        { "http://127.0.0.256", false },
        { "http://127.example.com", false },
        { "http://10.0.0.1:8080", false },
        { "ftp://0.0.0.0", false },
    };
    for (const Row& row : rows)
        EXPECT_EQ(looks_like_localhost_url(QString::fromUtf8(row.text)), row.local) << row.text;
}

// ---- Diagnostics texts ---------------------------------------------------------------------------------

TEST(StartupDiagnostics, QuotedTextEscapesWhatCannotBeSeen)
{
    struct Row {
        QString text;
        QString quoted;
    };
    const Row rows[] = {
        { QStringLiteral("C:\\Users\\Ana"), QStringLiteral("'C:\\\\Users\\\\Ana'") },
        { QStringLiteral("it's"), QStringLiteral("\"it's\"") },
        { QStringLiteral("'\""), QStringLiteral("'\\'\"'") },
        { QStringLiteral("a\tb\nc"), QStringLiteral("'a\\tb\\nc'") },
        { QString::fromUtf8("x\u200by\x01"), QStringLiteral("'x\\u200by\\x01'") },
        { QString::fromUtf8("Jürgen 🚴"), QString::fromUtf8("'Jürgen 🚴'") },
        { QString(), QStringLiteral("''") },
    };
    for (const Row& row : rows)
        EXPECT_EQ(quoted_text(row.text), row.quoted) << row.text.toStdString();
}

TEST(StartupDiagnostics, ControlAndFormatCharactersAreListedWithPositionCodePointCategoryAndName)
{
    // Ordinary path characters give an empty result, so the caller can tell from the text alone
    // that there is nothing to warn about.
    EXPECT_EQ(control_format_warning(QStringLiteral("C:\\Users\\Ana\\AppData")), QString());
    // Positions start at 0: the four characters C, colon, backslash and U come before the zero
    // width space at 4, then x is 5 and U+0001 is 6. Control characters have no Unicode name,
    // hence the placeholder.
    EXPECT_EQ(control_format_warning(QString::fromUtf8("C:\\U\u200bx\x01")),
        QStringLiteral("WARN: APPDATA enthält Steuer/Formatzeichen: [4: U+200B Cf ZERO WIDTH SPACE, 6: U+0001 Cc "
                       "<noname>]"));
    // Positions count code points: the emoji before the mark is one character.
    EXPECT_TRUE(control_format_warning(QString::fromUtf8("🚴\u2066")).contains(QStringLiteral("[1: U+2066 Cf")));
    // Twelve hits are cut to a list of eight, so a badly damaged value cannot flood the output.
    const QString many = control_format_warning(QString(12, QChar(0x7)));
    EXPECT_EQ(many.count(QStringLiteral("U+0007")), 8);
}

TEST(StartupDiagnostics, CodePointListStopsAtTheLimit)
{
    // The limit counts code points, not UTF-16 units. The emoji takes two units but is one entry,
    // so a limit of 2 still shows it whole and drops just the b.
    EXPECT_EQ(code_point_list(QString::fromUtf8("a🚴b"), 2), QStringLiteral("[U+0061, U+1F6B4]"));
    EXPECT_EQ(code_point_list(QString(), 96), QStringLiteral("[]"));
}

// ---- Start hook and the in-process sequence ------------------------------------------------------------

TEST(StartupHook, StampsTheBuildOnlyIntoUnsetVariables)
{
    // The middle variable is set to an empty text, which counts as set and has to survive the
    // hook; the two absent ones receive the build values.
    test::ScopedEnv scope({ { "BRINDLEMAR_VERSION", std::nullopt }, { "BRINDLMMAR_VERSION", QStringLiteral("") },
        { "BRINDLEMAR_BUILD_UTC", std::nullopt } });
    run_start_hook();
    EXPECT_EQ(env("BRINDLEMAR_VERSION"), QString::fromUtf8(build::VERSION));
    EXPECT_EQ(env("BRINDLMMAR_VERSION"), QString());
    EXPECT_EQ(env("BRINDLEMAR_BUILD_UTC"), QString::fromUtf8(build::BUILD_UTC));
}

// What the GUI start sees after the start-up ran in this process.
struct HandOff {
    int exit_code = -1;
    // Stays false if run_startup returns without calling the GUI callback, so a test can tell that
    // case from a GUI start that had no arguments.
    bool gui_started = false;
    QStringList args;
    // Both pointers to the environment are read while the callback runs, because the start-up may
    // change or remove the variables before it hands over. No value means unset at that moment.
    std::optional<QString> base_url;
    std::optional<QString> root_pointer;
    QStringList lines;
};

// In this process: no hooks, and an Intervals address on which nothing listens.
StartupSeams in_process_seams()
{
    StartupSeams seams;
    seams.intervals_base_url = QStringLiteral("http://127.0.0.1:9/api/v1");
    seams.install_hooks = false;
    return seams;
}

HandOff start_in_process(const QStringList& args)
{
    // Holds the writable argument memory that argv points into, so it has to outlive the
    // run_startup call. Going through all arguments before taking the pointers keeps the two lists
    // in step.
    QList<QByteArray> bytes;
    std::vector<char*> argv;
    for (const QString& a : args)
        bytes.append(a.toUtf8());
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    // The closing null pointer belongs to the argv convention and is not part of the count passed
    // below.
    argv.push_back(nullptr);
    HandOff seen;
    seen.exit_code = run_startup(
        int(args.size()), argv.data(),
        [&seen](int& argc, char** gui_argv) {
            // Copies what it needs at once, since the argument pointers are only known to be good
            // during the callback. Its return value of 7 is unlike the usual 0 or 1, so finding it
            // as the exit code shows that the GUI's own result was passed through.
            seen.gui_started = true;
            for (int i = 0; i < argc; ++i)
                seen.args.append(QString::fromUtf8(gui_argv[i]));
            seen.base_url = env("BRINDLEMAR_BASE_URL");
            seen.root_pointer = env("BRINDLEMAR_DISABLE_ROOT_POINTER");
            return 7;
        },
        [&seen](const QString& line) { seen.lines.append(line); }, in_process_seams());
    return seen;
}

TEST(StartupSequence, GuiStartGetsTheRemainingArgumentsAndEndsTheProcessWithItsCode)
{
    test::ScopedEnv scope(
        { { "BRINDLEMAR_BASE_URL", std::nullopt }, { "BRINDLEMAR_DISABLE_ROOT_POINTER", std::nullopt } });
    // A secret in equals form is no option for the parser, so it reaches the GUI callback with its
    // value intact, along with the arguments the start-up does not know.
    const HandOff seen = start_in_process(argv_list({ "--bm-api-key=s", "plan.json", "--reset-disclaimer" }));
    EXPECT_EQ(seen.exit_code, 7);
    EXPECT_EQ(seen.args, argv_list({ "--bm-api-key=s", "plan.json", "--reset-disclaimer" }));
    // The variable was unset before the run, so the start-up has to have set it by the time the
    // GUI starts.
    EXPECT_EQ(seen.root_pointer, QStringLiteral("1"));
}

TEST(StartupSequence, SecretValuesAreWipedFromTheProcessArgumentsOnceRead)
{
    // Covers two current key options, the older key name, an option whose value is no secret, and
    // a plain argument. The argv is built here rather than through start_in_process because the
    // test has to look at the argument memory afterwards.
    const QStringList args = argv_list({ "--intervals-api-key", "ivl-secret-1", "--bm-api-key", "bm-secret-2",
        "--api_key", "old-secret-3", "--bm-base-url", "https://srv.example", "plan.json" });
    QList<QByteArray> bytes;
    std::vector<char*> argv;
    for (const QString& a : args)
        bytes.append(a.toUtf8());
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const QList<QByteArray> before = bytes;
    QStringList gui_args;
    run_startup(
        int(args.size()), argv.data(),
        [&](int& argc, char** gui_argv) {
            for (int i = 0; i < argc; ++i)
                gui_args.append(QString::fromUtf8(gui_argv[i]));
            return 0;
        },
        [](const QString&) {}, in_process_seams());
    // The argument memory the process list shows holds zero bytes where the secrets were, nothing else moved.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Index 0 is the program path and each option is followed by its value, so the three
        // secrets sit at 2, 4 and 6. The server address at 8 is a value too, but not one to wipe.
        const bool secret = i == 2 || i == 4 || i == 6;
        SCOPED_TRACE(before.at(i).toStdString());
        // Zeroing keeps the length; a shortened argument would shift what follows it in the
        // process list.
        EXPECT_EQ(bytes.at(i).size(), before.at(i).size());
        EXPECT_EQ(bytes.at(i), secret ? QByteArray(before.at(i).size(), '\0') : before.at(i));
    }
    // All four options and their values are consumed, so the path and the plan file are what the
    // GUI gets.
    EXPECT_EQ(gui_args, argv_list({ "plan.json" }));
    // The value was read before it was wiped.
    EXPECT_EQ(load_app_config()["intervals"]["api_key"], "ivl-secret-1");
}

TEST(StartupSequence, TheValueOfASecretOptionWithAnEqualsSignLeavesTheProcessList)
{
    // A child process, so that the arguments are the ones the kernel shows in /proc/<pid>/cmdline.
    QProcess p;
    // The first two arguments tell the probe where to log and which case to run; those after them
    // are the command line under test. They mix equals forms, a separate value and a name that
    // differs by one letter.
    p.start(QStringLiteral(BRINDLEMAR_CRASH_PROBE),
        { test::isolated_root() + QStringLiteral("/cmdline-probe.log"), QStringLiteral("startup-cmdline"),
            QStringLiteral("--intervals-api-key=ivl-secret-eq"), QStringLiteral("--bm-api-key=bm-secret-eq"),
            QStringLiteral("--api_key"), QStringLiteral("old-secret-sep"), QStringLiteral("--intervals-api-keys=kept"),
            QStringLiteral("plan.json") });
    // Waits up to 60 seconds. The exit code is checked before the output is used, because a probe
    // that failed early would print no secrets and make the checks below pass for nothing.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The probe's standard output is taken as raw bytes, since the command line is divided by zero
    // bytes and the wiped values add more of them.
    const QByteArray cmdline = p.readAllStandardOutput();
    for (const char* secret : { "ivl-secret-eq", "bm-secret-eq", "old-secret-sep" })
        EXPECT_FALSE(cmdline.contains(secret)) << secret;
    // The option names stay, only the values are zero bytes; an argument of another name is untouched.
    EXPECT_TRUE(cmdline.contains(QByteArray("--intervals-api-key=") + QByteArray(13, '\0')));
    // The run of zero bytes is as long as the value it replaces: 12 for bm-secret-eq here, 13 for
    // ivl-secret-eq above.
    EXPECT_TRUE(cmdline.contains(QByteArray("--bm-api-key=") + QByteArray(12, '\0')));
    // This name merely begins like a secret option. Its value has to stay, so the comparison must
    // include everything up to the equals sign.
    EXPECT_TRUE(cmdline.contains("--intervals-api-keys=kept"));
    EXPECT_TRUE(cmdline.contains("plan.json"));
}

TEST(StartupSequence, RootPointerSwitchKeepsAnExistingEmptyValue)
{
    // Set but empty counts as a choice already made, so the start-up must not replace it with 1.
    test::ScopedEnv scope({ { "BRINDLEMAR_DISABLE_ROOT_POINTER", QStringLiteral("") } });
    EXPECT_EQ(start_in_process(argv_list({})).root_pointer, QString());
}

TEST(StartupSequence, ServerAddressFixUps)
{
    struct Row {
        const char* name;
        QStringList args;
        // The two address fields are the environment before the start, the expected one is what
        // the GUI callback finds. In all three, no value means the variable is unset.
        std::optional<QString> base_url;
        std::optional<QString> dev_base_url;
        std::optional<QString> expected;
    };
    const QString dev_server = QString::fromLatin1(DEV_SERVER_BASE_URL);
    // With --dev, a missing or blank address is filled from the trimmed development variable, or
    // else from the built-in address. An address that is already set stays, and giving
    // --bm-base-url leaves the variable untouched. Without --dev a local address is removed,
    // unless --bm-base-url has a non-blank value.
    const Row rows[] = {
        { "dev start uses the development address", argv_list({ "--dev" }), std::nullopt,
            QStringLiteral(" http://dev.example:9000 "), QStringLiteral("http://dev.example:9000") },
        { "dev start falls back to the local development server", argv_list({ "--dev" }), QStringLiteral("  "),
            std::nullopt, dev_server },
        { "dev start keeps a set address", argv_list({ "--dev" }), QStringLiteral("https://srv.example"),
            QStringLiteral("http://dev.example"), QStringLiteral("https://srv.example") },
        { "dev start with its own address leaves the environment",
            argv_list({ "--dev", "--bm-base-url", "https://a.example" }), std::nullopt,
            QStringLiteral("http://dev.example"), std::nullopt },
        { "normal start drops a local address in capitals", argv_list({}), QStringLiteral("HTTP://LOCALHOST:8000"),
            std::nullopt, std::nullopt },
        { "normal start drops any loopback address", argv_list({}), QStringLiteral("http://127.3.2.1:81"), std::nullopt,
            std::nullopt },
        { "normal start keeps a public address", argv_list({}), QStringLiteral("https://srv.example"), std::nullopt,
            QStringLiteral("https://srv.example") },
        { "own non-empty address keeps a local one", argv_list({ "--bm-base-url", "https://a.example" }),
            QStringLiteral("http://localhost:8000"), std::nullopt, QStringLiteral("http://localhost:8000") },
        { "own blank address does not protect a local one", argv_list({ "--bm-base-url", "  " }),
            QStringLiteral("http://localhost:8000"), std::nullopt, std::nullopt },
    };
    const QString dropped
        = QStringLiteral("INFO: Ignoriere BRINDLEMAR_BASE_URL (localhost) ohne --dev; nutze öffentlichen Server.");
    for (const Row& row : rows) {
        // Lives for one pass of the loop, so a variable changed by one start does not carry over
        // into the next row.
        test::ScopedEnv scope(
            { { "BRINDLEMAR_BASE_URL", row.base_url }, { "BRINDLEMAR_DEV_BASE_URL", row.dev_base_url } });
        const HandOff seen = start_in_process(row.args);
        EXPECT_TRUE(seen.gui_started) << row.name;
        EXPECT_EQ(seen.base_url, row.expected) << row.name;
        // A row that had an address before and expects none afterwards is one where it was
        // dropped. The message has to appear in exactly those rows, so an address that is kept or
        // replaced must not announce a removal.
        const bool was_dropped = row.base_url && !row.expected;
        EXPECT_EQ(seen.lines.contains(dropped), was_dropped) << row.name;
    }
}

// ---- The built program ---------------------------------------------------------------------------------

struct Finished {
    int exit_code = -1; // when the program ended by itself
    bool window_shown = false; // the start went on into the GUI, whose window then showed
    // What the program wrote to standard error, where the start-up lines go.
    QString err;
};

// Runs the built program in a fresh temporary profile (HOME, XDG folders, working folder) with an environment
// of its own; a stand-in for the desktop's folder opener records what it was asked to open. The program's data
// folder is the one this test process's standard paths give for the same HOME, so the test reads the program's
// settings (and unprotects its secrets) with the real reader.
//
// A start that is not ended by a settings-location option goes on into the GUI: offscreen, with the
// disclaimer accepted in the toolkit's store (so no settings file is written for it) and from a program folder
// whose assets lack the splash picture (so no splash holds it up); once its window shows it is stopped.
class StartupProgram : public ::testing::Test {
protected:
    StartupProgram()
        : m_program({ QStringLiteral("brindlemar_splash.png") })
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_program.is_valid());
        fresh_profile();
    }

    // Gives a test a clean profile again halfway through. Replacing m_root deletes the previous
    // folder with its settings, and m_env is rebuilt from nothing, so variables a test has added
    // are lost and have to be set after this call.
    void fresh_profile()
    {
        m_root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_root->isValid());
        for (const char* sub : { "home", "config", "cache", "state", "tmp", "work", "bin", "runtime" })
            QDir().mkpath(path(sub));
        // Starts empty instead of copying the test's environment, so a BRINDLEMAR_BASE_URL or
        // APPDATA in the calling shell cannot change the expected lines.
        m_env = QProcessEnvironment();
        m_env.insert(QStringLiteral("HOME"), path("home"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        // This is the place Qt's standard paths use in test mode. The program does not run in that
        // mode, so it is pointed there to make both processes agree on one settings file.
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), path("home") + QStringLiteral("/.qttest/share"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
        m_env.insert(QStringLiteral("XDG_STATE_HOME"), path("state"));
        m_env.insert(QStringLiteral("TMPDIR"), path("tmp"));
        m_env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        m_env.insert(QStringLiteral("PATH"), path("bin") + QStringLiteral(":/usr/bin:/bin"));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        // The offscreen platform's one warning ("does not support propagateSizeHints()") is no start-up line.
        m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.warning=false"));
        // The start-up refreshes reach Intervals only through a proxy on which nothing listens: no request
        // leaves this machine.
        for (const char* proxy : { "http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY" })
            m_env.insert(QLatin1String(proxy), QStringLiteral("http://127.0.0.1:9"));
        // Qt complains on standard error about a runtime folder that others can access, and
        // several tests compare that output as a whole.
        QFile::setPermissions(
            path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        test::store_disclaimer_accepted(path("config"));
        install_opener();
    }

    QString path(const char* sub) const { return m_root->path() + QLatin1Char('/') + QLatin1String(sub); }
    // Has to name the same file the settings code would choose for this HOME; settings() checks
    // the folder on each call.
    QString config_path() const
    {
        return path("home") + QStringLiteral("/.qttest/share/Quelva GmbH/Brindlemar/app_config.json");
    }
    QString opened_path() const { return path("opened.txt"); }

    void install_opener()
    {
        QFile script(path("bin") + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        const QString out = opened_path();
        // Writes one line per argument into a side file and then renames it. The final name
        // therefore appears with its full content, and opened() can take the mere existence of the
        // file as the sign that it is complete.
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "{ printf 'arg=%s\\n' \"$@\"; } > '%1.part' && mv '%1.part' '%1'\n")
                         .arg(out)
                         .toUtf8());
        script.close();
        // A newly written file is not executable, and without that bit the search through PATH
        // would pass it over.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    Finished run(const QStringList& args)
    {
        // Removes the log of an earlier run, so what a test finds in it comes from this start.
        QFile::remove(m_program.log_path());
        const test::ProgramRun r
            = test::run_program_until_window(m_program.executable(), args, m_env, path("work"), m_program.log_path());
        // A program that neither ended nor showed its window hung or failed to start, and its
        // error text goes into the report.
        EXPECT_TRUE(r.finished || r.window_shown) << r.err.toStdString();
        // The exit code is kept for a program that ended by itself. One that was stopped once its
        // window showed reports -1, so a test expecting 0 cannot pass by way of a GUI start.
        return { r.finished ? r.exit_code : -1, r.window_shown, r.err };
    }

    // The program's settings as the settings reader gives them (secrets readable).
    Json settings()
    {
        // The settings code finds its folder through HOME, so the variable points into the profile
        // for the length of this call.
        test::ScopedEnv home({ { "HOME", path("home") } });
        // Guards the assumption behind all settings checks: if the folders differed, the reader
        // would look at another file and report defaults instead of what the program wrote.
        EXPECT_EQ(app_data_dir(), QFileInfo(config_path()).absolutePath());
        return load_app_config();
    }

    // Reads the file anew on each call, so it shows the state after the latest run. A missing
    // entry gives a marker text, which keeps it apart from a stored empty value; booleans come out
    // as True and False.
    QString setting(std::string_view section, std::string_view key)
    {
        const Json cfg = settings();
        const Json* value = find_path(cfg, { section, key });
        return value ? qtext_of(*value) : QStringLiteral("<absent>");
    }

    // What the folder opener recorded; it runs detached, so it may finish after the program.
    QString opened()
    {
        // Polls for at most 200 times 25 milliseconds, which is 5 seconds. If nothing was recorded
        // by then, the result is an empty string and the caller's comparison fails.
        for (int i = 0; i < 200 && !QFileInfo::exists(opened_path()); ++i)
            QThread::msleep(25);
        QFile f(opened_path());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The files under the profile, and the program's log, whose bytes hold `needle`.
    QStringList files_holding(const QByteArray& needle) const
    {
        QStringList hits;
        // Hidden entries have to be included, because the settings lie below a folder whose name
        // starts with a dot and a plain search would miss the most likely place for a key.
        QDirIterator it(m_root->path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // Compares raw bytes, so the file format does not matter. A file that cannot be opened
            // is passed over without a hit.
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
                hits.append(f.fileName());
        }
        // The log lies with the program folder and not in the profile, so the walk above does not
        // reach it.
        if (m_program.log_text().contains(QString::fromLatin1(needle)))
            hits.append(m_program.log_path());
        return hits;
    }

    // Built with the fixture and kept across fresh_profile(), so one test can use several profiles
    // with the same program folder.
    test::ProgramFolder m_program;
    std::unique_ptr<QTemporaryDir> m_root;
    // Handed to the program on each run; a test adds its own variables here before calling run().
    QProcessEnvironment m_env;
};

// Leaves out empty lines, so indexes and counts in the tests refer to lines with text.
QStringList lines_of(const QString& text) { return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

TEST_F(StartupProgram, OpenAppconfigDirPrintsThePathOpensTheFolderAndEndsWithZero)
{
    for (const char* flag : { "--open-appconfig-dir", "--open-appconfig-file" }) {
        // Clears the record of the previous flag; otherwise opened() would return the old one at
        // once.
        QFile::remove(opened_path());
        // The key option is there to tempt the start into writing settings. Without it, the
        // missing settings file checked below would prove nothing.
        const Finished f
            = run({ QString::fromLatin1(flag), QStringLiteral("--intervals-api-key"), QStringLiteral("k") });
        EXPECT_EQ(f.exit_code, 0) << flag;
        // Compares the whole output, so neither diagnostics nor a write message may appear beside
        // the path.
        EXPECT_EQ(f.err, QStringLiteral("AppConfig (primär): ") + config_path() + QLatin1Char('\n')) << flag;
        // Both flags open the containing folder, including the one named after the file.
        EXPECT_EQ(opened(), QStringLiteral("arg=") + QFileInfo(config_path()).absolutePath() + QLatin1Char('\n'))
            << flag;
        // No write-through after the settings location was shown.
        EXPECT_FALSE(QFileInfo::exists(config_path())) << flag;
    }
}

TEST_F(StartupProgram, FolderThatCannotBeOpenedStillEndsWithZero)
{
    QFile::remove(path("bin") + QStringLiteral("/xdg-open"));
    m_env.insert(QStringLiteral("PATH"), path("bin"));
    const Finished f = run({ QStringLiteral("--open-appconfig-dir") });
    EXPECT_EQ(f.exit_code, 0);
    const QStringList lines = lines_of(f.err);
    // The path is printed before the folder is opened, so it is there to be read even when the
    // opening fails.
    ASSERT_EQ(lines.size(), 2) << f.err.toStdString();
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("Konnte AppConfig-Pfad nicht öffnen: "))) << f.err.toStdString();
}

TEST_F(StartupProgram, NormalStartDropsALocalServerAddressWithItsMessage)
{
    // Mixed case and outer blanks show that the address is recognised by its meaning and not by an
    // exact text.
    m_env.insert(QStringLiteral("BRINDLEMAR_BASE_URL"), QStringLiteral(" http://LocalHost:8000 "));
    const Finished f = run({});
    EXPECT_TRUE(f.window_shown);
    EXPECT_EQ(f.err,
        QStringLiteral("INFO: Ignoriere BRINDLEMAR_BASE_URL (localhost) ohne --dev; nutze öffentlichen Server.\n"));
}

TEST_F(StartupProgram, DiagnosticsRunInOrderWithADevStart)
{
    // The invisible character follows the ten characters of C:\Users\A, so it is reported at
    // position 10, counted from 0.
    m_env.insert(QStringLiteral("APPDATA"), QString::fromUtf8("C:\\Users\\A\u200bna"));
    const Finished f = run({ QStringLiteral("--dev") });
    EXPECT_TRUE(f.window_shown);
    const QStringList lines = lines_of(f.err);
    // Sets a lower bound because a development start may print more after the diagnostics; the
    // check also protects the indexed access below.
    ASSERT_GE(lines.size(), 7) << f.err.toStdString();
    EXPECT_TRUE(lines.at(0).contains(QFileInfo(m_program.executable()).canonicalFilePath()));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("Package detect error: ")));
    EXPECT_EQ(lines.at(2), QStringLiteral("ENV APPDATA repr: 'C:\\\\Users\\\\A\\u200bna'"));
    EXPECT_EQ(
        lines.at(3), QStringLiteral("WARN: APPDATA enthält Steuer/Formatzeichen: [10: U+200B Cf ZERO WIDTH SPACE]"));
    EXPECT_EQ(lines.at(4), QStringLiteral("AppConfig (primär): ") + config_path());
    // The profile path has no characters that Unicode normalisation would change, so it equals
    // both of its normalised forms.
    EXPECT_EQ(lines.at(5), QStringLiteral("AppConfig debug: nfc_equal=True nfd_equal=True"));
    // U+002F is the slash with which an absolute path begins.
    EXPECT_TRUE(lines.at(6).startsWith(QStringLiteral("AppConfig debug: codepoints(first96)=[U+002F, ")));
}

TEST_F(StartupProgram, EqualsFormIsNoOptionSoAPlainStartPrintsAndWritesNothing)
{
    // With no value option recognised there is nothing to write through, so the settings file is
    // not even created.
    const Finished f = run({ QStringLiteral("--bm-base-url=https://x.example") });
    EXPECT_TRUE(f.window_shown);
    EXPECT_EQ(f.err, QString());
    EXPECT_FALSE(QFileInfo::exists(config_path()));
}

TEST_F(StartupProgram, WriteThroughStoresTheValuesAndTheKeysOnlyInStoredForm)
{
    // Three different keys, so that a leak found later can be traced to the option it came from.
    // The third is given in equals form, which is not stored but still must not show up anywhere.
    const QByteArray key = "IcuKey-7f3a9c1e55";
    const QByteArray server_key = "BmKey-0b6e2d44aa";
    const QByteArray equals_key = "EqKey-93cc01d7e2";
    const Finished f = run({ QStringLiteral("--intervals-athlete-id"), QStringLiteral(" 123 "),
        QStringLiteral("--intervals-api-key"), QString::fromLatin1(key), QStringLiteral("--bm-base-url"),
        QStringLiteral("https://srv.example"), QStringLiteral("--bm-api-key"), QString::fromLatin1(server_key),
        QStringLiteral("--api_key=") + QString::fromLatin1(equals_key),
        QStringLiteral("--bm-api-key=") + QString::fromLatin1(equals_key) });
    EXPECT_TRUE(f.window_shown);

    const Json cfg = settings();
    // Linking is not an option of its own here: it follows from storing a non-empty athlete id,
    // trimmed from " 123 " to 123.
    EXPECT_EQ(setting("intervals", "linked"), QStringLiteral("True"));
    EXPECT_EQ(setting("intervals", "athlete_id"), QStringLiteral("123"));
    EXPECT_EQ(setting("intervals", "api_key"), QString::fromLatin1(key));
    EXPECT_EQ(setting("brindlemar_api", "base_url"), QStringLiteral("https://srv.example"));
    // The server key given on the command line is not kept, while the Intervals key above is.
    EXPECT_EQ(setting("brindlemar_api", "api_key"), QString());
    // Parses the file directly, since the settings reader hands out the key in plain text and
    // would hide the form in which it is stored.
    const Json on_disk = parse_json(read_file_bytes(config_path()).toStdString());
    EXPECT_TRUE(is_encrypted_secret(qs(member_text(*find_object(on_disk, "intervals"), "api_key"))));

    // Covers the files of the profile, the log and the console output for all three keys.
    for (const QByteArray& secret : { key, server_key, equals_key }) {
        EXPECT_EQ(files_holding(secret), QStringList()) << secret.toStdString();
        EXPECT_FALSE(f.err.contains(QString::fromLatin1(secret))) << secret.toStdString();
    }

    // Diagnostics first, then the file checks in their order, then the failed fetch by key (Intervals cannot
    // be reached here).
    const QStringList lines = lines_of(f.err);
    // Six diagnostic lines come first, at 0 to 5. Then follow the write message at 6, the file
    // checks at 7 to 10 and the failed fetch at 11.
    ASSERT_EQ(lines.size(), 12) << f.err.toStdString();
    EXPECT_TRUE(lines.at(11).startsWith(QStringLiteral("Konnte Intervals-Profil nicht laden: ")));
    // One place earlier than in the development start above, because APPDATA is unset here and its
    // warning line is missing.
    EXPECT_EQ(lines.at(3), QStringLiteral("AppConfig (primär): ") + config_path());
    const QString folder = QFileInfo(config_path()).absolutePath();
    EXPECT_EQ(
        lines.at(6), QStringLiteral("AppConfig geschrieben: ") + config_path() + QStringLiteral(" (exists=True)"));
    EXPECT_EQ(lines.at(7),
        QStringLiteral("AppConfig debug: parent=") + folder
            + QStringLiteral(" parent_exists=True parent_is_dir=True file_exists=True file_is_file=True"));
    EXPECT_TRUE(lines.at(8).startsWith(QStringLiteral("AppConfig debug: parent entries (first 10)=[")));
    EXPECT_TRUE(lines.at(8).contains(QStringLiteral("'app_config.json'")));
    // Takes the first four words, ending with the size, and leaves the rest of the line unchecked.
    EXPECT_EQ(lines.at(9).section(QLatin1Char(' '), 0, 3),
        QStringLiteral("AppConfig debug: stat_ok size=") + QString::number(QFileInfo(config_path()).size()));
    EXPECT_EQ(lines.at(10), QStringLiteral("AppConfig debug: open/read ok head_len=64"));
}

TEST_F(StartupProgram, LogsTheArgumentsWithTheSecretMaskedAndInstallsTheHooks)
{
    const QString key = QStringLiteral("IcuKey-eq-5d1c0a77");
    // The equals form is not consumed by the parser, so it is still among the arguments that get
    // logged, and the log line has to mask it.
    const Finished f = run({ QStringLiteral("--intervals-api-key=") + key, QStringLiteral("no-such-plan.json") });
    EXPECT_TRUE(f.window_shown);
    const QString log = m_program.log_text();
    // Leaves open what depends on the build and the machine, namely the folder of the program, the
    // Qt 6 release and the frozen flag, but fixes the order of the arguments and the masked value.
    const QRegularExpression argv_line(QStringLiteral(
        "\\[startup\\] argv=\\['[^']*brindlemar', '--intervals-api-key=<masked>', 'no-such-plan.json'\\] qt=6\\S* "
        "frozen=(True|False) logfile=\\S*Brindlemar.log\n"));
    EXPECT_TRUE(argv_line.match(log).hasMatch()) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[startup] fault handler enabled")));
    EXPECT_TRUE(log.contains(QStringLiteral("[startup] Qt message handler installed")));
    // Searches the log as well as the profile, so masking one log line is not enough if the key
    // turns up in another.
    EXPECT_EQ(files_holding(key.toLatin1()), QStringList());
    EXPECT_EQ(f.err, QString());
}

TEST_F(StartupProgram, StoredValuesFollowTheStripRules)
{
    struct Row {
        const char* name;
        QStringList args;
        std::string_view section;
        std::string_view key;
        QString stored;
    };
    // The same strip rules as in the parser tests, now followed into the settings file. The row
    // with the trailing athlete id has an empty value, so linked stays False: giving the option is
    // not enough to create a link.
    const Row rows[] = {
        { "repeated option stores the last value",
            { "--bm-base-url", "https://a.example", "--bm-base-url", "https://b.example" }, "brindlemar_api",
            "base_url", "https://b.example" },
        { "trailing option stores the empty value", { "--bm-base-url", "https://a.example", "--bm-base-url" },
            "brindlemar_api", "base_url", "" },
        { "flag between option and value is stripped first", { "--intervals-athlete-id", "--dev", "i123" }, "intervals",
            "athlete_id", "i123" },
        { "trailing athlete id leaves the link alone", { "--intervals-athlete-id" }, "intervals", "linked", "False" },
        { "older name is used with its warning", { "--athlete", "i9" }, "intervals", "athlete_id", "i9" },
    };
    for (const Row& row : rows) {
        // Without a new profile, a value stored by the previous row could satisfy this one.
        fresh_profile();
        const Finished f = run(row.args);
        EXPECT_TRUE(f.window_shown) << row.name;
        EXPECT_EQ(setting(row.section, row.key), row.stored) << row.name;
        // Even an empty value leads to a write, because the option was given.
        EXPECT_TRUE(f.err.contains(QStringLiteral("AppConfig geschrieben: "))) << row.name;
    }
    fresh_profile();
    // The stored value would be the same without --dev, so this run checks that the flag between
    // option and value also took effect: the diagnostics of a development start come first.
    const Finished dev
        = run({ QStringLiteral("--intervals-athlete-id"), QStringLiteral("--dev"), QStringLiteral("i1") });
    EXPECT_TRUE(lines_of(dev.err).value(0).startsWith(QStringLiteral("Executable: "))) << dev.err.toStdString();
    fresh_profile();
    // The warning about the older name has to precede the diagnostics that a write-through prints.
    const Finished old = run({ QStringLiteral("--athlete"), QStringLiteral("i9") });
    EXPECT_EQ(lines_of(old.err).value(0),
        QStringLiteral("WARN: --athlete ist veraltet. Bitte --intervals-athlete-id verwenden."));
}

TEST_F(StartupProgram, MaintenanceCommandsChangeTheLinkAndPrintOnlyThePath)
{
    const QByteArray key = "IcuKey-55aa10bb2c";
    // Creates the linked state that the commands below change step by step; the runs share one
    // profile, so their order matters.
    run({ QStringLiteral("--intervals-athlete-id"), QStringLiteral("i5"), QStringLiteral("--intervals-api-key"),
        QString::fromLatin1(key) });
    const QString path_line = QStringLiteral("AppConfig: ") + config_path();

    Finished f = run({ QStringLiteral("--unlink-intervals") });
    EXPECT_TRUE(f.window_shown);
    EXPECT_EQ(lines_of(f.err),
        QStringList({ QStringLiteral("Intervals Verknüpfung wurde zurückgesetzt (--unlink-intervals)."), path_line }));
    // Unlinking clears the flag and the athlete id but keeps the key, so a new link does not need
    // it again.
    EXPECT_EQ(setting("intervals", "linked"), QStringLiteral("False"));
    EXPECT_EQ(setting("intervals", "athlete_id"), QString());
    EXPECT_EQ(setting("intervals", "api_key"), QString::fromLatin1(key));

    // The id is trimmed to i77, and setting it turns the link on again after the run before had
    // cleared it.
    f = run({ QStringLiteral("--set-intervals-athlete-id"), QStringLiteral(" i77 ") });
    EXPECT_EQ(lines_of(f.err),
        QStringList({ QStringLiteral("Intervals Athlete-ID gesetzt: i77 (--set-intervals-athlete-id)."), path_line }));
    EXPECT_EQ(setting("intervals", "linked"), QStringLiteral("True"));
    EXPECT_EQ(setting("intervals", "athlete_id"), QStringLiteral("i77"));

    // Keeps the exact bytes, because the check after the refused command is that the file was not
    // written again, even with equal content.
    const QByteArray before = read_file_bytes(config_path());
    // Three blanks trim to an empty id. The command is refused with one line and without the path
    // line, yet the start goes on into the GUI.
    f = run({ QStringLiteral("--set-intervals-athlete-id"), QStringLiteral("   ") });
    EXPECT_TRUE(f.window_shown);
    EXPECT_EQ(
        lines_of(f.err), QStringList({ QStringLiteral("Ungültig: --set-intervals-athlete-id benötigt eine ID.") }));
    EXPECT_EQ(read_file_bytes(config_path()), before);

    // The link is cleared before the settings location ends the process.
    f = run({ QStringLiteral("--unlink-intervals"), QStringLiteral("--open-appconfig-dir") });
    EXPECT_EQ(f.exit_code, 0);
    // The two lines of the unlink command come first, so the settings location is at index 2.
    // value() gives an empty string when the line is missing, where at() would abort the run.
    EXPECT_EQ(lines_of(f.err).value(2), QStringLiteral("AppConfig (primär): ") + config_path());
    EXPECT_EQ(setting("intervals", "athlete_id"), QString());
    // After all these rewrites the key still lies in the settings, but not in readable form.
    EXPECT_EQ(files_holding(key), QStringList());
}

TEST_F(StartupProgram, UnreadableSettingsGiveTheFailureLinesAndTheStartGoesOn)
{
    // A folder where the settings file should be: every read fails, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(config_path()));
    // Asks for three separate changes, so that the test can see whether a failure of one stops the
    // others.
    const Finished f = run({ QStringLiteral("--unlink-intervals"), QStringLiteral("--set-intervals-athlete-id"),
        QStringLiteral("i5"), QStringLiteral("--bm-base-url"), QStringLiteral("https://a.example") });
    EXPECT_TRUE(f.window_shown);
    const QStringList lines = lines_of(f.err);
    // Two failed maintenance commands at 0 and 1, six diagnostic lines at 2 to 7, and the failed
    // write-through at 8.
    ASSERT_EQ(lines.size(), 9) << f.err.toStdString();
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("Konnte Intervals Verknüpfung nicht zurücksetzen: ")));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("Konnte Athlete-ID nicht setzen: ")));
    // Diagnostics still run; the file checks do not follow a failed write-through.
    EXPECT_TRUE(lines.at(8).startsWith(QStringLiteral("Konnte AppConfig nicht aktualisieren: ")));
}

TEST_F(StartupProgram, StoredLocalServerAddressIsClearedOnlyOnANormalStart)
{
    const QString info
        = QStringLiteral("INFO: brindlemar_api.base_url war localhost und wurde für Nicht-DEV-Start zurückgesetzt.");
    // A normal start that is given the address itself stores it, even though it is local, and does
    // not clear it in the same run.
    run({ QStringLiteral("--bm-base-url"), QStringLiteral("http://127.0.0.1:5000") });
    EXPECT_EQ(setting("brindlemar_api", "base_url"), QStringLiteral("http://127.0.0.1:5000"));

    // A development start may use a local server, so the stored address has to survive it.
    Finished f = run({ QStringLiteral("--dev") });
    EXPECT_FALSE(f.err.contains(info));
    EXPECT_EQ(setting("brindlemar_api", "base_url"), QStringLiteral("http://127.0.0.1:5000"));

    // No option is given this time, so the stored local address is reset to an empty text, and the
    // message is the sole line of output.
    f = run({});
    EXPECT_EQ(lines_of(f.err), QStringList({ info }));
    EXPECT_EQ(setting("brindlemar_api", "base_url"), QString());

    // Nothing is left to clear, so a further start stays silent; the message belongs to the change
    // and not to every normal start.
    f = run({});
    EXPECT_EQ(f.err, QString());
}

} // namespace
