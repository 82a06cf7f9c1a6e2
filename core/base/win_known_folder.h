// The Windows known-folder lookup of the roaming application-data folder.
// Standard library and Win32 only, so the layer can be built and run on its own (tests/win).
#pragma once

#ifdef _WIN32

#include <optional>
#include <string>

namespace bm::win {

// SHGetKnownFolderPath(FOLDERID_RoamingAppData, flags 0, no token), the text freed with CoTaskMemFree.
// std::nullopt when the call fails or answers an empty text.
std::optional<std::wstring> roaming_app_data_folder();

} // namespace bm::win

#endif
