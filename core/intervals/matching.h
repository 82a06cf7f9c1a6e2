// Which calendar events belong to a plan: the upload stamps every event with the plan's uid as `external_id`;
// events of older versions carry "icu_sync:plan:" followed by the uid (and possibly more).
#pragma once

#include "core/base/json_text.h"

#include <QString>

namespace bm {

// The prefix of the older external-id form; the uid follows it directly.
inline constexpr const char* LEGACY_PLAN_EXTERNAL_ID_PREFIX = "icu_sync:plan:";

// The older form for a uid: the prefix followed by the uid trimmed.
QString legacy_plan_external_id(const QString& plan_uid);

// True when `ext` is the trimmed uid itself or begins with the older form of it. The external id is compared as
// it stands (a uid followed by a blank is another plan's); false unless both are texts and the uid is not blank.
bool matches_plan_external_id(const Json& ext, const QString& plan_uid);
bool matches_plan_external_id(const QString& ext, const QString& plan_uid);

} // namespace bm
