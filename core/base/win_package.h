// The Windows packaged-app identity of the running process.
// Standard library and Win32 only, so the layer can be built and run on its own (tests/win).
#pragma once

#ifdef _WIN32

#include <string>

namespace bm::win {

struct PackageIdentity {
    enum class State {
        Packaged, // `family_name` holds the package family name
        NotPackaged, // the process has no package identity
        Failed, // the query is unavailable or answered outside its protocol
    };
    State state = State::Failed;
    std::wstring family_name;
};

// GetCurrentPackageFamilyName, asked twice: first with a zero length (must answer 0 or 122 and a length
// above 1; 15700 means "not packaged"), then with a buffer of that length (must answer 0). A name that is
// empty after trimming counts as a failure. Looked up at run time: older Windows versions lack the call.
PackageIdentity current_package_identity();

} // namespace bm::win

#endif
