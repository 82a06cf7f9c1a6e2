// Secrets at rest: the stored form of a secret in app_config.json and back.
//
// Windows: "dpapi:" + Base64 of the user-scope data-protection blob of the UTF-8 text.
// Elsewhere: "bmenc1:" + Base64 of nonce (12 bytes), AES-256-GCM ciphertext and tag (16 bytes), under a
// random 256-bit per-user key kept in the owner-only file `secret.key` of the data folder, made on first use.
// None of these functions throws; a secret never appears in the clear in a stored form or in the log.
#pragma once

#include <QString>

namespace bm {

inline constexpr const char* DPAPI_SECRET_PREFIX = "dpapi:";
inline constexpr const char* LOCAL_SECRET_PREFIX = "bmenc1:";
inline constexpr const char* SECRET_KEY_FILENAME = "secret.key";

// The stored form of `text`. "" stays ""; a text already in stored form is returned unchanged. When the
// protection fails the result is "" (the failure is logged, never the value).
QString encrypt_secret(const QString& text) noexcept;

// The readable text of a stored form; "" when it cannot be unprotected here (damaged, made with another
// key, or a form of another system). A text without a stored-form prefix is returned unchanged: a secret
// stored plain by an earlier version is read as it is and put into stored form by the next save.
QString decrypt_secret(const QString& text) noexcept;

// True when `text` begins with a stored-form prefix of any system.
bool is_encrypted_secret(const QString& text) noexcept;

// Where the per-user key of the non-Windows stored form lives (app_data_dir() joined with SECRET_KEY_FILENAME).
QString secret_key_file_path();

// Throws IoError (the platform's text, never a value) when the key file exists but cannot be read: no access,
// an I/O error, no file handle left, or something other than a regular file in its place. Then no stored form
// can be read or made, and a save would write "" over every secret, so the settings are neither loaded nor
// saved. A missing or damaged key is no failure: it is made anew on first use. Nothing to check on Windows.
void check_secret_key_readable();

// Test seam: while not 0, every read of the key file fails with this errno value (EIO, EMFILE, EACCES, ...),
// as a read that the system refuses does. 0 restores the real reads.
void set_secret_key_read_failure(int error_number);

} // namespace bm
