// The process start-up before any window: build stamps, the command line, the server address fix-ups, the
// one-shot maintenance commands on the settings file, the diagnostics and the write-through of option values,
// then the hand-off to the GUI start. Every message goes to standard error; nothing here writes the log.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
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

// The start-up sequence on the process's arguments; ends with `gui_start` and returns its exit code, or 0
// after --open-appconfig-dir / --open-appconfig-file. Lines go to standard error unless `report` takes them.
// The values of --intervals-api-key, --api_key and --bm-api-key are overwritten with zero bytes in `argv`
// itself once read (the process list shows that memory); `gui_start` receives a copy of what is left.
int run_startup(int argc, char** argv, const GuiStart& gui_start, const StartupReport& report = {});

} // namespace bm
