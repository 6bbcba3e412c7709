// The "aaa" lines of the running configuration: the method lists that differ from local alone,
// error-enable, the lockout count and the access classes of telnet and SSH.
#include "sysmd/aaa/sysm_aaa_config.h"

#include <cstdio>
#include <cstring>

#include "lib/base/str_format.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/ds/list.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_aaa_clients.h"
#include "sysmd/aaa/sysm_config_text.h"

namespace {

// Renders the AAA master as configuration text, one line per setting that departs from its
// default. The writer walks the list types, asks sysm_aaa_list_line to build each line from this
// table and the method slots, and adds the remaining settings to the same buffer. Group blocks are
// produced separately and go piece by piece to a callback. Rows follow the list type values, and
// row 0 has no command.
constexpr const char *kListCommand[SYSM_AAA_LIST_ROWS] = {
    nullptr,
    "aaa authentication login remote",
    "aaa authentication login console",
    "aaa authentication enable",
    "aaa authentication mab",
    "aaa authentication igmp",
    "aaa authentication dot1x",
    "aaa accounting default",
};

// Appends text to the line buffer, cut at its size as the fixed buffer cuts it.
void put(char *line, size_t size, const char *text)
{
    size_t n = strlen(line);
    // Adds text only if a character and the terminator fit: 10 bytes with 9 used take nothing
    // more, with 8 used they take one character.
    if (n + 1 < size) snprintf(line + n, size - n, "%s", text);
}

}  // namespace

void sysm_aaa_list_line(uint32_t type, char *line, size_t size)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    // Leaves a valid empty string for a missing master or a type out of range.
    line[0] = '\0';
    if (m == nullptr || type < SYSM_AAA_LIST_FIRST || type > SYSM_AAA_LIST_LAST) return;
    put(line, size, kListCommand[type]);
    // MAB and 802.1X lists write " group" before their first method of any kind.
    bool any_kind = type == SYSM_AAA_LIST_MAB || type == SYSM_AAA_LIST_DOT1X;
    bool group_written = false;
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) {
        uint32_t code = m->methods[type][j];
        // Must come before the keyword test, since any slot that reaches it can trigger " group"
        // in the MAB and 802.1X lists.
        if (code == SYSM_AAA_METHOD_EMPTY) continue;
        bool group = code >= SYSM_AAA_METHOD_TACACS && code <= SYSM_AAA_METHOD_LDAP;
        // RADIUS group "g1" followed by local gives " group g1 local"; the flag keeps the keyword
        // from appearing again before a second group.
        if (!group_written && (group || any_kind)) {
            put(line, size, " group");
            group_written = true;
        }
        if (group) {
            put(line, size, " ");
            put(line, size, m->group_names[type][j] != nullptr ? m->group_names[type][j] : "");
        } else if (code == SYSM_AAA_METHOD_LOCAL) {
            put(line, size, " local");
        } else if (code == SYSM_AAA_METHOD_NONE) {
            put(line, size, " none");
        }
    }
}

void sysm_aaa_config_write(cfgbuf *buf)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || buf == nullptr) return;
    char line[SYSM_AAA_CONFIG_LINE_SIZE];
    for (uint32_t t = SYSM_AAA_LIST_FIRST; t <= SYSM_AAA_LIST_LAST; t++) {
        // Local alone (or nothing) is the default and writes no line.
        if (sysm_aaa_method_list_only(t, SYSM_AAA_METHOD_LOCAL) == 1) continue;
        sysm_aaa_list_line(t, line, sizeof line);
        cfgbuf_printf(buf, "%s\n", line);
    }
    if (m->error_enable != 0) cfgbuf_printf(buf, "aaa authentication login error-enable\n");
    if (m->max_fail != SYSM_AAA_MAX_FAIL_DEFAULT)
        cfgbuf_printf(buf, "aaa local authentication attempts max-fail %d\n", int(m->max_fail));
    // The extra byte holds the terminator when the stored name fills its whole array.
    char cls[sizeof m->telnet_access_class + 1];
    // The precision bounds the read to the array, so the stored name need not be terminated. An
    // empty name writes no line.
    snprintf(cls, sizeof cls, "%.*s", int(sizeof m->telnet_access_class), m->telnet_access_class);
    if (cls[0] != '\0')
        cfgbuf_printf(buf, "aaa authentication ip access-class %s in telnet\n", cls);
    snprintf(cls, sizeof cls, "%.*s", int(sizeof m->ssh_access_class), m->ssh_access_class);
    if (cls[0] != '\0') cfgbuf_printf(buf, "aaa authentication ip access-class %s in ssh\n", cls);
}

void sysm_aaa_config_write(cli_context *ctx)
{
    // The lambda selects the buffer overload above, so both entry points give the same lines.
    sysm_config_block(ctx, [](cfgbuf *buf) { sysm_aaa_config_write(buf); });
}

void sysm_aaa_groups_print(const sysm_config_piece_fn &out, uint32_t kind, const char *kind_name,
                           const char *default_name, const char *member_indent)
{
    list *groups = sysm_aaa_group_list_get(kind);
    for (list_node *n = groups != nullptr ? groups->head : nullptr; n != nullptr; n = n->next) {
        const auto *grp = static_cast<const sysm_aaa_group *>(n->data);
        // Skips the caller's default group along with entries that have no data or name, before
        // the name is formatted.
        if (grp == nullptr || grp->name == nullptr || strcmp(grp->name, default_name) == 0)
            continue;
        out(str_format("aaa group server %s %s\n", kind_name, grp->name));
        for (list_node *m = grp->servers != nullptr ? grp->servers->head : nullptr; m != nullptr;
             m = m->next)
            if (m->data != nullptr)
                out(str_format("%sserver %s\n", member_indent,
                               static_cast<const sysm_aaa_server *>(m->data)->host));
        // Closes each group with a blank line, including one without servers.
        out("\n");
    }
}
