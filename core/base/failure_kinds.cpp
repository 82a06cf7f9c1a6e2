/*
 * Names a failure's kind by its dynamic type and builds the "{Kind}: {text}" line from it;
 * anything thrown while naming it gives an empty kind, since the function is noexcept.
 */
#include "core/base/failure_kinds.h"

#include "core/base/json_text.h"

namespace bm {

std::string failure_kind_of(const std::exception& e) noexcept
{
    try {
        if (const auto* kinded = dynamic_cast<const KindedError*>(&e))
            return kinded->kind();
        if (dynamic_cast<const JsonParseError*>(&e) || dynamic_cast<const nlohmann::json::parse_error*>(&e))
            return failure_kind::JSON_DECODE;
        return failure_kind::GENERIC;
    } catch (...) {
        return {};
    }
}

std::string failure_line(const std::exception& e) { return failure_kind_of(e) + ": " + e.what(); }

} // namespace bm
