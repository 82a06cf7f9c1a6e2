// The built program in a folder of the test's own, so that what it writes beside itself (its log file) is the
// test's alone, and a run of it that ends once its main window is shown.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace bm::test {

class ProgramFolder {
public:
    // The executable is linked (or copied) into a fresh folder below the build tree. Without `without_assets`
    // the program finds its own files in the source tree as a development run does; with it, the folder gets
    // the source tree's translation tables and every asset but the files named there.
    explicit ProgramFolder(const QStringList& without_assets = {});

    bool is_valid() const { return m_valid; }
    QString executable() const;
    QString log_path() const;
    // The log as far as it is written ("" while there is none).
    QString log_text() const;

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

// How a run of the program ended.
struct ProgramRun {
    bool finished = false; // ended by itself within the time allowed
    int exit_code = -1; // when it finished
    bool window_shown = false; // the first "[ui]" line reached its log; the run was then stopped by its pid
    QString err;
    QString out;
};

// Runs `executable` with `args` in `env` and `working_dir` until it ends by itself, or until the first "[ui]"
// line reaches `log_path` (the main window is shown), when the program is stopped by its process id: the
// started process's own, or the one written into `pid_file` (a wrapper that starts the program writes it).
// `timeout_ms` bounds the wait.
ProgramRun run_program_until_window(const QString& executable, const QStringList& args, const QProcessEnvironment& env,
    const QString& working_dir, const QString& log_path, int timeout_ms = 30000, const QString& pid_file = {});

// Writes the toolkit's per-user store below `xdg_config_home` with the disclaimer accepted, as a start that
// passed the gate once leaves it.
void store_disclaimer_accepted(const QString& xdg_config_home);

} // namespace bm::test
