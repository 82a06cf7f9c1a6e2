/*
 * Runs a test again in a child process under an ordinary user id when the current process is root.
 * run_unprivileged returns at once if the process is not root, which is also the path the child
 * takes; otherwise it starts this same program through setpriv, filtered to the running test, and
 * turns the child's outcome into its own. A mark in the child's environment keeps a child that is
 * still root from starting yet another. ReachableCopy supplies a program file that the other user
 * can get at.
 */
#include "tests/support/unprivileged.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bm::test {

namespace {

constexpr const char* CHILD_MARK = "BRINDLEMAR_TEST_UNPRIVILEGED_CHILD";
constexpr int CHILD_TIMEOUT_MS = 120000;

// Whether the unprivileged user can run the file: others may enter every folder above it and read and run it.
bool runnable_by_others(const QString& file)
{
    struct stat st { };
    // Both bits must be set: mode 0755 passes, 0754 lets others read but not run the file and
    // fails.
    if (::stat(QFile::encodeName(file).constData(), &st) != 0
        || (st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH))
        return false;
    // Climbs from the file's folder up to the root. For /root/build/tests, a /root of mode 0700
    // gives false even if /root/build is open.
    for (QString dir = QFileInfo(file).absolutePath();; dir = QFileInfo(dir).absolutePath()) {
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
        if (dir == QStringLiteral("/"))
            return true;
    }
}

// A copy of this test program where the unprivileged user can run it (a build below a private folder, such as
// root's home, is out of its reach). Made once per process and removed at its end.
class ReachableCopy {
public:
    QString path_of(const QString& program)
    {
        if (runnable_by_others(program))
            return program;
        if (m_copy.isEmpty()) {
            std::string templ = "/tmp/brindlemar-unprivileged-XXXXXX";
            if (!::mkdtemp(templ.data()))
                return {};
            // Noted before the copy is made, so the destructor removes the folder even if copying
            // fails. mkdtemp creates it with mode 0700, which the chmod opens to others.
            m_dir = QString::fromStdString(templ);
            ::chmod(templ.c_str(), 0755);
            const QString copy = m_dir + QLatin1Char('/') + QFileInfo(program).fileName();
            if (!QFile::copy(program, copy))
                return {};
            ::chmod(QFile::encodeName(copy).constData(), 0755);
            // Set only after the copy succeeded, so a later call tries again after a failure.
            m_copy = copy;
        }
        return m_copy;
    }
    ~ReachableCopy()
    {
        if (!m_dir.isEmpty())
            QDir(m_dir).removeRecursively();
    }

private:
    QString m_dir;
    QString m_copy;
};

ReachableCopy& reachable_copy()
{
    static ReachableCopy copy;
    return copy;
}

} // namespace

UnprivilegedRun run_unprivileged()
{
    if (::geteuid() != 0)
        return UnprivilegedRun::here;
    if (std::getenv(CHILD_MARK)) {
        ADD_FAILURE() << "the child still runs as root";
        return UnprivilegedRun::done;
    }
    // This is null outside a running test, so the function must be called from within one.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name
        = QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());

    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        ADD_FAILURE() << "setpriv (util-linux) is needed to run " << name.toStdString() << " unprivileged";
        return UnprivilegedRun::done;
    }
    // The link in /proc leads to the running binary, however it was started.
    const QString program = reachable_copy().path_of(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    if (program.isEmpty()) {
        ADD_FAILURE() << "no copy of the test program for the unprivileged user";
        return UnprivilegedRun::done;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(CHILD_MARK), QStringLiteral("1"));
    // The child makes its own isolated folders; this process's are private to root.
    env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(QStringLiteral("/tmp"));
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString id = QString::number(UNPRIVILEGED_ID);
    // setpriv drops the ids and the extra groups and then becomes the program named after "--", so
    // a kill of the child reaches the test itself.
    child.start(setpriv,
        { QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id, QStringLiteral("--clear-groups"),
            QStringLiteral("--"), program, QStringLiteral("--gtest_filter=") + name,
            QStringLiteral("--gtest_color=no") });
    if (!child.waitForFinished(CHILD_TIMEOUT_MS)) {
        child.kill();
        child.waitForFinished();
        ADD_FAILURE() << name.toStdString() << " did not end in the unprivileged child";
        return UnprivilegedRun::done;
    }
    const QByteArray output = child.readAll();
    // Checked before the pass: a skipped test also exits with 0 but is not counted as passed, so
    // it would be reported as a failure below.
    if (output.contains("[  SKIPPED ] 1 test"))
        return UnprivilegedRun::skipped;
    // The exit code alone is not enough, since a filter that matches no test can end with 0 too;
    // the summary must name one passed test.
    const bool passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
        && output.contains("[  PASSED  ] 1 test.");
    EXPECT_TRUE(passed) << "in the unprivileged child (uid " << UNPRIVILEGED_ID << "):\n" << output.toStdString();
    return UnprivilegedRun::done;
}

} // namespace bm::test
