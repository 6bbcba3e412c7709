// Snooping glue (joins the IGMP engine to the multicast database; the seam: igmp.h).
// IGMP snooping commands of mcdbd: the interface-mode VLAN and port settings (with their hidden
// "ip" aliases), the global settings, clearing, debugging, the show commands, the writers of
// the global (212) and debug (11) settings, and the model dumps of "show mcdbd".
#include "mcdbd/igmp/igmp_cli.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/hal/hallink.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/igmp/igmp_show.h"
#include "mcdbd/mcdb_mcast_fib.h"
#include "mcdbd/mcdb_model.h"

namespace {

// Size of the caller's buffer that if_arg fills, terminator included. Every char name[kNameMax]
// passed to if_arg must have this size, because if_arg uses the constant as its snprintf bound and
// cuts a name after 63 characters.
constexpr size_t kNameMax = 64;

// Last step of nearly every handler: it turns an API result code into any message for the user and
// into the handler's own return value. Handlers that have already printed their own message return
// 1 directly, so the user doesn't get a second one.
int report(cli_context *ctx, int rc)
{
    return igmp_snoop_api_error_print(ctx, rc);
}

// The name of the interface the mode configures; NULL without one.
const char *mode_if(cli_context *ctx)
{
    // The cast holds only while the session is in interface mode, where submode_obj is an
    // interface. Handlers that use it are therefore installed under CLI_MODE_INTERFACE; in a mode
    // that keeps another kind of object there, the cast would read the wrong type.
    auto *ifp = static_cast<interface *>(ctx->submode_obj);
    return ifp != nullptr ? ifp->name : nullptr;
}

// Accepts a string only if it has at least one character and all of them are decimal digits, so
// signs, spaces and an empty word fail. Callers use it before they paste the text into a name or
// hand it to strtoul, which would itself accept "-5" or " 7".
bool all_digits(const char *s)
{
    if (s == nullptr || *s == '\0') return false;
    // The cast to unsigned char is required: isdigit is undefined for negative values, which a
    // plain char can hold for bytes above 0x7F.
    for (; *s != '\0'; s++)
        if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    return true;
}

// "(IFNAME|vlan <1-4094>)" at argv[i] as an internal name: the words taken, or -1 after the
// allocation message.
int if_arg(cli_context *ctx, int argc, char **argv, int i, char *out)
{
    // With no word left, 0 is returned and out stays unwritten, so a caller must look at the
    // result before it reads the buffer.
    if (i >= argc) return 0;
    // The two-word form is taken only if a number really follows; otherwise "vlan" is treated as
    // an ordinary interface name. For example "vlan 20" gives "vlan0.20" and returns 2, so a
    // caller's next argument is at i + 2.
    if (std::strcmp(argv[i], "vlan") == 0 && i + 1 < argc && all_digits(argv[i + 1])) {
        std::snprintf(out, kNameMax, "vlan0.%s", argv[i + 1]);
        return 2;
    }
    // The user types the display form of a name while the API works with the internal one. The
    // converter returns a heap string that this function owns, so it is copied into out and freed
    // before returning 1.
    char *internal = if_name_from_display(argv[i]);
    if (internal == nullptr) {
        CLI_OUT(ctx, "%% Memory allocation failure for IFNAME\n");
        return -1;
    }
    std::snprintf(out, kNameMax, "%s", internal);
    std::free(internal);
    return 1;
}

// Writes the address in network byte order, as inet_pton does, and the API calls take it in that
// order. Since inet_pton returns 1 only for a valid dotted quad, a false result means that out
// must not be used.
bool parse_ipv4(const char *text, uint32_t *out)
{
    return text != nullptr && inet_pton(AF_INET, text, out) == 1;
}

// ---- VLAN-interface commands ----

using vlan_fn = int (*)(const char *);

// Wraps a one-argument API call as a command handler. The API function is a template argument, so
// each instantiation is a plain function with the handler signature that the command table needs,
// and no per-command data has to be looked up at run time. It fits any setting whose only input is
// the interface of the current mode.
template <vlan_fn Fn>
int cmd_vlan(cli_context *ctx, int, char **)
{
    const char *name = mode_if(ctx);
    if (name == nullptr) return report(ctx, IGMP_ERR_NO_SUCH_IFF);
    return report(ctx, Fn(name));
}

// Shared body of the set and unset handlers, which differ only in the API function called. The
// VLAN interface comes from the mode and the router port from the command line, converted to its
// internal name first.
int cmd_mrouter(cli_context *ctx, int argc, char **argv, bool on)
{
    const char *name = mode_if(ctx);
    if (name == nullptr) return report(ctx, IGMP_ERR_NO_SUCH_IFF);
    // Must come before the argv[argc - 1] below, which would index element -1 with no arguments.
    if (argc < 1) return report(ctx, IGMP_ERR_MALFORMED_ARG);
    char *port = if_name_from_display(argv[argc - 1]);
    if (port == nullptr) {
        CLI_OUT(ctx, "%% Memory allocation failure for IFNAME\n");
        return 1;
    }
    // The converted name is owned here and is released after the API call has returned; only the
    // integer result is used after that.
    int rc = on ? igmp_snoop_api_if_mrouter_set(name, port)
                : igmp_snoop_api_if_mrouter_unset(name, port);
    std::free(port);
    return report(ctx, rc);
}

int cmd_mrouter_set(cli_context *ctx, int argc, char **argv)
{
    return cmd_mrouter(ctx, argc, argv, true);
}

int cmd_mrouter_unset(cli_context *ctx, int argc, char **argv)
{
    return cmd_mrouter(ctx, argc, argv, false);
}

// Sets the source address for IGMP reports on a VLAN interface. The checks run in a fixed order:
// interface present, interface is a VLAN, address parses, address isn't multicast. On a plain port
// the user is thus told about the interface, even if the address is bad too.
int cmd_report_source(cli_context *ctx, int argc, char **argv)
{
    auto *ifp = static_cast<interface *>(ctx->submode_obj);
    if (ifp == nullptr) return report(ctx, IGMP_ERR_NO_SUCH_IFF);
    const l2if *l = mcdb_l2if(ifp);
    // An interface counts as a VLAN either by its hardware type or because its layer 2 record is
    // bound to a VLAN. The null test on the record has to come before its vlan field is read.
    if (ifp->hw_type != IF_HW_TYPE_VLAN && (l == nullptr || l->vlan == nullptr))
        return report(ctx, IGMP_ERR_CONFIG_NON_VLAN_IF);
    uint32_t addr = 0;
    if (argc < 1 || !parse_ipv4(argv[0], &addr)) {
        CLI_OUT(ctx, "%% Invalid %s value\n", "Source IP address");
        return 1;
    }
    if ((ntohl(addr) & 0xF0000000u) == 0xE0000000u) {
        CLI_OUT(ctx, "%% Error. Pass non multicast address\n");
        return 1;
    }
    return report(ctx, igmp_snoop_api_if_set_report_source_address(ifp->name, addr));
}

// argv: group, then "source" and the source when given, then the port.
int cmd_static_group(cli_context *ctx, int argc, char **argv, bool set)
{
    uint32_t group = 0, source = 0;
    if (argc < 1 || !parse_ipv4(argv[0], &group)) {
        CLI_OUT(ctx, "%% Invalid %s value\n", "Group address");
        return 1;
    }
    bool with_source = argc >= 4 && std::strcmp(argv[1], "source") == 0;
    if (with_source && !parse_ipv4(argv[2], &source)) {
        CLI_OUT(ctx, "%% Invalid %s value\n", "Source address");
        return 1;
    }
    const char *name = mode_if(ctx);
    if (name == nullptr) return report(ctx, IGMP_ERR_NO_SUCH_IFF);
    // The port is the last word in both forms, so indexing from the end works with or without a
    // source.
    char *port = if_name_from_display(argv[argc - 1]);
    if (port == nullptr) {
        CLI_OUT(ctx, "%% Memory allocation failure for IFNAME\n");
        return 1;
    }
    const uint32_t *src = with_source ? &source : nullptr;
    int rc = set ? igmp_snoop_api_set_static_group_and_source(name, group, src, port)
                 : igmp_snoop_api_unset_static_group_and_source(name, group, src, port);
    std::free(port);
    return report(ctx, rc);
}

int cmd_static_set(cli_context *ctx, int argc, char **argv)
{
    return cmd_static_group(ctx, argc, argv, true);
}

int cmd_static_unset(cli_context *ctx, int argc, char **argv)
{
    return cmd_static_group(ctx, argc, argv, false);
}

// ---- port commands ----

template <vlan_fn Fn>
int cmd_port(cli_context *ctx, int, char **)
{
    // Same steps as cmd_vlan, used for the settings of a port. Nothing here checks that the
    // interface is a port and not a VLAN; an interface of the wrong kind can only be turned down
    // by the API function, whose code then goes through report.
    const char *name = mode_if(ctx);
    if (name == nullptr) return report(ctx, IGMP_ERR_NO_SUCH_IFF);
    return report(ctx, Fn(name));
}

int cmd_limit_set(cli_context *ctx, int argc, char **argv)
{
    // Zero serves as the "not parsed" value: it lies below the allowed minimum, so missing,
    // non-numeric and overlong input all end in the same range error below.
    unsigned long limit = 0;
    // The length cap keeps strtoul far from overflow: five digits give at most 99999, which the
    // range check refuses, and a longer text is never converted. Leading zeros are accepted within
    // the cap, so "00512" gives 512.
    if (argc >= 1 && all_digits(argv[0]) && std::strlen(argv[0]) <= 5)
        limit = std::strtoul(argv[0], nullptr, 10);
    if (limit < 1 || limit > 1024) {
        CLI_OUT(ctx, "%% Invalid %s value\n", "Limit");
        return 1;
    }
    const char *name = mode_if(ctx);
    if (name == nullptr) return report(ctx, IGMP_ERR_NO_SUCH_IFF);
    return report(ctx, igmp_snoop_api_if_limit_group_set(name, uint32_t(limit)));
}

// The access list is handed on as text, without being parsed here. Note the argument order of the
// two API calls: list first, interface second, the reverse of the other calls that take an
// interface and a value. Both are strings, so the compiler wouldn't catch a swap.
int cmd_access_group(cli_context *ctx, int argc, char **argv, bool set)
{
    const char *name = mode_if(ctx);
    if (name == nullptr) return report(ctx, IGMP_ERR_NO_SUCH_IFF);
    if (argc < 1) return report(ctx, IGMP_ERR_MALFORMED_ARG);
    return report(ctx, set ? igmp_snoop_api_if_access_list_set(argv[0], name)
                           : igmp_snoop_api_if_access_list_unset(argv[0], name));
}

int cmd_access_group_set(cli_context *ctx, int argc, char **argv)
{
    return cmd_access_group(ctx, argc, argv, true);
}

int cmd_access_group_unset(cli_context *ctx, int argc, char **argv)
{
    return cmd_access_group(ctx, argc, argv, false);
}

// ---- global commands ----

int cmd_report_suppression(cli_context *ctx, int, char **)
{
    return report(ctx, igmp_snoop_api_set_report_suppression());
}

int cmd_no_report_suppression(cli_context *ctx, int, char **)
{
    return report(ctx, igmp_snoop_api_unset_report_suppression());
}

// A number of a range: its value, or the range line printed and false.
bool ranged(cli_context *ctx, const char *text, const char *what, int lo, int hi, int *out)
{
    // Status starts as a failure, so a null text is rejected even for a range that includes the
    // placeholder -1. Both bounds are inclusive, and out is written only on success; with 30 to
    // 30000, "30" passes and "29" prints the range line.
    int status = -1;
    int v = text != nullptr ? cli_parse_int(text, &status) : -1;
    if (status != 0 || v < lo || v > hi) {
        CLI_OUT(ctx, "%% Invalid %s value. Supported range is %d-%d\n", what, lo, hi);
        return false;
    }
    *out = v;
    return true;
}

int cmd_auth_timeout(cli_context *ctx, int argc, char **argv)
{
    int v = 0;
    if (!ranged(ctx, argc >= 1 ? argv[0] : nullptr, "Timeout", 30, 30000, &v)) return 1;
    // Kept in seconds: the host-access lifetime and what the global writer prints.
    return report(ctx, igmp_snoop_auth_timeout_set(uint32_t(v)));
}

// There is no separate unset call: the default value is stored like any other. The global writer
// compares against the same constant, so after this command the timeout line disappears from the
// configuration.
int cmd_no_auth_timeout(cli_context *ctx, int, char **)
{
    return report(ctx, igmp_snoop_auth_timeout_set(IGMP_ACCESS_TIMEOUT_DEFAULT));
}

int cmd_cos(cli_context *ctx, int argc, char **argv)
{
    int v = 0;
    if (!ranged(ctx, argc >= 1 ? argv[0] : nullptr, "igmp cos value", 0, 7, &v)) return 1;
    // The cast to a byte can't lose anything because ranged has limited the value to 0 to 7.
    return report(ctx, igmp_snoop_api_set_cos(uint8_t(v)));
}

int cmd_no_cos(cli_context *ctx, int, char **)
{
    return report(ctx, igmp_snoop_api_unset_cos());
}

// ---- clearing ----

int cmd_clear_all(cli_context *ctx, int, char **)
{
    return report(ctx, igmp_snoop_api_clear_all());
}

// The group goes on as text and isn't parsed here, unlike in the show commands, so a malformed
// address can be reported only through the API's result code.
int cmd_clear_group(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return report(ctx, IGMP_ERR_MALFORMED_ARG);
    return report(ctx, igmp_snoop_api_clear_group(argv[0]));
}

int cmd_clear_group_if(cli_context *ctx, int argc, char **argv)
{
    char name[kNameMax];
    if (argc < 2) return report(ctx, IGMP_ERR_MALFORMED_ARG);
    if (if_arg(ctx, argc, argv, 1, name) < 0) return 1;
    return report(ctx, igmp_snoop_api_clear_group_if(argv[0], name));
}

int cmd_clear_if(cli_context *ctx, int argc, char **argv)
{
    char name[kNameMax];
    if (argc < 1) return report(ctx, IGMP_ERR_MALFORMED_ARG);
    // Here the interface is the first variable word, hence index 0. As above, the count check
    // rules out a result of 0, which would leave name unset.
    if (if_arg(ctx, argc, argv, 0, name) < 0) return 1;
    return report(ctx, igmp_snoop_api_clear_if(name));
}

// ---- debugging ----

uint32_t debug_bits(cli_context *ctx, const char *word)
{
    if (word == nullptr) return IGMP_DEBUG_BRIEF;
    switch (word[0]) {
        case 'a':
            // Six bits set, 0x01 to 0x20. The same mask is used by cmd_no_debug_all and by the
            // debug writer's test for active levels, so an added level has to widen all of these
            // together.
            return 0x3F;
        case 'b':
            return IGMP_DEBUG_BRIEF;
        case 'd':
            return IGMP_DEBUG_DECODE;
        case 'f':
            return IGMP_DEBUG_FSM;
        case 't':
            return IGMP_DEBUG_TIB;
        case 'e':
            if (word[1] == 'n') return IGMP_DEBUG_ENCODE;
            if (word[1] == 'v') return IGMP_DEBUG_EVENTS;
            break;
        default:
            break;
    }
    CLI_OUT(ctx, "Invalid debug level");
    return IGMP_DEBUG_BRIEF;
}

int cmd_debug(cli_context *ctx, int argc, char **argv)
{
    // The "brief" commands consist of fixed words and deliver no argument, so the level is
    // supplied here. This lets one handler serve both those commands and the ones with a choice of
    // levels.
    uint32_t bits = debug_bits(ctx, argc >= 1 ? argv[0] : "brief");
    // The second argument tells the API whether the command was entered in configure mode or in
    // another mode.
    return report(ctx, igmp_snoop_api_debug_set(bits, ctx->mode == CONFIG_MODE));
}

int cmd_no_debug(cli_context *ctx, int argc, char **argv)
{
    uint32_t bits = debug_bits(ctx, argc >= 1 ? argv[0] : "brief");
    return report(ctx, igmp_snoop_api_debug_unset(bits, ctx->mode == CONFIG_MODE));
}

int cmd_no_debug_all(cli_context *ctx, int, char **)
{
    // Clears all six levels at once, without going through debug_bits, since this command has no
    // level word.
    return report(ctx, igmp_snoop_api_debug_unset(0x3F, ctx->mode == CONFIG_MODE));
}

// ---- show commands ----

int show_debugging_igmp(cli_context *ctx, int, char **)
{
    show_debugging_igmp_body(ctx);
    return 0;
}

int show_debug_igmp_snooping_brief(cli_context *ctx, int, char **)
{
    show_debug_igmp_snooping_brief_body(ctx);
    return 0;
}

int show_igmp_snoop_groups(cli_context *ctx, int argc, char **)
{
    // The template's only variable word is the optional "detail", so its presence alone selects
    // the detailed form and its text needn't be compared. The null pointer means that no group
    // filter applies.
    return report(ctx, show_igmp_snoop_groups_body(ctx, nullptr, argc >= 1));
}

int show_igmp_snoop_groups_group(cli_context *ctx, int argc, char **argv)
{
    // Filled by parse_ipv4 and passed by address as the group filter. The first word is the group
    // here, so "detail" can only be the second, which is why two arguments mean detailed output.
    uint32_t group = 0;
    if (argc < 1 || !parse_ipv4(argv[0], &group)) {
        CLI_OUT(ctx, "%% Invalid %s value\n", "Group address");
        return 1;
    }
    return report(ctx, show_igmp_snoop_groups_body(ctx, &group, argc >= 2));
}

int show_igmp_snoop_groups_interface_group(cli_context *ctx, int argc, char **argv)
{
    char name[kNameMax];
    int n = if_arg(ctx, argc, argv, 0, name);
    if (n < 0) return 1;
    uint32_t group = 0;
    const uint32_t *gp = nullptr;
    bool detail = false;
    // Each remaining word is recognised by its content and not by its position, because either
    // optional word may be absent. A word that is neither "detail" nor a valid address ends the
    // command before anything is shown.
    for (int i = n; i < argc; i++) {
        if (std::strcmp(argv[i], "detail") == 0) {
            detail = true;
        } else if (parse_ipv4(argv[i], &group)) {
            // The filter pointer is set only after a successful parse and stays null otherwise,
            // which asks for all the groups of the interface.
            gp = &group;
        } else {
            CLI_OUT(ctx, "%% Invalid %s value\n", "Group address");
            return 1;
        }
    }
    return report(ctx, show_igmp_snoop_groups_vlan_body(ctx, name, gp, detail));
}

int show_igmp_snoop_interface_name(cli_context *ctx, int argc, char **argv)
{
    char name[kNameMax];
    int n = if_arg(ctx, argc, argv, 0, name);
    if (n < 0) return 1;
    // The interface is optional in this command. When if_arg returns 0 the buffer was never
    // written, so null is passed in its place to mean no particular interface.
    return report(ctx, show_igmp_snoop_interface_body(ctx, n > 0 ? name : nullptr));
}

int show_igmp_snoop_mrouter(cli_context *ctx, int argc, char **argv)
{
    char name[kNameMax];
    // The interface is mandatory here, so 0 words taken is a failure as well as -1. Only the
    // allocation failure has printed a message by then.
    if (if_arg(ctx, argc, argv, 0, name) <= 0) return 1;
    return report(ctx, show_igmp_snoop_mrouter_body(ctx, name));
}

int show_igmp_snoop_statistics(cli_context *ctx, int argc, char **argv)
{
    char name[kNameMax];
    if (if_arg(ctx, argc, argv, 0, name) <= 0) return 1;
    return report(ctx, show_igmp_snoop_statistics_body(ctx, name));
}

int show_igmp_snp_lib(cli_context *ctx, int, char **)
{
    return report(ctx, show_igmp_snp_lib_body(ctx));
}

// ---- help strings ----

#define H_NO "Negate a command or set its defaults"
// Help texts shared by many commands. The same keyword can have several texts, as with the two for
// "igmp" and the three for "snooping", so changing one of these alters the help of some commands
// and not of others.
#define H_IP "Internet Protocol (IP)"
#define H_CLEAR "Reset functions"
#define H_DEBUG "Debugging functions (see also 'undebug')"
#define H_SHOW "Show running system information"
#define H_IGMP "Internet Group Management Protocol (IGMP)"
#define H_IGMP_CONF "IGMP configuration"
#define H_SNOOP "Layer 2 Snooping"
#define H_SNOOP2 "IGMP snooping"
#define H_SNOOP_DBG "Snooping"
#define H_IFNAME "Interface name"
#define H_VLAN "Vlan interface"
#define H_VLAN_NUM "Vlan interface number"

// Each array lists one text per word of its command, in the order of the words, so it must be
// changed together with the command string. "igmp snooping" has two words and two texts, and its
// "no" form has three.
CLI_HELP_ARRAY(h_snoop, H_IGMP, H_SNOOP);
CLI_HELP_ARRAY(h_no_snoop, H_NO, H_IGMP, H_SNOOP);
CLI_HELP_ARRAY(h_fl, H_IGMP, H_SNOOP, "Fast Leave Processing");
CLI_HELP_ARRAY(h_no_fl, H_NO, H_IGMP, H_SNOOP, "Fast Leave Processing");
CLI_HELP_ARRAY(h_mr, H_IGMP, H_SNOOP, "Multicast Router", "L2 Interface to use", H_IFNAME);
CLI_HELP_ARRAY(h_no_mr, H_NO, H_IGMP, H_SNOOP, "Multicast Router", "L2 Interface configured",
               H_IFNAME);
CLI_HELP_ARRAY(h_q, H_IGMP, H_SNOOP, "Querier");
CLI_HELP_ARRAY(h_no_q, H_NO, H_IGMP, H_SNOOP, "Querier");
CLI_HELP_ARRAY(h_rs, H_IGMP, H_SNOOP, "IGMPv1/v2/v3 Report Suppression");
CLI_HELP_ARRAY(h_no_rs, H_NO, H_IGMP, H_SNOOP, "IGMPv1/v2/v3 Report Suppression");
CLI_HELP_ARRAY(h_fv, H_IGMP, H_SNOOP, "Force IGMP Snooping version", "IGMP Snooping version");
CLI_HELP_ARRAY(h_no_fv, H_NO, H_IGMP, H_SNOOP, "Force IGMP Snooping version",
               "IGMP Snooping version");
CLI_HELP_ARRAY(h_rsa, H_IGMP, H_SNOOP, "IGMP report", "IGMP report source address",
               "Source IP address");
CLI_HELP_ARRAY(h_no_rsa, H_NO, H_IGMP, H_SNOOP, "IGMP report", "IGMP report source address");
// Covers the words of the longest form, eight in all: the optional "source A.B.C.D" pair has its
// two texts in the middle, before those for "interface" and the port name.
CLI_HELP_ARRAY(h_sg, H_IGMP_CONF, H_SNOOP2, "Static Group to be Joined",
               "Multicast Address to be Joined", "Unicast Static Source to be Joined",
               "Source Address to be Joined", "L2 Interface to use", H_IFNAME);
CLI_HELP_ARRAY(h_no_sg, H_NO, H_IGMP_CONF, H_SNOOP2, "Static Group to be deleted",
               "Multicast Address to be deleted", "Static Source to be deleted",
               "Source Address to be deleted", "L2 Interface configured", H_IFNAME);
CLI_HELP_ARRAY(h_dr, H_IGMP, H_SNOOP, "Ingress IGMP query|report drop",
               "Drop all ingress IGMP report packet");
CLI_HELP_ARRAY(h_no_dr, H_NO, H_IGMP, H_SNOOP, "Ingress IGMP query|report drop",
               "Drop all ingress IGMP report packet");
CLI_HELP_ARRAY(h_dq, H_IGMP, H_SNOOP, "Ingress IGMP query|report drop",
               "Drop all ingress IGMP query packet");
CLI_HELP_ARRAY(h_no_dq, H_NO, H_IGMP, H_SNOOP, "Ingress IGMP query|report drop",
               "Drop all ingress IGMP query packet");
CLI_HELP_ARRAY(h_auth, H_IGMP, H_SNOOP, "IGMP authentication", "Enable");
CLI_HELP_ARRAY(h_no_auth, H_NO, H_IGMP, H_SNOOP, "IGMP authentication", "Enable");
CLI_HELP_ARRAY(h_lim, H_IGMP, H_SNOOP, "Set igmp snooping limits", "Set group limit",
               "Maximum number of groups");
CLI_HELP_ARRAY(h_no_lim, H_NO, H_IGMP, H_SNOOP, "Set igmp snooping limits", "Set group limit");
CLI_HELP_ARRAY(h_ag, H_IP, "IP Multicast config", "IP Multicast destination control",
               "Access Group ", "Multicast destination control access list");
CLI_HELP_ARRAY(h_no_ag, H_NO, H_IP, "IP Multicast config", "IP Multicast destination control",
               "Access Group ", "Multicast destination control access list");
// The hidden "ip" aliases.
CLI_HELP_ARRAY(h_ip_snoop, H_IP, H_IGMP, H_SNOOP);
// The aliases need arrays of their own because the leading "ip" adds a word; with the plain arrays
// every text would be shifted by one.
CLI_HELP_ARRAY(h_no_ip_snoop, H_NO, H_IP, H_IGMP, H_SNOOP);
CLI_HELP_ARRAY(h_ip_fl, H_IP, H_IGMP, H_SNOOP, "Fast Leave Processing");
CLI_HELP_ARRAY(h_no_ip_fl, H_NO, H_IP, H_IGMP, H_SNOOP, "Fast Leave Processing");
CLI_HELP_ARRAY(h_ip_mr, H_IP, H_IGMP, H_SNOOP, "Multicast Router", "Interface to use", H_IFNAME);
CLI_HELP_ARRAY(h_no_ip_mr, H_NO, H_IP, H_IGMP, H_SNOOP, "Multicast Router", "Interface to use",
               H_IFNAME);
CLI_HELP_ARRAY(h_ip_q, H_IP, H_IGMP, H_SNOOP, "Querier");
CLI_HELP_ARRAY(h_no_ip_q, H_NO, H_IP, H_IGMP, H_SNOOP, "Querier");
CLI_HELP_ARRAY(h_ip_rs, H_IP, H_IGMP, H_SNOOP, "IGMPv1/v2/v3 Report Suppression");
CLI_HELP_ARRAY(h_no_ip_rs, H_NO, H_IP, H_IGMP, H_SNOOP, "IGMPv1/v2/v3 Report Suppression");
// Configure mode.
CLI_HELP_ARRAY(h_grs, H_IGMP, H_SNOOP, "Enable Report suppression on global level");
CLI_HELP_ARRAY(h_no_grs, H_NO, H_IGMP, H_SNOOP, "Disable Report suppression on global level");
CLI_HELP_ARRAY(h_at, H_IGMP, H_SNOOP, "IGMP authentication", "Timeout", "Time value in second");
CLI_HELP_ARRAY(h_no_at, H_NO, H_IGMP, H_SNOOP, "IGMP authentication", "Timeout");
CLI_HELP_ARRAY(h_cos, H_IGMP_CONF, H_SNOOP2, "cos value", "value range<0-7>");
CLI_HELP_ARRAY(h_no_cos, H_NO, H_IGMP_CONF, H_SNOOP2, "cos value");
// Exec mode.
CLI_HELP_ARRAY(h_clr, H_CLEAR, H_IGMP, H_SNOOP);
CLI_HELP_ARRAY(h_clr_all, H_CLEAR, H_IGMP, H_SNOOP, "Delete IGMP group cache entries",
               "All groups");
CLI_HELP_ARRAY(h_clr_grp, H_CLEAR, H_IGMP, H_SNOOP, "Delete IGMP group cache entries",
               "Multicast group address");
CLI_HELP_ARRAY(h_clr_grp_if, H_CLEAR, H_IGMP, H_SNOOP, "Delete IGMP group cache entries",
               "Multicast group Address", H_IFNAME, H_VLAN, H_VLAN_NUM);
CLI_HELP_ARRAY(h_clr_if, H_CLEAR, H_IGMP, H_SNOOP, "Clear Interface IGMP entries", H_IFNAME, H_VLAN,
               H_VLAN_NUM);
CLI_HELP_ARRAY(h_dbg_brief, H_DEBUG, H_IGMP, H_SNOOP_DBG, "Brief");
CLI_HELP_ARRAY(h_no_dbg_brief, H_NO, H_DEBUG, H_IGMP, H_SNOOP_DBG, "Brief");
// Each alternative in the choice has its own text: three for the fixed words and six for the
// levels, in the same order as in "(decode|encode|events|fsm|tib|all)".
CLI_HELP_ARRAY(h_dbg, H_DEBUG, H_IGMP, H_SNOOP_DBG, "IGMP decode", "IGMP encode", "IGMP events",
               "IGMP fsm", "IGMP tib", "IGMP all");
CLI_HELP_ARRAY(h_no_dbg, H_NO, H_DEBUG, H_IGMP, H_SNOOP_DBG, "IGMP decode", "IGMP encode",
               "IGMP events", "IGMP fsm", "IGMP tib", "IGMP all");
CLI_HELP_ARRAY(h_no_dbg_all, H_NO, H_DEBUG, "Turn off all Debugging");
CLI_HELP_ARRAY(h_show_cfg, H_SHOW, "mcdbd", "configuration details");
CLI_HELP_ARRAY(h_show_det, H_SHOW, "mcdbd", "operational details");
CLI_HELP_ARRAY(h_show_isnp, H_SHOW, "mcdbd", "IGMP snooping records");
CLI_HELP_ARRAY(h_show_dbg, H_SHOW, "Debugging functions", H_IGMP, H_SNOOP);
CLI_HELP_ARRAY(h_show_dbg_brief, H_SHOW, H_DEBUG, H_IGMP, H_SNOOP, "Brief");
// Expands to three texts, for "show", "igmp" and "snooping", not to one. Arrays that start with it
// must count it as three words.
#define H_SHOW_SNOOP H_SHOW, H_IGMP, H_SNOOP
CLI_HELP_ARRAY(h_show_grp, H_SHOW_SNOOP, "IGMP group membership information",
               "Detailed information");
CLI_HELP_ARRAY(h_show_grp_grp, H_SHOW_SNOOP, "IGMP group membership information",
               "Multicast group address", "Detailed information");
// An interface choice takes three texts: one for IFNAME, one for "vlan" and one for the number. An
// empty alternative, as in "(detail|)", takes none.
CLI_HELP_ARRAY(h_show_grp_if, H_SHOW_SNOOP, "IGMP group membership information", H_IFNAME, H_VLAN,
               H_VLAN_NUM, "Multicast group address", "Detailed information");
CLI_HELP_ARRAY(h_show_if, H_SHOW_SNOOP, "Interface information", H_IFNAME, H_VLAN, H_VLAN_NUM);
CLI_HELP_ARRAY(h_show_mr, H_SHOW_SNOOP, "Multicast Router", H_IFNAME, H_VLAN, H_VLAN_NUM);
CLI_HELP_ARRAY(h_show_stat, H_SHOW_SNOOP, "Statistics", "Interface information", H_IFNAME, H_VLAN,
               H_VLAN_NUM);

// Defines one command object with its text, handler and help; the remaining members start at zero.
// Mode, privilege and attributes aren't set here but passed at installation. The objects have
// static storage and aren't const, since the installer takes a plain pointer to them.
#define DEF(name, str, fn, help)      \
    cli_command_def name              \
    {                                 \
        str, fn, help, 0, 0, {}, 0, 0 \
    }

// Interface mode, VLAN interface.
DEF(d_snoop, "igmp snooping", cmd_vlan<igmp_snoop_api_if_snooping_set>, h_snoop);
DEF(d_no_snoop, "no igmp snooping", cmd_vlan<igmp_snoop_api_if_snooping_unset>, h_no_snoop);
DEF(d_fl, "igmp snooping fast-leave", cmd_vlan<igmp_snoop_api_if_fast_leave_set>, h_fl);
DEF(d_no_fl, "no igmp snooping fast-leave", cmd_vlan<igmp_snoop_api_if_fast_leave_unset>, h_no_fl);
DEF(d_mr, "igmp snooping mrouter interface IFNAME", cmd_mrouter_set, h_mr);
DEF(d_no_mr, "no igmp snooping mrouter interface IFNAME", cmd_mrouter_unset, h_no_mr);
DEF(d_q, "igmp snooping querier", cmd_vlan<igmp_snoop_api_if_querier_set>, h_q);
DEF(d_no_q, "no igmp snooping querier", cmd_vlan<igmp_snoop_api_if_querier_unset>, h_no_q);
// The configure-mode command d_grs has the very same text. They don't clash because they are
// installed in different modes, and each has its own handler: this one acts on the current
// interface, the other on the global setting.
DEF(d_rs, "igmp snooping report-suppression", cmd_vlan<igmp_snoop_api_if_report_suppress_set>,
    h_rs);
DEF(d_no_rs, "no igmp snooping report-suppression",
    cmd_vlan<igmp_snoop_api_if_report_suppress_unset>, h_no_rs);
// The version is a fixed word in the template, so 2 is the only one that can be typed and the
// handler has no argument to pass on.
DEF(d_fv, "igmp snooping force-igmp-version 2", cmd_vlan<igmp_snoop_api_if_igmp_version_set>, h_fv);
DEF(d_no_fv, "no igmp snooping force-igmp-version 2",
    cmd_vlan<igmp_snoop_api_if_igmp_version_unset>, h_no_fv);
DEF(d_rsa, "igmp snooping report source-address A.B.C.D", cmd_report_source, h_rsa);
DEF(d_no_rsa, "no igmp snooping report source-address",
    cmd_vlan<igmp_snoop_api_if_unset_report_source_address>, h_no_rsa);
DEF(d_sg, "igmp snooping static-group A.B.C.D{(source A.B.C.D)|}interface IFNAME", cmd_static_set,
    h_sg);
DEF(d_no_sg, "no igmp snooping static-group A.B.C.D{(source A.B.C.D)|}interface IFNAME",
    cmd_static_unset, h_no_sg);
// The hidden aliases.
DEF(d_ip_snoop, "ip igmp snooping", cmd_vlan<igmp_snoop_api_if_snooping_set>, h_ip_snoop);
DEF(d_no_ip_snoop, "no ip igmp snooping", cmd_vlan<igmp_snoop_api_if_snooping_unset>,
    h_no_ip_snoop);
// An alias reuses the handler of the plain command, so both spellings have the same effect; only
// the text and the help differ.
DEF(d_ip_fl, "ip igmp snooping fast-leave", cmd_vlan<igmp_snoop_api_if_fast_leave_set>, h_ip_fl);
DEF(d_no_ip_fl, "no ip igmp snooping fast-leave", cmd_vlan<igmp_snoop_api_if_fast_leave_unset>,
    h_no_ip_fl);
DEF(d_ip_mr, "ip igmp snooping mrouter interface IFNAME", cmd_mrouter_set, h_ip_mr);
DEF(d_no_ip_mr, "no ip igmp snooping mrouter interface IFNAME", cmd_mrouter_unset, h_no_ip_mr);
DEF(d_ip_q, "ip igmp snooping querier", cmd_vlan<igmp_snoop_api_if_querier_set>, h_ip_q);
DEF(d_no_ip_q, "no ip igmp snooping querier", cmd_vlan<igmp_snoop_api_if_querier_unset>, h_no_ip_q);
DEF(d_ip_rs, "ip igmp snooping report-suppression", cmd_vlan<igmp_snoop_api_if_report_suppress_set>,
    h_ip_rs);
DEF(d_no_ip_rs, "no ip igmp snooping report-suppression",
    cmd_vlan<igmp_snoop_api_if_report_suppress_unset>, h_no_ip_rs);
// Interface mode, port.
DEF(d_dr, "igmp snooping drop report", cmd_port<igmp_snoop_api_if_drop_report_set>, h_dr);
DEF(d_no_dr, "no igmp snooping drop report", cmd_port<igmp_snoop_api_if_drop_report_unset>,
    h_no_dr);
DEF(d_dq, "igmp snooping drop query", cmd_port<igmp_snoop_api_if_drop_query_set>, h_dq);
DEF(d_no_dq, "no igmp snooping drop query", cmd_port<igmp_snoop_api_if_drop_query_unset>, h_no_dq);
DEF(d_auth, "igmp snooping authentication enable", cmd_port<igmp_snoop_api_if_auth_enable_set>,
    h_auth);
DEF(d_no_auth, "no igmp snooping authentication enable",
    cmd_port<igmp_snoop_api_if_auth_enable_unset>, h_no_auth);
DEF(d_lim, "igmp snooping limit group <1-1024>", cmd_limit_set, h_lim);
DEF(d_no_lim, "no igmp snooping limit group", cmd_port<igmp_snoop_api_if_limit_group_unset>,
    h_no_lim);
DEF(d_ag, "ip multicast destination-control access-group (<6000-7999>)", cmd_access_group_set,
    h_ag);
DEF(d_no_ag, "no ip multicast destination-control access-group (<6000-7999>)",
    cmd_access_group_unset, h_no_ag);
// Configure mode.
DEF(d_grs, "igmp snooping report-suppression", cmd_report_suppression, h_grs);
DEF(d_no_grs, "no igmp snooping report-suppression", cmd_no_report_suppression, h_no_grs);
DEF(d_at, "igmp snooping authentication timeout <30-30000>", cmd_auth_timeout, h_at);
DEF(d_no_at, "no igmp snooping authentication timeout", cmd_no_auth_timeout, h_no_at);
DEF(d_cos, "igmp snooping cos <0-7>", cmd_cos, h_cos);
DEF(d_no_cos, "no igmp snooping cos", cmd_no_cos, h_no_cos);
// Exec mode.
DEF(d_clr, "clear igmp snooping", cmd_clear_all, h_clr);
// Same handler as the short form above it. The asterisk is a fixed word, so nothing needs parsing.
DEF(d_clr_all, "clear igmp snooping group *", cmd_clear_all, h_clr_all);
DEF(d_clr_grp, "clear igmp snooping group A.B.C.D", cmd_clear_group, h_clr_grp);
DEF(d_clr_grp_if, "clear igmp snooping group A.B.C.D (IFNAME|vlan <1-4094>)", cmd_clear_group_if,
    h_clr_grp_if);
DEF(d_clr_if, "clear igmp snooping interface (IFNAME|vlan <1-4094>)", cmd_clear_if, h_clr_if);
DEF(d_dbg_brief, "debug igmp snooping brief", cmd_debug, h_dbg_brief);
DEF(d_no_dbg_brief, "no debug igmp snooping brief", cmd_no_debug, h_no_dbg_brief);
DEF(d_dbg, "debug igmp snooping (decode|encode|events|fsm|tib|all)", cmd_debug, h_dbg);
DEF(d_no_dbg, "no debug igmp snooping (decode|encode|events|fsm|tib|all)", cmd_no_debug, h_no_dbg);
DEF(d_no_dbg_all, "no debug all", cmd_no_debug_all, h_no_dbg_all);
DEF(d_show_cfg, "show mcdbd config", show_mcdbd_config, h_show_cfg);
DEF(d_show_det, "show mcdbd details", show_mcdbd_details, h_show_det);
DEF(d_show_isnp, "show mcdbd isnp", show_igmp_snp_lib, h_show_isnp);
DEF(d_show_dbg, "show debugging igmp snooping", show_debugging_igmp, h_show_dbg);
DEF(d_show_dbg_brief, "show debug igmp snooping brief", show_debug_igmp_snooping_brief,
    h_show_dbg_brief);
DEF(d_show_grp, "show igmp snooping groups (detail|)", show_igmp_snoop_groups, h_show_grp);
DEF(d_show_grp_grp, "show igmp snooping groups A.B.C.D (detail|)", show_igmp_snoop_groups_group,
    h_show_grp_grp);
DEF(d_show_grp_if, "show igmp snooping groups (IFNAME|vlan <1-4094>) (A.B.C.D|) (detail|)",
    show_igmp_snoop_groups_interface_group, h_show_grp_if);
DEF(d_show_if, "show igmp snooping interface (IFNAME|vlan <1-4094>|)",
    show_igmp_snoop_interface_name, h_show_if);
DEF(d_show_mr, "show igmp snooping mrouter (IFNAME|vlan <1-4094>)", show_igmp_snoop_mrouter,
    h_show_mr);
DEF(d_show_stat, "show igmp snooping statistics interface (IFNAME|vlan <1-4094>)",
    show_igmp_snoop_statistics, h_show_stat);

// ---- dumps ----

uint32_t avl_count(const avl_tree *t)
{
    uint32_t n = 0;
    if (t != nullptr)
        for (avl_node *a = avl_next_inorder(t->root, nullptr); a != nullptr;
             a = avl_next_inorder(t->root, a))
            n++;
    return n;
}

// Prints one line per data-plane channel: whether it is up, whether it was lost, and how many
// messages wait to be sent. show_mcdbd_details calls it on both of its exits, so the link state is
// shown even when there are no bridges.
void link_state(cli_context *ctx)
{
    const struct {
        const char *name;
        const hallink *link;
    } kLinks[] = {{"event", &hallink_listen},
                  {"command", &hallink_cmd},
                  {"async-command", &hallink_async_cmd}};
    CLI_OUT(ctx, "\n  DATA-PLANE LINK:\n");
    for (const auto &l : kLinks)
        CLI_OUT(ctx, "   [%s][Up:%s][Lost:%s][Queued:%lu]\n", l.name,
                hallink_channel_up(l.link) ? "yes" : "no",
                hallink_channel_lost(l.link) ? "yes" : "no",
                static_cast<unsigned long>(hallink_tx_queued(l.link)));
}

}  // namespace

// ---- writers ----

int igmp_snoop_config_write(cli_context *ctx)
{
    // Without a master there is nothing to save, and that counts as success. The cos line belongs
    // to the master and is written before the VR is looked at; the other lines are written once
    // for each VRF that has an IGMP instance.
    mcdb_master *m = mcdb_current_master();
    if (m == nullptr) return 0;
    bool wrote = false;
    // Only values that differ from the default are written, so a cos of 0 produces no line.
    if (m->cos != 0) {
        CLI_OUT(ctx, "igmp snooping cos %d\n", int(m->cos));
        wrote = true;
    }
    vr *v = m->vr;
    if (v == nullptr) return IGMP_ERR_MALFORMED_ARG;  // no current VR
    for (vrf *f = v->vrf_list; f != nullptr; f = f->next) {
        // A VRF may have no instance getter, or a getter that returns null; both are skipped, and
        // such a VRF adds no separator either.
        if (f->get_instance == nullptr) continue;
        auto *igmp = static_cast<mcast4_igmp_instance *>(f->get_instance(f));
        if (igmp == nullptr) continue;
        // Suppression is on by default and the flag records that it was turned off, so only the
        // "no" form is ever written.
        if (igmp->flags & IGMP_INST_REPORT_SUPPRESS_OFF)
            CLI_OUT(ctx, "no igmp snooping report-suppression\n");
        if (m->mcast != nullptr && m->mcast->unknown_mcast == 1)
            CLI_OUT(ctx, "l2 unknown mcast discard\n");
        if (igmp->access_timeout != IGMP_ACCESS_TIMEOUT_DEFAULT)
            CLI_OUT(ctx, "igmp snooping authentication timeout %d\n", int(igmp->access_timeout));
        CLI_OUT(ctx, "!\n");
        // Set for every instance found, even if all its settings are defaults. With cos 0 and one
        // such instance the output is two "!" lines: one from the loop and the closing one below.
        wrote = true;
    }
    if (wrote) CLI_OUT(ctx, "!\n");
    return 0;
}

int igmp_snoop_debug_config_write(cli_context *ctx)
{
    mcdb_master *m = mcdb_current_master();
    // The debug levels are kept as bits in owner_word. A missing master is treated as no levels
    // set, so the function still prints its single separator and returns 0.
    uint32_t bits = m != nullptr ? m->owner_word : 0;
    static const struct {
        uint32_t bit;
        // The table fixes the order in which the lines appear, whatever order the levels were
        // enabled in. Each format has one %s, filled with the common command prefix in the loop
        // below.
        const char *fmt;
    } kLines[] = {{IGMP_DEBUG_BRIEF, "%s brief\n"},   {IGMP_DEBUG_DECODE, "%s decode\n"},
                  {IGMP_DEBUG_ENCODE, "%s encode\n"}, {IGMP_DEBUG_EVENTS, "%s events\n"},
                  {IGMP_DEBUG_FSM, "%s fsm\n"},       {IGMP_DEBUG_TIB, "%s tib\n"}};
    // Decides on the second separator and on the return value. With the brief and fsm bits set,
    // two command lines and two "!" lines are printed and 1 is returned; with none set, one "!"
    // and 0.
    bool any = (bits & 0x3F) != 0;
    for (const auto &l : kLines)
        if (bits & l.bit) CLI_OUT(ctx, l.fmt, "debug igmp snooping");
    CLI_OUT(ctx, "!\n");
    if (any) CLI_OUT(ctx, "!\n");
    return any ? 1 : 0;
}

// ---- model dumps ----

int show_mcdbd_config(cli_context *ctx, int, char **)
{
    // Dumps the stored configuration, not the learned state: bridges, then the VLANs of each, then
    // their router ports, static ports, groups and sources. With no bridge configured it prints
    // nothing at all, not even the heading.
    mcdb_master *m = mcdb_current_master();
    if (m == nullptr || m->bridge_configs == nullptr || m->bridge_configs->head == nullptr)
        return 0;
    CLI_OUT(ctx, "\n=================================\n");
    CLI_OUT(ctx, "Config Details\n");
    CLI_OUT(ctx, "=================================\n\n");
    for (list_node *bn = m->bridge_configs->head; bn != nullptr; bn = bn->next) {
        auto *bc = static_cast<mcdb_bridge_config *>(bn->data);
        if (bc == nullptr) continue;
        CLI_OUT(ctx, "  ------------------------------------\n");
        CLI_OUT(ctx, "  Bridge : %d\n", int(bc->bridge));
        CLI_OUT(ctx, "  ------------------------------------\n");
        // The null test on the tree sits in the initialiser, so a bridge without a VLAN tree runs
        // the loop zero times and the step expression is never reached with a null tree.
        for (avl_node *a = bc->vlans ? avl_next_inorder(bc->vlans->root, nullptr) : nullptr;
             a != nullptr; a = avl_next_inorder(bc->vlans->root, a)) {
            auto *vc = static_cast<mcdb_vlan_config *>(a->data);
            CLI_OUT(ctx, "   [VID:%d][config-Flags:%d]\n", int(vc->vid), int(vc->flags));
            if (vc->mrouters != nullptr && vc->mrouters->root != nullptr) {
                CLI_OUT(ctx, "    Mrouter List: \n");
                for (avl_node *r = avl_next_inorder(vc->mrouters->root, nullptr); r != nullptr;
                     r = avl_next_inorder(vc->mrouters->root, r))
                    CLI_OUT(ctx, "    %s\n", static_cast<const char *>(r->data));
            }
            // Leaves this VLAN and goes on with the next one. It has to stay after the router port
            // list, which is printed whether or not static ports exist.
            if (vc->static_ports == nullptr || vc->static_ports->root == nullptr) continue;
            CLI_OUT(ctx, "    Static Groups: \n");
            for (avl_node *p = avl_next_inorder(vc->static_ports->root, nullptr); p != nullptr;
                 p = avl_next_inorder(vc->static_ports->root, p)) {
                auto *pc = static_cast<mcdb_static_port_conf *>(p->data);
                // The name field is copied with its size as the precision, so it prints correctly
                // even if it fills the array and has no terminator. The extra byte leaves room for
                // the one snprintf adds.
                char port[sizeof pc->name + 1];
                std::snprintf(port, sizeof port, "%.*s", int(sizeof pc->name), pc->name);
                CLI_OUT(ctx, "    [IF:%s][GRPCOUNT:%d]\n", port, int(pc->group_count));
                for (ptree_node *n = ptree_top(pc->groups); n != nullptr; n = ptree_next(n)) {
                    auto *gr = static_cast<mcdb_static_grec *>(n->info);
                    // A node of the prefix tree can exist without data, so null entries are passed
                    // over here and in the source loop.
                    if (gr == nullptr) continue;
                    uint32_t group;
                    // The key is raw bytes, so the address is copied out and not read through a
                    // cast pointer, which avoids alignment and aliasing trouble. The bytes stay in
                    // the order in which the key holds them.
                    std::memcpy(&group, n->key, 4);
                    char t[16];
                    CLI_OUT(ctx, "     [GRP:%15s]\n", igmp_addr_text(group, t));
                    // Holds back the "SRC:" heading until a source with data turns up, so a group
                    // without sources gets no empty heading.
                    bool first = true;
                    for (ptree_node *s = ptree_top(gr->sources); s != nullptr; s = ptree_next(s)) {
                        if (s->info == nullptr) continue;
                        if (first) CLI_OUT(ctx, "      SRC:\n");
                        first = false;
                        uint32_t src;
                        std::memcpy(&src, s->key, 4);
                        CLI_OUT(ctx, "      [%s] \n", igmp_addr_text(src, t));
                    }
                    CLI_OUT(ctx, "\n");
                }
            }
        }
    }
    return 0;
}

int show_mcdbd_details(cli_context *ctx, int, char **)
{
    // Dumps the operational state: for each bridge its counts, its VLANs, then each port with its
    // instances and group records. Having no bridges isn't an error; the link state is then the
    // whole output.
    mcdb_master *m = mcdb_current_master();
    if (m == nullptr || m->bridges == nullptr || m->bridges->head == nullptr) {
        link_state(ctx);
        return 0;
    }
    CLI_OUT(ctx, "\n=================================\n");
    CLI_OUT(ctx, "MCDB Details\n");
    CLI_OUT(ctx, "=================================");
    uint32_t sources = 0;
    for (list_node *bn = m->bridges->head; bn != nullptr; bn = bn->next) {
        auto *b = static_cast<mcdb_bridge *>(bn->data);
        if (b == nullptr) continue;
        CLI_OUT(ctx, "\n  -----------------------------------\n");
        CLI_OUT(ctx, "  Bridge:%s\n", b->name);
        CLI_OUT(ctx, "  -----------------------------------\n");
        // Both counts are taken before anything is listed, since they go into the summary line and
        // also decide whether the lists below are printed. A non-zero count also proves that the
        // tree pointer isn't null, so the loops can use root directly.
        uint32_t nvlans = avl_count(b->vlans);
        uint32_t nports = avl_count(b->ports);
        CLI_OUT(ctx, "   [Ports:%d][BR-INST:%d][Vlans:%d]\n", int(nports),
                int(avl_count(b->instances)), int(nvlans));
        if (nvlans > 0) {
            CLI_OUT(ctx, "\n  VLAN LIST:\n");
            for (avl_node *a = avl_next_inorder(b->vlans->root, nullptr); a != nullptr;
                 a = avl_next_inorder(b->vlans->root, a)) {
                auto *vl = static_cast<mcdb_vlan *>(a->data);
                CLI_OUT(ctx, "   [VID:%d][IFP:%s][INST:%d][NAME:%s][Ports:%d]\n", int(vl->vid),
                        vl->vlan_ifp != nullptr ? vl->vlan_ifp->name : "NULL", int(vl->instance),
                        vl->name, int(vl->members.count));
            }
        }
        // Moves on to the next bridge and doesn't return, so later bridges and the link state at
        // the end are still shown.
        if (nports == 0) continue;
        CLI_OUT(ctx, "\n  PORT LIST:\n");
        for (avl_node *a = avl_next_inorder(b->ports->root, nullptr); a != nullptr;
             a = avl_next_inorder(b->ports->root, a)) {
            auto *l = static_cast<l2if *>(a->data);
            // An entry may have no port, and a port may have no interface. Such an entry is still
            // listed, under the name "NULL", and one without a port is left after its header line
            // because the rest reads from p.
            l2port *p = l != nullptr ? l->port : nullptr;
            const char *name = p != nullptr && p->ifp != nullptr ? p->ifp->name : "NULL";
            CLI_OUT(ctx, "\n   [IF: %s][P-INST:%d] ", name,
                    int(p != nullptr ? avl_count(p->instances) : 0));
            CLI_OUT(ctx, "\n");
            if (p == nullptr) continue;
            for (avl_node *i = avl_next_inorder(p->instances->root, nullptr); i != nullptr;
                 i = avl_next_inorder(p->instances->root, i)) {
                auto *pi = static_cast<port_inst *>(i->data);
                // The forwarding bit is tested first and wins if both are set: 0x5 shows
                // FORWARDING, 0x1 shows DISCARDING, and a value with neither bit, such as 0x2,
                // shows INVALID.
                const char *state = (pi->state & 0x4)   ? "FORWARDING"
                                    : (pi->state & 0x1) ? "DISCARDING"
                                                        : "INVALID";
                CLI_OUT(ctx, "    [Instance:%d] [State:%s]\n", int(pi->id), state);
            }
            uint32_t ngroups = 0;
            // Returns an array of pointers to the group records in sorted order and sets the
            // count. The array belongs to this function and is freed after the loop; the records
            // themselves aren't freed, as they are still part of the port's data.
            mcdb_grec **groups = mcdb_grec_sorted(p, &ngroups);
            for (uint32_t gi = 0; gi < ngroups; gi++) {
                mcdb_grec *gr = groups[gi];
                char t[16];
                CLI_OUT(ctx, "   Group Address: %-15s\n", igmp_addr_text(mcdb_grec_group(gr), t));
                bool first = true;
                for (ptree_node *s = ptree_top(gr->sources); s != nullptr; s = ptree_next(s)) {
                    if (s->info == nullptr) continue;
                    if (first) CLI_OUT(ctx, "   Source Records \n");
                    first = false;
                    uint32_t src;
                    std::memcpy(&src, s->key, 4);
                    CLI_OUT(ctx, "[%s] ", igmp_addr_text(src, t));
                    if (++sources % 4 == 0) CLI_OUT(ctx, "\n");
                }
                CLI_OUT(ctx, "\n");
            }
            free(groups);
        }
    }
    link_state(ctx);
    return 0;
}

// ---- installation ----

void igmp_snoop_cli_init(lib_globals *g)
{
    // Registers every command and writer in the one command tree of the process globals, so the
    // tree must exist before this is called. A new command needs an entry in one of these lists as
    // well as its definition; otherwise it compiles but can't be typed.
    cli_tree *t = g->ctree;
    for (cli_command_def *d :
         {&d_snoop,   &d_no_snoop, &d_fl,     &d_no_fl, &d_mr,    &d_no_mr, &d_q,
          &d_no_q,    &d_rs,       &d_no_rs,  &d_fv,    &d_no_fv, &d_rsa,   &d_no_rsa,
          &d_sg,      &d_no_sg,    &d_dr,     &d_no_dr, &d_dq,    &d_no_dq, &d_auth,
          &d_no_auth, &d_lim,      &d_no_lim, &d_ag,    &d_no_ag})
        cli_install_command(t, CLI_MODE_INTERFACE, CLI_PRIV_NORMAL, 0, d);
    // The aliases go into the same mode with the same privilege as the plain commands and differ
    // only in the hidden attribute.
    for (cli_command_def *d : {&d_ip_snoop, &d_no_ip_snoop, &d_ip_fl, &d_no_ip_fl, &d_ip_mr,
                               &d_no_ip_mr, &d_ip_q, &d_no_ip_q, &d_ip_rs, &d_no_ip_rs})
        cli_install_command(t, CLI_MODE_INTERFACE, CLI_PRIV_NORMAL, CLI_ATTR_HIDDEN, d);
    // These act on global settings and never read submode_obj, which is why they can live in
    // configure mode.
    for (cli_command_def *d : {&d_grs, &d_no_grs, &d_at, &d_no_at, &d_cos, &d_no_cos})
        cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, d);
    for (cli_command_def *d : {&d_clr, &d_clr_all, &d_clr_grp, &d_clr_grp_if, &d_clr_if})
        cli_install_command(t, EXEC_MODE, CLI_PRIV_INTERNAL, 0, d);
    cli_install_command_privileged(t, CLI_MODE_EXEC_INTERNAL, &d_dbg_brief);
    cli_install_command_privileged(t, CLI_MODE_EXEC_INTERNAL, &d_no_dbg_brief);
    for (cli_command_def *d : {&d_dbg, &d_no_dbg, &d_no_dbg_all, &d_show_dbg})
        cli_install_command_default(t, CLI_MODE_EXEC_INTERNAL, d);
    for (cli_command_def *d : {&d_show_cfg, &d_show_det, &d_show_isnp})
        cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, CLI_ATTR_HIDDEN, d);
    for (cli_command_def *d : {&d_show_if, &d_show_mr, &d_show_stat, &d_show_grp, &d_show_grp_grp,
                               &d_show_grp_if, &d_show_dbg_brief})
        cli_install_command_privileged(t, EXEC_MODE, d);
    // Ties each writer to the mode whose settings it prints when the configuration is written:
    // global snooping settings, debug levels and per-interface settings. Each writer has a mode of
    // its own, so the three sections are produced independently.
    cli_config_write_set(t, CLI_MODE_IGMP_GLOBAL, igmp_snoop_config_write);
    cli_config_write_set(t, CLI_MODE_DEBUG, igmp_snoop_debug_config_write);
    cli_config_write_set(t, CLI_MODE_IGMP_IF, igmp_snoop_if_config_write);
}
