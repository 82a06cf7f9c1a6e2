// The cryptography library is opened at its first call instead of at program start: linked, it is mapped and
// relocated before `main` on every start, although the start encrypts and decrypts nothing. These definitions
// stand in for the library's own, so their callers (the secret store, the login's state check) stay as they
// are; each forwards to the function of the same name in the library, opened once per process. Without the
// library every call fails as the library reports a failure (0 or a null pointer), and a comparison never
// reports equal.
#ifdef BRINDLEMAR_CRYPTO_ON_DEMAND

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>

#include "core/base/library_on_demand.h"

#include <cstddef>

namespace {

#define BM_STRINGIFY_VALUE(x) #x
#define BM_STRINGIFY(x) BM_STRINGIFY_VALUE(x)
// The library of the headers' major version, the one the program was built against.
BM_ON_DEMAND_LIBRARY(crypto_library, "libcrypto.so." BM_STRINGIFY(OPENSSL_VERSION_MAJOR))
#undef BM_STRINGIFY
#undef BM_STRINGIFY_VALUE

} // namespace

#define BM_CRYPTO_FORWARD(ret, name, params, args, failure)                                                      \
    BM_ON_DEMAND_FORWARD(crypto_library, ret, name, params, args, failure)

BM_CRYPTO_FORWARD(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), (), nullptr)
BM_CRYPTO_FORWARD(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr),
    (ctx, type, arg, ptr), 0)
BM_CRYPTO_FORWARD(const EVP_CIPHER*, EVP_aes_256_gcm, (void), (), nullptr)
BM_CRYPTO_FORWARD(int, EVP_EncryptInit_ex,
    (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key, const unsigned char* iv),
    (ctx, cipher, impl, key, iv), 0)
BM_CRYPTO_FORWARD(int, EVP_EncryptUpdate,
    (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
    (ctx, out, outl, in, inl), 0)
BM_CRYPTO_FORWARD(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl), (ctx, out, outl), 0)
BM_CRYPTO_FORWARD(int, EVP_DecryptInit_ex,
    (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key, const unsigned char* iv),
    (ctx, cipher, impl, key, iv), 0)
BM_CRYPTO_FORWARD(int, EVP_DecryptUpdate,
    (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
    (ctx, out, outl, in, inl), 0)
BM_CRYPTO_FORWARD(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl),
    (ctx, outm, outl), 0)
BM_CRYPTO_FORWARD(int, RAND_bytes, (unsigned char* buf, int num), (buf, num), 0)
// Unequal unless the library says equal.
BM_CRYPTO_FORWARD(int, CRYPTO_memcmp, (const void* a, const void* b, size_t len), (a, b, len), 1)

BM_ON_DEMAND_FORWARD_VOID(crypto_library, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * ctx), (ctx))

#undef BM_CRYPTO_FORWARD

#endif
