#ifdef _WIN32

#include "core/base/win_known_folder.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace bm::win {

std::optional<std::wstring> roaming_app_data_folder()
{
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
    // The buffer must be freed even when the call fails.
    std::optional<std::wstring> result;
    if (SUCCEEDED(hr) && path && *path)
        result = std::wstring(path);
    if (path)
        CoTaskMemFree(path);
    return result;
}

} // namespace bm::win

#endif
