// The plan of the week preview's tests: a phase that starts on a Thursday, trainings with step lines, step
// objects and loads, a nutrition week with the plan's FTP, and a second phase whose first week has three
// trainings on Monday and one on Friday.
#pragma once

#include "core/plan/brindlemar_model.h"
#include "core/base/json_text.h"

#include <QDate>

#include <memory>

namespace bm::test {

// - "p1" Grundlage, Thursday 2025-03-06 .. 2025-03-16: on Thursday 6 a ride "Endurance" ("1,5h", load 85, a
//   repeat block) and a run "Locker" (45, "-45m Z2"); on Saturday 8 a yoga "Dehnen" (30, load "12"); on Sunday 9
//   a training without name and sport whose steps hold a line and two step objects (one tooltip with markup);
//   on Monday 10 a swim "Technik"; one nutrition week 2025-03-10 .. 16 (FTP 250, a breakfast, a description).
// - "p2" Aufbau, 2025-03-17 .. 2025-03-30: Monday 17 a ride "Zeta" and runs "Beta" and "Alpha", Friday 21 a run
//   "Freitag"; no nutrition.
Json week_preview_plan();

// The weeks of that plan.
WeekRef preview_week_thu_sun(); // p1, 2025-03-06 .. 03-09
WeekRef preview_week_with_nutrition(); // p1, 2025-03-10 .. 03-16
WeekRef preview_week_four_trainings(); // p2, 2025-03-17 .. 03-23

} // namespace bm::test
