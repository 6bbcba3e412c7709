// Texts of the access lists: error texts and their printer, the protocol, DSCP, ethertype, ICMP
// and precedence names, the entry writers, the running-configuration writer and the show text.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/vr_host.h"
#include "lib/filter/access_list.h"
#include "lib/net/vr.h"

namespace {

// Pairs a number with its word. table_name matches the code as a whole value, while
// write_tcp_flags uses the same struct with the code as a bit mask.
struct code_text {
    int code;
    const char *text;
};

// Each row ties a negative access-list result code to its message. The codes have gaps, such as
// -1993, and for a code that yields no text access_list_print_error prints the number itself.
const cli_error_row kErrors[] = {
    {-1999, "Invalid command"},
    {-1998, "Invalid argument value"},
    {-1997, "Malformed address"},
    {-1996, "This object doesn't exist"},
    {-1995, "This object already exist"},
    {-1994, "Type must be permit/deny"},
    {-1992, "Invalid prefix range -- make sure: len < ge-value <= le-value"},
    {-1987, "An Access list with this name already exists"},
    {-1986, "Out-of-memory"},
    {-1985, "Limit exceeded"},
    {-1984, "Duplicate name: extended ovra access list with this name already exists"},
    {-1983, "Error during procesing of command"},
    {-1982, "Can't create access-list"},
    {-1981, "Duplicate name: standard ovra access list with this name already exists"},
    {-1980, "Access-list not found"},
    {-1979, "Access-list filter not found"},
    {-1978, "A list with the same name but different type exists"},
    {-1977, "Same filter but with the opposity access type exists"},
    {-1976, "Failure to install kernel rule"},
    {-1975, "IP address contains ignored bits"},
    {-1974, "Modification of ACL is not permitted when it is attached to Interface/vlanmap"},
    {-1973, "ERROR: Duplicate sequence number"},
    {-1972, "An Access list with different acl_type"},
    {-1971, "ERROR: Exceeded maximum sequence number"},
    {-1970, "Failed to apply access-list"},
    {-1969, "Failed to remove access-list"},
    {-1968, "Failed to change port in iptables"},
    {-1967, "ERROR: This acl is used by ssh protocol"},
    {-1966, "ERROR: This acl is used by telnet protocol"},
    {-1965, "Delete of ACL is not permitted when it is attached to class-map"},
    {-1964, "Error: remark is too long"},
    {-1963, "Access-group attached in VACL"},
    {-1955, "ERROR: No such access-list"},
    {-1954, "ERROR: No such filter with this seq-num"},
    {-1950, "ERROR: No entry present with given sequence number"},
    {-1577, "parameters are not supported in hardware "},
    {-1576, "No hardware resources for operation"},
    {-1575, "Hardware Eroor"},
};

// 256 cannot collide with a real protocol because the IP header field holds only 0 to 255, so it
// can stand for "ip" here. A number with no row is printed in decimal, so 50 comes out as "50".
const code_text kProtocols[] = {{256, "ip"}, {47, "gre"}, {1, "icmp"},
                                {2, "igmp"}, {17, "udp"}, {6, "tcp"}};

// Class selectors are 8 times the class, and assured forwarding values are 8 times the class plus
// 2 times the drop precedence, so af21 is 8*2 + 2*1 = 18. A value between the rows, such as 44, is
// printed as a number.
const code_text kDscp[] = {{0, "def"},   {8, "cs1"},   {10, "af11"}, {12, "af12"}, {14, "af13"},
                           {16, "cs2"},  {18, "af21"}, {20, "af22"}, {22, "af23"}, {24, "cs3"},
                           {26, "af31"}, {28, "af32"}, {30, "af33"}, {32, "cs4"},  {34, "af41"},
                           {36, "af42"}, {38, "af43"}, {40, "cs5"},  {46, "ef"},   {48, "cs6"},
                           {56, "cs7"}};

// Indexed directly by the precedence value, so the order of the words is their meaning: 0 is
// "routine" and 7 is "network". Callers must keep the index below 8.
const char *const kPrecedence[] = {"routine",        "priority", "immediate", "flash",
                                   "flash-override", "critical", "internet",  "network"};

// Plays two parts: in a table row it makes the name cover the whole type, and in a rule it means
// that no particular code was given. write_icmp depends on both sides using the same value.
constexpr int kAnyCode = ACCESS_ICMP_CODE_ANY;

// ICMP names by type and code (kAnyCode: whatever the code).
struct icmp_name {
    int type;
    int code;
    const char *name;
};
// Rows are matched on type and code together. Within a type the exact codes stand before the
// catch-all row, and write_icmp also checks for an exact row itself, so a catch-all placed too
// early would not hide one.
const icmp_name kIcmp[] = {
    {0, 0, "echo-reply"},
    {3, 13, "administratively-prohibited"},
    {3, 9, "dod-net-prohibited"},
    {3, 8, "host-isolated"},
    {3, 10, "dod-host-prohibited"},
    {3, 14, "host-precedence-unreachable"},
    {3, 12, "host-tos-unreachable"},
    {3, 7, "host-unknown"},
    {3, 1, "host-unreachable"},
    {3, 11, "net-tos-unreachable"},
    {3, 0, "net-unreachable"},
    {3, 6, "net-unreachable"},
    {3, 4, "packet-too-big"},
    {3, 3, "port-unreachable"},
    {3, 15, "precedence-unreachable"},
    {3, 2, "protocol-unreachable"},
    {3, 5, "source-route-failed"},
    {3, kAnyCode, "unreachable"},
    {4, 0, "source-quench"},
    {5, 1, "host-redirect"},
    {5, 0, "net-redirect"},
    {5, 2, "net-tos-redirect"},
    {5, 3, "host-tos_redirect"},
    {5, kAnyCode, "redirect"},
    {6, kAnyCode, "alternate-address"},
    {8, 0, "echo"},
    {9, 0, "router-advertisement"},
    {10, 0, "router-solicitation"},
    {11, 0, "ttl-exceeded"},
    {11, 1, "reassembly-timeout"},
    {11, kAnyCode, "time-exceeded"},
    {12, 0, "no-room-for-option"},
    {12, 1, "option-missing"},
    {12, kAnyCode, "parameter-problem"},
    {13, 0, "timestamp-request"},
    {14, 0, "timestamp-reply"},
    {15, 1, "information-request"},
    {16, 0, "information-reply"},
    {17, 0, "mask-request"},
    {18, 0, "mask-reply"},
    {30, kAnyCode, "traceroute"},
    {31, kAnyCode, "conversion-error"},
    {32, kAnyCode, "mobile-redirect"},
};

// ICMPv6 names by type (code any), as the IPv6 writer prints them.
const icmp_name kIcmp6[] = {
    {128, kAnyCode, "echo-request"},
    {129, kAnyCode, "echo-reply"},
    {130, kAnyCode, "mld-query"},
    {131, kAnyCode, "mld-report"},
    {132, kAnyCode, "mld-reduction"},
    {135, kAnyCode, "nd-ns"},
    {136, kAnyCode, "nd-na"},
    {133, kAnyCode, "router-solicitation"},
    {134, kAnyCode, "router-advertisement"},
    {137, kAnyCode, "redirect"},
    {138, kAnyCode, "router-renumbering"},
    {2, kAnyCode, "packet-too-big"},
    {1, kAnyCode, "destination-unreachable"},
    {3, kAnyCode, "time-exceeded"},
    {4, kAnyCode, "parameter-problem"},
};

// Linear search in which the first matching row wins. Null means no name exists, and the callers
// then format the number into their own buffer.
const char *table_name(const code_text *t, size_t n, int code)
{
    for (size_t i = 0; i < n; i++)
        if (t[i].code == code) return t[i].text;
    return nullptr;
}

// The address is taken in network byte order, as inet_ntop expects. The caller's buffer must hold
// INET_ADDRSTRLEN bytes, and a failed conversion gives an empty string so that the result can go
// straight to a %s.
const char *ipv4_text(uint32_t addr, char *buf)
{
    in_addr a{};
    a.s_addr = addr;
    return inet_ntop(AF_INET, &a, buf, INET_ADDRSTRLEN) != nullptr ? buf : "";
}

// Reads 16 bytes from addr and needs a buffer of INET6_ADDRSTRLEN bytes. As with ipv4_text,
// failure gives an empty string and not null.
const char *ipv6_text(const uint8_t *addr, char *buf)
{
    return inet_ntop(AF_INET6, addr, buf, INET6_ADDRSTRLEN) != nullptr ? buf : "";
}

// " any", " host A" or " A W" for an IPv4 address with its wildcard.
void write_ipv4_wild(cfgbuf *buf, uint32_t addr, uint32_t wildcard)
{
    // Two buffers are needed because both conversions finish before the print reads them; a shared
    // one would show the same text twice.
    char a[INET_ADDRSTRLEN], w[INET_ADDRSTRLEN];
    if (wildcard == ACCESS_WILDCARD_ANY)
        cfgbuf_printf(buf, " any");
    else if (wildcard == 0)
        cfgbuf_printf(buf, " host %s", ipv4_text(addr, a));
    else
        cfgbuf_printf(buf, " %s %s", ipv4_text(addr, a), ipv4_text(wildcard, w));
}

// True only if all six bytes of the mask equal v. write_mac uses it to recognise the two special
// masks, all ones and all zeros.
bool mac_all(const uint8_t *m, uint8_t v)
{
    for (int i = 0; i < 6; i++)
        if (m[i] != v) return false;
    return true;
}

// Groups the six bytes in pairs with upper-case hex, so 00:1a:2b:3c:4d:5e becomes "
// 001A.2B3C.4D5E". The leading space is part of the output, which lets callers chain fields
// without separators.
void write_mac_dotted(cfgbuf *buf, const uint8_t *m)
{
    cfgbuf_printf(buf, " %02X%02X.%02X%02X.%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// " any", " <host> AAAA.BBBB.CCCC" or address and mask.
void write_mac(cfgbuf *buf, const uint8_t *addr, const uint8_t *mask, const char *host)
{
    // The mask works as a wildcard, like the IPv4 one: ff in every byte ignores the whole address
    // and zero in every byte demands an exact match. The host keyword is a parameter because the
    // entry writers use different words, "host" or "host-mac".
    if (mac_all(mask, 0xff)) {
        cfgbuf_printf(buf, " any");
    } else if (mac_all(mask, 0)) {
        cfgbuf_printf(buf, " %s", host);
        write_mac_dotted(buf, addr);
    } else {
        write_mac_dotted(buf, addr);
        write_mac_dotted(buf, mask);
    }
}

// An operator without a word gives an empty string, never null, since the result is passed to %s.
const char *port_op_word(uint8_t op)
{
    switch (op) {
        case ACCESS_PORT_EQ:
            return "eq";
        case ACCESS_PORT_NEQ:
            return "neq";
        case ACCESS_PORT_LT:
            return "lt";
        case ACCESS_PORT_GT:
            return "gt";
        case ACCESS_PORT_RANGE:
            return "range";
        default:
            return "";
    }
}

// An operator outside the five cases writes nothing. Only a range uses hi, so for the other
// operators its content does not matter.
void write_ipv4_port(cfgbuf *buf, uint8_t op, uint16_t lo, uint16_t hi)
{
    switch (op) {
        case ACCESS_PORT_EQ:
            cfgbuf_printf(buf, " eq %u", unsigned(lo));
            break;
        case ACCESS_PORT_NEQ:
            cfgbuf_printf(buf, " neq %u", unsigned(lo));
            break;
        case ACCESS_PORT_LT:
            cfgbuf_printf(buf, " lt %d", int(lo));
            break;
        case ACCESS_PORT_GT:
            cfgbuf_printf(buf, " gt %d", int(lo));
            break;
        case ACCESS_PORT_RANGE:
            cfgbuf_printf(buf, " range %d %d", int(lo), int(hi));
            break;
        default:
            break;
    }
}

void write_ipv6_port(cfgbuf *buf, uint8_t op, uint16_t lo, uint16_t hi)
{
    // Zero means the rule has no port condition. The IPv6 entry writer calls this without testing
    // a match bit first, so this check is what keeps the port out of the line.
    if (op == 0) return;
    if (op == ACCESS_PORT_RANGE)
        cfgbuf_printf(buf, " %s %d %d", port_op_word(op), lo, hi);
    else
        cfgbuf_printf(buf, " %s %u", port_op_word(op), unsigned(lo));
}

// TCP flags in the written order: fin, ack, psh, rst, syn, urg.
void write_tcp_flags(cfgbuf *buf, uint16_t flags)
{
    // The order of the rows, not of the bits, sets the order of the words. Flags 18 are 16 + 2 and
    // give " ack syn"; flags 0 give nothing, so a caller may pass an unset field.
    static const code_text order[] = {{1, "fin"}, {16, "ack"}, {8, "psh"},
                                      {4, "rst"}, {2, "syn"},  {32, "urg"}};
    for (const code_text &t : order)
        if (flags & t.code) cfgbuf_printf(buf, " %s", t.text);
}

// Writes a name where kIcmp has one and numbers otherwise. Type 3 code 4 gives " packet-too-big",
// type 3 with any code gives " unreachable", type 8 code 5 has no row and gives " 8 5", and type 8
// with any code gives " 8".
void write_icmp(cfgbuf *buf, int type, int code)
{
    for (const icmp_name &n : kIcmp)
        if (n.type == type && (n.code == code || n.code == kAnyCode)) {
            // A named pair matches its exact code first; the "any" name only stands for a code
            // no exact name of the type has, or for any code.
            if (n.code == kAnyCode) {
                bool exact = false;
                // Looks through the whole table for a row with this very code. Catch-all rows are
                // left out of the test, otherwise a rule for any code would find its own row,
                // count it as exact and lose its name.
                for (const icmp_name &e : kIcmp)
                    if (e.type == type && e.code == code && e.code != kAnyCode) exact = true;
                // Leaves the catch-all row aside and goes on searching, because the exact row may
                // still be further down.
                if (exact) continue;
            }
            cfgbuf_printf(buf, " %s", n.name);
            return;
        }
    // Reached only when no row matched. The code is left out when it is the any marker, which is
    // not a number to be printed.
    if (code == kAnyCode)
        cfgbuf_printf(buf, " %d", type);
    else
        cfgbuf_printf(buf, " %d %d", type, code);
}

// Puts a space between address and length, unlike write_alt_prefix, which uses a slash. The two
// forms belong to different entry writers and should not be swapped. Length 0 is written as "any"
// whatever the address bytes hold.
void write_ipv6_prefix_word(cfgbuf *buf, const prefix &p)
{
    char a[INET6_ADDRSTRLEN];
    if (p.prefixlen == 0)
        cfgbuf_printf(buf, " any");
    else
        cfgbuf_printf(buf, " %s %d", ipv6_text(p.addr, a), p.prefixlen);
}

// Length 0 becomes "any" and the full 128 bits become "host"; every length between is written as
// address/length, for example " 2001:db8::/32".
void write_alt_prefix(cfgbuf *buf, const prefix &p)
{
    char a[INET6_ADDRSTRLEN];
    if (p.prefixlen == 0)
        cfgbuf_printf(buf, " any");
    else if (p.prefixlen == 128)
        cfgbuf_printf(buf, " host %s", ipv6_text(p.addr, a));
    else
        cfgbuf_printf(buf, " %s/%d", ipv6_text(p.addr, a), p.prefixlen);
}

// The head of a filter line of the library writer; false when the filter is skipped.
void write_filter_line(cfgbuf *buf, const access_list *l, const access_filter *f)
{
    const char *act = access_list_action_name(f->action);
    // Chooses between a complete command that names the list and a short indented line. Numbered
    // lists get the complete form, and so do the writer types whose value is below
    // ACCESS_WRITER_IPV6, so renumbering those constants changes the output.
    bool head = l->numbered != 0 || f->type < ACCESS_WRITER_IPV6;
    switch (f->type) {
        case ACCESS_WRITER_IP:
        case ACCESS_WRITER_PREFIX:
        case ACCESS_WRITER_MAC:
        case ACCESS_WRITER_IP_ALT:
            if (head)
                cfgbuf_printf(buf, "%saccess-list %s %u %s", "", l->name, f->seq, act);
            else
                cfgbuf_printf(buf, " %u  %s", f->seq, act);
            // The head is the same for these four writer types; only the rest of the line differs.
            // Each entry writer begins its fields with a space, so the head ends directly after
            // the action word.
            if (f->type == ACCESS_WRITER_IP)
                access_list_write_ip_entry(f, buf);
            else if (f->type == ACCESS_WRITER_PREFIX)
                access_list_write_prefix_entry(f, buf);
            else if (f->type == ACCESS_WRITER_MAC)
                access_list_write_mac_entry(f, buf);
            else
                access_list_write_ip_alt_entry(f, buf);
            break;
        case ACCESS_WRITER_IPV6:
            // With seq_flag set the line carries the sequence number; without it the number is
            // replaced by the "ovra" form, which has no number at all.
            if (f->seq_flag)
                cfgbuf_printf(buf, "%saccess-list %s %u %s", "", l->name, f->seq, act);
            else
                cfgbuf_printf(buf, "%saccess-list ovra %s %s", "", l->name, act);
            access_list_write_ipv6_entry(f, buf);
            break;
        case ACCESS_WRITER_ARP:
            cfgbuf_printf(buf, " %u  %s", f->seq, act);
            // The kind says which union member holds the rule, so it is checked before the ARP
            // fields are read. An entry of another kind gets only its number and action.
            if (f->kind == ACCESS_KIND_ARP) access_list_write_arp_entry(f, buf);
            break;
        case ACCESS_WRITER_UDEF: {
            cfgbuf_printf(buf, "userdefined-access-list standard %s %u %s", l->name, f->seq, act);
            if (f->kind == ACCESS_KIND_UDEF) {
                const access_udef_rule &u = f->u.udef;
                // A zero VLAN or ethertype means unset here and is left out. access_list_show
                // differs on this point and prints both fields even when they are zero.
                if (u.vlan != 0) cfgbuf_printf(buf, " vlanId %d", u.vlan);
                if (u.ethertype != 0) cfgbuf_printf(buf, " ethertype 0x%x", u.ethertype);
                // Windows are stored from 0 but named from 1, so window_set[2] is written as "
                // window3" with its value and mask in hex.
                for (int i = 0; i < 6; i++)
                    if (u.window_set[i])
                        cfgbuf_printf(buf, " window%d %x %x", i + 1, u.value[i], u.mask[i]);
            }
            break;
        }
        default:
            break;
    }
    // The entry writers never end the line themselves, which lets access_list_show append a match
    // counter after the same text.
    cfgbuf_printf(buf, "\n");
}

}  // namespace

// ---- Names and errors ----

const char *access_list_action_name(uint32_t action)
{
    switch (action) {
        case ACCESS_ACTION_DENY:
            return "deny";
        case ACCESS_ACTION_PERMIT:
            return "permit";
        case ACCESS_ACTION_DYNAMIC:
            return "dynamic";
        case ACCESS_ACTION_NO_MATCH:
            return "no-match";
        default:
            return "";
    }
}

const char *access_list_error_text(int code)
{
    // The null passed here is the result for an unlisted code, and access_list_print_error tests
    // for it before choosing its message.
    return cli_error_text(kErrors, code, nullptr);
}

// Returns 0 and prints nothing for code 0, and returns 1 after printing for any other code, so a
// command handler can return the result directly. The doubled percent sign prints as a single one.
int access_list_print_error(cli_context *ctx, int code)
{
    if (code == 0) return 0;
    const char *text = access_list_error_text(code);
    if (text != nullptr)
        CLI_OUT(ctx, "%% %s\n", text);
    else
        CLI_OUT(ctx, "%% Unspecified error type:%d\n", code);
    return 1;
}

// The result is either a constant from the table or the caller's buffer, so it is valid only as
// long as that buffer. The buffer must hold 16 bytes; the longest int takes 11 characters and the
// terminator.
const char *access_list_protocol_name(int protocol, char *buf)
{
    const char *n = table_name(kProtocols, sizeof kProtocols / sizeof kProtocols[0], protocol);
    if (n != nullptr) return n;
    std::snprintf(buf, 16, "%d", protocol);
    return buf;
}

// Same contract as access_list_protocol_name: a 16-byte buffer, which is filled only when the
// value has no name.
const char *access_list_dscp_name(int dscp, char *buf)
{
    const char *n = table_name(kDscp, sizeof kDscp / sizeof kDscp[0], dscp);
    if (n != nullptr) return n;
    std::snprintf(buf, 16, "%d", dscp);
    return buf;
}

// Three ethertypes have words; others are written in hex, so 0x0806 gives "0x806" without the
// leading zero. The buffer needs 16 bytes and must outlive the use of the result.
const char *access_list_ethertype_name(uint32_t ethertype, char *buf)
{
    switch (ethertype) {
        case 0x86DD:
            return "ip6";
        case 0x8847:
            return "mpls";
        case 0x0800:
            return "ip4";
        default:
            std::snprintf(buf, 16, "0x%x", ethertype);
            return buf;
    }
}

// ---- Entry writers ----

void access_list_write_ip_entry(const access_filter *f, cfgbuf *buf)
{
    // The two fragment actions have no word in access_list_action_name, so the line head already
    // ends in a space and this text starts without one. They carry no match fields, hence the
    // early return.
    if (f->action == ACCESS_ACTION_FRAG_DENY_ALL) {
        cfgbuf_printf(buf, "fragments deny-all");
        return;
    }
    if (f->action == ACCESS_ACTION_FRAG_PERMIT_ALL) {
        cfgbuf_printf(buf, "fragments permit-all");
        return;
    }
    // Shared by the protocol, DSCP and ethertype names. This works because each name is printed
    // before the next call can overwrite the buffer.
    char name[16];
    // The kind decides which union member is valid, so an IP writer entry may hold an IP rule, a
    // MAC rule or a bare ethertype. Reading another member would print unrelated bytes.
    if (f->kind == ACCESS_KIND_IP) {
        const access_ip_rule &r = f->u.ip;
        // A standard entry knows only one address, so it is written without protocol, ports or
        // destination.
        if (f->extended == 0) {
            write_ipv4_wild(buf, r.addr, r.wildcard);
        } else {
            cfgbuf_printf(buf, " %s", access_list_protocol_name(r.protocol, name));
            write_ipv4_wild(buf, r.addr, r.wildcard);
            // The source port stands between the two addresses and the destination port after the
            // second. Position is the only thing that tells them apart in the text, so these steps
            // must keep their order.
            if (f->match & ACCESS_MATCH_SPORT)
                write_ipv4_port(buf, r.sport_op, r.sport_lo, r.sport_hi);
            write_ipv4_wild(buf, r.dst_addr, r.dst_wildcard);
            if (f->match & ACCESS_MATCH_DPORT)
                write_ipv4_port(buf, r.dport_op, r.dport_lo, r.dport_hi);
            if (f->match & ACCESS_MATCH_ICMP) write_icmp(buf, r.icmp_type, r.icmp_code);
            if (f->match & ACCESS_MATCH_FURTHER) cfgbuf_printf(buf, " %d", r.further);
            if (f->match & ACCESS_MATCH_DSCP)
                cfgbuf_printf(buf, " dscp %s", access_list_dscp_name(r.dscp, name));
            if (f->match & ACCESS_MATCH_PRECEDENCE) {
                // The word table has eight entries, so a larger value is printed as a number
                // instead of reading past the end.
                if (r.precedence < 8)
                    cfgbuf_printf(buf, " precedence %s", kPrecedence[r.precedence]);
                else
                    cfgbuf_printf(buf, " precedence %d", r.precedence);
            }
            if (f->match & ACCESS_MATCH_FRAGMENTS) cfgbuf_printf(buf, " fragments");
            if (f->match & ACCESS_MATCH_TCP_FLAGS) write_tcp_flags(buf, r.tcp_flags);
            if (f->match & ACCESS_MATCH_ESTABLISHED) cfgbuf_printf(buf, " established");
        }
        // Stands outside the extended branch, so standard entries can carry a VLAN and a class of
        // service too.
        if (f->match & ACCESS_MATCH_VLAN) {
            cfgbuf_printf(buf, " vlan %d", r.vlan);
            // ACCESS_VLAN_MASK_NONE marks a VLAN given without a mask. Zero would not do as the
            // test, because a zero mask is still written.
            if (r.vlan_mask != ACCESS_VLAN_MASK_NONE)
                cfgbuf_printf(buf, " vlan-mask %d", r.vlan_mask);
        }
        if (f->match & ACCESS_MATCH_COS) cfgbuf_printf(buf, " cos %d", r.cos);
    } else if (f->kind == ACCESS_KIND_MAC) {
        const access_mac_rule &m = f->u.mac;
        cfgbuf_printf(buf, " mac");
        write_mac(buf, m.src, m.src_mask, "host");
        write_mac(buf, m.dst, m.dst_mask, "host");
        if (m.ethertype != 0)
            cfgbuf_printf(buf, " %s", access_list_ethertype_name(m.ethertype, name));
        // MAC rules use their own ACCESS_MAC_MATCH bits in the match field.
        // access_list_write_mac_entry, by contrast, tests the general ACCESS_MATCH bits.
        if (f->match & ACCESS_MAC_MATCH_COS) cfgbuf_printf(buf, " cos %d", m.cos);
        if (f->match & ACCESS_MAC_MATCH_VLAN) {
            cfgbuf_printf(buf, " vlan %d", m.vlan);
            if (m.vlan_mask != ACCESS_VLAN_MASK_NONE)
                cfgbuf_printf(buf, " vlan-mask %d", m.vlan_mask);
        }
    } else if (f->kind == ACCESS_KIND_ETHERTYPE) {
        if (f->u.mac.ethertype != 0) cfgbuf_printf(buf, " ethertype 0x%x", f->u.mac.ethertype);
    }
}

void access_list_write_prefix_entry(const access_filter *f, cfgbuf *buf)
{
    const access_prefix_rule &r = f->u.pfx;
    if (r.addr.prefixlen == 0 && r.exact == 0) {
        cfgbuf_printf(buf, " any");
        return;
    }
    // Works on a copy because the filter is const and must keep its stored address. The zeroed
    // array also covers the IPv4 case, where only four of the sixteen bytes are filled.
    uint8_t addr[16] = {};
    int bytes = r.addr.family == AF_PREFIX_INET6 ? 16 : 4;
    std::memcpy(addr, r.addr.family == AF_PREFIX_INET6 ? r.addr.u.ipv6.addr : r.addr.u.ipv4.addr,
                size_t(bytes));
    int len = r.addr.prefixlen > bytes * 8 ? bytes * 8 : r.addr.prefixlen;
    for (int i = 0; i < bytes; i++) {
        int keep = len - i * 8;
        if (keep >= 8) continue;
        addr[i] &= keep <= 0 ? 0 : prefix_maskbit[keep];
    }
    char text[INET6_ADDRSTRLEN];
    const char *t = inet_ntop(bytes == 16 ? AF_INET6 : AF_INET, addr, text, sizeof text);
    cfgbuf_printf(buf, " %s/%d%s", t != nullptr ? t : "", r.addr.prefixlen,
                  r.exact ? " exact-match" : "");
}

void access_list_write_ipv6_entry(const access_filter *f, cfgbuf *buf)
{
    if (f->action == ACCESS_ACTION_FRAG_DENY_ALL) {
        cfgbuf_printf(buf, "fragments deny-all");
        return;
    }
    const access_ipv6_rule &r = f->u.ipv6;
    char name[16];
    // Each port follows its own address, as in the IPv4 entry. Both helpers write something
    // sensible for unset fields: "any" for a zero-length prefix and nothing for a zero operator.
    write_ipv6_prefix_word(buf, r.src);
    write_ipv6_port(buf, r.sport_op, r.sport_lo, r.sport_hi);
    write_ipv6_prefix_word(buf, r.dst);
    write_ipv6_port(buf, r.dport_op, r.dport_lo, r.dport_hi);
    if (f->match & ACCESS_MATCH_ICMP) {
        const char *n = nullptr;
        // Only the type is compared, since the rows of kIcmp6 cover any code. The loop does not
        // stop at a hit, which makes no difference while every type appears once in the table.
        for (const icmp_name &i : kIcmp6)
            if (i.type == r.icmp_type) n = i.name;
        if (n != nullptr)
            cfgbuf_printf(buf, " %s", n);
        else
            cfgbuf_printf(buf, " %d %d", r.icmp_type, r.icmp_code);
    }
    if (f->match & ACCESS_MATCH_DSCP)
        cfgbuf_printf(buf, " dscp %s", access_list_dscp_name(r.dscp, name));
    // The IPv6 rule has no precedence field here; the precedence bit of the match field marks the
    // flow label instead.
    if (f->match & ACCESS_MATCH_PRECEDENCE) cfgbuf_printf(buf, " flow-label %d", int(r.flow_label));
    if (f->match & ACCESS_MATCH_FRAGMENTS) cfgbuf_printf(buf, " fragments");
    if (f->match & ACCESS_MATCH_TCP_FLAGS) write_tcp_flags(buf, r.tcp_flags);
    if (f->match & ACCESS_MATCH_ESTABLISHED) cfgbuf_printf(buf, " established");
    // The traffic class and packet size conditions reuse the port operator constants. A tos
    // operator other than range writes just the low value, without an operator word.
    if (r.tos_op == ACCESS_PORT_RANGE)
        cfgbuf_printf(buf, " tos range %d %d", r.tos_lo, r.tos_hi);
    else if (r.tos_op != 0)
        cfgbuf_printf(buf, " tos %d", r.tos_lo);
    if (r.pkt_size_op == ACCESS_PORT_LT)
        cfgbuf_printf(buf, " pkt-size lt %d", r.pkt_size_lo);
    else if (r.pkt_size_op == ACCESS_PORT_GT)
        cfgbuf_printf(buf, " pkt-size gt %d", r.pkt_size_lo);
    else if (r.pkt_size_op == ACCESS_PORT_RANGE)
        cfgbuf_printf(buf, " pkt-size range %d %d", r.pkt_size_lo, r.pkt_size_hi);
    if (r.log) cfgbuf_printf(buf, " log");
    if (r.ifname[0] != '\0') cfgbuf_printf(buf, " interface %s %s", r.ifname, r.direction);
}

void access_list_write_arp_entry(const access_filter *f, cfgbuf *buf)
{
    const access_arp_rule &r = f->u.arp;
    // A request describes only the sender, while a response also has a target. Both groups, IP and
    // MAC, therefore add their second address only for a response, and the sender comes first in
    // each.
    cfgbuf_printf(buf, r.response ? " response" : " request");
    cfgbuf_printf(buf, " ip");
    write_ipv4_wild(buf, r.sender_ip, r.sender_wildcard);
    if (r.response) write_ipv4_wild(buf, r.target_ip, r.target_wildcard);
    cfgbuf_printf(buf, " MAC");
    write_mac(buf, r.sender_mac, r.sender_mask, "host");
    if (r.response) write_mac(buf, r.target_mac, r.target_mask, "host");
}

void access_list_write_mac_entry(const access_filter *f, cfgbuf *buf)
{
    const access_mac_rule &m = f->u.mac;
    char name[16], a[INET_ADDRSTRLEN];
    write_mac(buf, m.src, m.src_mask, "host-mac");
    write_mac(buf, m.dst, m.dst_mask, "host-mac");
    if (m.ethertype != 0)
        cfgbuf_printf(buf, " ethertype %s", access_list_ethertype_name(m.ethertype, name));
    // A zero address means no IP condition. The port is tested inside this block because it is
    // written as part of the address, so a port without an address does not appear.
    if (m.src_ip != 0) {
        cfgbuf_printf(buf, " host-ip %s", ipv4_text(m.src_ip, a));
        if (m.sport != 0) cfgbuf_printf(buf, " eq %u", unsigned(m.sport));
    }
    if (m.dst_ip != 0) {
        cfgbuf_printf(buf, " host-ip %s", ipv4_text(m.dst_ip, a));
        if (m.dport != 0) cfgbuf_printf(buf, " eq %u", unsigned(m.dport));
    }
    write_tcp_flags(buf, m.tcp_flags);
    // Two conditions must hold: a value that is not negative and the match bit. DSCP 0 is thus a
    // real value and is printed, and it appears as a number, not as a name.
    if (m.dscp >= 0 && (f->match & ACCESS_MATCH_DSCP)) cfgbuf_printf(buf, " dscp %d", m.dscp);
    if (m.precedence >= 0 && (f->match & ACCESS_MATCH_PRECEDENCE))
        cfgbuf_printf(buf, " precedence %d", m.precedence);
    if (f->match & ACCESS_MATCH_COS) cfgbuf_printf(buf, " cos %d", m.cos);
    if (f->match & ACCESS_MATCH_VLAN) {
        cfgbuf_printf(buf, " vlan %d", m.vlan);
        if (m.vlan_mask != ACCESS_VLAN_MASK_NONE) cfgbuf_printf(buf, " vlan-mask %d", m.vlan_mask);
    }
}

void access_list_write_ip_alt_entry(const access_filter *f, cfgbuf *buf)
{
    const access_ip_alt_rule &r = f->u.alt;
    char name[16];
    // Each optional field has its own flag, so a zero port, type or code can still be a real
    // condition. Protocol 58 is ICMPv6, which kProtocols lacks; without the special case it would
    // be written as "58".
    if (r.flags & ACCESS_IP6_PROTO)
        cfgbuf_printf(buf, " %s",
                      r.protocol == 58 ? "icmp6" : access_list_protocol_name(r.protocol, name));
    // Each port follows its own address, so the text reads back as the command.
    write_alt_prefix(buf, r.src);
    if (r.flags & ACCESS_IP6_SPORT) cfgbuf_printf(buf, " eq %u", unsigned(r.sport));
    write_alt_prefix(buf, r.dst);
    if (r.flags & ACCESS_IP6_DPORT) cfgbuf_printf(buf, " eq %u", unsigned(r.dport));
    if (r.flags & ACCESS_IP6_ICMP_TYPE) cfgbuf_printf(buf, " icmp-type %d", r.icmp_type);
    if (r.flags & ACCESS_IP6_ICMP_CODE) cfgbuf_printf(buf, " icmp-code %d", r.icmp_code);
    if (r.flags & ACCESS_IP6_DSCP) cfgbuf_printf(buf, " dscp %d", r.dscp);
}

// ---- Running configuration and show ----

int access_list_config_write(cli_context *ctx)
{
    vr *v = vr_host_context_vr(ctx);
    // A context without a VR or without an access master has nothing to write, and that counts as
    // success.
    access_master *m = v != nullptr ? v->access_ipv4 : nullptr;
    if (m == nullptr) return 0;
    cfgbuf *own = nullptr;
    // A buffer supplied by the caller is used as it is. Otherwise one is made for this call and
    // remembered in own, which later decides whether it is destroyed here.
    if (ctx->cfgbuf == nullptr) ctx->cfgbuf = own = cfgbuf_new(nullptr);
    cfgbuf *buf = ctx->cfgbuf;

    // The user-defined offset block belongs to the interface daemon (module 1), which keeps the
    // offsets; these daemons have none to write.
    if (m->max_count != ACCESS_MAX_FILTERS_DEFAULT) {
        cfgbuf_printf(buf, "maximum-access-list %lu\n", static_cast<unsigned long>(m->max_count));
        cfgbuf_printf(buf, "!\n");
    }
    bool wrote = false;
    // Walks the m->num chain before the m->str chain, and each chain in stored order. A remark
    // comes before the filters of its list.
    for (const access_list_chain *c : {&m->num, &m->str}) {
        for (const access_list *l = c->head; l != nullptr; l = l->next) {
            if (l->remark != nullptr) {
                cfgbuf_printf(buf, "%saccess-list %s remark %s\n", "", l->name, l->remark);
                wrote = true;
            }
            for (const access_filter *f = l->head; f != nullptr; f = f->next) {
                write_filter_line(buf, l, f);
                wrote = true;
            }
        }
    }
    // The separator closes the block only if at least one line was written, so empty lists leave
    // no stray mark.
    if (wrote) cfgbuf_printf(buf, "!\n");
    if (ctx->out != nullptr) cfgbuf_flush(buf, ctx->out, ctx->out_arg);
    // Only a buffer made here is destroyed, and only after the flush. The context pointer is
    // cleared so that the next writer does not pick up a freed buffer.
    if (own != nullptr) {
        cfgbuf_destroy(own);
        ctx->cfgbuf = nullptr;
    }
    return 0;
}

void access_list_show(cli_context *ctx, const access_list *l, int show_kind)
{
    // Returns before the buffer is created, so there is nothing to release on this path. Hidden
    // lists are skipped without any message.
    if (l == nullptr || l->hidden != 0) return;
    cfgbuf *buf = cfgbuf_new(nullptr);
    // Stays null when the kind of show or the type of list has no heading; the entries are then
    // printed without one. Each heading is used as a format string and must contain exactly one
    // %s, for the name.
    const char *header = nullptr;
    if (show_kind == 1) {
        if (l->type == ACCESS_LIST_TYPE_IP)
            header = "IP access list %s\n";
        else if (l->type == ACCESS_LIST_TYPE_MAC_IP)
            header = "MAC-IP access list %s\n";
        else if (l->type == ACCESS_LIST_TYPE_UDEF)
            header = "userdefined-access-list standard %s\n";
    } else if (show_kind == 2) {
        header = "IPv6 access list %s\n";
    } else if (show_kind == 3) {
        header = "ARP access list %s\n";
    }
    if (header != nullptr) cfgbuf_printf(buf, header, l->name);
    if (l->stats != 0) cfgbuf_printf(buf, " statistics per-entry \n");

    for (const access_filter *f = l->head; f != nullptr; f = f->next) {
        const char *act = access_list_action_name(f->action);
        // Reset for each entry and set only by the standard IP form, which has a space after the
        // equals sign in its match counter.
        bool standard_line = false;
        switch (f->kind) {
            case ACCESS_KIND_IP: {
                cfgbuf_printf(buf, "    %3u %-6s", f->seq, act);
                // Several writer types share this kind, so the type is tested first to pick the
                // layout, and only then does extended separate the two plain IP forms.
                if (f->type == ACCESS_WRITER_PREFIX) {
                    access_list_write_prefix_entry(f, buf);
                } else if (f->type == ACCESS_WRITER_IPV6) {
                    access_list_write_ipv6_entry(f, buf);
                } else if (f->extended != 0) {
                    access_list_write_ip_entry(f, buf);
                } else {
                    char a[INET_ADDRSTRLEN], w[INET_ADDRSTRLEN];
                    standard_line = true;
                    if (f->u.ip.wildcard == ACCESS_WILDCARD_ANY) {
                        cfgbuf_printf(buf, " any");
                    } else {
                        cfgbuf_printf(buf, " %s", ipv4_text(f->u.ip.addr, a));
                        if (f->u.ip.wildcard != 0)
                            cfgbuf_printf(buf, ", wildcard bits %s",
                                          ipv4_text(f->u.ip.wildcard, w));
                    }
                }
                break;
            }
            case ACCESS_KIND_IPV6:
                cfgbuf_printf(buf, "   %u", f->seq);
                cfgbuf_printf(buf, " %s", act);
                access_list_write_ip_alt_entry(f, buf);
                break;
            case ACCESS_KIND_ARP:
                cfgbuf_printf(buf, "   %u", f->seq);
                cfgbuf_printf(buf, "  %s", act);
                access_list_write_arp_entry(f, buf);
                break;
            case ACCESS_KIND_MAC_IP:
                cfgbuf_printf(buf, "   %u", f->seq);
                cfgbuf_printf(buf, "  %s", act);
                access_list_write_mac_entry(f, buf);
                break;
            case ACCESS_KIND_UDEF: {
                const access_udef_rule &u = f->u.udef;
                cfgbuf_printf(buf, "    %3u %-6s", f->seq, act);
                cfgbuf_printf(buf, " vlanId %d", u.vlan);
                cfgbuf_printf(buf, " ethertype 0x%x", u.ethertype);
                for (int i = 0; i < 6; i++)
                    if (u.window_set[i])
                        cfgbuf_printf(buf, " window%d %x %x", i + 1, u.value[i], u.mask[i]);
                break;
            }
            default:
                // Goes to the next filter of the outer loop, past the counter and the newline, so
                // a kind not handled here leaves no trace in the output.
                continue;
        }
        // The engine has no 64-bit conversion: the counter goes through decimal text.
        if (l->stats != 0 && f->hits != 0) {
            // The largest 64-bit value, 18446744073709551615, has 20 digits, so 24 bytes hold it
            // with its terminator.
            char hits[24];
            std::snprintf(hits, sizeof hits, "%llu", static_cast<unsigned long long>(f->hits));
            cfgbuf_printf(buf, standard_line ? " [match= %s] " : " [match=%s] ", hits);
        }
        cfgbuf_printf(buf, "\n");
    }
    // The text reaches the output only here, once the whole list has been built. The buffer
    // belongs to this call and is destroyed whether or not there is an output function.
    if (ctx->out != nullptr) cfgbuf_flush(buf, ctx->out, ctx->out_arg);
    cfgbuf_destroy(buf);
}
