/*
 * Changes environment variables through apply and puts the earlier state back in the destructor.
 */
#include "tests/support/scoped_env.h"

#include <QtGlobal>

#include <ctime>

namespace bm::test {

namespace {

void apply(const char* name, const std::optional<QByteArray>& value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
    // The C library keeps the zone it last read, so a new TZ needs tzset.
    if (qstrcmp(name, "TZ") == 0)
        ::tzset();
}

} // namespace

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, EnvValue>> values)
{
    for (const auto& [name, value] : values)
        set(name, value);
}

ScopedEnv::~ScopedEnv()
{
    for (const auto& [name, value] : m_saved)
        apply(name.c_str(), value);
}

void ScopedEnv::set(const char* name, const EnvValue& value)
{
    // Only the first change of a name is saved: A=1 set to 2, then 3, returns to 1.
    if (!m_saved.count(name))
        m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    apply(name, value.bytes);
}

} // namespace bm::test
