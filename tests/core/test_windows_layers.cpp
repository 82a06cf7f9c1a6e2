// Builds the Windows platform layers with mingw-w64 and runs their driver (tests/win) under Wine, so the
// Windows road is tested on this system too. One Wine start serves every check.
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

constexpr const char* kCompiler = "x86_64-w64-mingw32-g++-posix";

// Tries the fixed path first and PATH second. The result is empty when neither has it, which the
// test turns into a failure with a hint.
QString wine_binary()
{
    const QString debian = QStringLiteral("/usr/lib/wine/wine64");
    return QFileInfo::exists(debian) ? debian : QStandardPaths::findExecutable(QStringLiteral("wine64"));
}

// The defaults describe a run that never ended. The exit code means something only when finished
// is true, so check both.
struct ProcessRun {
    bool finished = false;
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs a program to its end and blocks meanwhile. Whatever it printed is returned even after a
// timeout, so a failure message can show it.
ProcessRun run(const QString& program, const QStringList& args, const QProcessEnvironment& env, int timeout_ms)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProcessRun r;
    // Finished says only that the process ended in time, not that it succeeded. If it never
    // started, the second wait is skipped.
    r.finished = p.waitForStarted() && p.waitForFinished(timeout_ms);
    if (!r.finished) {
        p.kill();
        // Waits for the killed process to go, so that p is not destroyed while it still runs.
        p.waitForFinished();
    }
    r.exit_code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

// Works in stages: find the tools, build the driver, run it, stop the Wine server, and only then
// judge the output. A missing tool fails the test instead of skipping it.
TEST(WindowsLayers, ProtectSecretsFindTheRoamingFolderAndReportNoPackageUnderWine)
{
    const QString compiler = QStandardPaths::findExecutable(QLatin1String(kCompiler));
    const QString wine = wine_binary();
    ASSERT_FALSE(compiler.isEmpty()) << kCompiler << " is missing: run tools/setup-debian.sh";
    ASSERT_FALSE(wine.isEmpty()) << "wine64 is missing: run tools/setup-debian.sh";

    const QString work = bm::test::isolated_root() + QStringLiteral("/wine-layers");
    ASSERT_TRUE(QDir().mkpath(work));
    const QString src = QStringLiteral(BRINDLEMAR_SOURCE_DIR);
    const QString exe = work + QStringLiteral("/win_layers_driver.exe");
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    // Linking statically lets the driver start in a fresh prefix without the compiler's runtime
    // DLLs. The libraries follow the sources because the linker resolves symbols from left to
    // right.
    const ProcessRun build = run(compiler,
        { QStringLiteral("-std=c++20"), QStringLiteral("-Wall"), QStringLiteral("-Wextra"),
            QStringLiteral("-Wpedantic"), QStringLiteral("-Werror"), QStringLiteral("-O1"), QStringLiteral("-static"),
            QStringLiteral("-I") + src, src + QStringLiteral("/core/settings/win_dpapi.cpp"),
            src + QStringLiteral("/core/base/win_known_folder.cpp"), src + QStringLiteral("/core/base/win_package.cpp"),
            src + QStringLiteral("/tests/win/win_layers_driver.cpp"), QStringLiteral("-o"), exe,
            QStringLiteral("-lcrypt32"), QStringLiteral("-lshell32"), QStringLiteral("-lole32"),
            QStringLiteral("-luuid") },
        env, 180000);
    ASSERT_TRUE(build.finished && build.exit_code == 0) << build.err.toStdString();

    QProcessEnvironment wine_env = env;
    // A prefix of its own keeps the test away from the user's Wine settings. Changing a copy
    // leaves the environment used for the compiler as it was.
    wine_env.insert(QStringLiteral("WINEPREFIX"), work + QStringLiteral("/prefix"));
    wine_env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No Mono or Gecko installer prompts while the prefix is made.
    wine_env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    // The time limit is generous because the first start also has to create the prefix.
    const ProcessRun driver = run(wine, { exe }, wine_env, 240000);
    // Stop the wine server this test started for its prefix.
    const QString wineserver = QFileInfo(wine).absolutePath() + QStringLiteral("/wineserver");
    // This comes before the checks because a failed ASSERT returns at once and would leave the
    // server running. It needs wine_env, since the prefix decides which server is stopped.
    if (QFileInfo::exists(wineserver))
        run(wineserver, { QStringLiteral("-k") }, wine_env, 30000);

    ASSERT_TRUE(driver.finished) << "the driver did not finish under Wine";
    QStringList lines = driver.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines)
        line = line.trimmed(); // Wine may end console lines with "\r\n"
    // Compares whole lines, so a report with extra text after "ok" does not count.
    auto has = [&lines](const char* line) { return lines.contains(QLatin1String(line)); };
    EXPECT_TRUE(has("dpapi_round_trip: ok")) << driver.out.toStdString();
    EXPECT_TRUE(has("dpapi_damaged_blob: ok")) << driver.out.toStdString();
    EXPECT_TRUE(has("roaming_folder: ok")) << driver.out.toStdString();
    EXPECT_TRUE(has("package=not_packaged")) << driver.out.toStdString();
    EXPECT_TRUE(has("package_identity: ok")) << driver.out.toStdString();
    // The equals sign picks the line that carries the path and leaves out "roaming_folder: ok".
    // Exactly one match is required before first() is used.
    const QStringList roaming = lines.filter(QStringLiteral("roaming_folder="));
    ASSERT_EQ(roaming.size(), 1) << driver.out.toStdString();
    // Only the end is compared, as the front of the path depends on the user name.
    EXPECT_TRUE(roaming.first().endsWith(QStringLiteral("\\AppData\\Roaming"))) << roaming.first().toStdString();
    EXPECT_EQ(driver.exit_code, 0) << driver.out.toStdString() << driver.err.toStdString();
}
