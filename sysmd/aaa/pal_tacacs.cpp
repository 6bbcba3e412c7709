// The TACACS+ settings file read outside sysmd: the fixed layout built from the record and the
// TACACS+ servers, put in place through a temporary and rename.
#include "sysmd/aaa/pal_tacacs.h"

#include <cstdio>
#include <cstring>

#include "lib/base/ovra_error_codes.h"
#include "lib/base/wire.h"
#include "lib/ds/list.h"
#include "platform/atomic_file.h"
#include "sysmd/sysm_aaa_model.h"
#include "sysmd/aaa/sysm_tacacs.h"
#include "sysmd/sysm_clock.h"
#include "sysmd/sysm_hooks.h"

void sysm_tacacs_config_file_build(uint8_t *out)
{
    memset(out, 0, SYSM_TACACS_FILE_SIZE);
    sysm_tacacs_master *t = sysm_tacacs_master_get();
    if (t == nullptr || t->enabled == 0) return;
    wire_writer w(out, SYSM_TACACS_FILE_SIZE);
    w.u32(1);
    w.string(t->key != nullptr ? t->key : "", SYSM_TACACS_FILE_KEY_SIZE);
    list *l = sysm_hook.aaa_server_list_get(SYSM_AAA_METHOD_TACACS);
    list_node *n = l != nullptr ? l->head : nullptr;
    for (size_t i = 0; i < SYSM_AAA_SERVERS_MAX; i++) {
        auto *s = n != nullptr ? static_cast<sysm_aaa_server *>(n->data) : nullptr;
        // Both fields keep a terminator: hosts and keys are bounded below their sizes.
        w.string(s != nullptr ? s->host : "", SYSM_TACACS_FILE_HOST_SIZE - 1);
        w.zeros(1);
        w.string(s != nullptr && s->key != nullptr ? s->key : "", SYSM_TACACS_FILE_KEY_SIZE - 1);
        w.zeros(1);
        if (n != nullptr) n = n->next;
    }
    char zone[SYSM_TACACS_FILE_ZONE_SIZE] = "UTC";
    if (sysm_clock_tz.set != 0)
        snprintf(zone, sizeof zone, "%.90s%c%02d:%02d", sysm_clock_tz.name,
                 sysm_clock_tz.add != 0 ? '+' : '-', int(sysm_clock_tz.hours % 100),
                 int(sysm_clock_tz.minutes % 100));
    w.string(zone, SYSM_TACACS_FILE_ZONE_SIZE - 1);
    w.zeros(1 + 3);
    w.u32(t->timeout);
}

int sysm_tacacs_config_file_write()
{
    uint8_t bytes[SYSM_TACACS_FILE_SIZE];
    sysm_tacacs_config_file_build(bytes);
    // Through a temporary and rename: a planted link is replaced, never followed.
    int rc = pal_sysroot_file_write_if_changed(SYSM_TACACS_CONFIG_FILE, bytes, sizeof bytes, 0600);
    explicit_bzero(bytes, sizeof bytes);
    return rc == 0 ? 0 : RESULT_ERROR;
}
