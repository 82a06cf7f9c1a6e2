// The process start-up before any window: build stamps, the command line, the server address fix-ups, the
// one-shot maintenance commands on the settings file, the diagnostics and the write-through of option values,
// the start-up refreshes of the cached Intervals profiles, the log and crash hooks, then the hand-off to the GUI
// start. The command-line steps report on standard error; the refresh threads and the hooks write the log.
#pragma once

#include "core/base/bounded_join.h"
#include "core/intervals/intervals_constants.h"
#include "core/base/json_text.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace bm {

// The maker's server used by a development start when BRINDLEMAR_DEV_BASE_URL gives none.
inline constexpr const char* DEV_SERVER_BASE_URL = "http://127.0.0.1:8080";

// ---- Start hook ----------------------------------------------------------------------------------------

// Puts the build's stamps into the environment, each only when unset: BRINDLEMAR_VERSION and
// BRINDLMMAR_VERSION (the version text) and BRINDLEMAR_BUILD_UTC (the build time). Runs first in `main`.
void run_start_hook() noexcept;

// ---- Command line --------------------------------------------------------------------------------------

// Removes every argument equal to `flag`, wherever it stands; `.second` tells whether one was there.
std::pair<QStringList, bool> strip_flag(const QStringList& args, const QString& flag);

// Removes every occurrence of `option` together with the argument after it, which becomes the value (taken as
// it stands, even when it is an option's name). An occurrence in last position gives "". The last occurrence
// wins. `.second` is std::nullopt when the option does not occur. "--name=value" is no occurrence.
std::pair<QStringList, std::optional<QString>> strip_option(const QStringList& args, const QString& option);

// A value option of the command line. An absent option has the empty value but stays "not given".
struct OptionValue {
    bool given = false;
    QString value; // trimmed
};

// What the start-up takes from the command line; `args` is what is left for the GUI start, program path first.
struct StartCommandLine {
    QStringList args;
    bool open_appconfig_dir = false;
    bool open_appconfig_file = false;
    bool dev = false;
    OptionValue intervals_athlete_id; // older name --athlete
    OptionValue intervals_api_key; // older name --api_key
    OptionValue bm_base_url;
    OptionValue bm_api_key;
    bool unlink_intervals = false;
    OptionValue set_intervals_athlete_id;
    QStringList warnings; // the older-name lines, in order

    // Diagnostics and write-through run with --dev or any value option given.
    bool wants_write_through() const;
};

// Strips the options off `args` (program path first, never stripped): the flags, then the value options in
// their fixed order, then --unlink-intervals and --set-intervals-athlete-id; resolves the older names (with
// their warnings) and trims every value.
StartCommandLine parse_start_command_line(const QStringList& args);

// ---- Server address ------------------------------------------------------------------------------------

// True when `text`, trimmed and lower-cased, names the local machine: it contains "localhost", "127.0.0.1" or
// "[::1]", begins with "http://0.0.0.0" or "https://0.0.0.0", or its host is any address of 127.0.0.0/8.
bool looks_like_localhost_url(const QString& text);

// ---- Diagnostics texts ---------------------------------------------------------------------------------

// `text` in quotes with backslashes, quotes and non-printable characters escaped ('a\\b', '\u200b').
QString quoted_text(const QString& text);

// The warning about control and format characters (categories Cc, Cf) in APPDATA, listing the first 8 with
// position, code point, category and Unicode name; "" when there are none.
QString control_format_warning(const QString& appdata);

// "[U+002F, U+0068, ...]" for the first `limit` code points of `text`.
QString code_point_list(const QString& text, int limit);

// ---- The process entry ---------------------------------------------------------------------------------

// The GUI start: receives the remaining argument list in the form the application object takes and returns
// the process's exit code.
using GuiStart = std::function<int(int& argc, char** argv)>;

// Receives each line of the start-up's report (without its newline).
using StartupReport = std::function<void(const QString& line)>;

// What tests change in a start-up run in their own process.
struct StartupSeams {
    QString intervals_base_url = QString::fromLatin1(INTERVALS_API_BASE_URL);
    // The fault handler, the toolkit message handler and the terminate handler (process-wide, never removed).
    bool install_hooks = true;
};

// The start-up sequence on the process's arguments; ends with `gui_start` and returns its exit code, or 0
// after --open-appconfig-dir / --open-appconfig-file. Lines go to standard error unless `report` takes them.
// The values of --intervals-api-key, --api_key and --bm-api-key are overwritten with zero bytes in `argv`
// itself once read (the process list shows that memory); `gui_start` receives a copy of what is left.
// The refresh threads start before `gui_start` and are stopped and joined once it returns.
int run_startup(
    int argc, char** argv, const GuiStart& gui_start, const StartupReport& report = {}, const StartupSeams& seams = {});

// ---- Start-up profile refreshes -------------------------------------------------------------------------
// The own linked athlete's cached profile (settings section `intervals`) and the coach's roster are refreshed
// from Intervals at every start. Every settings change is one mutate_app_config step taken after the network
// call, never across it. No report or log line holds a key, a token or a query string.

inline constexpr const char* REFRESH_MANAGED_ATHLETES_THREAD = "bm-refresh-managed-athletes";
inline constexpr const char* REFRESH_LINKED_INTERVALS_THREAD = "bm-refresh-linked-intervals";

// The avatar of a profile's top-level `profile_medium` (a text or an object's `url`) as plain Base64: a "data:"
// address gives the part after its first comma, a Base64 text of more than 64 characters itself without white
// space, an http(s) address the Base64 of its download (no authentication, 10 s, size-capped). "" for anything
// else and on every failure; `profileMedium` is not read. Never fails.
QString extract_profile_medium_b64(const Json& profile, const std::atomic<bool>* abort = nullptr) noexcept;

// The first of `name`, `fullName`, `full_name`, `displayName`, `display_name` that holds a non-blank text,
// trimmed; "" when none does.
QString profile_display_name(const Json& profile);

// Refresh by the stored token in an option start: `write_through` is the settings document the option
// write-through saved; its `intervals` section decides and gives the token. Reports on `report`.
void refresh_linked_profile_by_token(
    const Json& write_through, const QString& intervals_base_url, const StartupReport& report);

// Fetch by API key in an option start: the key and athlete id given on the command line, else those of
// `write_through`. The profile, name, avatar, link, id and the key used are written into the settings as they
// stand when the answer is in. Reports only a failure.
void fetch_profile_by_api_key(const Json& write_through, const OptionValue& api_key, const OptionValue& athlete_id,
    const QString& intervals_base_url, const StartupReport& report);

// The own linked athlete's profile when the cached profile or avatar is missing, with the stored key and token.
// Written only while the section still links the same athlete. Silent.
void refresh_missing_linked_profile(
    const QString& intervals_base_url, const std::atomic<bool>* stop = nullptr) noexcept;

// The own link's profile by its token; a refused token (401, 403) clears the link. Writes the log.
void refresh_linked_intervals_profile(
    const QString& intervals_base_url, const std::atomic<bool>* stop = nullptr) noexcept;

// The roster's cached profiles (refresh_managed_athlete_profiles_in_app_config). Writes the log.
void refresh_managed_athletes(const QString& intervals_base_url, const std::atomic<bool>* stop = nullptr) noexcept;

// The two start-up threads: the roster refresh, then the own link's (the missing-profile fetch first, then
// the refresh by token). Each body catches everything and logs it as a "[crash]" record with the thread's
// name. The destructor stops and joins them.
class StartupRefreshThreads {
public:
    explicit StartupRefreshThreads(QString intervals_base_url);
    ~StartupRefreshThreads();
    StartupRefreshThreads(const StartupRefreshThreads&) = delete;
    StartupRefreshThreads& operator=(const StartupRefreshThreads&) = delete;

    // Starts both threads; a thread that cannot be started is left out without a message.
    void start() noexcept;
    // Sets the stop flag (a waiting call ends at once) and joins both threads within `budget` in all; a thread
    // still running then (a name lookup cannot be cut short) is detached and named in the log; it writes nothing
    // more. Later calls do nothing.
    void stop_and_join(std::chrono::milliseconds budget = QUIT_JOIN_BUDGET) noexcept;
    // True until both bodies have returned.
    bool running() const noexcept;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// ---- Log line and crash hooks ---------------------------------------------------------------------------

// "[startup] argv=[...] qt=<version> frozen=<True|False> logfile=<path>", the secret values masked.
QString startup_argv_line(const QStringList& args);

// Logs the start-up line and installs the fault handler and the toolkit message handler, each with its
// "[startup]" line, then logs the scale variables that are set. Never fails.
void install_log_and_fault_hooks(const QStringList& args) noexcept;

// The fault handler: SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT write, with async-signal-safe calls only, the
// crashing thread's stack and then every other thread's (each written by that thread when signalled) to the
// log file, kept open from here on; then the signal takes its default course. Throws std::runtime_error when
// it cannot be installed.
void install_fault_handler();

// The toolkit's message handler: every message is logged as "[qt] " and its text; a message raised while one
// is being logged is dropped.
void install_qt_message_handler() noexcept;

// The terminate handler: an exception that no handler caught is logged ("[crash] unhandled exception", or the
// thread record off the main thread) with its kind, text and stack, then the previous handler runs.
void install_uncaught_exception_handlers() noexcept;

// Gives the calling thread its name: the full `name` for the crash records and log lines, the first 15
// characters for the system's thread name.
void name_current_thread(const char* name) noexcept;

// The calling thread's call stack, one frame a line, demangled where possible.
QString current_stack_text(int skip_frames = 0);

} // namespace bm
