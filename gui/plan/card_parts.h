// What the week tiles and the phase cards share of their figures. For the two only.
#pragma once

#include <algorithm>
#include <climits>

namespace bm::card_parts {

inline int clamp_int(long long v) { return int(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

} // namespace bm::card_parts
