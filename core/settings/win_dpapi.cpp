/*
 * Protects and unprotects byte strings with the Windows data-protection calls. Each function
 * passes its input as a DATA_BLOB without copying it, lets LocalBlob own the output and copies the
 * result out before that buffer is freed.
 */
#ifdef _WIN32

#include "core/settings/win_dpapi.h"

#include <windows.h>

#include <dpapi.h>
#include <wincrypt.h>

#include <limits>

namespace bm::win {

namespace {

// Both calls hand their output buffer to us; LocalFree releases it on every path.
struct LocalBlob {
    DATA_BLOB blob { 0, nullptr };
    LocalBlob() = default;
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;
    ~LocalBlob()
    {
        if (blob.pbData)
            LocalFree(blob.pbData);
    }
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData); }
};

// cbData is a 32-bit DWORD; a longer input would be cut to its low 32 bits, so both functions
// refuse it.
bool fits_dword(std::string_view data) { return data.size() <= std::numeric_limits<DWORD>::max(); }

DATA_BLOB input_blob(std::string_view data)
{
    DATA_BLOB in;
    in.cbData = static_cast<DWORD>(data.size());
    // The API takes a non-const pointer but only reads the input.
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
    return in;
}

} // namespace

std::optional<std::string> dpapi_protect(std::string_view plain)
{
    if (!fits_dword(plain))
        return std::nullopt;
    DATA_BLOB in = input_blob(plain);
    LocalBlob out;
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out.blob))
        return std::nullopt;
    return out.bytes();
}

std::optional<std::string> dpapi_unprotect(std::string_view blob)
{
    if (blob.empty() || !fits_dword(blob))
        return std::nullopt;
    DATA_BLOB in = input_blob(blob);
    LocalBlob out;
    LPWSTR description = nullptr;
    const BOOL ok = CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, 0, &out.blob);
    // Freed before ok is tested, so the failure path releases it too.
    if (description)
        LocalFree(description);
    if (!ok)
        return std::nullopt;
    return out.bytes();
}

} // namespace bm::win

#endif
