// A generated year plan for benchmarks: 53 Monday weeks in 8 phases, about 400 trainings with step lines and
// 52 nutrition weeks of 7 days x 5 meals; about 1 MB of JSON. Deterministic.
#pragma once

#include "core/base/json_text.h"

namespace bm::bench {

Json make_year_plan();
// The plan as the pretty file text the program writes.
const std::string& year_plan_text();
// One bare parse of that text, timed, in seconds: the baseline of every ratio counter. A benchmark runs it in
// the same loop as the work it measures, so both meet the same caches, clock and neighbours, and divides the
// sums.
double time_bare_parse();

} // namespace bm::bench
