// The RADIUS client module: its settings record in slot 3, its debug switch and debug lines, and
// the key check.
#include "sysmd/aaa/sysm_radius.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/module.h"
#include "lib/base/lib_utils.h"
#include "lib/cli/cli.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "sysmd/aaa/sysm_radius_cli.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_secret.h"
#include "sysmd/sysm_root.h"

namespace {

// The record is also held here: the daemon's teardown frees the slot table without calling
// module shutdowns.
sysm_radius_client *radius_kept = nullptr;

}  // namespace

// Drops the line unless a client record exists and bit 0 of its debug field is set, so callers
// need no test of their own. The format receives exactly one int, so it must not ask for more than
// that.
void sysm_radius_log(int level, const char *format, int value)
{
    sysm_radius_client *r = sysm_radius_client_get();
    if (r == nullptr || (r->debug & 1) == 0) return;
    lib_globals *g = sysm_lib_globals();
    zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, level, format, value);
}

// Needs the slot table in place first. The record starts zeroed, so debug is off and no key is
// set; the timeout is the only default that differs from zero.
int sysm_radius_client_init()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return SYSM_API_MEMORY_ERROR;
    auto *r = static_cast<sysm_radius_client *>(calloc(1, sizeof(sysm_radius_client)));
    if (r == nullptr) return SYSM_API_MEMORY_ERROR;
    r->timeout = SYSM_AAA_TIMEOUT_DEFAULT;
    sysm_gp->module_data->radius = r;
    radius_kept = r;
    lib_globals *g = sysm_lib_globals();
    // Without a command tree the commands are skipped, yet init still returns 0.
    if (g != nullptr && g->ctree != nullptr) sysm_radius_commands_install(g->ctree);
    return 0;
}

// Frees the key before the record that points to it, then clears both pointers so neither keeps a
// freed address. With no record it returns 0 at once.
int sysm_radius_client_shutdown()
{
    sysm_radius_client *r = sysm_radius_client_get();
    if (r == nullptr) return 0;
    free(r->key);
    free(r);
    sysm_gp->module_data->radius = nullptr;
    radius_kept = nullptr;
    return 0;
}

void sysm_radius_debug_reset()
{
    if (sysm_radius_client *r = sysm_radius_client_get()) r->debug = 0;
}

void sysm_radius_alt_model_set(uint8_t value)
{
    if (sysm_radius_client *r = sysm_radius_client_get()) r->alternate_model = value;
}

// Form 0 means key is clear text; any other value means it is encrypted. 0 means the key is
// acceptable, and nothing is stored here.
int sysm_radius_key_check(const char *key, int form)
{
    if (key == nullptr) return SYSM_RADIUS_KEY_ENCRYPTED_INVALID;
    size_t n = strlen(key);
    if (form == 0) {
        // Length is tested before content: a key of exactly SYSM_RADIUS_KEY_MAX characters goes on
        // to the word check, while one character more gets the length error even if it also holds
        // blanks.
        if (n > SYSM_RADIUS_KEY_MAX) {
            sysm_radius_log(ZLOG_DEBUGGING,
                            "RADIUS client: The key provided exceeded %d characters in length",
                            static_cast<int>(SYSM_RADIUS_KEY_MAX));
            return SYSM_RADIUS_KEY_LENGTH_EXCEEDED;
        }
        // The client files separate fields with blanks and lines: a key is one clean word.
        return n == 0 || !word_is_clean(key) ? SYSM_RADIUS_KEY_ENCRYPTED_INVALID : 0;
    }
    if (n > SYSM_RADIUS_KEY_ENCRYPTED_MAX) {
        sysm_radius_log(ZLOG_DEBUGGING,
                        "RADIUS client: The key provided exceeded %d characters in length",
                        static_cast<int>(SYSM_RADIUS_KEY_MAX));
        return SYSM_RADIUS_KEY_ENCRYPTED_LENGTH_EXCEEDED;
    }
    if (sysm_secret_check(key, SYSM_SECRET_THRESHOLD_AAA) != 0)
        return SYSM_RADIUS_KEY_ENCRYPTED_INVALID;
    char clear[128];
    // The order matters: clear is read only once decryption has returned 0, since the buffer is
    // uninitialised until then. The decrypted text must meet the same non-empty, one-word rule as
    // a clear key.
    if (sysm_secret_decrypt(key, clear, sizeof clear, SYSM_SECRET_THRESHOLD_AAA) != 0 ||
        clear[0] == '\0' || !word_is_clean(clear))
        return SYSM_RADIUS_KEY_ENCRYPTED_INVALID;
    return 0;
}
