// Layer-2 commands of mcdbd: the interface and VLAN modes the snooping commands live in, the
// removal of stored per-VLAN snooping configuration, and interface descriptions.
#include "mcdbd/mcdb_l2_cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/memory.h"
#include "lib/cli/cfgm_confses.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/cli_if_mode.h"
#include "lib/cli/cli_range.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/net/vr_lookup.h"
#include "mcdbd/mcdb_model.h"

namespace {

// Command handlers and their registration for configuring interfaces, VLAN ranges and
// descriptions. The init function ties static command definitions to CLI modes; a typed command
// then reaches its handler with the CLI context, which carries the VR, the current mode and the
// object being edited. Mode-entering handlers change that context, and later commands depend on
// it: the description handlers take their interface from the context's submode object. VLAN
// removal instead goes through the VR's mcdb_master to the stored configuration. Handlers defined
// here return 0 on success and 1 after printing a message.
constexpr mfh_memory_type kMtypeDescription = 795;

// Uses the context's own VR, or VR 0 when the context has none; null when neither is found.
mcdb_master *ctx_master(cli_context *ctx)
{
    vr *v = ctx->vr;
    if (v == nullptr) {
        lib_globals *g = cli_context_globals(ctx);
        v = g != nullptr ? vr_lookup_by_id(g, 0) : nullptr;
    }
    return v != nullptr ? static_cast<mcdb_master *>(v->proto) : nullptr;
}

// The set interfaces of the range list get the VR context; false after the message.
bool range_context_set(cli_context *ctx, lib_globals *g)
{
    // A context without a range list skips the loop, which counts as success.
    for (list_node *n = ctx->if_range != nullptr ? ctx->if_range->head : nullptr; n != nullptr;
         n = n->next) {
        auto *e = static_cast<ifmd_range_macro_member *>(n->data);
        if (e == nullptr) continue;
        // Both ends are included: prefix "ge" with first 1 and last 3 gives ge1, ge2 and ge3.
        for (uint32_t i = e->first; i <= e->last; i++) {
            char name[48];
            std::snprintf(name, sizeof name, "%s%u", e->prefix, i);
            interface *ifp = if_lookup_by_name(&g->ifm, name);
            // Names in the range with no existing interface are skipped silently. The first
            // failure stops the walk without undoing the interfaces already set.
            if (ifp != nullptr && if_vr_context_set(g, ifp) != 0) {
                CLI_OUT(ctx, "Failed to set context\n");
                return false;
            }
        }
    }
    return true;
}

// The VR context of the interface, or of every existing interface of the range; 1 after the
// message.
int vr_context_set(cli_context *ctx, interface *ifp)
{
    lib_globals *g = cli_context_globals(ctx);
    // A null interface means a range was entered; the bool result is turned into the 0/1
    // convention of the handlers.
    if (ifp == nullptr) return range_context_set(ctx, g) ? 0 : 1;
    if (if_vr_context_set(g, ifp) != 0) {
        CLI_OUT(ctx, "Failed to set context\n");
        return 1;
    }
    return 0;
}

// The words of a LINE argument joined by blanks.
std::string joined(int argc, char **argv)
{
    // Rebuilds the line from its words: "uplink", "to", "core" becomes "uplink to core". No words
    // give an empty string.
    std::string s;
    for (int i = 0; i < argc; i++) {
        if (i > 0) s += ' ';
        s += argv[i];
    }
    return s;
}

// Parses text as an integer within lo..hi, both included. *out is written only on success, so
// callers must not use it after false.
bool ranged(cli_context *ctx, const char *text, const char *what, int lo, int hi, int *out)
{
    // Starting at -1 makes a null text fail the status check below without being parsed.
    int status = -1;
    int v = text != nullptr ? cli_parse_int(text, &status) : -1;
    if (status != 0 || v < lo || v > hi) {
        CLI_OUT(ctx, "%% Invalid %s value. Supported range is %d-%d\n", what, lo, hi);
        return false;
    }
    *out = v;
    return true;
}

// Help texts run parallel to the words of the command string, in order, and end with a null. Here
// they cover interface, IFNAME, vlan and the number, so a changed syntax needs its array changed
// too.
const char *const h_if[] = {"Select an interface to configure", "Interface's name",
                            "Vlan interface", "Vlan interface number", nullptr};
const char *const h_if_range[] = {"Select an interface to configure", "Interface range (ex: ge1-3)",
                                  "Interface-range-macro name", nullptr};
const char *const h_vlan[] = {"Vlan commands", "VLAN ID 1-4094 or range(s): 1-5,10 or 2-5,7-19",
                              nullptr};
const char *const h_no_vlan[] = {"Negate a command or set its defaults", "Vlan commands",
                                 "VLAN_ID or range(s): 2-5,10 or 2-5,7-19", nullptr};
const char *const h_no_vlan_br[] = {"Negate a command or set its defaults",
                                    "Vlan commands",
                                    "VLAN_ID or range(s): 2-5,10 or 2-5,7-19",
                                    "Bridge-group commands",
                                    "Bridge group for bridging.",
                                    nullptr};
const char *const h_desc[] = {"Interface specific description",
                              "Characters describing this interface", nullptr};
const char *const h_no_desc[] = {"Negate a command or set its defaults",
                                 "Interface specific description", nullptr};

// Commands offered in two modes have a separate definition object for each installation, though
// syntax, handler and help are the same.
cli_command_def d_if{"interface (IFNAME|vlan <1-4094>)", mcdb_cli_interface, h_if, 0, 0, {}, 0, 0};
cli_command_def d_if_in_if{
    "interface (IFNAME|vlan <1-4094>)", mcdb_cli_interface, h_if, 0, 0, {}, 0, 0};
cli_command_def d_if_range{
    "interface (IFRANGE | RNG_MACRO)", mcdb_cli_interface, h_if_range, 0, 0, {}, 0, 0};
cli_command_def d_vlan{"vlan VLAN_RANGE", mcdb_cli_vlan_range, h_vlan, 0, 0, {}, 0, 0};
cli_command_def d_vlan_in_vlan{"vlan VLAN_RANGE", mcdb_cli_vlan_range, h_vlan, 0, 0, {}, 0, 0};
cli_command_def d_no_vlan{"no vlan VLAN_RANGE", mcdb_cli_no_vlan_range, h_no_vlan, 0, 0, {}, 0, 0};
cli_command_def d_no_vlan_br{
    "no vlan <2-4094> bridge <1-32>", mcdb_cli_no_vlan_bridge, h_no_vlan_br, 0, 0, {}, 0, 0};
cli_command_def d_desc{"description LINE", mcdb_cli_description, h_desc, 0, 0, {}, 0, 0};
cli_command_def d_no_desc{"no description", mcdb_cli_no_description, h_no_desc, 0, 0, {}, 0, 0};

}  // namespace

// VLAN 10 gives "vlan0.10". A result of size or more means the name was cut.
int mcdb_vlan_ifname_from_vid(char *buf, size_t size, uint32_t vid)
{
    return std::snprintf(buf, size, "vlan0.%u", vid);
}

// The shared mode-entry code does the parsing; vr_context_set is passed as the callback that puts
// the chosen interface or range into its VR.
int mcdb_cli_interface(cli_context *ctx, int argc, char **argv)
{
    return cli_interface_mode_enter(ctx, argc, argv, vr_context_set);
}

// Parsing comes first, so a bad range leaves the current mode and the session's earlier list
// untouched.
int mcdb_cli_vlan_range(cli_context *ctx, int argc, char **argv)
{
    list *l = argc >= 1 ? cli_range_list_parse(argv[0], 1, 4094) : nullptr;
    if (l == nullptr) {
        CLI_OUT(ctx, "%% VLAN ID or Range in-correct.\n");
        return 1;
    }
    // The list belongs to the shell session: it replaces the session's earlier one and goes
    // with the session's state. It also stands as the mode's object, which keeps that state.
    cfgm_confses_state *st = cfgm_confses_state_of(ctx);
    if (st != nullptr) {
        // When entered from VLAN mode, submode_obj may still point at this old list, so it must be
        // replaced together with vlan_range.
        if (st->vlan_range != nullptr) list_free(st->vlan_range);
        st->vlan_range = l;
        ctx->submode_obj = l;
    } else {
        list_free(l);  // no session to keep it
        ctx->submode_obj = nullptr;
    }
    // The mode is entered even without a session state; submode_obj is then null, and code using
    // it must allow for that.
    ctx->mode = CLI_MODE_VLAN;
    return 0;
}

// Removes the stored configuration of each listed VLAN under bridge 0: "2-5,10" deletes 2, 3, 4, 5
// and 10. The whole text is parsed before anything is deleted.
int mcdb_cli_no_vlan_range(cli_context *ctx, int argc, char **argv)
{
    list *l = argc >= 1 ? cli_range_list_parse(argv[0], 1, 4094) : nullptr;
    if (l == nullptr) {
        CLI_OUT(ctx, "%% VLAN ID or Range in-correct.\n");
        return 1;
    }
    mcdb_master *m = ctx_master(ctx);
    for (list_node *n = l->head; n != nullptr; n = n->next) {
        auto *e = static_cast<cli_range_entry *>(n->data);
        for (uint32_t vid = e->low; vid <= e->high; vid++)
            mcdb_delete_vlan_config(m, 0, uint16_t(vid));
    }
    // The list is only a work list here, unlike in mcdb_cli_vlan_range, so this handler frees it.
    list_free(l);
    return 0;
}

// Same removal for a single VLAN, but under the bridge group named in the command instead of
// bridge 0. Both numbers are checked before the deletion.
int mcdb_cli_no_vlan_bridge(cli_context *ctx, int argc, char **argv)
{
    int vid = 0, bridge = 0;
    if (!ranged(ctx, argc >= 1 ? argv[0] : nullptr, "VLAN id", 2, 4094, &vid)) return 1;
    if (!ranged(ctx, argc >= 2 ? argv[1] : nullptr, "Bridge group", 1, 32, &bridge)) return 1;
    mcdb_delete_vlan_config(ctx_master(ctx), uint32_t(bridge), uint16_t(vid));
    return 0;
}

int mcdb_cli_description(cli_context *ctx, int argc, char **argv)
{
    // The cast relies on this command being installed only in interface mode; in VLAN mode the
    // same field holds a range list.
    auto *ifp = static_cast<interface *>(ctx->submode_obj);
    if (ifp == nullptr) {
        CLI_OUT(ctx, "%% No such interface\n");
        return 1;
    }
    std::string text = joined(argc, argv);
    // Measured before trailing blanks are trimmed, so they count towards the limit: 80 characters
    // pass, 81 are refused.
    if (text.size() > MCDB_DESCRIPTION_MAX) {
        CLI_OUT(ctx, "%% Error: name is too long. Max size allowed is 80\n");
        return 1;
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    // The description is one line of the running configuration.
    if (!text_is_clean(text)) {
        CLI_OUT(ctx, "%% Error: description must not contain control characters\n");
        return 1;
    }
    // Reached only after all checks, so a refused text keeps the old description. The interface
    // owns the new copy, which the next change frees.
    std::free(ifp->desc);
    ifp->desc = mfh_strdup(kMtypeDescription, text.c_str());
    return 0;
}

int mcdb_cli_no_description(cli_context *ctx, int, char **)
{
    auto *ifp = static_cast<interface *>(ctx->submode_obj);
    if (ifp == nullptr) {
        CLI_OUT(ctx, "%% No such interface\n");
        return 1;
    }
    std::free(ifp->desc);
    // Cleared because both description handlers free this pointer; a stale value would be freed
    // twice.
    ifp->desc = nullptr;
    return 0;
}

// Needs the command tree in g->ctree to exist already. The definitions are static objects, so they
// outlive the call.
void mcdb_l2_cli_init(lib_globals *g)
{
    cli_tree *t = g->ctree;
    cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_if);
    cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_if_range);
    // From one interface's block straight to the next, as the running configuration lists them.
    cli_install_command(t, CLI_MODE_INTERFACE, CLI_PRIV_NORMAL, CLI_ATTR_HIDDEN, &d_if_in_if);
    cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_vlan);
    // Lets one VLAN block follow another without leaving VLAN mode first.
    cli_install_command(t, CLI_MODE_VLAN, CLI_PRIV_NORMAL, 0, &d_vlan_in_vlan);
    cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_no_vlan);
    // The bridge form is offered in bridge mode only, while the range form above belongs to
    // configuration mode.
    cli_install_command(t, CLI_MODE_BRIDGE, CLI_PRIV_NORMAL, 0, &d_no_vlan_br);
    cli_install_command_privileged(t, CLI_MODE_INTERFACE, &d_desc);
    cli_install_command_privileged(t, CLI_MODE_INTERFACE, &d_no_desc);
    cli_install_default_commands(t, CLI_MODE_VLAN);
}
