// libcrypto loaded on first use (sysm_crypto.h).
#include "sysmd/sysm_crypto.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

namespace {

#define SYSM_CRYPTO_TEXT(x) #x
#define SYSM_CRYPTO_SONAME(major) "libcrypto.so." SYSM_CRYPTO_TEXT(major)

sysm_crypto functions;
bool loaded = false;

}  // namespace

const sysm_crypto *sysm_crypto_get()
{
    if (loaded) return &functions;
    // The library the daemon was built against, by its soname: the loader's own search, as for
    // the libraries linked in; it stays loaded until exit.
    void *lib = dlopen(SYSM_CRYPTO_SONAME(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    sysm_crypto f{};
#define SYSM_CRYPTO_RESOLVE(name)                                   \
    f.name = reinterpret_cast<decltype(f.name)>(dlsym(lib, #name)); \
    if (f.name == nullptr) {                                        \
        dlclose(lib);                                               \
        return nullptr;                                             \
    }
    SYSM_CRYPTO_FUNCTIONS(SYSM_CRYPTO_RESOLVE)
#undef SYSM_CRYPTO_RESOLVE
    functions = f;
    loaded = true;
    return &functions;
}
