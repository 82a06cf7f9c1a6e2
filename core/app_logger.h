// The program's log file.
#pragma once

#include <QString>

namespace bm {

enum class LogLevel { Debug, Info, Warning, Error, Critical };

// Writes one line to the log. Never fails, thread-safe, usable before any application object exists.
void log_message(const QString& msg, LogLevel level = LogLevel::Info) noexcept;

} // namespace bm
