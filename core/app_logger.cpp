#include "core/app_logger.h"

namespace bm {

// The rotating file log is not built yet; until then lines are dropped.
void log_message(const QString& msg, LogLevel level) noexcept
{
    (void)msg;
    (void)level;
}

} // namespace bm
