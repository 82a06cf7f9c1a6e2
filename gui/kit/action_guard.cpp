/*
 * Turns a caught exception into readable text, then logs that text before handing it to an
 * optional reporter, so the log has it even when the reporter throws.
 */
#include "gui/kit/action_guard.h"

#include "core/base/app_logger.h"

#include <stdexcept>

namespace bm {

QString guard_failure_text(std::exception_ptr failure) noexcept
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // Building the QString can itself throw; falling through then reaches the literal below,
        // which needs no allocation.
        try {
            return QString::fromUtf8(e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

void report_guard_failure(const char* what, std::exception_ptr failure, const GuardFailureReport& report) noexcept
{
    const QString name = QString::fromUtf8(what ? what : "action");
    const QString text = guard_failure_text(failure);
    log_message(QStringLiteral("[ui] %1 failed: %2").arg(name, text), LogLevel::Error);
    if (!report)
        return;
    try {
        report(text);
    } catch (...) {
        log_message(QStringLiteral("[ui] %1: its failure could not be reported").arg(name), LogLevel::Error);
    }
}

} // namespace bm
