/*
 * Takes the process from its raw arguments to the GUI start. run_startup copies the arguments,
 * clears secret values in the process's own memory, strips the known options into a
 * StartCommandLine and lets the steps act on it in a fixed order: address fix-ups, maintenance
 * commands, then either opening the settings folder and ending, or the write-through, the refresh
 * threads and the GUI. The steps catch their own failures, so a broken settings file does not stop
 * the start. Their lines go through the shared g_report, which run_startup sets for its own
 * duration.
 */
#include "core/startup/startup.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/base/build_stamp.h"
#include "core/base/data_dirs.h"
#include "core/base/json_text.h"
#include "core/base/utils.h"
#ifdef _WIN32
#include "core/base/win_package.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtGlobal>

#include <unicode/uchar.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

namespace bm {

namespace {

// Compared with whole arguments, so "--bm-api-key=x" is not this option; secret_assignment_prefix
// covers that spelling when secrets are cleared.
const QString OPT_OPEN_APPCONFIG_DIR = QStringLiteral("--open-appconfig-dir");
const QString OPT_OPEN_APPCONFIG_FILE = QStringLiteral("--open-appconfig-file");
const QString OPT_DEV = QStringLiteral("--dev");
const QString OPT_INTERVALS_ATHLETE_ID = QStringLiteral("--intervals-athlete-id");
const QString OPT_INTERVALS_API_KEY = QStringLiteral("--intervals-api-key");
const QString OPT_BM_BASE_URL = QStringLiteral("--bm-base-url");
const QString OPT_BM_API_KEY = QStringLiteral("--bm-api-key");
const QString OPT_ATHLETE = QStringLiteral("--athlete");
const QString OPT_API_KEY = QStringLiteral("--api_key");
const QString OPT_UNLINK_INTERVALS = QStringLiteral("--unlink-intervals");
const QString OPT_SET_INTERVALS_ATHLETE_ID = QStringLiteral("--set-intervals-athlete-id");

constexpr int MAX_LISTED_CONTROL_CHARS = 8;
// The report's wording repeats this limit and the next as "first96" and "first 10", so the texts
// have to change with the numbers.
constexpr int LISTED_PATH_CODE_POINTS = 96;
constexpr int LISTED_PARENT_ENTRIES = 10;
constexpr qint64 READ_PROBE_BYTES = 64;

void write_to_stderr(const QString& line)
{
    // Line and newline go out in one write and are flushed, so the line is not lost in a buffer if
    // the process ends abruptly.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Where the lines of the running start-up go (the start-up runs once, on the main thread).
StartupReport g_report = write_to_stderr;

// One line of the start-up's report.
void report(const QString& line) noexcept
{
    // Swallows whatever the sink throws: the noexcept steps call this from their catch handlers
    // too, where an escaping exception would end the process.
    try {
        g_report(line);
    } catch (...) {
    }
}

QString truth(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

QString failure_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// An unset variable and an empty one both give an empty text; env_is_set tells them apart.
QString env_text(const char* name) { return qEnvironmentVariable(name); }

bool env_is_set(const char* name) { return qEnvironmentVariableIsSet(name); }

void set_env(const char* name, const QString& value) { qputenv(name, value.toUtf8()); }

// Keeps "given but empty" apart from "absent": an option with a blank value becomes { true, "" },
// which write_through uses to clear a stored key.
OptionValue option_value(const std::optional<QString>& value)
{
    return value ? OptionValue { true, py_strip(*value) } : OptionValue {};
}

// Pads to at least four digits and cuts nothing: 0x2F gives "U+002F", 0x1F600 gives "U+1F600".
QString hex_code_point(char32_t cp) { return QStringLiteral("U+%1").arg(uint(cp), 4, 16, QLatin1Char('0')).toUpper(); }

bool is_control_or_format(char32_t cp)
{
    const QChar::Category c = QChar::category(cp);
    return c == QChar::Other_Control || c == QChar::Other_Format;
}

// str.isprintable: everything but the "Other" and "Separator" categories, the plain space excepted.
bool is_printable(char32_t cp)
{
    if (cp == U' ')
        return true;
    switch (QChar::category(cp)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

// Control characters have no name of this kind, so they come out as "<noname>"; U+200B gives "ZERO
// WIDTH SPACE".
QString unicode_name(char32_t cp)
{
    char buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_charName(UChar32(cp), U_UNICODE_CHAR_NAME, buffer, sizeof buffer, &status);
    if (U_FAILURE(status) || length <= 0)
        return QStringLiteral("<noname>");
    return QString::fromLatin1(buffer, length);
}

// Built from UTF-16, so that on Windows the path does not pass through the narrow code page.
std::filesystem::path fs_path(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

QString fs_error(const std::error_code& ec, const QString& path)
{
    // The last two texts are filled in by one arg() call, so a "%3" inside the system's message is
    // not taken for the path's place.
    return QStringLiteral("[Errno %1] %2: %3")
        .arg(ec.value())
        .arg(QString::fromLocal8Bit(ec.message()), quoted_text(path));
}

// The running executable, before any application object exists.
QString executable_path(const QString& argv0)
{
    // Qt's own answer needs an application object; before there is one, the system's link or argv0
    // has to do.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
#ifdef Q_OS_LINUX
    const QString target = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!target.isEmpty())
        return target;
#endif
    // A relative argv0 is resolved against the current folder, not searched for in PATH.
    return QFileInfo(argv0).absoluteFilePath();
}

QString app_config_path() { return app_data_dir() + QLatin1Char('/') + QLatin1String(APP_CONFIG_FILENAME); }

// The host part of an address ("user@host:port" after an optional scheme), lower case as given.
QString url_host(const QString& url)
{
    QString rest = url;
    const qsizetype scheme_end = rest.indexOf(QStringLiteral("://"));
    if (scheme_end >= 0)
        rest = rest.mid(scheme_end + 3);
    const qsizetype path_start = rest.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (path_start >= 0)
        rest.truncate(path_start);
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        rest = rest.mid(at + 1);
    // A bracketed IPv6 address has colons of its own, so it is taken up to "]" before the port is
    // cut: "[::1]:80" gives "[::1]".
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        return close >= 0 ? rest.left(close + 1) : rest;
    }
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    return colon >= 0 ? rest.left(colon) : rest;
}

bool is_loopback_v4(const QString& host)
{
    static const QRegularExpression dotted(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch m = dotted.match(host);
    if (!m.hasMatch() || m.captured(1).toInt() != 127)
        return false;
    for (int i = 2; i <= 4; ++i)
        if (m.captured(i).toInt() > 255)
            return false;
    return true;
}

// The process's argument list as the GUI start receives it: the original bytes of the arguments left.
class ArgumentVector {
public:
    ArgumentVector(int argc, char** argv)
    {
        // Deep copies, so clearing the process's argument memory afterwards leaves these intact.
        for (int i = 0; i < argc; ++i)
            m_original.append(QByteArray(argv[i]));
        rebuild();
    }

    // The decoded texts serve parsing and comparison only. The bytes stay the master copy, because
    // decoding may lose what is not valid in the local encoding.
    QStringList texts() const
    {
        QStringList out;
        for (const QByteArray& arg : m_original)
            out.append(QString::fromLocal8Bit(arg));
        return out;
    }

    // Keeps the arguments whose texts are `remaining`, which is what stripping left of texts().
    void keep(const QStringList& remaining)
    {
        // Walks both lists in step, which works because stripping keeps the order. From prog,
        // --dev, a with prog, a remaining: prog matches, --dev differs from the awaited a and is
        // dropped, a matches.
        QList<QByteArray> kept;
        qsizetype next = 0;
        for (const QByteArray& arg : m_original)
            if (next < remaining.size() && QString::fromLocal8Bit(arg) == remaining.at(next)) {
                kept.append(arg);
                ++next;
            }
        m_original = kept;
        rebuild();
    }

    // Handed out by reference because Qt's application object keeps referring to argc and argv;
    // this object must therefore outlive the GUI start.
    int& argc() { return m_argc; }
    char** argv() { return m_pointers.data(); }

private:
    // The pointers lead into the buffers of m_original, so every change to that list has to end
    // with this call. The closing null pointer follows the C rule that argv[argc] is null and is
    // not counted in m_argc.
    void rebuild()
    {
        m_pointers.clear();
        for (QByteArray& arg : m_original)
            m_pointers.push_back(arg.data());
        m_pointers.push_back(nullptr);
        m_argc = int(m_original.size());
    }

    QList<QByteArray> m_original;
    std::vector<char*> m_pointers;
    int m_argc = 0;
};

// The options whose value is a secret.
bool is_secret_option(const char* arg) noexcept
{
    for (const QString* name : { &OPT_INTERVALS_API_KEY, &OPT_API_KEY, &OPT_BM_API_KEY })
        if (name->toLatin1() == arg)
            return true;
    return false;
}

// The length of "<secret option>=" when the argument begins with it (no option, but it carries a key), else 0.
std::size_t secret_assignment_prefix(const char* arg) noexcept
{
    for (const QString* name : { &OPT_INTERVALS_API_KEY, &OPT_API_KEY, &OPT_BM_API_KEY }) {
        // Returns the length instead of a yes or no, so that the caller can leave the option's
        // name readable and clear only what follows it.
        const QByteArray prefix = name->toLatin1() + '=';
        if (std::strncmp(arg, prefix.constData(), std::size_t(prefix.size())) == 0)
            return std::size_t(prefix.size());
    }
    return 0;
}

// Overwrites the argument after each secret option, and the value part of each "<secret option>=VALUE", in the
// process's own argument memory, which the process list shows for the process's whole life. Runs once the
// arguments are copied; the GUI start gets the copies.
void wipe_secret_arguments(int argc, char** argv) noexcept
{
    // Positions are collected before anything is cleared, because a value may itself be an
    // option's name. In "prog --api_key --bm-api-key k" the positions 2 and 3 are noted; clearing
    // 2 at once would hide that 3 follows a secret option.
    std::vector<int> values;
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] && argv[i + 1] && is_secret_option(argv[i]))
            values.push_back(i + 1);
    for (int i = 1; i < argc; ++i)
        if (argv[i])
            if (const std::size_t prefix = secret_assignment_prefix(argv[i]))
                std::memset(argv[i] + prefix, 0, std::strlen(argv[i] + prefix));
    // strlen is taken before the overwrite, so the whole old text is zeroed while the argument
    // keeps its place in argv.
    for (int i : values)
        std::memset(argv[i], 0, std::strlen(argv[i]));
}

// ---- The steps -------------------------------------------------------------------------------------------

// With --dev and no server address of its own, the development server.
void use_development_server(const StartCommandLine& cl) noexcept
{
    try {
        // An address from the command line or a non-blank one in the environment takes precedence
        // over the development server.
        if (!cl.bm_base_url.value.isEmpty() || !is_blank_text(env_text("BRINDLEMAR_BASE_URL")))
            return;
        const QString dev = env_text("BRINDLEMAR_DEV_BASE_URL");
        set_env("BRINDLEMAR_BASE_URL", py_strip(dev.isEmpty() ? QString::fromLatin1(DEV_SERVER_BASE_URL) : dev));
    } catch (...) {
    }
}

// Without --dev, an address of the local machine in the environment is dropped.
void drop_local_server_address(const StartCommandLine& cl) noexcept
{
    try {
        // An address given on the command line is left to write_through, even a local one, so
        // neither clean-up step interferes with it.
        if (!cl.bm_base_url.value.isEmpty())
            return;
        if (looks_like_localhost_url(py_strip(env_text("BRINDLEMAR_BASE_URL")))) {
            qunsetenv("BRINDLEMAR_BASE_URL");
            report(QStringLiteral(
                "INFO: Ignoriere BRINDLEMAR_BASE_URL (localhost) ohne --dev; nutze öffentlichen Server."));
        }
    } catch (...) {
    }
}

// Without a brindlemar_api object there is no stored address, hence false.
bool stored_server_address_is_local(const Json& cfg)
{
    const Json* api = find_object(cfg, "brindlemar_api");
    return api && looks_like_localhost_url(member_trimmed(*api, "base_url"));
}

// Without --dev, a stored server address of the local machine is cleared.
void clear_local_stored_server_address(const StartCommandLine& cl) noexcept
{
    try {
        // Checked on a loaded copy first, so that an ordinary start does not save the settings for
        // nothing.
        if (!cl.bm_base_url.value.isEmpty() || !stored_server_address_is_local(load_app_config()))
            return;
        try {
            mutate_app_config([](Json& cfg) {
                // Asked again on the document being changed, which may differ from the copy
                // checked above.
                if (stored_server_address_is_local(cfg))
                    ensure_object(cfg, "brindlemar_api")["base_url"] = "";
            });
        } catch (...) {
        }
        report(
            QStringLiteral("INFO: brindlemar_api.base_url war localhost und wurde für Nicht-DEV-Start zurückgesetzt."));
    } catch (...) {
    }
}

void unlink_own_athlete() noexcept
{
    try {
        // The success lines follow only when the change returned without throwing; otherwise the
        // handler reports the reason.
        mutate_app_config([](Json& cfg) { unlink_intervals_athlete(cfg); });
        report(QStringLiteral("Intervals Verknüpfung wurde zurückgesetzt (--unlink-intervals)."));
        report(QStringLiteral("AppConfig: ") + app_config_path());
    } catch (const std::exception& e) {
        report(QStringLiteral("Konnte Intervals Verknüpfung nicht zurücksetzen: ") + failure_text(e));
    } catch (...) {
    }
}

void set_own_athlete_id(const QString& athlete_id) noexcept
{
    // The value is trimmed already, so a blank ID and an option in last position both end here and
    // leave the stored link as it is.
    if (athlete_id.isEmpty()) {
        report(QStringLiteral("Ungültig: --set-intervals-athlete-id benötigt eine ID."));
        return;
    }
    try {
        mutate_app_config([&athlete_id](Json& cfg) { set_linked_intervals_athlete_id(cfg, athlete_id); });
        report(QStringLiteral("Intervals Athlete-ID gesetzt: ") + athlete_id
            + QStringLiteral(" (--set-intervals-athlete-id)."));
        report(QStringLiteral("AppConfig: ") + app_config_path());
    } catch (const std::exception& e) {
        report(QStringLiteral("Konnte Athlete-ID nicht setzen: ") + failure_text(e));
    } catch (...) {
    }
}

// Opens the settings folder (on Windows with --open-appconfig-file the file manager with the file selected).
// Throws with the failure text.
void open_settings_location(const QString& file, bool select_file)
{
    const QString folder = QFileInfo(file).absolutePath();
#ifdef Q_OS_WIN
    if (select_file) {
        // Unlike the detached start below, execute() waits for the started program to end.
        QProcess::execute(QStringLiteral("explorer"), { QStringLiteral("/select,"), QDir::toNativeSeparators(file) });
        return;
    }
    const QString opener = QStringLiteral("explorer");
#elif defined(Q_OS_MACOS)
    (void)select_file;
    const QString opener = QStringLiteral("open");
#else
    (void)select_file;
    const QString opener = QStringLiteral("xdg-open");
#endif
    QProcess process;
    process.setProgram(opener);
    process.setArguments({ QDir::toNativeSeparators(folder) });
    // The opener runs on by itself and must not read from the terminal this process was started
    // in.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        throw std::runtime_error(ss(opener + QStringLiteral(": ") + process.errorString()));
}

void show_settings_location(const StartCommandLine& cl) noexcept
{
    try {
        const QString path = app_config_path();
        // Reported before opening, so the user has the path even when no file manager can be
        // started.
        report(QStringLiteral("AppConfig (primär): ") + path);
        open_settings_location(path, cl.open_appconfig_file);
    } catch (const std::exception& e) {
        report(QStringLiteral("Konnte AppConfig-Pfad nicht öffnen: ") + failure_text(e));
    } catch (...) {
        report(QStringLiteral("Konnte AppConfig-Pfad nicht öffnen: unknown error"));
    }
}

QString package_identity_line()
{
#ifdef _WIN32
    const win::PackageIdentity id = win::current_package_identity();
    switch (id.state) {
    case win::PackageIdentity::State::Packaged:
        return QStringLiteral("PackageFamilyName: ") + quoted_text(QString::fromStdWString(id.family_name));
    case win::PackageIdentity::State::NotPackaged:
        return QStringLiteral("Package: none");
    case win::PackageIdentity::State::Failed:
        // A failed query leaves the switch and shares the line after it.
        break;
    }
    return QStringLiteral("Package detect error: GetCurrentPackageFamilyName is unavailable or failed");
#else
    return QStringLiteral("Package detect error: GetCurrentPackageFamilyName is not available on this system");
#endif
}

void write_diagnostics(const QString& argv0) noexcept
{
    // Declared outside the try blocks because the later ones need it. If the first block fails
    // there may be no path, so the function returns; the two after it fail independently of each
    // other.
    QString path;
    try {
        report(QStringLiteral("Executable: ") + quoted_text(executable_path(argv0)));
        report(package_identity_line());
        const QString appdata = env_text("APPDATA");
        report(QStringLiteral("ENV APPDATA repr: ") + quoted_text(appdata));
        const QString warning = control_format_warning(appdata);
        if (!warning.isEmpty())
            report(warning);
        path = app_config_path();
        report(QStringLiteral("AppConfig (primär): ") + path);
    } catch (...) {
        return;
    }
    try {
        // Shows how accented letters in the path are encoded: a single U+00FC gives nfc_equal=True
        // and nfd_equal=False, while a pure ASCII path gives True for both.
        report(QStringLiteral("AppConfig debug: nfc_equal=")
            + truth(path == path.normalized(QString::NormalizationForm_C)) + QStringLiteral(" nfd_equal=")
            + truth(path == path.normalized(QString::NormalizationForm_D)));
    } catch (...) {
    }
    try {
        report(
            QStringLiteral("AppConfig debug: codepoints(first96)=") + code_point_list(path, LISTED_PATH_CODE_POINTS));
    } catch (...) {
    }
}

// What the write-through left on disk; no line shows file content.
void write_file_checks(const QString& file) noexcept
{
    try {
        const QString folder = QFileInfo(file).absolutePath();
        const std::filesystem::path file_path = fs_path(file);
        const std::filesystem::path folder_path = fs_path(folder);
        // The error_code overloads turn a failing check into a report line; the throwing ones
        // would skip the checks after it.
        std::error_code ec;
        const bool exists = std::filesystem::exists(file_path, ec) && !ec;
        report(QStringLiteral("AppConfig geschrieben: ") + file + QStringLiteral(" (exists=") + truth(exists)
            + QLatin1Char(')'));

        {
            // One code for each call, because a later call would overwrite an earlier error. The
            // first error set is reported, with the folder named for e1 and e2 and the file for e3
            // and e4.
            std::error_code e1, e2, e3, e4;
            const bool parent_exists = std::filesystem::exists(folder_path, e1);
            const bool parent_is_dir = std::filesystem::is_directory(folder_path, e2);
            const bool file_exists = std::filesystem::exists(file_path, e3);
            const bool file_is_file = std::filesystem::is_regular_file(file_path, e4);
            if (const std::error_code& e = e1 ? e1 : e2 ? e2 : e3 ? e3 : e4) {
                report(QStringLiteral("AppConfig debug: parent/file exists check failed: ")
                    + fs_error(e, e1 || e2 ? folder : file));
            } else {
                report(QStringLiteral("AppConfig debug: parent=") + folder + QStringLiteral(" parent_exists=")
                    + truth(parent_exists) + QStringLiteral(" parent_is_dir=") + truth(parent_is_dir)
                    + QStringLiteral(" file_exists=") + truth(file_exists) + QStringLiteral(" file_is_file=")
                    + truth(file_is_file));
            }
        }

        try {
            QStringList names;
            std::error_code list_ec;
            std::filesystem::directory_iterator it(folder_path, list_ec);
            // Stops at an error, at the end or after ten names. A folder that cannot be opened
            // leaves list_ec set and gives an empty list.
            for (; !list_ec && it != std::filesystem::directory_iterator() && names.size() < LISTED_PARENT_ENTRIES;
                 it.increment(list_ec))
                names.append(quoted_text(QString::fromStdU16String(it->path().filename().u16string())));
            report(QStringLiteral("AppConfig debug: parent entries (first 10)=[") + names.join(QStringLiteral(", "))
                + QLatin1Char(']'));
        } catch (const std::exception& e) {
            report(QStringLiteral("AppConfig debug: parent list failed: ") + failure_text(e));
        }

        std::error_code size_ec, time_ec;
        const std::uintmax_t size = std::filesystem::file_size(file_path, size_ec);
        const std::filesystem::file_time_type mtime = std::filesystem::last_write_time(file_path, time_ec);
        if (size_ec || time_ec) {
            report(QStringLiteral("AppConfig debug: stat failed: ") + fs_error(size_ec ? size_ec : time_ec, file));
        } else {
            // The file clock's epoch depends on the standard library, so the time is converted to
            // the system clock first; dividing nanoseconds by 1e9 gives seconds since 1970.
            const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::file_clock::to_sys(mtime).time_since_epoch());
            report(QStringLiteral("AppConfig debug: stat_ok size=") + QString::number(size) + QStringLiteral(" mtime=")
                + qs(py_float_repr(double(since_epoch.count()) / 1e9)));
        }

        // Metadata can be available for a file that may not be read, so opening and reading are
        // tried as well. At most 64 bytes are read and only their number is reported.
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            report(QStringLiteral("AppConfig debug: open/read failed: ") + f.errorString());
        } else {
            const QByteArray head = f.read(READ_PROBE_BYTES);
            report(QStringLiteral("AppConfig debug: open/read ok head_len=") + QString::number(head.size()));
        }
    } catch (...) {
    }
}

// The option values go into the settings; the file checks follow a successful save. Returns the document as
// saved, which the refreshes of the option start read; none when reading or saving failed.
std::optional<Json> write_through(const StartCommandLine& cl) noexcept
{
    std::optional<Json> saved;
    try {
        // With --dev alone no value is assigned, yet the change still runs, and the file checks
        // follow it as they do for real values.
        saved = mutate_app_config([&cl](Json& cfg) {
            Json& intervals = ensure_object(cfg, "intervals");
            // An empty athlete ID is ignored, since it would mark the account as linked to nobody.
            if (cl.intervals_athlete_id.given && !cl.intervals_athlete_id.value.isEmpty()) {
                intervals["linked"] = true;
                intervals["athlete_id"] = ss(cl.intervals_athlete_id.value);
            }
            // `given` decides, not the value: an absent option is empty too and would erase the
            // stored key, whereas one given empty is meant to clear it. The server address and its
            // key follow the same rule.
            if (cl.intervals_api_key.given)
                intervals["api_key"] = ss(cl.intervals_api_key.value);
            Json& api = ensure_object(cfg, "brindlemar_api");
            if (cl.bm_base_url.given)
                api["base_url"] = ss(cl.bm_base_url.value);
            if (cl.bm_api_key.given)
                api["api_key"] = ss(cl.bm_api_key.value);
        });
    } catch (const std::exception& e) {
        report(QStringLiteral("Konnte AppConfig nicht aktualisieren: ") + failure_text(e));
        return std::nullopt;
    } catch (...) {
        report(QStringLiteral("Konnte AppConfig nicht aktualisieren: unknown error"));
        return std::nullopt;
    }
    // Reached only after the change returned normally, since both handlers return earlier.
    write_file_checks(app_config_path());
    return saved;
}

} // namespace

// ---- Start hook ------------------------------------------------------------------------------------------

void run_start_hook() noexcept
{
    try {
        const QString version = QString::fromUtf8(build::VERSION);
        // A variable that is already set wins, even when its value is empty, because only its
        // presence is tested.
        for (const char* name : { "BRINDLEMAR_VERSION", "BRINDLMMAR_VERSION" })
            if (!env_is_set(name))
                set_env(name, version);
        if (!env_is_set("BRINDLEMAR_BUILD_UTC"))
            set_env("BRINDLEMAR_BUILD_UTC", QString::fromUtf8(build::BUILD_UTC));
    } catch (...) {
    }
}

// ---- Command line ----------------------------------------------------------------------------------------

std::pair<QStringList, bool> strip_flag(const QStringList& args, const QString& flag)
{
    QStringList out;
    bool present = false;
    for (const QString& arg : args) {
        if (arg == flag)
            present = true;
        else
            out.append(arg);
    }
    return { out, present };
}

std::pair<QStringList, std::optional<QString>> strip_option(const QStringList& args, const QString& option)
{
    QStringList out;
    std::optional<QString> value;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) != option) {
            out.append(args.at(i));
            continue;
        }
        // ++i skips the value, so it is not examined as an option: "--athlete --athlete 7" gives
        // the value "--athlete" and leaves 7. In "--athlete a --athlete" the last occurrence has
        // no value and replaces "a" with "".
        if (i + 1 < args.size())
            value = args.at(++i);
        else
            value = QString();
    }
    return { out, value };
}

bool StartCommandLine::wants_write_through() const
{
    // Being given is enough, so a run that only clears a value counts. --unlink-intervals and
    // --set-intervals-athlete-id are left out because their steps save the settings themselves.
    return dev || intervals_athlete_id.given || intervals_api_key.given || bm_base_url.given || bm_api_key.given;
}

StartCommandLine parse_start_command_line(const QStringList& args)
{
    StartCommandLine cl;
    // The program path is never an option.
    QStringList rest = args.mid(1);
    // Each call of the two helpers shortens `rest`, so the order of the calls below decides who
    // gets an ambiguous argument.
    auto flag = [&rest](const QString& name) {
        auto [left, present] = strip_flag(rest, name);
        rest = left;
        return present;
    };
    auto option = [&rest](const QString& name) {
        auto [left, value] = strip_option(rest, name);
        rest = left;
        return value;
    };

    // The flags go first and are therefore never taken as values: in "--bm-api-key --dev x" --dev
    // is removed as a flag and the key becomes "x".
    cl.open_appconfig_dir = flag(OPT_OPEN_APPCONFIG_DIR);
    cl.open_appconfig_file = flag(OPT_OPEN_APPCONFIG_FILE);
    cl.dev = flag(OPT_DEV);
    std::optional<QString> athlete_id = option(OPT_INTERVALS_ATHLETE_ID);
    std::optional<QString> api_key = option(OPT_INTERVALS_API_KEY);
    const std::optional<QString> base_url = option(OPT_BM_BASE_URL);
    const std::optional<QString> bm_api_key = option(OPT_BM_API_KEY);
    const std::optional<QString> old_athlete = option(OPT_ATHLETE);
    const std::optional<QString> old_api_key = option(OPT_API_KEY);

    // The older name counts only when the newer one is absent. It has been stripped in either
    // case, so it does not reach the GUI start, but the warning appears only when its value is
    // used.
    if (old_athlete && !athlete_id) {
        cl.warnings.append(QStringLiteral("WARN: --athlete ist veraltet. Bitte --intervals-athlete-id verwenden."));
        athlete_id = old_athlete;
    }
    if (old_api_key && !api_key) {
        cl.warnings.append(QStringLiteral("WARN: --api_key ist veraltet. Bitte --intervals-api-key verwenden."));
        api_key = old_api_key;
    }
    cl.intervals_athlete_id = option_value(athlete_id);
    cl.intervals_api_key = option_value(api_key);
    cl.bm_base_url = option_value(base_url);
    cl.bm_api_key = option_value(bm_api_key);

    // Stripped after the value options, so "--bm-api-key --unlink-intervals" makes the flag's name
    // the key's value and unlinks nothing.
    cl.unlink_intervals = flag(OPT_UNLINK_INTERVALS);
    cl.set_intervals_athlete_id = option_value(option(OPT_SET_INTERVALS_ATHLETE_ID));

    // mid() copes with an empty list, so a missing program path simply gives an empty result.
    cl.args = args.mid(0, 1) + rest;
    return cl;
}

// ---- Server address --------------------------------------------------------------------------------------

bool looks_like_localhost_url(const QString& text)
{
    const QString t = py_strip(text).toLower();
    if (t.isEmpty())
        return false;
    for (const char* local : { "localhost", "127.0.0.1", "[::1]" })
        if (t.contains(QLatin1String(local)))
            return true;
    if (t.startsWith(QLatin1String("http://0.0.0.0")) || t.startsWith(QLatin1String("https://0.0.0.0")))
        return true;
    return is_loopback_v4(url_host(t));
}

// ---- Diagnostics texts -----------------------------------------------------------------------------------

QString quoted_text(const QString& text)
{
    // Double quotes are used only when the text has a single quote and no double one: it's becomes
    // "it's". With both kinds present the quotes are single and the inner single ones are escaped.
    const bool use_double = text.contains(QLatin1Char('\'')) && !text.contains(QLatin1Char('"'));
    const QChar quote = use_double ? QLatin1Char('"') : QLatin1Char('\'');
    QString out = quote;
    // Goes by code points, so a character outside the basic plane is judged and escaped as one and
    // not as two surrogates.
    for (const char32_t cp : text.toUcs4()) {
        if (cp == U'\\' || cp == char32_t(quote.unicode())) {
            out += QLatin1Char('\\') + QChar(cp);
        } else if (cp == U'\t') {
            out += QStringLiteral("\\t");
        } else if (cp == U'\n') {
            out += QStringLiteral("\\n");
        } else if (cp == U'\r') {
            out += QStringLiteral("\\r");
        } else if (!is_printable(cp)) {
            if (cp < 0x100)
                out += QStringLiteral("\\x%1").arg(uint(cp), 2, 16, QLatin1Char('0'));
            else if (cp < 0x10000)
                out += QStringLiteral("\\u%1").arg(uint(cp), 4, 16, QLatin1Char('0'));
            else
                out += QStringLiteral("\\U%1").arg(uint(cp), 8, 16, QLatin1Char('0'));
        } else {
            out += QString::fromUcs4(&cp, 1);
        }
    }
    return out + quote;
}

QString control_format_warning(const QString& appdata)
{
    QStringList items;
    // Counts code points from 0, including the ones not listed: for "A", U+200B, "B" the entry
    // reads "1: U+200B Cf ZERO WIDTH SPACE".
    qsizetype position = 0;
    for (const char32_t cp : appdata.toUcs4()) {
        if (is_control_or_format(cp)) {
            const QString category
                = QChar::category(cp) == QChar::Other_Control ? QStringLiteral("Cc") : QStringLiteral("Cf");
            items.append(
                QStringLiteral("%1: %2 %3 %4").arg(position).arg(hex_code_point(cp), category, unicode_name(cp)));
            if (items.size() == MAX_LISTED_CONTROL_CHARS)
                break;
        }
        ++position;
    }
    if (items.isEmpty())
        return {};
    return QStringLiteral("WARN: APPDATA enthält Steuer/Formatzeichen: [") + items.join(QStringLiteral(", "))
        + QLatin1Char(']');
}

QString code_point_list(const QString& text, int limit)
{
    QStringList items;
    for (const char32_t cp : text.toUcs4()) {
        // Tested before adding, so a limit of 0 gives "[]".
        if (items.size() == limit)
            break;
        items.append(hex_code_point(cp));
    }
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// ---- The process entry -----------------------------------------------------------------------------------

int run_startup(
    int argc, char** argv, const GuiStart& gui_start, const StartupReport& report_line, const StartupSeams& seams)
{
    // Puts the standard error sink back on every way out, exceptions included, since the caller's
    // sink may refer to objects that do not outlive this call. An empty `report_line` means
    // standard error.
    struct ReportScope {
        explicit ReportScope(const StartupReport& sink) { g_report = sink ? sink : StartupReport(write_to_stderr); }
        ~ReportScope() { g_report = write_to_stderr; }
    } report_scope(report_line);

    // The settings folder is found by these names: set before anything reads a setting, so that the start-up
    // and the GUI use one file.
    QCoreApplication::setOrganizationName(QLatin1String(ORGANIZATION_NAME));
    QCoreApplication::setApplicationName(QLatin1String(APPLICATION_NAME));

    ArgumentVector arguments(argc, argv);
    // Has to follow the copy above: from here on argv holds blanked values, and only `arguments`
    // still has the real ones.
    wipe_secret_arguments(argc, argv);
    const QStringList original = arguments.texts();
    const StartCommandLine cl = parse_start_command_line(original);
    // From here on `arguments` holds just what the GUI start, the hooks and the log line are to
    // see.
    arguments.keep(cl.args);
    for (const QString& warning : cl.warnings)
        report(warning);

    // A development start may use a local server and is given one if needed; any other start gets
    // rid of local addresses left in the environment or the settings.
    if (cl.dev) {
        use_development_server(cl);
    } else {
        drop_local_server_address(cl);
        clear_local_stored_server_address(cl);
    }
    // Unlinking comes first, so giving both commands ends with the new ID linked.
    if (cl.unlink_intervals)
        unlink_own_athlete();
    if (cl.set_intervals_athlete_id.given)
        set_own_athlete_id(cl.set_intervals_athlete_id.value);

    // Switches the legacy root configuration off unless the variable is set already; a user's "0"
    // stays and keeps it on, because root_pointer_disabled accepts only "1", "on", "yes" and
    // "true".
    if (!env_is_set("BRINDLEMAR_DISABLE_ROOT_POINTER"))
        set_env("BRINDLEMAR_DISABLE_ROOT_POINTER", QStringLiteral("1"));

    // Ends before the write-through, so values given along with these options are not saved, while
    // the maintenance commands above have already taken effect.
    if (cl.open_appconfig_dir || cl.open_appconfig_file) {
        show_settings_location(cl);
        return 0;
    }

    if (cl.wants_write_through()) {
        write_diagnostics(original.value(0));
        // The refreshes work on the document as saved, so they are skipped when saving failed.
        if (const std::optional<Json> saved = write_through(cl)) {
            refresh_linked_profile_by_token(*saved, seams.intervals_base_url, report);
            fetch_profile_by_api_key(
                *saved, cl.intervals_api_key, cl.intervals_athlete_id, seams.intervals_base_url, report);
        }
    }

    // The settings bus lives on the main thread: it is made before any thread can save the settings. The
    // missing-profile fetch runs on the own-link thread, so the window never waits for the network.
    get_app_config_bus();
    StartupRefreshThreads threads(seams.intervals_base_url);
    threads.start();

    if (seams.install_hooks) {
        install_log_and_fault_hooks(arguments.texts());
        install_uncaught_exception_handlers();
    } else {
        log_message(startup_argv_line(arguments.texts()));
    }

    // `arguments` lives until this function returns, which keeps argc and argv valid for the whole
    // GUI run. Without a GUI start the exit code is 0.
    const int exit_code = gui_start ? gui_start(arguments.argc(), arguments.argv()) : 0;
    // No thread outlives the start-up: a call still waiting is cut short.
    threads.stop_and_join();
    return exit_code;
}

} // namespace bm
