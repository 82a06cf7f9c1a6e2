/*
 * Asks Windows whether the running process has a package identity and under which family name. The
 * function is looked up in kernel32 at run time, then called once for the length and once for the
 * text, which is trimmed before it is returned. There is no shared state, and each call queries
 * Windows afresh.
 */
#ifdef _WIN32

#include "core/base/win_package.h"

#include <windows.h>

#include <vector>

namespace bm::win {

namespace {

using GetCurrentPackageFamilyNameFn = LONG(WINAPI*)(UINT32*, PWSTR);

constexpr LONG kSuccess = 0;
constexpr LONG kInsufficientBuffer = 122;
constexpr LONG kNoPackage = 15700;

bool is_trim_space(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

std::wstring trimmed(const std::wstring& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_trim_space(text[begin]))
        ++begin;
    while (end > begin && is_trim_space(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

GetCurrentPackageFamilyNameFn lookup_query()
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return nullptr;
    // Cast through a generic function pointer: GetProcAddress answers FARPROC.
    return reinterpret_cast<GetCurrentPackageFamilyNameFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetCurrentPackageFamilyName")));
}

} // namespace

PackageIdentity current_package_identity()
{
    // The state starts as Failed, so the early returns that set nothing report a failure.
    PackageIdentity result;
    const GetCurrentPackageFamilyNameFn query = lookup_query();
    if (!query)
        return result;

    UINT32 length = 0;
    const LONG first = query(&length, nullptr);
    if (first == kNoPackage) {
        result.state = PackageIdentity::State::NotPackaged;
        return result;
    }
    if ((first != kSuccess && first != kInsufficientBuffer) || length <= 1)
        return result;

    std::vector<wchar_t> buffer(length, L'\0');
    // The call may overwrite its length argument, so it gets a copy. A name that no longer fits
    // makes this second call fail, and the result stays Failed.
    UINT32 second_length = length;
    if (query(&second_length, buffer.data()) != kSuccess)
        return result;
    buffer.back() = L'\0'; // the length counts the terminator; never read past the buffer
    std::wstring name = trimmed(std::wstring(buffer.data()));
    if (name.empty())
        return result;
    result.state = PackageIdentity::State::Packaged;
    result.family_name = std::move(name);
    return result;
}

} // namespace bm::win

#endif
