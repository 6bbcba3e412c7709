// Mode names printed by "show cli" and the mode that "exit" leads to.
#include <cstddef>

#include "lib/cli/cli.h"

namespace {

// Both bounds are inclusive, and a row for a single mode repeats its number.
struct mode_name {
    cli_mode_id first;
    cli_mode_id last;
    const char *name;
};

// Rows are grouped by name rather than sorted by number, so 32 comes before the range 27 to 31.
// The ranges do not overlap; keep it so, because the lookup takes the first row that holds the
// mode and a later one would be hidden. Names are returned exactly as written, including the
// trailing blank in some of them.
constexpr mode_name mode_names[] = {
    {4, 4, "Exec"},
    {5, 5, "Configure"},
    {75, 75, "Configure"},
    {93, 93, "Configure"},
    {212, 212, "Configure"},
    {6, 6, "Line configuration"},
    {76, 76, "Line configuration"},
    {8, 8, "PPPoE configuration"},
    {10, 10, "DHCP pool configuration"},
    {12, 12, "Key-chain configuration"},
    {13, 13, "Key-chain key configuration"},
    {14, 14, "Virtual-router instance configuration"},
    {15, 15, "IP VPN Routing/Forwarding instance configuration"},
    {16, 16, "Interface configuration"},
    {85, 85, "Interface configuration"},
    {94, 94, "Interface configuration"},
    {213, 213, "Interface configuration"},
    {26, 26, "Redundancy ICCP configuration"},
    {32, 32, "Redundancy ICCP configuration"},
    {34, 37, "Redundancy ICCP configuration"},
    {40, 40, "Redundancy ICCP configuration"},
    {48, 48, "Redundancy ICCP configuration"},
    {27, 31, "Router Address Family configuration"},
    {33, 33, "Router Address Family configuration"},
    {38, 38, "Router Address Family configuration"},
    {110, 112, "Router Address Family configuration"},
    {115, 116, "Router Address Family configuration"},
    {156, 156, "Router Address Family configuration"},
    {165, 165, "Router Address Family configuration"},
    {248, 248, "Router Address Family configuration"},
    {46, 46, "Router configuration"},
    {101, 101, "Router configuration"},
    {49, 49, "MPLS Trunk configuration"},
    {50, 50, "MPLS Path configuration"},
    {63, 63, "Route Map configuration"},
    {71, 71, "MSTI configuration"},
    {82, 82, "Class map configuration"},
    {83, 83, "Policy map configuration"},
    {84, 84, "Policy map class configuration"},
    {103, 103, "C-VLAN Registration Table"},
    {104, 104, "ethernet cfm configuration"},
    {105, 105, "ethernet cfm mep configuration"},
    {106, 106, "interface ethernet cfm mep configuration"},
    {114, 114, "RPVST-PLUS configuration"},
    {119, 119, "ethernet cfm vlan configuration"},
    {127, 127, "g8032 configure switching"},
    {128, 128, "G8032 vlan configuration"},
    {130, 130, "EVC Service Instance configuration"},
    {140, 140, "Targeted Peer Configuration"},
    {141, 141, "ptp-clk-cfg"},
    {142, 142, "ptp-clk-port-cfg"},
    {146, 146, "Bandwidth mode configuration"},
    {150, 150, "config-qcn-mode"},
    {160, 160, "MPLS P2MP Trunk configuration"},
    {161, 162, "MPLS P2MP LSP configuration"},
    {167, 167, "G8032 cfm configuration"},
    {171, 171, "synce configuration"},
    {172, 172, "synce interface configuration"},
    {173, 173, "G8032 Profile configuration"},
    {195, 195, "Monitor Session"},
    {196, 196, "VLAN configuration for custom cli"},
    {214, 214, "VLAN configuration for custom cli"},
    {200, 200, "TACACS Server Group"},
    {201, 201, "RADIUS Server Group"},
    {218, 218, "ROLE "},
    {219, 219, "ROLE INTF"},
    {220, 220, "ROLE VLAN "},
    {221, 221, "ROLE VRF "},
    {222, 222, "ROLE FEATURE "},
    {223, 223, "LDAP Server Group"},
    {224, 224, "LLDP agent configuration"},
    {253, 253, "OEP Mapping Table"},
    {269, 269, "erps configure ring"},
    {270, 270, "erps configure ring instance"},
    {274, 274, "SNMP configuration"},
};

// One step of leaving a mode; a longer way out comes from repeated lookups.
struct mode_exit {
    cli_mode_id from;
    cli_mode_id to;
};

// Lists only the modes whose exit is not CONFIG_MODE. From 105 the first exit leads to 104, which
// has no row, so the next one leads to CONFIG_MODE. A mode may have a row here and no name above,
// as 108 and 121 do.
constexpr mode_exit mode_exits[] = {
    {4, CLI_MODE_CLOSE}, {5, 4},     {13, 12},   {38, 37},  {84, 83},   {105, 104},
    {106, 16},           {109, 16},  {122, 16},  {130, 16}, {142, 16},  {172, 16},
    {224, 16},           {108, 107}, {121, 120}, {140, 48}, {167, 127}, {270, 269},
};

}  // namespace

// Mode 35 has no row of its own but falls within 34 to 37 and gets that name. A mode outside all
// the ranges yields an empty string rather than null, so the result can be printed without a
// check.
const char *cli_mode_name(cli_mode_id mode)
{
    for (const auto &m : mode_names)
        if (mode >= m.first && mode <= m.last) return m.name;
    return "";
}

// The result is only looked up; changing the mode, or closing on CLI_MODE_CLOSE, is left to the
// caller.
cli_mode_id cli_mode_exit_to(cli_mode_id mode)
{
    for (const auto &e : mode_exits)
        if (e.from == mode) return e.to;
    // A new mode that should return to anything but CONFIG_MODE needs a row in mode_exits, since
    // this default also covers numbers the tables do not know.
    return CONFIG_MODE;
}
