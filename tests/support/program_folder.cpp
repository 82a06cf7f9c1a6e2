/*
 * Gives a test a private folder holding the built program, runs a program as a child process and
 * reads back the log. A ProgramFolder that reports itself valid supplies the executable and log
 * path that run_program_until_window can work with; that function polls the log while the child
 * runs and ends the child once a window line appears or the time is up. store_disclaimer_accepted
 * writes its file below a configuration folder and has to come before a run that is meant to find
 * it.
 */
#include "tests/support/program_folder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace bm::test {

namespace {

const QString& program_name()
{
    static const QString name = QFileInfo(QStringLiteral(BRINDLEMAR_EXECUTABLE)).fileName();
    return name;
}

// Gives 0 for a file that is missing, empty or not a number, so the caller can insist on a
// positive pid: kill with pid 0 would signal the test's own process group.
qint64 pid_from_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = f.readAll().trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

} // namespace

// m_valid turns true only in the last statement, so an early return at any failed step leaves the
// folder invalid.
ProgramFolder::ProgramFolder(const QStringList& without_assets)
    : m_dir(QStringLiteral(BRINDLEMAR_BINARY_DIR "/test-program-XXXXXX"))
{
    if (!m_dir.isValid())
        return;
    const QString source = QStringLiteral(BRINDLEMAR_EXECUTABLE);
    // A hard link keeps the program's own path in this folder (a symbolic link would resolve to the build's).
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(executable()).constData()) != 0
        && !QFile::copy(source, executable()))
        return;
    if (!without_assets.isEmpty()) {
        const QString src = QStringLiteral(BRINDLEMAR_SOURCE_DIR);
        if (!QFile::link(src + QStringLiteral("/gui"), m_dir.filePath(QStringLiteral("gui"))))
            return;
        // The assets are linked one by one, since a link to the whole folder would bring in the
        // files that must be absent.
        const QDir assets(src + QStringLiteral("/assets"));
        QDir().mkpath(m_dir.filePath(QStringLiteral("assets")));
        for (const QString& name : assets.entryList(QDir::Files))
            if (!without_assets.contains(name)
                && !QFile::link(assets.filePath(name), m_dir.filePath(QStringLiteral("assets/") + name)))
                return;
    }
    m_valid = true;
}

QString ProgramFolder::executable() const { return m_dir.filePath(program_name()); }

QString ProgramFolder::log_path() const { return m_dir.filePath(QStringLiteral("Brindlemar.log")); }

QString ProgramFolder::log_text() const
{
    QFile f(log_path());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

ProgramRun run_program_until_window(const QString& executable, const QStringList& args, const QProcessEnvironment& env,
    const QString& working_dir, const QString& log_path, int timeout_ms, const QString& pid_file)
{
    ProgramRun result;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(working_dir);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(executable, args);
    if (!p.waitForStarted(10000))
        return result;

    auto log_has_window = [&] {
        QFile f(log_path);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(" [ui] ");
    };
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_ms) {
        // The wait for the end doubles as the 50 ms pause between looks at the log. An exit is
        // checked first, so a program that logs its window line and ends within one pause counts
        // as finished, with window_shown false.
        if (p.waitForFinished(50)) {
            result.finished = p.exitStatus() == QProcess::NormalExit;
            result.exit_code = p.exitCode();
            break;
        }
        if (log_has_window()) {
            result.window_shown = true;
            break;
        }
    }
    // The child is still alive after the window line or after the timeout; either way finished
    // stays false and exit_code stays -1. With a pid file the signal goes to the program itself,
    // while the waits below are for the wrapper that was started.
    if (p.state() != QProcess::NotRunning) {
        const qint64 pid = pid_file.isEmpty() ? p.processId() : pid_from_file(pid_file);
        if (pid > 0)
            ::kill(pid_t(pid), SIGTERM);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
    result.err = QString::fromUtf8(p.readAllStandardError());
    result.out = QString::fromUtf8(p.readAllStandardOutput());
    return result;
}

void store_disclaimer_accepted(const QString& xdg_config_home)
{
    const QString dir = xdg_config_home + QStringLiteral("/Quelva GmbH");
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/Brindlemar.conf"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write("[disclaimer]\naccepted=true\n");
}

} // namespace bm::test
