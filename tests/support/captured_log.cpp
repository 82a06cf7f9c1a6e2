/*
 * Points the process-wide log at a temporary file and, at the end, at the test run's own log, not
 * at whichever target was set before.
 */
#include "tests/support/captured_log.h"

#include "core/base/app_logger.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

namespace bm::test {

CapturedLog::CapturedLog() { reset_logging(LogSources { { path }, {} }); }

CapturedLog::~CapturedLog()
{
    // Runs before `dir` is destroyed, so logging has left the folder by then.
    LogSources sources = default_log_sources();
    sources.candidates = { isolated_root() + QStringLiteral("/log/Brindlemar.log") };
    reset_logging(sources);
}

std::string CapturedLog::text() const { return read_all(path).toStdString(); }

} // namespace bm::test
