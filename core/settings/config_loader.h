// The legacy per-machine root configuration of older installations: config.json in the root folder that the
// pointer file .root_dir in the program folder names. Read only; the process start-up switches it off.
#pragma once

#include "core/base/intervals_defaults.h"
#include "core/base/json_text.h"

#include <QString>

namespace bm {

inline constexpr const char* ROOT_POINTER_FILENAME = ".root_dir";
inline constexpr const char* LEGACY_CONFIG_FILENAME = "config.json";
inline constexpr const char* DISABLE_ROOT_POINTER_ENV = "BRINDLEMAR_DISABLE_ROOT_POINTER";

// True when BRINDLEMAR_DISABLE_ROOT_POINTER is "1", "on", "yes" or "true" (trimmed, any case).
bool root_pointer_disabled() noexcept;

// The running system's bucket of `paths`: "macos" on macOS, "windows" everywhere else.
QString platform_bucket_key();

// One colour name per phase type, the phase notes' defaults (PHASE_NOTE_DEFAULT_COLORS): base_1 "sky", base_2
// "green", build_1 "yellow", build_2 "orange", peak "red", raceweek "race", recovery "gray".
Json default_phase_colors();

// The legacy configuration, or an empty object when switched off, when `allow_root_pointer` is false or when
// there is no root or no readable config.json. The running system's bucket holds the pointer's root as
// `root_dir`; obsolete path keys are dropped; `base_url` and `phase_colors` get their defaults. Never fails,
// writes nothing.
Json load_config(bool allow_root_pointer = true) noexcept;
// The same with the pointer file looked up in `program_folder`.
Json load_config_from(const QString& program_folder, bool allow_root_pointer = true) noexcept;

// The running system's bucket object of `cfg`, after bringing `cfg.paths` into the bucket form in place (a flat
// `paths` moves into the running system's bucket). For a `cfg` that is no object: a fresh empty object that
// belongs to nothing (writes to it are lost).
Json& get_platform_paths(Json& cfg);

} // namespace bm
