/*
 * Starts a separate probe program in a chosen mode and checks what it leaves behind: its exit
 * status, its log file and its standard error. A child process is needed because several modes end
 * in a fatal signal, which would otherwise end the test runner. Each such test passes a mode to
 * `run_probe` and searches the texts in the returned `ProbeRun`, in places by position, so that
 * the order of the lines counts as well as their presence. The last test needs no child and checks
 * the argv line directly.
 */
#include "core/startup/startup.h"

#include "core/base/app_logger.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

using namespace bm;

namespace {

// After a crash `exit_code` holds the signal number on Unix, which is why the tests compare it
// with SIGSEGV or SIGABRT; it is an ordinary exit code only together with NormalExit.
struct ProbeRun {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exit_code = -1;
    QString log;
    QString err;
};

// Runs the crash probe with the hooks of the start-up; it logs into a file of this test's own.
ProbeRun run_probe(const char* mode, const QStringList& extra = {},
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    // The counter runs on across the tests of this process, so the first run writes probe-1.log
    // and the next probe-2.log. A leftover file of the same name is removed first, since its old
    // text could satisfy a search.
    static int counter = 0;
    const QString log = test::isolated_root() + QStringLiteral("/probe-%1.log").arg(++counter);
    QFile::remove(log);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(BRINDLEMAR_CRASH_PROBE), QStringList { log, QString::fromLatin1(mode) } + extra);
    // This fails when the probe cannot start or runs longer than 60 seconds. It is an EXPECT
    // because an ASSERT cannot return from a function with a result; the test goes on with
    // whatever was collected.
    EXPECT_TRUE(p.waitForFinished(60000)) << mode;
    ProbeRun run { p.exitStatus(), p.exitCode(), {}, QString::fromUtf8(p.readAllStandardError()) };
    QFile f(log);
    // Without a readable log `run.log` stays empty, so the callers' searches for expected text
    // fail.
    if (f.open(QIODevice::ReadOnly))
        run.log = QString::fromUtf8(f.readAll());
    return run;
}

TEST(StartupFaultHandler, CrashInASecondThreadLeavesTheStacksOfBothThreads)
{
    const ProbeRun run = run_probe("segv-in-thread");
    EXPECT_EQ(run.status, QProcess::CrashExit);
    EXPECT_EQ(run.exit_code, SIGSEGV);
    const QString& log = run.log;
    // The thread number differs from run to run, hence the pattern. The name is longer than the 15
    // characters Linux keeps for a thread, so the record must show a name held elsewhere.
    const qsizetype head = log.indexOf(QRegularExpression(
        QStringLiteral("\\[crash\\] fatal signal SIGSEGV \\(11\\) in thread \\d+ \\(bm-probe-crashing-worker\\)\n")));
    ASSERT_GE(head, 0) << log.toStdString();
    // Each search starts where the one before it matched, which fixes the order of the parts. A
    // miss gives -1 and fails the comparisons below, as `head` is at least 0.
    const qsizetype own = log.indexOf(QStringLiteral("[crash] stack of the crashing thread "), head);
    const qsizetype other = log.indexOf(
        QRegularExpression(QStringLiteral("\\[crash\\] stack of thread \\d+ \\(bm-probe-main-thread\\):\n")), own);
    const qsizetype end = log.indexOf(QStringLiteral("[crash] end of the fault record\n"), other);
    ASSERT_GT(own, head);
    ASSERT_GT(other, own) << log.toStdString();
    ASSERT_GT(end, other);
    // Each thread's own frames are in its part of the record.
    const QString crashing = log.mid(own, other - own);
    const QString waiting = log.mid(other, end - other);
    EXPECT_TRUE(crashing.contains(QStringLiteral("bm_probe_crash_in_worker"))) << crashing.toStdString();
    EXPECT_TRUE(waiting.contains(QStringLiteral("bm_probe_wait_in_main"))) << waiting.toStdString();
}

// Threads that can never answer (they block every signal) are named without a stack and hold nothing up: the
// record still ends, with the stack of a thread that answers after them.
TEST(StartupFaultHandler, ThreadsThatCannotAnswerDoNotHoldUpTheRecord)
{
    const ProbeRun run = run_probe("segv-with-deaf-threads");
    EXPECT_EQ(run.status, QProcess::CrashExit);
    EXPECT_EQ(run.exit_code, SIGSEGV);
    const QString& log = run.log;
    // The count is exact: one line missing or one too many fails the test.
    EXPECT_EQ(
        log.count(QRegularExpression(QStringLiteral("\\[crash\\] thread \\d+ \\(bm-probe-deaf\\) wrote no stack\n"))),
        40)
        << log.toStdString();
    EXPECT_TRUE(log.contains(
        QRegularExpression(QStringLiteral("\\[crash\\] stack of thread \\d+ \\(bm-probe-late-listener\\):\n"))))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[crash] end of the fault record\n")));
}

TEST(StartupFaultHandler, UncaughtExceptionLeavesItsCrashRecordThenTheDefaultHandlingRuns)
{
    const ProbeRun run = run_probe("uncaught");
    EXPECT_EQ(run.status, QProcess::CrashExit);
    EXPECT_EQ(run.exit_code, SIGABRT);
    const qsizetype record = run.log.indexOf(QStringLiteral("[crash] unhandled exception\n"));
    ASSERT_GE(record, 0) << run.log.toStdString();
    // Searching from the exception record onwards means that a SIGABRT line written before it
    // would not count.
    const QString tail = run.log.mid(record);
    EXPECT_TRUE(tail.contains(QStringLiteral("bm_probe_throw"))) << tail.toStdString();
    EXPECT_TRUE(tail.contains(QStringLiteral("runtime_error: probe failure text")));
    // The default handling still reports on standard error and aborts, which the fault handler records.
    EXPECT_TRUE(run.err.contains(QStringLiteral("probe failure text")));
    EXPECT_TRUE(tail.contains(QStringLiteral("[crash] fatal signal SIGABRT")));
}

TEST(StartupFaultHandler, UncaughtExceptionOfAnotherThreadNamesTheThread)
{
    const ProbeRun run = run_probe("uncaught-in-thread");
    EXPECT_EQ(run.status, QProcess::CrashExit);
    EXPECT_TRUE(
        run.log.contains(QStringLiteral("[crash] unhandled thread exception (thread=bm-probe-throwing-worker)\n")))
        << run.log.toStdString();
    EXPECT_TRUE(run.log.contains(QStringLiteral("runtime_error: probe failure text")));
}

TEST(StartupHooks, ToolkitMessagesBecomeLogLinesAndTheScaleVariablesAreLogged)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All four variables are removed first so that the caller's own environment cannot decide the
    // result. One is then set to a value and one to an empty text: the empty one must still be
    // logged, the unset ones not at all.
    for (const char* name :
        { "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING" })
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
    env.insert(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"), QString());
    const ProbeRun run = run_probe("messages", { QStringLiteral("--intervals-api-key=probe-secret-77") }, env);
    EXPECT_EQ(run.exit_code, 0);
    const QString& log = run.log;
    const QStringList order = { QStringLiteral("[startup] argv=["), QStringLiteral("[startup] fault handler enabled"),
        QStringLiteral("[startup] Qt message handler installed"), QStringLiteral("[startup] env QT_SCALE_FACTOR=1.5\n"),
        QStringLiteral("[startup] env QT_ENABLE_HIGHDPI_SCALING=\n"), QStringLiteral("[qt] probe warning 7\n"),
        QStringLiteral("[qt] probe debug\n") };
    qsizetype at = 0;
    for (const QString& part : order) {
        const qsizetype found = log.indexOf(part, at);
        EXPECT_GE(found, at) << part.toStdString() << "\n" << log.toStdString();
        // A miss gives -1, and the maximum then keeps the old position, so the remaining parts are
        // still checked from there.
        at = std::max(at, found);
    }
    EXPECT_FALSE(log.contains(QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR")));
    EXPECT_FALSE(log.contains(QStringLiteral("probe-secret-77")));
    EXPECT_TRUE(log.contains(QStringLiteral("'--intervals-api-key=<masked>'"))) << log.toStdString();
    // The toolkit's messages no longer reach standard error.
    EXPECT_FALSE(run.err.contains(QStringLiteral("probe warning")));
}

TEST(StartupHooks, ArgvLineMasksSecretsAndNamesTheRunAndTheLogFile)
{
    // Covers both ways of passing a secret: as the argument after the option, and behind an equals
    // sign in the same argument. The option names and the plain file name must stay readable.
    const QString line = startup_argv_line({ QStringLiteral("/opt/b/brindlemar"), QStringLiteral("--bm-api-key"),
        QStringLiteral("k1"), QStringLiteral("--api_key=k2"), QStringLiteral("plan.json") });
    EXPECT_TRUE(line.startsWith(QStringLiteral(
        "[startup] argv=['/opt/b/brindlemar', '--bm-api-key', '<masked>', '--api_key=<masked>', 'plan.json'] qt=")))
        << line.toStdString();
    // The tests run from the build tree: a development run.
    EXPECT_TRUE(line.contains(QStringLiteral(" frozen=False logfile=") + get_log_file_path())) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("k1")));
}

} // namespace
