// Per-day coach data of an athlete: recent activities, wellness and planned workouts from Intervals, renamed
// into flat records and merged into one record per calendar day.
#pragma once

#include "core/intervals/intervals_api.h"
#include "core/base/json_text.h"

#include <QDate>

namespace bm {

// One coach day record per day from `start_date` to `end_date` (both included, ascending), each
// {date, wellness, activities, planned_workouts}. Three calls (activities, wellness, events), one each
// whatever the range; any failure of them reaches the caller and nothing is returned. Single entries without a
// usable date in the range are dropped.
Json fetch_coach_data_range(IntervalsClient& client, const QDate& start_date, const QDate& end_date);

// The flat records, in their field order (for tests and the coach JSON).
Json coach_activity_record(const Json& activity, const QDate& date);
Json coach_wellness_record(const Json& entry);
Json coach_planned_workout_record(const Json& event, const QDate& date);

} // namespace bm
