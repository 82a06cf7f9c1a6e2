// A generated year plan for benchmarks: 53 Monday weeks in 8 phases, about 400 trainings with step lines and
// 52 nutrition weeks of 7 days x 5 meals; about 1 MB of JSON. Deterministic.
#pragma once

#include "core/json_text.h"

namespace bm::bench {

Json make_year_plan();
// The plan as the pretty file text the program writes.
const std::string& year_plan_text();
// The median time of a bare parse of that text, in seconds: the one baseline of every ratio counter.
double year_plan_bare_parse_seconds();

} // namespace bm::bench
