// Core: libcrypto, loaded when a secret or an image digest first needs it. Linked in, the library's
// relocated tables alone keep some 400 KiB of private memory in every sysmd, also on a switch
// that never stores a long-form secret nor copies an image.
#pragma once

#include <openssl/evp.h>

#define SYSM_CRYPTO_FUNCTIONS(X) \
    X(EVP_CIPHER_CTX_new)        \
    X(EVP_CIPHER_CTX_free)       \
    X(EVP_aes_256_ecb)           \
    X(EVP_EncryptInit_ex)        \
    X(EVP_EncryptUpdate)         \
    X(EVP_EncryptFinal_ex)       \
    X(EVP_DecryptInit_ex)        \
    X(EVP_DecryptUpdate)         \
    X(EVP_DecryptFinal_ex)       \
    X(EVP_EncodeBlock)           \
    X(EVP_DecodeBlock)           \
    X(EVP_MD_CTX_new)            \
    X(EVP_MD_CTX_free)           \
    X(EVP_md5)                   \
    X(EVP_DigestInit_ex)         \
    X(EVP_DigestUpdate)          \
    X(EVP_DigestFinal_ex)

// The library's functions sysmd calls, under their own names.
struct sysm_crypto {
#define SYSM_CRYPTO_SLOT(f) decltype(&::f) f;
    SYSM_CRYPTO_FUNCTIONS(SYSM_CRYPTO_SLOT)
#undef SYSM_CRYPTO_SLOT
};

// The functions, the library loaded on the first call; NULL when it cannot be loaded (each later
// call tries again), and the operation needing it fails as when the library refuses it.
const sysm_crypto *sysm_crypto_get();
