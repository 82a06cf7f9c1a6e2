/*
 * Writes masked log lines to a rotating file and formats crash records for it. A line goes from
 * log_message through get_logger, which on first use picks a writable path and opens a Logger, to
 * Logger::log, which merges the arguments, masks text keys and secrets, rotates if needed and
 * appends. Two locks are involved: the process-wide one guards the choice of path and logger, and
 * each Logger has its own for its file and keys. Functions ending in _locked expect their caller
 * to hold the matching lock. Logging is best effort: a line that cannot be written is dropped and
 * no exception reaches the caller.
 */
#include "core/base/app_logger.h"

#include "core/base/data_dirs.h"
#include "core/base/program_paths.h"
#include "core/base/utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
// Selects the runtime's demangler and its query for the current exception's type; without it,
// bare_type_name and current_exception_info fall back to typeid.
#define BM_HAVE_CXXABI 1
#endif

namespace bm {

namespace {

// A dotted lower-case word: "toast.plan_loaded". Matched as long as possible, so "toast.plan_loaded.x" is one
// longer word and not the key.
constexpr const char* KEY_WORD_PATTERN = R"(\b[a-z][a-z0-9_]*(?:\.[a-z0-9_]+)+\b)";

// Shared because mask_third_group also compares against it to recognize a value that is masked
// already.
const QString& masked_text()
{
    static const QString text = QStringLiteral("<masked>");
    return text;
}

// Local time as "YYYY-MM-DD HH:MM:SS,mmm", independent of the locale.
QString timestamp_now()
{
    // The clock is read once, so date and time belong to the same instant even around midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return QString::asprintf(
        "%04d-%02d-%02d %02d:%02d:%02d,%03d", d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

// Index 1 is the newest backup; higher numbers are older.
QString backup_path(const QString& path, int index) { return path + QLatin1Char('.') + QString::number(index); }

// QFile::rename does not overwrite, so an existing target has to go first. False means that the
// target could not be removed or the move failed.
bool move_replacing(const QString& from, const QString& to)
{
    if (QFileInfo::exists(to) && !QFile::remove(to))
        return false;
    return QFile::rename(from, to);
}

// Replaces the third group of every match of `re` by "<masked>".
QString mask_third_group(const QString& in, const QRegularExpression& re)
{
    QString out;
    // End of the text copied so far, and also the sign that something was replaced. It cannot be 0
    // after a replacement, since the patterns used here have non-empty groups before the third.
    qsizetype last = 0;
    auto it = re.globalMatch(in);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // `last` stays put here, so the skipped match is copied unchanged with the next piece.
        // Masking a text twice therefore does not pile up masks.
        if (m.captured(3) == masked_text())
            continue;
        out.append(QStringView(in).mid(last, m.capturedStart(3) - last));
        out.append(masked_text());
        last = m.capturedEnd(3);
    }
    if (last == 0)
        return in;
    out.append(QStringView(in).mid(last));
    return out;
}

} // namespace

QString log_level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return QStringLiteral("DEBUG");
    case LogLevel::Info:
        return QStringLiteral("INFO");
    case LogLevel::Warning:
        return QStringLiteral("WARNING");
    case LogLevel::Error:
        return QStringLiteral("ERROR");
    case LogLevel::Critical:
        return QStringLiteral("CRITICAL");
    }
    // Reached by a value outside the enumeration, for example one made by a cast.
    return QStringLiteral("INFO");
}

LogArg::LogArg(const Json& value)
    : text(qtext_of(value))
{
    if (value.is_number_integer())
        integer = value.get<long long>();
    else if (value.is_number_float() && std::isfinite(value.get<double>()))
        integer = static_cast<long long>(std::trunc(value.get<double>()));
    else if (value.is_boolean())
        integer = value.get<bool>() ? 1 : 0;
}

// Fills %s, %d and %i in order and turns %% into a percent sign. "%d of %d" with 3 and 5 gives "3
// of 5". Any mismatch in count or kind gives std::nullopt rather than a half-filled text, and
// masked_message_locked then logs the message as it was passed.
std::optional<QString> merge_log_args(const QString& msg, const QList<LogArg>& args)
{
    // Without arguments nothing is interpreted, so a plain message such as "100% done" passes
    // unchanged.
    if (args.isEmpty())
        return msg;
    QString out;
    out.reserve(msg.size() + 32);
    qsizetype next = 0;
    for (qsizetype i = 0; i < msg.size(); ++i) {
        const QChar c = msg.at(i);
        if (c != QLatin1Char('%')) {
            out.append(c);
            continue;
        }
        // Steps onto the conversion character; a percent sign that ends the message has none and
        // fails the merge.
        if (++i >= msg.size())
            return std::nullopt;
        const QChar conv = msg.at(i);
        if (conv == QLatin1Char('%')) {
            out.append(conv);
        } else if (conv == QLatin1Char('s')) {
            if (next >= args.size())
                return std::nullopt;
            out.append(args.at(next++).text);
        } else if (conv == QLatin1Char('d') || conv == QLatin1Char('i')) {
            if (next >= args.size() || !args.at(next).integer)
                return std::nullopt;
            out.append(QString::number(*args.at(next++).integer));
        } else {
            return std::nullopt;
        }
    }
    // Arguments left over are a mismatch too, just like missing ones.
    if (next != args.size())
        return std::nullopt;
    return out;
}

// Unites the keys of the translation tables under the given folders. Missing folders and files are
// passed over, so an empty set is a normal result and means that no text key is masked.
QSet<QString> load_masking_keys(const QStringList& base_dirs) noexcept
{
    QSet<QString> keys;
    try {
        QStringList seen;
        for (const QString& base : base_dirs) {
            if (base.isEmpty())
                continue;
            // Paths are compared in cleaned form, so "app/" and "app" count as one folder and its
            // tables are read once.
            const QString clean = QDir::cleanPath(base);
            if (seen.contains(clean))
                continue;
            seen.append(clean);
            for (const char* sub : { "gui/i18n", "i18n" }) {
                const QString dir = clean + QLatin1Char('/') + QLatin1String(sub);
                if (!QFileInfo(dir).isDir())
                    continue;
                try {
                    for (const char* table : { "de.json", "en.json" }) {
                        const QString path = dir + QLatin1Char('/') + QLatin1String(table);
                        if (!QFileInfo::exists(path))
                            continue;
                        const QByteArray bytes = read_file_bytes(path);
                        // Only the keys are needed: the table is not built as a document. A file that is no
                        // object gives none; one that does not parse ends this folder's search.
                        QSet<QString> found;
                        const std::string type
                            = scan_top_level_members(std::string_view(bytes.constData(), size_t(bytes.size())),
                                [&found](std::string& key, std::string*) { found.insert(qs(key)); });
                        // The keys are merged after the whole scan, so a file that fails halfway
                        // adds none of its keys.
                        if (type == "object")
                            keys.unite(found);
                    }
                } catch (...) {
                    // This folder's search ends; the keys found so far stay.
                }
            }
        }
    } catch (...) {
    }
    return keys;
}

namespace {

// Whether `text` holds a word that could be a key: only then are the keys needed.
bool has_dotted_word(const QString& text)
{
    // Compiled once per thread, which spares each log line the cost of building the expression.
    thread_local const QRegularExpression pattern = unicode_regex(QString::fromLatin1(KEY_WORD_PATTERN));
    return !text.isEmpty() && pattern.match(text).hasMatch();
}

} // namespace

// Replaces the dotted words that are known keys. With "toast.plan_loaded" in the set, that word
// becomes I18N_KEY_MASK, while an unknown one such as "settings.json" stays readable.
QString mask_i18n_keys(const QString& text, const QSet<QString>& keys)
{
    if (keys.isEmpty() || text.isEmpty())
        return text;
    thread_local const QRegularExpression pattern = unicode_regex(QString::fromLatin1(KEY_WORD_PATTERN));
    QString out;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (!keys.contains(m.captured(0)))
            continue;
        out.append(QStringView(text).mid(last, m.capturedStart(0) - last));
        out.append(QLatin1String(I18N_KEY_MASK));
        last = m.capturedEnd(0);
    }
    // A match is at least three characters long, as in "a.b", so 0 here means that nothing was
    // replaced.
    if (last == 0)
        return text;
    out.append(QStringView(text).mid(last));
    return out;
}

// ---- Secrets --------------------------------------------------------------------------------------------

const QStringList& secret_options()
{
    // The option pattern in mask_secrets_in_text spells out the same three names. A new secret
    // option has to be added in both places, or it is masked in argument lists but not in free
    // text.
    static const QStringList options { QStringLiteral("--intervals-api-key"), QStringLiteral("--api_key"),
        QStringLiteral("--bm-api-key") };
    return options;
}

// A blank value is shown as missing, so the log tells whether a secret was given without showing
// it.
QString mask_secret_value(const QString& value)
{
    return is_blank_text(value) ? QStringLiteral("<missing>") : masked_text();
}

// Handles both ways of passing an option: "--api_key", "abc" becomes "--api_key", "<masked>", and
// "--api_key=abc" becomes "--api_key=<masked>". Other arguments are copied unchanged.
QStringList mask_secret_args(const QStringList& args)
{
    QStringList out;
    out.reserve(args.size());
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (secret_options().contains(arg)) {
            out.append(arg);
            // The increment consumes the value, so the loop does not append it again in clear.
            // Whatever follows the option counts as its value; an option at the end of the list
            // has none.
            if (i + 1 < args.size())
                out.append(mask_secret_value(args.at(++i)));
            continue;
        }
        bool masked = false;
        for (const QString& option : secret_options()) {
            if (arg.startsWith(option + QLatin1Char('='))) {
                out.append(option + QLatin1Char('=') + mask_secret_value(arg.mid(option.size() + 1)));
                masked = true;
                break;
            }
        }
        if (!masked)
            out.append(arg);
    }
    return out;
}

bool is_secret_header(const QString& name)
{
    // The whole name is compared, without surrounding white space and in any case, as HTTP header
    // names are case-insensitive.
    const QString n = name.trimmed();
    for (const char* secret : { "Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie" })
        if (n.compare(QLatin1String(secret), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString mask_header_value(const QString& name, const QString& value)
{
    return is_secret_header(name) ? mask_secret_value(value) : value;
}

// Each of the three patterns has the same layout, which mask_third_group relies on: name,
// separator, value. Name and separator stay in the text, so the line still shows what was masked.
QString mask_secrets_in_text(const QString& text)
{
    if (text.isEmpty())
        return text;
    // "Authorization: Bearer x", "'Authorization': 'Basic x'", "authorization=x": the value up to a quote or the
    // line's end.
    thread_local const QRegularExpression header(
        QStringLiteral(R"(\b((?:Proxy-)?Authorization)(['"]?[ \t]*[:=][ \t]*['"]?)([^\r\n'"]+))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // The token needs at least eight characters, so ordinary words such as "bearer token" are left
    // alone.
    thread_local const QRegularExpression bearer(QStringLiteral(R"(\b(Bearer)([ \t]+)([A-Za-z0-9\-._~+/]{8,}=*))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // "--api_key value", "--api_key=value" and the list form "'--api_key', 'value'".
    thread_local const QRegularExpression option(
        QStringLiteral(R"((--(?:intervals-api-key|api_key|bm-api-key))(=|[ \t]+|['"],[ \t]*['"])([^\s'",\]\)]+))"));

    QString out = text;
    // The plain substring tests spare most lines the costlier expressions. The header pattern runs
    // first and takes the whole value: "Authorization: Bearer abcdefgh" becomes "Authorization:
    // <masked>". The bearer pattern is for tokens that stand without the header.
    if (out.contains(QLatin1String("authorization"), Qt::CaseInsensitive))
        out = mask_third_group(out, header);
    if (out.contains(QLatin1String("bearer"), Qt::CaseInsensitive))
        out = mask_third_group(out, bearer);
    if (out.contains(QLatin1String("--")))
        out = mask_third_group(out, option);
    return out;
}

// ---- The logger -----------------------------------------------------------------------------------------

Logger::Logger(const QString& path, const QStringList& masking_base_dirs)
    : m_path(path)
    , m_masking_base_dirs(masking_base_dirs)
{
    // Reading the tables is the largest part of the first line's cost; on the start path it runs beside the
    // start instead (a line without a dotted word does not need the keys at all).
    try {
        // The folder list is copied into the task, so the thread does not touch this object.
        // keys_locked collects the result.
        m_keys_loading = std::async(std::launch::async, [dirs = m_masking_base_dirs] { return load_masking_keys(dirs); });
    } catch (...) {
        // No thread: the first line that needs the keys reads them itself.
    }
}

// With the keys handed in, no thread is started and no table is read.
Logger::Logger(const QString& path, QSet<QString> masking_keys)
    : m_path(path)
    , m_keys(std::move(masking_keys))
{
}

// If the keys were never collected, destroying the future from std::async waits for the loading
// thread to finish.
Logger::~Logger() = default;

bool Logger::open() noexcept
{
    try {
        std::lock_guard lock(m_mutex);
        return open_locked();
    } catch (...) {
        return false;
    }
}

// Does nothing when the file is open already, so log can call it for each line. m_file is set
// after a successful open, so a failed attempt leaves no half-open file behind.
bool Logger::open_locked() noexcept
{
    try {
        if (m_file && m_file->isOpen())
            return true;
        auto file = std::make_unique<QFile>(m_path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        m_file = std::move(file);
        return true;
    } catch (...) {
        return false;
    }
}

// Shifts the backups by one and starts a new log file. With a LOG_BACKUP_COUNT of 3, ".2" replaces
// ".3", ".1" becomes ".2" and the log becomes ".1". Going from the oldest down keeps a backup from
// being overwritten before it has moved.
bool Logger::rotate_locked() noexcept
{
    try {
        // The file has to be closed first, since Windows refuses to rename an open one. If a later
        // step fails, it stays closed and the next line opens it again.
        m_file.reset();
        for (int i = LOG_BACKUP_COUNT - 1; i > 0; --i) {
            const QString from = backup_path(m_path, i);
            if (QFileInfo::exists(from) && !move_replacing(from, backup_path(m_path, i + 1)))
                return false;
        }
        if (QFileInfo::exists(m_path) && !move_replacing(m_path, backup_path(m_path, 1)))
            return false;
        return open_locked();
    } catch (...) {
        return false;
    }
}

// Yields the keys, loading them at most once. The first line that needs them may wait here for the
// background load; if that load was never started or failed, the tables are read on the calling
// thread.
const QSet<QString>& Logger::keys_locked()
{
    if (!m_keys) {
        if (m_keys_loading.valid()) {
            try {
                m_keys = m_keys_loading.get();
            } catch (...) {
            }
        }
        if (!m_keys)
            m_keys = load_masking_keys(m_masking_base_dirs);
    }
    return *m_keys;
}

// The entry for callers that do not hold the lock; log holds it already and calls the _locked form
// directly.
QString Logger::masked_message(const QString& msg, const QList<LogArg>& args)
{
    std::lock_guard lock(m_mutex);
    return masked_message_locked(msg, args);
}

// Arguments are merged before masking, so a key or secret passed as an argument is masked as well.
// If merging or key masking throws, the text reached so far still goes through the secret masking.
QString Logger::masked_message_locked(const QString& msg, const QList<LogArg>& args)
{
    QString text = msg;
    try {
        if (auto merged = merge_log_args(msg, args))
            text = *merged;
        if (has_dotted_word(text))
            text = mask_i18n_keys(text, keys_locked());
    } catch (...) {
    }
    // A log line never carries a secret, whatever the caller passed.
    return mask_secrets_in_text(text);
}

void Logger::log(LogLevel level, const QString& msg, const QList<LogArg>& args) noexcept
{
    try {
        // The lock covers the timestamp, the rotation and the write, so lines from several threads
        // do not mix and appear in the order in which they were stamped.
        std::lock_guard lock(m_mutex);
        QString line = timestamp_now() + QLatin1Char(' ') + log_level_name(level) + QStringLiteral(" [") + name()
            + QStringLiteral("] ") + masked_message_locked(msg, args) + QLatin1Char('\n');
#ifdef _WIN32
        // The file is opened without text mode, so line ends are converted here, including those
        // inside a multi-line crash record. The byte count used for the size limit is then the
        // real one.
        line.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
        const QByteArray bytes = line.toUtf8();
        if (!open_locked())
            return;
        // The limit is checked with the new line included: with a limit of 1000 bytes, a file of
        // 950 and a line of 50 rotate first.
        const qint64 size = m_file->size();
        // An empty file is never rotated: a single oversized record would only push real backups out.
        if (size > 0 && size + bytes.size() >= LOG_MAX_BYTES && !rotate_locked())
            return;
        // After a short write the file is dropped, so the next line starts with a fresh open.
        if (m_file->write(bytes) != bytes.size()) {
            m_file.reset();
            return;
        }
        // Hands the line to the operating system at once, so it is not lost in the buffer if the
        // process crashes right after.
        m_file->flush();
    } catch (...) {
    }
}

// ---- Process state --------------------------------------------------------------------------------------

namespace {

// The parts are filled on first use, sources before path before logger, and emptied by
// reset_logging. The logger is shared, so a thread that is still writing keeps its Logger alive
// across a reset.
struct ProcessLog {
    std::mutex mutex;
    std::optional<LogSources> sources;
    std::optional<QString> path;
    std::shared_ptr<Logger> logger;
};

// Never destroyed: lines may still arrive from other threads while the process ends.
ProcessLog& process_log()
{
    static ProcessLog* state = new ProcessLog;
    return *state;
}

// Set while this thread chooses the file or makes the logger, so that a line logged from inside (for example by
// the settings folder lookup) is dropped instead of locking the thread against itself.
thread_local bool t_setting_up = false;

// Clears the flag on leaving the scope, also when an exception passes. It sets false rather than
// the earlier value, so guards must not nest; the public functions test the flag before they
// create one.
struct SetupGuard {
    SetupGuard() { t_setting_up = true; }
    ~SetupGuard() { t_setting_up = false; }
    SetupGuard(const SetupGuard&) = delete;
    SetupGuard& operator=(const SetupGuard&) = delete;
};

const LogSources& sources_locked(ProcessLog& state)
{
    if (!state.sources)
        state.sources = default_log_sources();
    return *state.sources;
}

// The choice is made once and kept until a reset. An empty result is remembered too, so later
// calls do not try the folders again.
QString path_locked(ProcessLog& state)
{
    if (!state.path)
        state.path = choose_log_file_path(sources_locked(state).candidates);
    return *state.path;
}

} // namespace

// Lists the candidate paths in order of preference: the program folder, the user's data folder,
// then the temporary folder. A failure on the way keeps the candidates gathered so far.
LogSources default_log_sources() noexcept
{
    LogSources sources;
    try {
        const QString file = QLatin1String(LOG_FILE_NAME);
        auto add = [&](const QString& dir) {
            if (dir.isEmpty())
                return;
            // Cleaned absolute paths make two spellings of one folder equal, so a candidate is not
            // tried twice.
            const QString path = QDir::cleanPath(QDir(dir).absoluteFilePath(file));
            if (!sources.candidates.contains(path))
                sources.candidates.append(path);
        };
        const QString program = program_dir();
        add(program);
        try {
            const QString data = app_data_dir();
            // Tested before the suffix is added, because an empty folder would turn into "/logs"
            // at the root and pass the check inside `add`.
            if (!data.isEmpty())
                add(data + QStringLiteral("/logs"));
        } catch (...) {
            // No per-user data folder: that candidate is left out.
        }
        const QString temp = QDir::tempPath();
        if (!temp.isEmpty())
            add(temp + QLatin1Char('/') + QLatin1String(LOGGER_NAME));
        sources.masking_base_dirs = QStringList { program, program_files_dir() };
    } catch (...) {
    }
    return sources;
}

// Picks the first candidate that can really be opened, creating its folder if needed. Append mode
// leaves an existing log untouched, while a missing one is created empty by the trial.
QString choose_log_file_path(const QStringList& candidates) noexcept
{
    try {
        for (const QString& candidate : candidates) {
            const QFileInfo info(candidate);
            if (!QDir().mkpath(info.absolutePath()))
                continue;
            QFile f(info.absoluteFilePath());
            if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
                f.close();
                return info.absoluteFilePath();
            }
        }
        // When no candidate can be opened, the first is still named, so a path can be shown;
        // get_logger then fails to open it and returns null.
        return candidates.isEmpty() ? QString() : QFileInfo(candidates.first()).absoluteFilePath();
    } catch (...) {
        return {};
    }
}

QString get_log_file_path() noexcept
{
    try {
        // Tested before the lock is taken, since this thread already holds it while the flag is
        // set.
        if (t_setting_up)
            return {};
        ProcessLog& state = process_log();
        std::lock_guard lock(state.mutex);
        SetupGuard guard;
        return path_locked(state);
    } catch (...) {
        return {};
    }
}

// Returns the process's logger, creating it on the first call. Null means that no line can be
// written now, either because no file opens or because this thread is in the middle of the setup.
std::shared_ptr<Logger> get_logger() noexcept
{
    try {
        if (t_setting_up)
            return nullptr;
        ProcessLog& state = process_log();
        std::lock_guard lock(state.mutex);
        if (state.logger)
            return state.logger;
        SetupGuard guard;
        const QString path = path_locked(state);
        if (path.isEmpty())
            return nullptr;
        auto logger = std::make_shared<Logger>(path, sources_locked(state).masking_base_dirs);
        // The logger is stored after it has opened, so a failure is not remembered and the next
        // call tries the same path again.
        if (!logger->open())
            return nullptr;
        state.logger = std::move(logger);
        return state.logger;
    } catch (...) {
        return nullptr;
    }
}

// Without a logger the message is dropped silently. The shared pointer keeps the logger alive for
// the length of the call.
void log_message(const QString& msg, LogLevel level) noexcept
{
    try {
        if (auto logger = get_logger())
            logger->log(level, msg);
    } catch (...) {
    }
}

// ---- Crash lines ----------------------------------------------------------------------------------------

namespace {

// The readable name of a type: demangled where the runtime can, with every namespace and enclosing class
// outside template arguments cut away ("std::runtime_error" -> "runtime_error").
QString bare_type_name(const std::type_info& type)
{
    QString name;
#ifdef BM_HAVE_CXXABI
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : type.name());
#else
    name = QString::fromLatin1(type.name());
    for (const QLatin1String prefix : { QLatin1String("class "), QLatin1String("struct ") })
        if (name.startsWith(prefix))
            name = name.mid(prefix.size());
#endif
    // Remembers the position after the last "::" outside angle brackets:
    // "std::vector<std::string>" gives "vector<std::string>", not "string>".
    int depth = 0;
    qsizetype cut = -1;
    for (qsizetype i = 0; i + 1 < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c == u'<')
            ++depth;
        else if (c == u'>')
            --depth;
        else if (depth == 0 && c == u':' && name.at(i + 1) == u':')
            cut = i + 2;
    }
    return cut < 0 ? name : name.mid(cut);
}

} // namespace

// Describes the exception being handled, so it has to be called from inside a catch block;
// elsewhere it gives an empty result.
ExceptionInfo current_exception_info() noexcept
{
    try {
        // A bare rethrow outside a handler would end the process.
        if (!std::current_exception())
            return {};
        ExceptionInfo info;
#ifdef BM_HAVE_CXXABI
        // This also names types that do not derive from std::exception: after `throw 42` the kind
        // is "int" and the text stays empty.
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            info.kind = bare_type_name(*type);
#endif
        try {
            // Throwing again lets the handlers below sort the exception by type, which is how its
            // text is reached.
            throw;
        } catch (const std::exception& e) {
            // typeid on the reference gives the type that was thrown, not the base class named in
            // the handler.
            if (info.kind.isEmpty())
                info.kind = bare_type_name(typeid(e));
            info.text = QString::fromUtf8(e.what());
        } catch (...) {
        }
        return info;
    } catch (...) {
        return {};
    }
}

ExceptionInfo exception_info(std::exception_ptr failure) noexcept
{
    // Rethrowing a null pointer is undefined behaviour, so it is answered with an empty result
    // first.
    if (!failure)
        return {};
    try {
        // Makes the stored exception the current one, so current_exception_info can read it from
        // the handler.
        std::rethrow_exception(failure);
    } catch (...) {
        return current_exception_info();
    }
}

// Joins headline, stack and a closing line such as "runtime_error: disk full", or the kind alone
// when there is no text. One trailing line end of the stack is cut to avoid an empty line. The
// record has no final line end, because Logger::log adds it.
QString crash_record(const QString& headline, const QString& kind, const QString& text, const QString& stack)
{
    QString record = headline + QLatin1Char('\n');
    const QString trace = stack.endsWith(QLatin1Char('\n')) ? stack.chopped(1) : stack;
    if (!trace.isEmpty())
        record += trace + QLatin1Char('\n');
    record += text.isEmpty() ? kind : kind + QStringLiteral(": ") + text;
    return record;
}

// The record goes through log_message, so it is masked like any other line, and a failure while
// building it is swallowed rather than adding a second crash.
void log_crash_exception(const QString& kind, const QString& text, const QString& stack) noexcept
{
    try {
        log_message(crash_record(QStringLiteral("[crash] unhandled exception"), kind, text, stack));
    } catch (...) {
    }
}

// Same as log_crash_exception, with the thread's name in the headline.
void log_crash_thread_exception(
    const QString& thread, const QString& kind, const QString& text, const QString& stack) noexcept
{
    try {
        log_message(
            crash_record(QStringLiteral("[crash] unhandled thread exception (thread=") + thread + QLatin1Char(')'),
                kind, text, stack));
    } catch (...) {
    }
}

// Forgets path and logger, so the next call chooses them anew from the given sources, or from the
// default ones when std::nullopt is passed. A thread that still holds the old logger goes on
// writing to the old file.
void reset_logging(std::optional<LogSources> sources) noexcept
{
    try {
        ProcessLog& state = process_log();
        std::lock_guard lock(state.mutex);
        state.sources = std::move(sources);
        state.path.reset();
        state.logger.reset();
    } catch (...) {
    }
}

} // namespace bm
