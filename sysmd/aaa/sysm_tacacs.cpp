// The TACACS+ client module (module id 5): its settings record in slot 2, start and teardown,
// debugging and the key check.
#include "sysmd/aaa/sysm_tacacs.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/log/log.h"
#include "sysmd/aaa/pal_tacacs.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_secret.h"

namespace {

// Held here too: the daemon's teardown frees the slot table without calling module shutdowns.
sysm_tacacs_master *tacacs_kept = nullptr;

}  // namespace

void sysm_tacacs_log(int level, const char *format, ...)
{
    // The record is absent before init and after shutdown. The debug flag then counts as off, so
    // this can be called at any time.
    sysm_tacacs_master *t = sysm_tacacs_master_get();
    va_list ap;
    va_start(ap, format);
    sysm_debug_vlog(t != nullptr && t->debug != 0, level, format, ap);
    va_end(ap);
}

// ---- module ----

int sysm_tacacs_init()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return SYSM_API_MEMORY_ERROR;
    // calloc leaves the client disabled, without a key and with debugging off; only the timeout
    // needs a start value other than 0.
    auto *t = static_cast<sysm_tacacs_master *>(calloc(1, sizeof(sysm_tacacs_master)));
    if (t == nullptr) return SYSM_API_MEMORY_ERROR;
    t->timeout = SYSM_AAA_TIMEOUT_DEFAULT;
    // Stored before the commands are installed and the settings file is written, because both find
    // the record through shared state and are not handed it.
    sysm_gp->module_data->tacacs = t;
    tacacs_kept = t;
    lib_globals *g = sysm_lib_globals();
    if (g != nullptr && g->ctree != nullptr) sysm_tacacs_cli_install(g->ctree);
    return sysm_tacacs_config_file_write() == 0 ? 0 : SYSM_AAA_SERVICE_ERROR;
}

int sysm_tacacs_shutdown()
{
    sysm_tacacs_master *t = sysm_tacacs_master_get();
    if (t == nullptr) return 0;
    // The key is a separate allocation owned by the record, so it goes first. Both pointers to the
    // record are cleared afterwards, so a second shutdown finds nothing and returns 0.
    free(t->key);
    free(t);
    sysm_gp->module_data->tacacs = nullptr;
    tacacs_kept = nullptr;
    return 0;
}

void sysm_tacacs_no_debug_all()
{
    sysm_tacacs_master *t = sysm_tacacs_master_get();
    if (t != nullptr && t->enabled != 0) t->debug = 0;
}

void sysm_tacacs_alt_model_set(uint8_t value)
{
    if (sysm_tacacs_master *t = sysm_tacacs_master_get()) t->alternate_model = value;
}

int sysm_tacacs_key_check(const char *key, int encrypted)
{
    if (key == nullptr) return SYSM_TACACS_KEY_ENCRYPTED_INVALID;
    size_t n = strlen(key);
    // A clear key is tested for length, then for being one clean word, then for '#'. The first
    // failing test decides the code.
    if (encrypted == 0) {
        if (n > SYSM_TACACS_KEY_MAX) {
            sysm_tacacs_log(ZLOG_DEBUGGING,
                            "TACACS client: The key provided exceeded %d characters in length", 63);
            return SYSM_TACACS_KEY_LENGTH_EXCEEDED;
        }
        // The key becomes one argument of the PAM module line: one clean word.
        if (n == 0 || !word_is_clean(key)) return SYSM_TACACS_KEY_ENCRYPTED_INVALID;
        return strchr(key, '#') != nullptr ? SYSM_TACACS_KEY_CHARACTER_INVALID : 0;
    }
    if (n > SYSM_TACACS_KEY_ENCRYPTED_MAX) {
        sysm_tacacs_log(ZLOG_DEBUGGING,
                        "TACACS client: The key provided exceeded %d characters in length", 88);
        return SYSM_TACACS_KEY_ENCRYPTED_LENGTH_EXCEEDED;
    }
    // The encrypted form is checked before it is decrypted. The clear text must then pass the same
    // word and '#' tests as a key typed in clear.
    if (sysm_secret_check(key, SYSM_SECRET_THRESHOLD_AAA) != 0)
        return SYSM_TACACS_KEY_ENCRYPTED_INVALID;
    char clear[128];
    int rc = sysm_secret_decrypt(key, clear, sizeof clear, SYSM_SECRET_THRESHOLD_AAA) != 0 ||
                     clear[0] == '\0' || !word_is_clean(clear)
                 ? SYSM_TACACS_KEY_ENCRYPTED_INVALID
             : strchr(clear, '#') != nullptr ? SYSM_TACACS_KEY_CHARACTER_INVALID
                                             : 0;
    // The result is worked out first so that the clear text can be wiped on every outcome.
    // explicit_bzero is used because a plain memset of a dying buffer may be optimized away.
    explicit_bzero(clear, sizeof clear);
    return rc;
}
