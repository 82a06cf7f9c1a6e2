/*
 * Ties a calendar event to a plan by text alone; the Json overload rejects non-strings and passes
 * the rest to the QString one.
 */
#include "core/intervals/matching.h"

namespace bm {

QString legacy_plan_external_id(const QString& plan_uid)
{
    return QString::fromLatin1(LEGACY_PLAN_EXTERNAL_ID_PREFIX) + py_strip(plan_uid);
}

bool matches_plan_external_id(const Json& ext, const QString& plan_uid)
{
    if (!ext.is_string())
        return false;
    return matches_plan_external_id(qs(ext.get_ref<const std::string&>()), plan_uid);
}

bool matches_plan_external_id(const QString& ext, const QString& plan_uid)
{
    const QString uid = py_strip(plan_uid);
    // With a blank uid the bare prefix would match every older event.
    if (ext.isEmpty() || uid.isEmpty())
        return false;
    return ext == uid || ext.startsWith(legacy_plan_external_id(uid));
}

} // namespace bm
