// The program's log file Brindlemar.log: one rotating, masked, thread-safe file logger per process, plus the
// masking helpers that keep secrets out of every line.
#pragma once

#include "core/base/json_text.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <concepts>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

class QFile;

namespace bm {

enum class LogLevel { Debug, Info, Warning, Error, Critical };

inline constexpr const char* LOGGER_NAME = "Brindlemar";
inline constexpr const char* LOG_FILE_NAME = "Brindlemar.log";
inline constexpr qint64 LOG_MAX_BYTES = 5 * 1024 * 1024;
inline constexpr int LOG_BACKUP_COUNT = 5;
inline constexpr const char* I18N_KEY_MASK = "<i18n-key>";

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
QString log_level_name(LogLevel level);

// One argument of a logger call, kept as its text form (and, for numbers, its integer value for "%d").
struct LogArg {
    QString text;
    std::optional<long long> integer;

    LogArg(const QString& value)
        : text(value)
    {
    }
    LogArg(const char* value)
        : text(QString::fromUtf8(value ? value : ""))
    {
    }
    LogArg(std::string_view value)
        : text(qs(value))
    {
    }
    LogArg(const std::string& value)
        : text(qs(value))
    {
    }
    LogArg(const QByteArray& value)
        : text(QString::fromUtf8(value))
    {
    }
    LogArg(const Json& value);
    LogArg(bool value)
        : text(value ? QStringLiteral("True") : QStringLiteral("False"))
        , integer(value ? 1 : 0)
    {
    }
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) LogArg(T value)
        : text(QString::number(value))
        , integer(static_cast<long long>(value))
    {
    }
    template <std::floating_point T>
    LogArg(T value)
        : LogArg(Json(static_cast<double>(value)))
    {
    }
};

// Merges the arguments into a "%s"/"%d" message ("%%" is a literal percent sign); a message without arguments
// is taken as it stands. std::nullopt when the conversions and the arguments do not fit together.
std::optional<QString> merge_log_args(const QString& msg, const QList<LogArg>& args);

// The translation keys of the German and English tables (de.json, en.json) in the folders gui/i18n and i18n
// below each base folder, in that order. A table that cannot be read ends the search in its folder only.
QSet<QString> load_masking_keys(const QStringList& base_dirs) noexcept;

// Replaces every dotted lower-case word that is, as a whole, one of `keys` by "<i18n-key>".
QString mask_i18n_keys(const QString& text, const QSet<QString>& keys);

// ---- Secrets --------------------------------------------------------------------------------------------

// Command-line options whose value is a secret: "--intervals-api-key", "--api_key", "--bm-api-key".
const QStringList& secret_options();

// What a log line may say about a secret: "<masked>" when it holds something, "<missing>" when it is blank.
QString mask_secret_value(const QString& value);

// The argument list with the value of every secret option masked, in the "--x value" and the "--x=value" form.
QStringList mask_secret_args(const QStringList& args);

// True for headers whose value is a credential (Authorization, Proxy-Authorization, Cookie, Set-Cookie; any case).
bool is_secret_header(const QString& name);
// The header's value, masked when the header carries a credential.
QString mask_header_value(const QString& name, const QString& value);

// Masks secrets written into free text: the values of secret options, of Authorization headers and of bearer
// tokens. Every log record passes through it.
QString mask_secrets_in_text(const QString& text);

// ---- The logger -----------------------------------------------------------------------------------------

// A file logger named "Brindlemar": every level is written, one record at a time under its own lock, each
// record masked and rotated by size into Brindlemar.log.1 ... .5 before it would bring the file to 5 MiB.
class Logger {
public:
    // A logger on `path` whose masking set is read from the tables below `masking_base_dirs` at the first record.
    Logger(const QString& path, const QStringList& masking_base_dirs);
    // A logger on `path` with a fixed masking set.
    Logger(const QString& path, QSet<QString> masking_keys);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    QString name() const { return QString::fromLatin1(LOGGER_NAME); }
    QString path() const { return m_path; }

    // Opens the file for appending (creating it). False when it cannot be opened.
    bool open() noexcept;

    // Writes one record. Never fails; a record that cannot be written is lost.
    void log(LogLevel level, const QString& msg, const QList<LogArg>& args = {}) noexcept;

    template <typename... A> void debug(const QString& msg, const A&... args) noexcept
    {
        log_with(LogLevel::Debug, msg, args...);
    }
    template <typename... A> void info(const QString& msg, const A&... args) noexcept
    {
        log_with(LogLevel::Info, msg, args...);
    }
    template <typename... A> void warning(const QString& msg, const A&... args) noexcept
    {
        log_with(LogLevel::Warning, msg, args...);
    }
    template <typename... A> void error(const QString& msg, const A&... args) noexcept
    {
        log_with(LogLevel::Error, msg, args...);
    }
    template <typename... A> void critical(const QString& msg, const A&... args) noexcept
    {
        log_with(LogLevel::Critical, msg, args...);
    }

    // The message as it reaches the file: arguments merged, translation keys and secrets masked.
    QString masked_message(const QString& msg, const QList<LogArg>& args);

private:
    template <typename... A> void log_with(LogLevel level, const QString& msg, const A&... args) noexcept
    {
        try {
            log(level, msg, QList<LogArg> { LogArg(args)... });
        } catch (...) {
        }
    }
    QString masked_message_locked(const QString& msg, const QList<LogArg>& args);
    bool open_locked() noexcept;
    bool rotate_locked() noexcept;
    const QSet<QString>& keys_locked();

    QString m_path;
    QStringList m_masking_base_dirs;
    std::optional<QSet<QString>> m_keys;
    // The key set read on a thread of its own from the start: the first line that needs it waits for it.
    std::future<QSet<QString>> m_keys_loading;
    std::unique_ptr<QFile> m_file;
    std::mutex m_mutex;
};

// The program's logger, made once on first use (also from several threads at once); nullptr while no log file
// can be opened (the next call tries again).
std::shared_ptr<Logger> get_logger() noexcept;

// The absolute path of the log file, chosen once per process: the first candidate whose folder can be made and
// whose file can be opened for appending (which creates it), else the program folder's.
QString get_log_file_path() noexcept;

// Writes one line to the log. Never fails, thread-safe, usable before any application object exists.
void log_message(const QString& msg, LogLevel level = LogLevel::Info) noexcept;

// A value that is not text is written in its plain text form.
template <typename T>
requires(!std::convertible_to<const T&, QString>) void log_message(
    const T& value, LogLevel level = LogLevel::Info) noexcept
{
    try {
        log_message(LogArg(value).text, level);
    } catch (...) {
    }
}

// ---- Crash lines ----------------------------------------------------------------------------------------
// Every "[crash]" line of the program is written by the functions below, so the records read alike wherever
// an exception was stopped.

// What an exception is: the name of its class without namespaces ("runtime_error", "IoError") and its text
// ("" when it carries none).
struct ExceptionInfo {
    QString kind;
    QString text;
};

// The exception being handled; call it inside a catch block. Outside one, an empty record.
ExceptionInfo current_exception_info() noexcept;
// The same for a stored exception; a null pointer gives an empty record.
ExceptionInfo exception_info(std::exception_ptr failure) noexcept;

// The text of a "[crash]" record: `headline`, a line feed, the call stack (when given) on its own lines, then
// "{kind}: {text}" (the kind alone when the text is empty).
QString crash_record(const QString& headline, const QString& kind, const QString& text, const QString& stack = {});

// Logs "[crash] unhandled exception" for an exception that reached no handler of the main thread.
void log_crash_exception(const QString& kind, const QString& text, const QString& stack = {}) noexcept;
// Logs "[crash] unhandled thread exception (thread=<thread>)" for one that left another thread's body.
void log_crash_thread_exception(
    const QString& thread, const QString& kind, const QString& text, const QString& stack = {}) noexcept;

// ---- Where the log goes ---------------------------------------------------------------------------------

struct LogSources {
    QStringList candidates; // log file paths in order of preference
    QStringList masking_base_dirs; // folders whose gui/i18n and i18n hold the tables
};

// Brindlemar.log in the program folder, in logs/ of the per-user data folder and in Brindlemar/ of the temporary
// folder (duplicates and paths that cannot be formed left out); tables below the program folder and the folder of
// the program's own files.
LogSources default_log_sources() noexcept;

// The first candidate whose folder (with parents) can be made and whose file can be opened for appending; the
// first candidate when none works, "" without candidates.
QString choose_log_file_path(const QStringList& candidates) noexcept;

// Drops the process's log state so that the next use chooses the file and builds the masking set anew, from
// `sources` when given, else from default_log_sources(). For tests; the program never calls it.
void reset_logging(std::optional<LogSources> sources = std::nullopt) noexcept;

} // namespace bm
