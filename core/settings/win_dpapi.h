// The Windows data-protection API in the current user's scope, for secrets at rest.
// Standard library and Win32 only, so the layer can be built and run on its own (tests/win).
#pragma once

#ifdef _WIN32

#include <optional>
#include <string>
#include <string_view>

namespace bm::win {

// CryptProtectData of the bytes: no description, no extra entropy, no prompt, flags 0. The blob's bytes,
// or std::nullopt when the call fails.
std::optional<std::string> dpapi_protect(std::string_view plain);

// CryptUnprotectData of a blob made by dpapi_protect: no entropy, no prompt, flags 0. std::nullopt when the
// blob is damaged, belongs to another user or the call fails.
std::optional<std::string> dpapi_unprotect(std::string_view blob);

} // namespace bm::win

#endif
