// The per-user settings document app_config.json: where it lives, reading with repairs, writing whole,
// secrets at rest, and the small shared operations on it.
#pragma once

#include "core/json_io.h"

#include <QString>

namespace bm {

inline constexpr const char* ORGANIZATION_NAME = "Quelva GmbH";
inline constexpr const char* APPLICATION_NAME = "Brindlemar";
inline constexpr const char* APP_CONFIG_FILENAME = "app_config.json";

// The primary per-user data folder, created when missing.
QString app_data_dir();

} // namespace bm
