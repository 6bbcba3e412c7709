// Snooping glue (joins the IGMP engine to the multicast database; the seam: igmp.h).
// Operator text of the IGMP snooping engine: time texts, the show commands' bodies (groups,
// interface detail, router ports, counters, the record dump) and the interface-mode writer.
#pragma once

#include <cstddef>
#include <cstdint>

struct cli_context;
struct igif;
struct mcast4_igmp_instance;

// Walk flags of the show walkers.
enum : uint32_t {
    IGMP_SHOW_HEADER = 0x1,
    IGMP_SHOW_GROUPS = 0x2,
    IGMP_SHOW_DETAIL = 0x4,
    IGMP_SHOW_IF_DETAIL = 0x8,
    IGMP_SHOW_PROXY_HEADER = 0x10,
    IGMP_SHOW_PROXY = 0x20,
    IGMP_SHOW_MPROXY = 0x40,
};

inline constexpr size_t IGMP_TIME_TEXT_MAX = 27;
// The group table of an instance with more groups than this is answered in slices of this
// many groups or IGMP_SHOW_SLICE_NS, the rest from an event.
inline constexpr uint32_t IGMP_SHOW_SLICE_GROUPS = 1000;
inline constexpr int64_t IGMP_SHOW_SLICE_NS = 2000000;

// "hh:mm:ss" below a day, "DDdHHhMMm" below a week, else "WWwDDdHHh".
const char *mcast4_igmp_fmt_remaining(long seconds, char buf[IGMP_TIME_TEXT_MAX]);
const char *mcast4_igmp_fmt_uptime(uint32_t seconds, char buf[IGMP_TIME_TEXT_MAX]);

// What the show walkers carry: the output context, the walk flags and an optional group.
struct igmp_show_walk {
    cli_context *ctx;
    uint32_t flags;
    const uint32_t *group;  // network byte order; NULL for every group
};

// Visits the instance's records in order with fn; stops at the first negative result.
int mcast4_igmp_if_walk_show(mcast4_igmp_instance *igmp, int (*fn)(igif *, igmp_show_walk *),
                             igmp_show_walk *w);
// The groups of one record (router-side with IGMP_SHOW_GROUPS, else host-side) in the walk's form.
int mcast4_igmp_if_walk_groups(igif *ifg, igmp_show_walk *w);

// Bodies of the show commands: 0 or a negative code for igmp_snoop_api_error_print.
// name: the VLAN interface's internal name (NULL where the command allows none).
int show_igmp_snoop_groups_body(cli_context *ctx, const uint32_t *group, int detail);
int show_igmp_snoop_groups_vlan_body(cli_context *ctx, const char *name, const uint32_t *group,
                                     int detail);
int show_igmp_snoop_interface_body(cli_context *ctx, const char *name);
int show_igmp_snoop_mrouter_body(cli_context *ctx, const char *name);
int show_igmp_snoop_statistics_body(cli_context *ctx, const char *name);
int show_igmp_snp_lib_body(cli_context *ctx);
void show_debugging_igmp_body(cli_context *ctx);
void show_debug_igmp_snooping_brief_body(cli_context *ctx);

// Writer of CLI_MODE_IGMP_IF: the VLAN interfaces' and ports' snooping settings, with each
// interface's description (a described interface without settings gets a block of its own).
int igmp_snoop_if_config_write(cli_context *ctx);
