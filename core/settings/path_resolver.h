// Paths of the legacy root configuration (see core/settings/config_loader.h).
#pragma once

#include "core/base/json_text.h"

#include <QString>

#include <optional>

namespace bm {

// The trimmed `root_dir` of the running system's bucket when it is non-blank text (brings `cfg` into the
// bucket form). Never fails.
std::optional<QString> get_root_dir(Json& cfg) noexcept;

// <root>/Trainingsplan/trainingsplan.json, or std::nullopt without a root folder or when it does not exist.
// With `ensure_dirs` the folder Trainingsplan is made first (best effort). Never fails.
std::optional<QString> resolve_trainingsplan_path(Json& cfg, bool ensure_dirs = true) noexcept;

} // namespace bm
