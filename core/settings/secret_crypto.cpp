/*
 * Turns secrets into their stored form and back. encrypt_secret sends the UTF-8 bytes to the
 * data-protection API on Windows and to local_protect elsewhere; decrypt_secret chooses the way
 * back by the prefix and accepts only strict Base64 and valid UTF-8. Outside Windows both
 * directions take their key from user_key, which reads the key file anew on each call under
 * g_key_mutex; only encryption may create or replace that file. Inner failures travel outwards as
 * std::nullopt, and the two public conversions turn them into an empty string.
 */
#include "core/settings/secret_crypto.h"

#include "core/base/app_logger.h"
#include "core/base/data_dirs.h"
#include "core/base/json_text.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#ifdef _WIN32
#include "core/settings/win_dpapi.h"
#else
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bm {

namespace {

QByteArray utf8_of(const QString& text) { return text.toUtf8(); }

// UTF-8 bytes to text; std::nullopt when they are not valid UTF-8.
std::optional<QString> strict_utf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call. decode() does its work when the result is assigned to the QString, so hasError()
    // has to come after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QByteArray> strict_base64(QStringView text)
{
    // Without the abort option Qt skips characters outside the alphabet, and a damaged value would
    // decode to other bytes instead of failing.
    auto result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

void log_protect_failure(const QString& why) noexcept
{
    // The reason only: the value itself never reaches the log.
    log_message(QStringLiteral("[secrets] protecting a secret failed: ") + why, LogLevel::Error);
}

#ifndef _WIN32

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
// The prefix is bound to the ciphertext, so a value cannot be moved to another stored-form version.
constexpr char kAad[] = "bmenc1";

// Serialises key creation inside this process; other processes are kept apart by link(2) below.
std::mutex g_key_mutex;

enum class KeyFileState { Ok, Missing, Damaged, Unreadable };

// state starts as Unreadable, so an early return that sets only error reports an unreadable file.
// For Ok and Damaged error stays 0.
struct KeyRead {
    KeyFileState state = KeyFileState::Unreadable;
    QByteArray key;
    int error = 0;
};

QString errno_reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Atomic because it is set without g_key_mutex. A value other than 0 takes the place of the open()
// call; ENOENT then reads as a missing file, other values as an unreadable one.
std::atomic<int> g_forced_read_failure { 0 };

KeyRead read_key_file(const QByteArray& path)
{
    KeyRead r;
    const int forced = g_forced_read_failure.load();
    // Non-blocking: a pipe in the key's place must not stall the caller.
    const int fd = forced ? -1 : ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        r.error = forced ? forced : errno;
        r.state = r.error == ENOENT ? KeyFileState::Missing : KeyFileState::Unreadable;
        return r;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        r.error = errno;
        ::close(fd);
        return r;
    }
    // The type is that of the opened descriptor, so it belongs to the very file read below. The
    // error is chosen by hand because no system call failed here that could have set errno.
    if (!S_ISREG(st.st_mode)) {
        r.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return r;
    }
    // The key file is owner-only; tighten one that was loosened by hand.
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    // One byte more than a key, so that an overlong file shows: it fills all 33 bytes and counts
    // as damaged, while a 32-byte buffer would pass its beginning off as a good key.
    char buf[kKeyBytes + 1];
    ssize_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + total, sizeof buf - size_t(total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r.error = errno;
            ::close(fd);
            return r;
        }
        // read() may deliver less than asked for, so the loop goes on until the end of the file or
        // a full buffer.
        if (n == 0 || (total += n) == ssize_t(sizeof buf))
            break;
    }
    ::close(fd);
    if (total != kKeyBytes) {
        r.state = KeyFileState::Damaged;
        return r;
    }
    r.state = KeyFileState::Ok;
    r.key = QByteArray(buf, kKeyBytes);
    return r;
}

bool random_bytes(unsigned char* out, int n) { return RAND_bytes(out, n) == 1; }

// Carries on after partial writes and interrupting signals; false means that some of the bytes may
// already be in the file.
bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Publishes a fresh key at `path` unless another thread or process got there first. The key is written
// completely to a private temporary file and then hard-linked into place, so no reader ever sees a
// half-written key and an existing key is never replaced. Returns an errno value, 0 on success or when
// another writer won.
int create_key_file(const QString& path)
{
    unsigned char key[kKeyBytes];
    if (!random_bytes(key, kKeyBytes))
        return EIO;
    const QByteArray target = QFile::encodeName(path);
    // The temporary file lies beside the target because a hard link cannot cross file systems. The
    // random suffix and O_EXCL keep two writers off the same file.
    const QByteArray tmp = target + ".new." + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return errno;
    // The bytes are flushed to disk before the link gives them their final name.
    const bool written = write_all(fd, reinterpret_cast<const char*>(key), kKeyBytes) && ::fsync(fd) == 0;
    // Saved at once, because close() and unlink() may change errno.
    const int write_err = errno;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.constData());
        return write_err ? write_err : EIO;
    }
    int err = 0;
    // EEXIST means that another writer has published its key; err stays 0 and user_key reads that
    // key back.
    if (::link(tmp.constData(), target.constData()) != 0 && errno != EEXIST) {
        err = errno;
        // File systems without hard links: exclusive creation still never replaces an existing key.
        if (err == EPERM || err == ENOTSUP || err == EXDEV || err == EMLINK) {
            const int direct = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
            if (direct >= 0) {
                err = write_all(direct, reinterpret_cast<const char*>(key), kKeyBytes) && ::fsync(direct) == 0 ? 0
                                                                                                               : EIO;
                ::close(direct);
            } else {
                // Another writer may also win between the failed link and this open, which again
                // counts as success.
                err = errno == EEXIST ? 0 : errno;
            }
        }
    }
    ::unlink(tmp.constData());
    return err;
}

// The per-user key. With `create`, a missing key is made and a damaged one replaced (its secrets are
// unreadable either way); the key is always read back from disk so that every writer uses the one that won.
std::optional<QByteArray> user_key(bool create, QString* why)
{
    // Held across read, creation and read-back, so two threads of this process cannot both act on
    // the same missing or damaged file. The mutex is not recursive: a caller must not hold it
    // already.
    std::lock_guard lock(g_key_mutex);
    const QString path = secret_key_file_path();
    const QByteArray native = QFile::encodeName(path);
    KeyRead r = read_key_file(native);
    if (r.state == KeyFileState::Ok)
        return r.key;
    // An unreadable file may still hold the good key, for example when the process has run out of
    // file handles, so it is not replaced even with `create`.
    if (!create || r.state == KeyFileState::Unreadable) {
        if (why)
            *why = r.state == KeyFileState::Unreadable ? QStringLiteral("key file unreadable: ") + errno_reason(r.error)
                                                       : QStringLiteral("no key file");
        return std::nullopt;
    }
    if (r.state == KeyFileState::Damaged) {
        log_message(QStringLiteral("[secrets] the key file is damaged and is replaced; secrets stored with it "
                                   "are lost: ")
                + path,
            LogLevel::Warning);
        unsigned char key[kKeyBytes];
        if (!random_bytes(key, kKeyBytes)) {
            if (why)
                *why = QStringLiteral("no random bytes");
            return std::nullopt;
        }
        try {
            // create_key_file cannot serve here: it would meet the damaged file, take it for
            // another writer's key and leave it in place.
            atomic_write_file(path, std::string_view(reinterpret_cast<const char*>(key), kKeyBytes), 0600);
        } catch (const std::exception& e) {
            if (why)
                *why = QString::fromUtf8(e.what());
            return std::nullopt;
        }
    } else if (const int err = create_key_file(path); err != 0) {
        if (why)
            *why = QStringLiteral("cannot create the key file: ") + errno_reason(err);
        return std::nullopt;
    }
    r = read_key_file(native);
    if (r.state == KeyFileState::Ok)
        return r.key;
    if (why)
        *why = QStringLiteral("the key file cannot be read back");
    return std::nullopt;
}

// Owns one cipher context; copying is barred because both copies would free it. ctx is null when
// the allocation failed, which the callers test before any other call.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    CipherCtx() = default;
    CipherCtx(const CipherCtx&) = delete;
    CipherCtx& operator=(const CipherCtx&) = delete;
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* uchars(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

// Builds nonce, ciphertext and tag in one buffer. GCM ciphertext is as long as its plain text, so
// 5 bytes give 12 + 5 + 16 = 33 bytes, which become 44 Base64 characters after the prefix. `why`
// must not be null here.
std::optional<QString> local_protect(const QByteArray& plain, QString* why)
{
    const std::optional<QByteArray> key = user_key(true, why);
    if (!key)
        return std::nullopt;
    QByteArray out(kNonceBytes + plain.size() + kTagBytes, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    // Each call draws a fresh nonce: GCM loses its protection when a nonce is used twice under one
    // key.
    if (!random_bytes(nonce, kNonceBytes)) {
        *why = QStringLiteral("no random bytes");
        return std::nullopt;
    }
    CipherCtx c;
    int len = 0;
    int total = 0;
    auto* body = nonce + kNonceBytes;
    // The order is fixed: cipher, nonce length, then key and nonce, then the bound prefix, then
    // the text; the tag exists only after the final call. sizeof kAad - 1 leaves out the
    // terminating zero, and the comma expressions keep the running length without ending the chain
    // on a zero.
    const bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1
        && EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, uchars(*key), nonce) == 1
        && EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAad), int(sizeof kAad - 1))
            == 1
        && EVP_EncryptUpdate(c.ctx, body, &len, uchars(plain), int(plain.size())) == 1 && ((total = len), true)
        && EVP_EncryptFinal_ex(c.ctx, body + total, &len) == 1 && ((total += len), total == plain.size())
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, body + total) == 1;
    if (!ok) {
        *why = QStringLiteral("encryption failed");
        return std::nullopt;
    }
    return QLatin1String(LOCAL_SECRET_PREFIX) + QString::fromLatin1(out.toBase64());
}

std::optional<QByteArray> local_unprotect(QStringView encoded)
{
    const std::optional<QByteArray> raw = strict_base64(encoded);
    // Fewer than 28 bytes cannot hold nonce and tag, and body_len would turn negative. Exactly 28
    // stands for an empty text.
    if (!raw || raw->size() < kNonceBytes + kTagBytes)
        return std::nullopt;
    // Reading never creates a key: a new one could not open an existing value.
    const std::optional<QByteArray> key = user_key(false, nullptr);
    if (!key)
        return std::nullopt;
    const int body_len = int(raw->size()) - kNonceBytes - kTagBytes;
    const auto* nonce = uchars(*raw);
    const auto* body = nonce + kNonceBytes;
    // A copy, because the call that sets the tag takes a non-const pointer and raw is const.
    QByteArray tag = raw->right(kTagBytes);
    QByteArray plain(body_len, '\0');
    CipherCtx c;
    int len = 0;
    int total = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // Mirrors the steps of local_protect with the same bound prefix; the expected tag has to be
    // set before the final call. The bytes in `plain` count for nothing until that call succeeds,
    // so they are returned only afterwards.
    const bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1
        && EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, uchars(*key), nonce) == 1
        && EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAad), int(sizeof kAad - 1))
            == 1
        && EVP_DecryptUpdate(c.ctx, out, &len, body, body_len) == 1 && ((total = len), true)
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1
        // Final checks the tag: a tampered value fails here.
        && EVP_DecryptFinal_ex(c.ctx, out + total, &len) == 1 && (total += len) == body_len;
    if (!ok)
        return std::nullopt;
    return plain;
}

#endif // !_WIN32

} // namespace

QString secret_key_file_path() { return app_data_dir() + QLatin1Char('/') + QLatin1String(SECRET_KEY_FILENAME); }

// Goes through the same read as user_key, so a failure forced by the test seam shows here too.
// Missing and damaged files pass, since encryption can make a new key for them.
void check_secret_key_readable()
{
#ifndef _WIN32
    KeyRead r;
    {
        std::lock_guard lock(g_key_mutex);
        r = read_key_file(QFile::encodeName(secret_key_file_path()));
    }
    if (r.state == KeyFileState::Unreadable)
        throw IoError(errno_text(r.error, secret_key_file_path()), r.error);
#endif
}

void set_secret_key_read_failure(int error_number)
{
#ifndef _WIN32
    g_forced_read_failure.store(error_number);
#else
    (void)error_number;
#endif
}

// Knows the prefixes of both systems, so encrypt_secret does not wrap a form brought over from the
// other one a second time.
bool is_encrypted_secret(const QString& text) noexcept
{
    return text.startsWith(QLatin1String(DPAPI_SECRET_PREFIX)) || text.startsWith(QLatin1String(LOCAL_SECRET_PREFIX));
}

QString encrypt_secret(const QString& text) noexcept
{
    // Encrypting twice is harmless for this reason: the second call sees the prefix and hands the
    // text back.
    if (text.isEmpty() || is_encrypted_secret(text))
        return text;
    QString why;
    try {
#ifdef _WIN32
        if (const auto blob = win::dpapi_protect(utf8_of(text).toStdString()))
            return QLatin1String(DPAPI_SECRET_PREFIX)
                + QString::fromLatin1(QByteArray(blob->data(), qsizetype(blob->size())).toBase64());
        why = QStringLiteral("CryptProtectData failed");
#else
        if (auto stored = local_protect(utf8_of(text), &why))
            return *stored;
#endif
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    } catch (...) {
        why = QStringLiteral("unknown error");
    }
    log_protect_failure(why);
    return {};
}

// The prefix alone selects the branch. A form of the other system gives "" and not the raw text,
// so callers do not take ciphertext for a secret; failures here are not logged.
QString decrypt_secret(const QString& text) noexcept
{
    try {
        if (text.startsWith(QLatin1String(DPAPI_SECRET_PREFIX))) {
#ifdef _WIN32
            const auto raw = strict_base64(QStringView(text).mid(qsizetype(std::strlen(DPAPI_SECRET_PREFIX))));
            if (!raw)
                return {};
            const auto plain = win::dpapi_unprotect(std::string_view(raw->constData(), size_t(raw->size())));
            if (!plain)
                return {};
            return strict_utf8(QByteArray(plain->data(), qsizetype(plain->size()))).value_or(QString());
#else
            return {};
#endif
        }
        if (text.startsWith(QLatin1String(LOCAL_SECRET_PREFIX))) {
#ifdef _WIN32
            return {};
#else
            const auto plain = local_unprotect(QStringView(text).mid(qsizetype(std::strlen(LOCAL_SECRET_PREFIX))));
            if (!plain)
                return {};
            return strict_utf8(*plain).value_or(QString());
#endif
        }
        return text;
    } catch (...) {
        return {};
    }
}

} // namespace bm
