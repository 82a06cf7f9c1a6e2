// The one guard every GUI action handler runs through: an exception leaving a slot is undefined behaviour in
// Qt, so a handler's body is caught here, logged, and reported the way its caller chooses (a toast, a message
// box, or the log alone).
//
//     connect(button, &QPushButton::clicked, this, [this] {
//         run_guarded("save", [this] { save(); },
//             [this](const QString& error) { try_show_toast(this, error, 3000, QStringLiteral("error")); });
//     });
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace bm {

// Receives the failure's text (the exception's what(), "unknown error" for anything else).
using GuardFailureReport = std::function<void(const QString& error)>;

// The user-facing text of a caught exception.
QString guard_failure_text(std::exception_ptr failure) noexcept;

// Logs "[ui] <what> failed: <text>" as an error, then hands the text to `report` when there is one. A report
// that fails itself is logged and dropped.
void report_guard_failure(const char* what, std::exception_ptr failure, const GuardFailureReport& report) noexcept;

// Runs `body`; true when it returned, false when it threw (then the failure is logged and reported).
template <typename Body> bool run_guarded(const char* what, Body&& body, const GuardFailureReport& report = {}) noexcept
{
    try {
        std::forward<Body>(body)();
        return true;
    } catch (...) {
        report_guard_failure(what, std::current_exception(), report);
        return false;
    }
}

} // namespace bm
