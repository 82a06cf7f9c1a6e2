// The Intervals addresses that widgets reach through nested dialogs (the roster dialogs' profile test, the
// athlete page's fetches): the program's constants, unless a test has pointed them at its fake. Not a setting:
// nothing a user can change reaches it.
#pragma once

#include "core/base/intervals_defaults.h"

#include <QString>

#include <optional>

namespace bm {

struct IntervalsAddresses {
    // The REST API base, as INTERVALS_API_BASE_URL: origin plus "/api/v1", no trailing slash.
    QString api_base_url = QString::fromLatin1(INTERVALS_API_BASE_URL);

    bool operator==(const IntervalsAddresses&) const = default;
};

// The addresses in force; a copy, safe on any thread.
IntervalsAddresses intervals_addresses();

// Test seam: the addresses every later intervals_addresses() gives; std::nullopt restores the constants.
void set_intervals_addresses(std::optional<IntervalsAddresses> addresses);

} // namespace bm
