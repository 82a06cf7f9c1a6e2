/*
 * Checks that secrets survive encryption and decryption with a key kept in a local file, and that
 * damaged values, lost keys and an unusable key path give empty text. The fixture removes the key
 * before and after each test, so the first encrypt_secret call that needs a key has to make one.
 * Two helpers convert between the stored text and its raw bytes, which lets tests look inside a
 * value or alter it. All tests work on the same key path, so they depend on running one after
 * another.
 */
#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/settings/secret_crypto.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

using namespace bm;

namespace {

// Returns the permission bits alone, without the file type. A failed stat gives 0, which cannot
// match the 0600 or 0700 the tests expect.
unsigned mode_of(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return unsigned(st.st_mode & 0777);
}

// Cuts off the prefix by length without checking it, so the text must already be in the local
// stored form.
QByteArray stored_bytes(const QString& stored)
{
    return QByteArray::fromBase64(stored.mid(qsizetype(qstrlen(LOCAL_SECRET_PREFIX))).toLatin1());
}

// The inverse of stored_bytes, used to put altered bytes back into the stored form.
QString with_bytes(const QByteArray& raw)
{
    return QLatin1String(LOCAL_SECRET_PREFIX) + QString::fromLatin1(raw.toBase64());
}

class SecretCrypto : public ::testing::Test {
protected:
    void SetUp() override { remove_key(); }
    void TearDown() override { remove_key(); }
    // Handles both things a test may leave at the path: a folder, which removeRecursively deletes,
    // or a plain file, which QFile::remove deletes. The results are ignored because having nothing
    // there is normal.
    static void remove_key()
    {
        const QString key = secret_key_file_path();
        QDir(key).removeRecursively();
        QFile::remove(key);
    }
};

} // namespace

TEST_F(SecretCrypto, RoundTripGivesTheSecretBackAndNeverHoldsItInTheClear)
{
    // Covers plain ASCII, multi-byte letters, an emoji with trailing blanks that must not be
    // trimmed, and a long value.
    const QStringList secrets = { QStringLiteral("sk-live-123"), QStringLiteral("Jörg-äöüß"),
        QStringLiteral("🙂 emoji and blanks  "), QString(10000, QLatin1Char('k')) };
    for (const QString& secret : secrets) {
        SCOPED_TRACE(secret.left(20).toStdString());
        const QString stored = encrypt_secret(secret);
        EXPECT_TRUE(stored.startsWith(QLatin1String(LOCAL_SECRET_PREFIX)));
        EXPECT_TRUE(is_encrypted_secret(stored));
        EXPECT_FALSE(stored.contains(secret));
        // Looks at the decoded bytes too, since Base64 alone would hide clear text from the check
        // above.
        EXPECT_FALSE(stored_bytes(stored).contains(secret.toUtf8()));
        EXPECT_EQ(decrypt_secret(stored), secret);
        // A fresh nonce per value: the same secret never gives the same stored form twice.
        EXPECT_NE(encrypt_secret(secret), stored);
    }
}

TEST_F(SecretCrypto, TextsOutsideTheStoredFormsPassThroughWithoutMakingAKey)
{
    EXPECT_EQ(encrypt_secret(QString()), QString());
    EXPECT_EQ(decrypt_secret(QString()), QString());
    EXPECT_EQ(decrypt_secret(QStringLiteral("abc")), QStringLiteral("abc"));
    // Already in a stored form: unchanged, whichever system made it.
    EXPECT_EQ(encrypt_secret(QStringLiteral("dpapi:AQAAANCMnd8B")), QStringLiteral("dpapi:AQAAANCMnd8B"));
    EXPECT_EQ(encrypt_secret(QStringLiteral("bmenc1:xyz")), QStringLiteral("bmenc1:xyz"));
    // A Windows stored form cannot be opened here.
    EXPECT_EQ(decrypt_secret(QStringLiteral("dpapi:AQAAANCMnd8BFdERjHoAwE")), QString());
    // The prefix decides: this text is no valid blob, yet it gives empty text instead of passing
    // through as "abc" does.
    EXPECT_EQ(decrypt_secret(QStringLiteral("dpapi:not a blob!")), QString());
    EXPECT_FALSE(QFileInfo::exists(secret_key_file_path()));
}

TEST_F(SecretCrypto, StoredFormIsRecognisedByItsPrefixOnly)
{
    struct Row {
        const char* text;
        bool stored;
    };
    // The match is exact and starts at the first character, so a leading blank, capitals or
    // another digit make it ordinary text. A bare prefix already counts as stored.
    const Row rows[] = {
        { "dpapi:", true },
        { "dpapi:abc", true },
        { "bmenc1:abc", true },
        { "", false },
        { "abc", false },
        { " dpapi:abc", false },
        { "DPAPI:abc", false },
        { "bmenc2:abc", false },
    };
    for (const Row& row : rows)
        EXPECT_EQ(is_encrypted_secret(QString::fromUtf8(row.text)), row.stored) << row.text;
}

TEST_F(SecretCrypto, TamperedStoredFormGivesEmptyText)
{
    const QString stored = encrypt_secret(QStringLiteral("refresh-token-42"));
    const QByteArray raw = stored_bytes(stored);
    // Nonce, ciphertext and tag: the secret has 16 ASCII characters, so the total is 44 bytes.
    // Offset 0 thus falls in the nonce, 14 in the ciphertext (12 to 27) and 43 in the tag.
    ASSERT_EQ(raw.size(), 12 + 16 + 16);
    auto flipped = [&raw](qsizetype at) {
        QByteArray b = raw;
        b[at] = char(b[at] ^ 0x01);
        return with_bytes(b);
    };
    struct Row {
        const char* name;
        QString text;
    };
    // Keeping 20 bytes leaves fewer than the 28 that nonce and tag need. The last row keeps the
    // valid text whole and adds stray characters, so a decoder that skipped them would wrongly
    // accept it.
    const Row rows[] = {
        { "nonce byte changed", flipped(0) },
        { "ciphertext byte changed", flipped(14) },
        { "tag byte changed", flipped(raw.size() - 1) },
        { "cut short", with_bytes(raw.left(raw.size() - 3)) },
        { "shorter than nonce and tag", with_bytes(raw.left(20)) },
        { "bytes appended", with_bytes(raw + QByteArray("x")) },
        { "prefix only", QLatin1String(LOCAL_SECRET_PREFIX) },
        { "not Base64", stored + QStringLiteral("!*") },
    };
    for (const Row& row : rows)
        EXPECT_EQ(decrypt_secret(row.text), QString()) << row.name;
    // The untouched value still opens, so the empty results above come from the changes and not
    // from a lost key.
    EXPECT_EQ(decrypt_secret(stored), QStringLiteral("refresh-token-42"));
}

TEST_F(SecretCrypto, MissingKeyFileGivesANewKeyAndOlderValuesThenGiveEmptyText)
{
    const QString older = encrypt_secret(QStringLiteral("first"));
    ASSERT_TRUE(QFile::remove(secret_key_file_path()));
    EXPECT_EQ(decrypt_secret(older), QString());
    EXPECT_FALSE(QFileInfo::exists(secret_key_file_path())) << "reading never makes a key";

    const QString newer = encrypt_secret(QStringLiteral("second"));
    EXPECT_TRUE(QFileInfo::exists(secret_key_file_path()));
    EXPECT_EQ(decrypt_secret(newer), QStringLiteral("second"));
    // A new key now exists, but it is not the one this value was made with.
    EXPECT_EQ(decrypt_secret(older), QString());
}

TEST_F(SecretCrypto, ConcurrentFirstUsesAgreeOnOneOwnerOnlyKey)
{
    constexpr int kThreads = 8;
    // Sized before the threads start: each one writes its own element, so no lock is needed and
    // nothing is reallocated under them.
    std::vector<QString> stored(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([i, &stored] { stored[size_t(i)] = encrypt_secret(QStringLiteral("secret-%1").arg(i)); });
    for (auto& t : threads)
        t.join();
    // Had two threads ended up with different keys, at least one of these values would not open
    // with the key left on disk.
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(decrypt_secret(stored[size_t(i)]), QStringLiteral("secret-%1").arg(i));
    EXPECT_EQ(QFileInfo(secret_key_file_path()).size(), 32);
    EXPECT_EQ(mode_of(secret_key_file_path()), 0600u);
    EXPECT_EQ(mode_of(app_data_dir()), 0700u);
    // No temporary key files are left behind.
    EXPECT_EQ(QDir(app_data_dir()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("secret")).size(), 1);
}

TEST_F(SecretCrypto, DamagedKeyFileIsReplacedSoNewSecretsCanBeStored)
{
    QFile f(secret_key_file_path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("short");
    // Closing flushes the five bytes to disk before encrypt_secret looks at the file.
    f.close();
    const QString stored = encrypt_secret(QStringLiteral("pw"));
    EXPECT_TRUE(is_encrypted_secret(stored));
    EXPECT_EQ(decrypt_secret(stored), QStringLiteral("pw"));
    // The full key length shows that the short file was replaced, not used as it was.
    EXPECT_EQ(QFileInfo(secret_key_file_path()).size(), 32);
    EXPECT_EQ(mode_of(secret_key_file_path()), 0600u);
}

TEST_F(SecretCrypto, FailedProtectionGivesEmptyTextNeverTheClearText)
{
    const QString before = encrypt_secret(QStringLiteral("kept"));
    // The key file has to go first, because mkpath cannot make a folder where a file exists.
    remove_key();
    // A key file that cannot be read or made (a folder in its place; root cannot bypass that).
    ASSERT_TRUE(QDir().mkpath(secret_key_file_path()));
    // Empty text, not the input, so a caller that saves the result does not write the secret in
    // the clear.
    EXPECT_EQ(encrypt_secret(QStringLiteral("api-key-1")), QString());
    EXPECT_EQ(decrypt_secret(before), QString());
    // The failure is logged, the value never is.
    QFile log(get_log_file_path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    EXPECT_TRUE(lines.contains("[secrets] protecting a secret failed")) << lines.toStdString();
    EXPECT_FALSE(lines.contains("api-key-1"));
}
