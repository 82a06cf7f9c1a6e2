/*
 * Holds one process-wide optional override of the addresses behind a mutex; a read copies the
 * override, or builds the default addresses when none is set, while it holds the lock.
 */
#include "core/intervals/intervals_endpoints.h"

#include <mutex>

namespace bm {

namespace {

std::mutex& addresses_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<IntervalsAddresses>& addresses_override()
{
    static std::optional<IntervalsAddresses> addresses;
    return addresses;
}

} // namespace

IntervalsAddresses intervals_addresses()
{
    const std::lock_guard lock(addresses_mutex());
    return addresses_override().value_or(IntervalsAddresses {});
}

void set_intervals_addresses(std::optional<IntervalsAddresses> addresses)
{
    const std::lock_guard lock(addresses_mutex());
    addresses_override() = std::move(addresses);
}

} // namespace bm
