// Runs the Windows platform layers on Windows (or under Wine) and reports one line per check:
// "<check>: ok" or "<check>: FAIL <why>", plus "roaming_folder=<path>" and "package=<state>".
// Exit code 0 when every check passed. Built and run by tests/core/test_windows_layers.cpp.
#include "core/settings/win_dpapi.h"
#include "core/base/win_known_folder.h"
#include "core/base/win_package.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Raised only by report, and read once by main to pick the exit code, so a check that skips report
// cannot fail the run.
int g_failures = 0;

// The reason is printed only on failure, so callers pass it unconditionally. Each check returns
// right after an early failure, otherwise one name would get both a FAIL and an ok line.
void report(const char* check, bool ok, const std::string& why = {})
{
    if (ok) {
        std::printf("%s: ok\n", check);
    } else {
        ++g_failures;
        std::printf("%s: FAIL %s\n", check, why.c_str());
    }
}

std::string utf8(const std::wstring& text)
{
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here. With
    // an explicit length it adds no terminator, and the first call's result is exactly the size of
    // the string.
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void check_dpapi_round_trip()
{
    // The inputs cover a single byte, multi-byte UTF-8, a long value and an embedded nul. The nul
    // case passes its length of 10, because construction from the bare literal would stop after
    // "nul".
    const std::vector<std::string> secrets = {
        "x",
        "sk-live-\xC3\xA4\xC3\xB6\xC3\xBC-\xF0\x9F\x99\x82", // umlauts and an emoji in UTF-8
        std::string(5000, 'k'),
        std::string("nul\0inside", 10),
    };
    for (const auto& secret : secrets) {
        const auto blob = bm::win::dpapi_protect(secret);
        if (!blob) {
            report("dpapi_round_trip", false, "protect failed");
            return;
        }
        // A one-byte secret can turn up in any blob by chance; longer ones must not.
        if (secret.size() >= 8 && blob->find(secret) != std::string::npos) {
            report("dpapi_round_trip", false, "blob holds the clear text");
            return;
        }
        const auto back = bm::win::dpapi_unprotect(*blob);
        if (!back || *back != secret) {
            report("dpapi_round_trip", false, "unprotect did not give the secret back");
            return;
        }
    }
    report("dpapi_round_trip", true);
}

void check_dpapi_damaged_blob()
{
    const auto blob = bm::win::dpapi_protect("token-123");
    // The minimum of 16 bytes keeps the index size() - 8 below in range. A shorter blob is
    // reported as a protect failure too.
    if (!blob || blob->size() < 16) {
        report("dpapi_damaged_blob", false, "protect failed");
        return;
    }
    std::string flipped = *blob;
    // XOR with a nonzero value always changes the byte, so the copy differs from the real blob in
    // exactly one place while its length stays the same.
    flipped[flipped.size() - 8] = char(flipped[flipped.size() - 8] ^ 0x5a);
    const std::string truncated = blob->substr(0, blob->size() / 2);
    // Each of the four inputs has to be refused: one byte changed, cut to half, empty, and plain
    // text. A single accepted one makes ok false.
    const bool ok = !bm::win::dpapi_unprotect(flipped) && !bm::win::dpapi_unprotect(truncated)
        && !bm::win::dpapi_unprotect("") && !bm::win::dpapi_unprotect("not a blob at all");
    report("dpapi_damaged_blob", ok, "a damaged blob was accepted");
}

void check_roaming_folder()
{
    const auto folder = bm::win::roaming_app_data_folder();
    if (!folder) {
        report("roaming_folder", false, "no answer");
        return;
    }
    // Printed before the folder is tested, so the path is in the output even when the check fails.
    std::printf("roaming_folder=%s\n", utf8(*folder).c_str());
    const DWORD attributes = GetFileAttributesW(folder->c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would also look set for
    // a missing path. Both tests are needed.
    report("roaming_folder", attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
        "the answered folder does not exist");
}

// The state is printed first and judged afterwards, so a failing run still shows which answer came
// back.
void check_package_identity()
{
    const bm::win::PackageIdentity identity = bm::win::current_package_identity();
    switch (identity.state) {
    case bm::win::PackageIdentity::State::NotPackaged:
        std::printf("package=not_packaged\n");
        break;
    case bm::win::PackageIdentity::State::Packaged:
        std::printf("package=packaged %s\n", utf8(identity.family_name).c_str());
        break;
    case bm::win::PackageIdentity::State::Failed:
        std::printf("package=failed\n");
        break;
    }
    // This driver always runs unpackaged.
    report("package_identity", identity.state == bm::win::PackageIdentity::State::NotPackaged,
        "expected the unpackaged answer");
}

} // namespace

int main()
{
    // The checks do not depend on each other, and a failed one does not stop those after it.
    check_dpapi_round_trip();
    check_dpapi_damaged_blob();
    check_roaming_folder();
    check_package_identity();
    std::fflush(stdout);
    return g_failures == 0 ? 0 : 1;
}
