// Multicast access lists of mcdbd: the list operations over the VR's access masters, the
// destination-control and IPv6 entry commands, group matching, the MIB lookup, the
// CLI_MODE_ACCESS_LIST writer and "show access-lists".
#include "mcdbd/mcdb_access_list.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/vr_host.h"
#include "lib/filter/access_list.h"
#include "lib/net/prefix.h"
#include "lib/net/vr.h"

namespace {

// The memory type under which mcdb_access_list_remark_set copies a remark; the copy is released
// with plain free.
constexpr mfh_memory_type kMtypeRemark = 56;

// Reads a dotted IPv4 address into *out in network byte order, the order in which the masks and
// prefix bytes here are kept. A null or malformed text gives false and leaves *out untouched.
bool parse_ipv4(const char *text, uint32_t *out)
{
    in_addr a{};
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return false;
    *out = a.s_addr;
    return true;
}

// Decimal digits only, within [lo, hi].
bool parse_number(const char *text, uint64_t lo, uint64_t hi, uint64_t *out)
{
    if (text == nullptr || *text == '\0') return false;
    uint64_t v = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        v = v * 10 + uint64_t(*p - '0');
        // Testing the bound after each digit also keeps v from overflowing: v is at most hi before
        // the next multiplication, and the callers pass at most 0xffffffff. With hi 255, "256"
        // goes 2, 25, 256 and is refused at the third digit. Signs and blanks are refused by the
        // digit test, while leading zeros pass.
        if (v > hi) return false;
    }
    if (v < lo) return false;
    *out = v;
    return true;
}

// Netmask of a length of at most 32, network byte order.
uint32_t ipv4_mask(uint8_t len)
{
    uint32_t m = 0;
    // The clamp keeps a longer length from reaching the mask helper, so 40 is treated as 32.
    prefix_masklen_to_ipv4_mask(len > 32 ? 32 : len, &m);
    return m;
}

// The first len bits of a and b agree.
bool bits_equal(const uint8_t *a, const uint8_t *b, int len)
{
    int bytes = len / 8;
    if (std::memcmp(a, b, size_t(bytes)) != 0) return false;
    int rest = len % 8;
    // For len 20 two whole bytes go through memcmp, then the xor of the third bytes is masked to
    // its first 4 bits. With no remainder the next byte isn't read at all, which matters for len
    // 128, where index 16 lies beyond an IPv6 address.
    return rest == 0 || ((a[bytes] ^ b[bytes]) & prefix_maskbit[rest]) == 0;
}

// Two rules are compared by action, protocol and the significant bits of both prefixes, so host
// bits beyond the prefix length make no difference. The sequence number isn't part of it, which is
// why entry_delete checks the number by itself.
bool ipv6_equal(const access_filter *a, const access_filter *b)
{
    const access_ip_alt_rule &x = a->u.alt, &y = b->u.alt;
    return a->action == b->action && x.protocol == y.protocol &&
           x.src.prefixlen == y.src.prefixlen && x.dst.prefixlen == y.dst.prefixlen &&
           bits_equal(x.src.addr, y.src.addr, x.src.prefixlen) &&
           bits_equal(x.dst.addr, y.dst.addr, x.dst.prefixlen);
}

// The entry of l equal to f (the library's comparison, or the IPv6 rule comparison).
access_filter *find_equal(access_list *l, const access_filter *f)
{
    // Entries of other kinds go to the library's comparison; only the IPv6 rules, held in u.alt,
    // are compared here.
    if (f->kind != ACCESS_KIND_IPV6) return access_filter_lookup(l->head, f);
    for (access_filter *c = l->head; c != nullptr; c = c->next)
        if (c->kind == ACCESS_KIND_IPV6 && ipv6_equal(c, f)) return c;
    return nullptr;
}

// The one list type that belongs to each kind. entry_add compares it with the type of an existing
// list so that entries of the two kinds don't end up in one list.
uint32_t list_type_of(int kind)
{
    return kind == MCDB_ACL_KIND_DST ? ACCESS_LIST_TYPE_IP : ACCESS_LIST_TYPE_IPV6_EXT;
}

// Entry add of both kinds; f is consumed.
int entry_add(vr *v, int kind, const char *name, access_filter *f)
{
    // From here on every return either frees f or hands it to access_list_filter_insert, so a
    // caller must not touch f after the call, whatever the result.
    access_master *m = mcdb_access_master(v, kind);
    if (m == nullptr || name == nullptr) {
        std::free(f);
        return LIB_API_SET_ERR_ACL_CREATION;
    }
    uint32_t type = list_type_of(kind);
    access_list *l = access_list_lookup_master(m, name);
    int rc = 0;
    if (l != nullptr) {
        // The first refusal that fits is returned. A list made by a remark, or one with type 0,
        // has no type to clash with, so its first entry may set it. The SSH and Telnet refusals
        // concern destination-control lists, and the in-use hook is asked only about IPv6 lists
        // that hold more than one entry.
        if (l->by_remark == 0 && l->type != 0 && l->type != type)
            rc = LIB_API_SET_ERR_DIFF_ACL_TYPE;
        else if (kind == MCDB_ACL_KIND_DST && (l->service & ACCESS_SERVICE_SSH))
            rc = LIB_API_SET_ERR_ACL_USED_SSH;
        else if (kind == MCDB_ACL_KIND_DST && (l->service & ACCESS_SERVICE_TELNET))
            rc = LIB_API_SET_ERR_ACL_USED_TELNET;
        else if (kind == MCDB_ACL_KIND_IPV6 && l->count > 1 && m->in_use_hook != nullptr &&
                 m->in_use_hook(v, l) != 0)
            rc = LIB_API_SET_ERR_ACL_ATTACHED_VACL;
        if (rc != 0) {
            std::free(f);
            return rc;
        }
    }
    // This has to be noted before the next call, because access_list_get_master creates a missing
    // list and afterwards a new list can't be told from an old one. The insert is given the flag.
    bool created = l == nullptr;
    l = access_list_get_master(m, name);
    l->type = type;
    // With an entry coming, the list no longer exists for its remark alone, so its type counts in
    // later type checks.
    l->by_remark = 0;
    // A duplicate is refused even when it carries another sequence number, as far as the IPv6
    // comparison goes, since that one ignores the number.
    if (find_equal(l, f) != nullptr) {
        std::free(f);
        return LIB_API_SET_ERR_OBJECT_ALREADY_EXIST;
    }
    return access_list_filter_insert(v, l, f, created);
}

// Entry delete of both kinds (the "no" forms with a whole entry); probe is not consumed.
int entry_delete(vr *v, int kind, const char *name, const access_filter *probe)
{
    access_list *l = access_list_lookup_master(mcdb_access_master(v, kind), name);
    if (l == nullptr) return LIB_API_SET_ERR_ACL_DELETED;
    // An attached list may not be thinned out entry by entry: with 3 entries it is refused here.
    // With a single entry it passes this test, and only a class-map attachment, tested next, still
    // holds it.
    if (access_list_attached(l) && l->count > 1) return LIB_API_SET_ERR_ACL_ATTACHED;
    if (l->attached_cmap != 0 && l->count == 1) return LIB_API_SET_ERR_ACL_ATTACHED_CMAP;
    access_filter *found = find_equal(l, probe);
    if (found == nullptr) return LIB_API_SET_ERR_ACL_FILTER_DELETED;
    // A probe number of 0 means that the command gave none, and then any equal entry will do.
    // Otherwise the number has to agree too: if the equal entry is number 20, a request that names
    // 10 is refused.
    if (probe->seq != 0 && found->seq != probe->seq) return LIB_API_SET_ERR_ACL_ACC_NUM_NOT_EXIST;
    // Deleting the last entry frees the list as well, so neither l nor found may be used after
    // this call.
    access_list_filter_delete(v, l, found);
    return 0;
}

vr *ctx_vr(cli_context *ctx)
{
    return vr_host_context_vr(ctx);
}

// The address reader: any, host A, A/M, or A W: address and wildcard texts; the number of
// words taken, 0 when none fits.
int read_address(int argc, char **argv, int i, char *addr, char *wild, size_t size)
{
    if (i >= argc) return 0;
    // "any" becomes a zero address with every wildcard bit set, so that no address bit is compared
    // later.
    if (std::strcmp(argv[i], "any") == 0) {
        std::snprintf(addr, size, "0.0.0.0");
        std::snprintf(wild, size, "255.255.255.255");
        return 1;
    }
    // A host is an address with an empty wildcard, so all 32 bits count. The word needs a second
    // one after it, and without it nothing is taken.
    if (std::strcmp(argv[i], "host") == 0) {
        if (i + 1 >= argc) return 0;
        std::snprintf(addr, size, "%s", argv[i + 1]);
        std::snprintf(wild, size, "0.0.0.0");
        return 2;
    }
    const char *slash = std::strchr(argv[i], '/');
    if (slash != nullptr) {
        // Only the characters before the slash are copied. The address text isn't checked here;
        // mcdb_access_list_entry_add parses it and refuses a bad one.
        std::snprintf(addr, size, "%.*s", int(slash - argv[i]), argv[i]);
        uint64_t len = 0;
        if (!parse_number(slash + 1, 0, 32, &len)) {
            std::snprintf(wild, size, "-");  // refused as a malformed address
            return 1;
        }
        in_addr w{};
        // A wildcard is the complement of the netmask: /24 has the first 24 bits set in the mask
        // and thus leaves the last 8 set in the wildcard. /0 gives the same wildcard as "any".
        w.s_addr = ~ipv4_mask(uint8_t(len));
        inet_ntop(AF_INET, &w, wild, socklen_t(size));
        return 1;
    }
    // What remains is the pair of address and wildcard, so a lone address without "host" is not
    // accepted.
    if (i + 1 >= argc) return 0;
    std::snprintf(addr, size, "%s", argv[i]);
    std::snprintf(wild, size, "%s", argv[i + 1]);
    return 2;
}

// "access-list" entry add and the matching "no" form.
int dst_entry_command(cli_context *ctx, int argc, char **argv, int add)
{
    // The shortest form has the list, action, protocol and one address word. At least 4 words also
    // guarantee that argv[2] exists when a sequence number moves the action there.
    if (argc < 4) return access_list_print_error(ctx, LIB_API_SET_ERR_INVALID_VALUE);
    int i = 1;
    uint32_t seq = 0;
    // The sequence number is optional, and the action words start with p or d, so a first letter
    // other than those marks a number. If it is left out, seq stays 0, which entry_delete reads as
    // "no number given".
    if (argv[i][0] != 'p' && argv[i][0] != 'd') {
        uint64_t n = 0;
        if (!parse_number(argv[i], 0, 0xffffffffu, &n)) {
            CLI_OUT(ctx, "%% str to int returns error \n");
            return 1;
        }
        seq = uint32_t(n);
        i++;
    }
    uint32_t action;
    if (argv[i][0] == 'p')
        action = ACCESS_ACTION_PERMIT;
    else if (argv[i][0] == 'd')
        action = ACCESS_ACTION_DENY;
    else
        return access_list_print_error(ctx, LIB_API_SET_ERR_INVALID_VALUE);
    i++;
    // The index is tested first because the optional number has shifted the words. A missing word
    // and an unknown one both end up as -1.
    int protocol = i < argc ? mcdb_access_list_protocol_parse(argv[i]) : -1;
    if (protocol < 0) return access_list_print_error(ctx, LIB_API_SET_ERR_INVALID_VALUE);
    i++;
    char sa[64], sw[64], da[64], dw[64];
    // The return value is the number of words used, which places the destination: "any" moves i by
    // 1, "host" with its address by 2.
    int n = read_address(argc, argv, i, sa, sw, sizeof sa);
    if (n == 0) return access_list_print_error(ctx, LIB_API_SET_ERR_MALFORMED_ADDRESS);
    i += n;
    if (read_address(argc, argv, i, da, dw, sizeof da) == 0)
        return access_list_print_error(ctx, LIB_API_SET_ERR_MALFORMED_ADDRESS);
    // Both forms of the command build the same entry from the same words, and add alone decides
    // between inserting it and looking for it to delete. The result code is passed on below even
    // when it is 0, so the command's return value comes from access_list_print_error.
    int rc = mcdb_access_list_entry_add(ctx_vr(ctx), argv[0], action, sa, sw, da, dw,
                                        uint32_t(protocol), seq, add);
    return access_list_print_error(ctx, rc);
}

int cmd_acl_add(cli_context *ctx, int argc, char **argv)
{
    return dst_entry_command(ctx, argc, argv, 1);
}

int cmd_acl_no_entry(cli_context *ctx, int argc, char **argv)
{
    return dst_entry_command(ctx, argc, argv, 0);
}

int cmd_acl_no_seq(cli_context *ctx, int argc, char **argv)
{
    uint64_t seq = 0;
    // The range starts at 1 because 0 is reserved for an entry without a given number.
    if (argc < 2 || !parse_number(argv[1], 1, MCDB_ACL_SEQ_MAX, &seq)) {
        CLI_OUT(ctx, "%% str to int returns error \n");
        return 1;
    }
    return access_list_print_error(
        ctx, mcdb_access_list_entry_delete(ctx_vr(ctx), argv[0], uint32_t(seq)));
}

int cmd_acl_no_list(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    return access_list_print_error(
        ctx, mcdb_access_list_delete(ctx_vr(ctx), MCDB_ACL_KIND_DST, argv[0]));
}

// A missing comment text is passed as null, which mcdb_access_list_remark_set refuses as an
// invalid value, so no empty remark is stored.
int cmd_acl_remark(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    return access_list_print_error(
        ctx, mcdb_access_list_remark_set(ctx_vr(ctx), MCDB_ACL_KIND_DST, argv[0],
                                         argc > 1 ? argv[1] : nullptr));
}

int cmd_acl_no_remark(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    return access_list_print_error(
        ctx, mcdb_access_list_remark_unset(ctx_vr(ctx), MCDB_ACL_KIND_DST, argv[0]));
}

int ipv6_entry_command(cli_context *ctx, int argc, char **argv, int add)
{
    uint32_t action = 0, seq = 0;
    access_ip_alt_rule rule{};
    // Parsing starts at word 1, since argv[0] is the list name. The parser has already printed its
    // own message when it fails, so nothing more is printed here.
    if (argc < 1 || mcdb_ipv6_acl_entry_parse(ctx, argc, argv, 1, &action, &seq, &rule) != 0)
        return 1;
    return access_list_print_error(
        ctx, mcdb_access_list_ipv6_entry_set(ctx_vr(ctx), argv[0], action, seq, add, &rule));
}

int cmd_ipv6_add(cli_context *ctx, int argc, char **argv)
{
    return ipv6_entry_command(ctx, argc, argv, 1);
}

int cmd_ipv6_no_entry(cli_context *ctx, int argc, char **argv)
{
    return ipv6_entry_command(ctx, argc, argv, 0);
}

// Deletes an IPv6 entry by number alone. It makes the attachment checks itself instead of calling
// entry_delete, because that one needs a whole entry to compare.
int cmd_ipv6_no_seq(cli_context *ctx, int argc, char **argv)
{
    uint64_t seq = 0;
    if (argc < 2 || !parse_number(argv[1], 1, MCDB_ACL_SEQ_MAX, &seq)) {
        CLI_OUT(ctx, "%% Invalid %s value\n", "Sequence number");
        return 1;
    }
    vr *v = ctx_vr(ctx);
    access_master *m = mcdb_access_master(v, MCDB_ACL_KIND_IPV6);
    access_list *l = access_list_lookup_master(m, argv[0]);
    if (l == nullptr) {
        CLI_OUT(ctx, "ERROR: No such access-list\n");
        return 1;
    }
    // The order decides which message is shown when several reasons hold: the in-use hook, then an
    // attachment, both only with more than one entry, and last a class map that would lose its
    // only entry.
    if (l->count > 1 && m->in_use_hook != nullptr && m->in_use_hook(v, l) != 0)
        return access_list_print_error(ctx, LIB_API_SET_ERR_ACL_ATTACHED_VACL);
    if (access_list_attached(l) && l->count > 1)
        return access_list_print_error(ctx, LIB_API_SET_ERR_ACL_ATTACHED);
    if (l->attached_cmap != 0 && l->count == 1)
        return access_list_print_error(ctx, LIB_API_SET_ERR_ACL_ATTACHED_CMAP);
    access_filter *found = nullptr;
    for (access_filter *f = l->head; f != nullptr; f = f->next)
        if (f->seq == seq) found = f;  // the last one carrying the number
    if (found == nullptr) {
        CLI_OUT(ctx, "ERROR: No such filter with this seq-num\n");
        return 1;
    }
    // The list may be gone after this when found was its only entry, so the function returns
    // without looking at l again.
    access_list_filter_delete(v, l, found);
    return 0;
}

int cmd_ipv6_no_list(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    return access_list_print_error(
        ctx, mcdb_access_list_delete(ctx_vr(ctx), MCDB_ACL_KIND_IPV6, argv[0]));
}

int cmd_ipv6_remark(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    return access_list_print_error(
        ctx, mcdb_access_list_remark_set(ctx_vr(ctx), MCDB_ACL_KIND_IPV6, argv[0],
                                         argc > 1 ? argv[1] : nullptr));
}

int cmd_ipv6_no_remark(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    return access_list_print_error(
        ctx, mcdb_access_list_remark_unset(ctx_vr(ctx), MCDB_ACL_KIND_IPV6, argv[0]));
}

// "show access-lists": kind 1 then kind 2, numbered then named lists.
int cmd_show_access_lists(cli_context *ctx, int, char **)
{
    vr *v = ctx_vr(ctx);
    const struct {
        int kind;
        int show_kind;
    } order[] = {{MCDB_ACL_KIND_DST, 1}, {MCDB_ACL_KIND_IPV6, 2}};
    for (const auto &o : order) {
        access_master *m = mcdb_access_master(v, o.kind);
        // A VR without a master for this kind just has nothing to show, and the other kind is
        // still listed.
        if (m == nullptr) continue;
        for (const access_list_chain *c : {&m->num, &m->str})
            for (const access_list *l = c->head; l != nullptr; l = l->next)
                access_list_show(ctx, l, o.show_kind);
    }
    return 0;
}

// The help texts are shared, so that a word reads the same in every command that uses it. The h_
// tables below line them up with the words of the command patterns by position.
const char kHelpAcl[] = "Add an access list entry";
const char kHelpNo[] = "Negate a command or set its defaults";
const char kHelpIpv6[] = "Internet Protocol version 6 (IPv6)";
const char kHelpAclNum[] = "Multicast destination-control access list number";
const char kHelpAcl6Num[] = "IPv6 extended access list number";
const char kHelpSeq[] = "Sequence number";
const char kHelpDeny[] = "Specify packets to reject";
const char kHelpPermit[] = "Specify packets to forward";
const char kHelpIp[] = "Any Internet Protocol";
const char kHelpAny[] = "Any address";
const char kHelpPrefix[] = "Address and prefix length";
const char kHelpAddr[] = "Address to match";
const char kHelpWild[] = "Wildcard bits";
const char kHelpHost[] = "A single host address";
const char kHelpRemark[] = "Access list entry comment";
const char kHelpLine[] = "Comment up to 100 characters";
const char kHelpProto[] = "Protocol number";
const char kHelpGre[] = "Generic Routing Encapsulation";
const char kHelpIgmp[] = "Internet Group Management Protocol";
const char kHelpIcmp[] = "Internet Control Message Protocol";
const char kHelpDscp[] = "Match packets with given DSCP value";
const char kHelpDscpVal[] = "DSCP value";
const char kHelpTcp[] = "Transmission Control Protocol";
const char kHelpUdp[] = "User Datagram Protocol";
const char kHelpEq[] = "Match only packets on a given port number";
const char kHelpPort[] = "Port number";
const char kHelpIcmp6[] = "Internet Control Message Protocol for IPv6";
const char kHelpIcmpType[] = "ICMP message type";
const char kHelpIcmpCode[] = "ICMP message code";
const char kHelpValue[] = "Value";

// One text for each word of DST_ENTRY, in its order, 13 in all: seven up to the source "any", then
// one for the address with length, two for address and wildcard, two for "host" and its address,
// one for "any". A change to the pattern needs the same change here.
#define ACL_DST_WORDS                                                                        \
    kHelpAcl, kHelpAclNum, kHelpSeq, kHelpDeny, kHelpPermit, kHelpIp, kHelpAny, kHelpPrefix, \
        kHelpAddr, kHelpWild, kHelpHost, kHelpAddr, kHelpAny
// The six words of IPV6_HEAD in order. ACL6_ADDR below holds the four words of IPV6_ADDR and is
// used twice in a table, for source and destination.
#define ACL6_HEAD kHelpIpv6, kHelpAcl, kHelpAcl6Num, kHelpSeq, kHelpDeny, kHelpPermit
#define ACL6_ADDR kHelpPrefix, kHelpAny, kHelpHost, kHelpAddr

const char *const h_acl[] = {ACL_DST_WORDS, nullptr};
// A "no" form has one more word in front, so its table is the positive one moved along by kHelpNo.
// Each table ends with a null pointer.
const char *const h_no_acl[] = {kHelpNo, ACL_DST_WORDS, nullptr};
const char *const h_no_acl_seq[] = {kHelpNo, kHelpAcl, kHelpAclNum, kHelpSeq, nullptr};
const char *const h_no_acl_list[] = {kHelpNo, kHelpAcl, kHelpAclNum, nullptr};
const char *const h_acl_remark[] = {kHelpAcl, kHelpAclNum, kHelpRemark, kHelpLine, nullptr};
const char *const h_no_acl_remark[] = {kHelpNo, kHelpAcl, kHelpAclNum, kHelpRemark, nullptr};
const char *const h_acl6[] = {ACL6_HEAD, kHelpProto, kHelpGre,  kHelpIgmp,    kHelpIcmp,
                              ACL6_ADDR, ACL6_ADDR,  kHelpDscp, kHelpDscpVal, nullptr};
const char *const h_acl6_l4[] = {ACL6_HEAD, kHelpTcp, kHelpUdp,  ACL6_ADDR, kHelpEq,      kHelpPort,
                                 ACL6_ADDR, kHelpEq,  kHelpPort, kHelpDscp, kHelpDscpVal, nullptr};
const char *const h_acl6_icmp[] = {ACL6_HEAD,     kHelpIcmp6,   ACL6_ADDR,     ACL6_ADDR,
                                   kHelpIcmpType, kHelpValue,   kHelpIcmpCode, kHelpValue,
                                   kHelpDscp,     kHelpDscpVal, nullptr};
const char *const h_no_acl6[] = {kHelpNo,   ACL6_HEAD,    kHelpProto, kHelpGre,
                                 kHelpIgmp, kHelpIcmp,    ACL6_ADDR,  ACL6_ADDR,
                                 kHelpDscp, kHelpDscpVal, nullptr};
const char *const h_no_acl6_l4[] = {kHelpNo,   ACL6_HEAD,    kHelpTcp,  kHelpUdp, ACL6_ADDR,
                                    kHelpEq,   kHelpPort,    ACL6_ADDR, kHelpEq,  kHelpPort,
                                    kHelpDscp, kHelpDscpVal, nullptr};
// The same words as ACL6_HEAD, written out one by one after kHelpNo; a change to that macro has to
// be repeated here.
const char *const h_no_acl6_icmp[] = {
    kHelpNo,       kHelpIpv6,  kHelpAcl,  kHelpAcl6Num, kHelpSeq,      kHelpDeny,
    kHelpPermit,   kHelpIcmp6, ACL6_ADDR, ACL6_ADDR,    kHelpIcmpType, kHelpValue,
    kHelpIcmpCode, kHelpValue, kHelpDscp, kHelpDscpVal, nullptr};
const char *const h_no_acl6_seq[] = {kHelpNo, kHelpIpv6, kHelpAcl, kHelpAcl6Num, kHelpSeq, nullptr};
const char *const h_no_acl6_list[] = {kHelpNo, kHelpIpv6, kHelpAcl, kHelpAcl6Num, nullptr};
const char *const h_acl6_remark[] = {kHelpIpv6,   kHelpAcl,  kHelpAcl6Num,
                                     kHelpRemark, kHelpLine, nullptr};
const char *const h_no_acl6_remark[] = {kHelpNo,      kHelpIpv6,   kHelpAcl,
                                        kHelpAcl6Num, kHelpRemark, nullptr};
const char *const h_show_acl[] = {"Show running system information", "List access lists", nullptr};

// The grammar fixes protocol and source to "ip" and "any", so only the destination of such an
// entry varies. An empty alternative, as after the sequence number, makes the word optional, and
// dst_entry_command copes with its absence.
#define DST_ENTRY                                                      \
    "access-list (<6000-7999>)(<1-2147483645>|)(deny|permit)(ip)(any)" \
    "(A.B.C.D/M|A.B.C.D A.B.C.D|host A.B.C.D|any)"
#define IPV6_HEAD "ipv6 access-list (<600-699>) (<1-2147483645>|)(deny|permit)"
#define IPV6_ADDR "(X:X::X:X/M | any | host X:X::X:X)"
#define IPV6_PLAIN \
    IPV6_HEAD "(<0-255> | gre | igmp | icmp |)" IPV6_ADDR IPV6_ADDR "({dscp <0-63>}|)"
// Port words are offered only after tcp or udp, in line with the parser, which looks for "eq" only
// for protocols 6 and 17.
#define IPV6_L4 \
    IPV6_HEAD "(tcp|udp)" IPV6_ADDR "(eq <0-65535>|)" IPV6_ADDR "(eq <0-65535>|)({dscp <0-63>}|)"
// The bracketed options may come in any order, which is why mcdb_ipv6_acl_entry_parse reads them
// in a loop as key and value pairs.
#define IPV6_ICMP                           \
    IPV6_HEAD "(icmp6)" IPV6_ADDR IPV6_ADDR \
              "({icmp-type <0-255> | icmp-code <0-255> | dscp <0-63>}|)"

// The definitions have static storage because mcdb_access_list_cli_init passes their addresses to
// the command tree.
cli_command_def d_acl{DST_ENTRY, cmd_acl_add, h_acl, 0, 0, {}, 0, 0};
cli_command_def d_no_acl{"no " DST_ENTRY, cmd_acl_no_entry, h_no_acl, 0, 0, {}, 0, 0};
cli_command_def d_no_acl_seq{
    "no access-list (<6000-7999>)(<1-2147483645>)", cmd_acl_no_seq, h_no_acl_seq, 0, 0, {}, 0, 0};
cli_command_def d_no_acl_list{
    "no access-list (<6000-7999>)", cmd_acl_no_list, h_no_acl_list, 0, 0, {}, 0, 0};
cli_command_def d_acl_remark{
    "access-list (<6000-7999>) remark LINE", cmd_acl_remark, h_acl_remark, 0, 0, {}, 0, 0};
cli_command_def d_no_acl_remark{
    "no access-list (<6000-7999>) remark", cmd_acl_no_remark, h_no_acl_remark, 0, 0, {}, 0, 0};
// The plain, tcp/udp and icmp6 patterns share one handler: the parser sorts out the protocol from
// the words, so the patterns only limit what can be typed.
cli_command_def d_acl6{IPV6_PLAIN, cmd_ipv6_add, h_acl6, 0, 0, {}, 0, 0};
cli_command_def d_acl6_l4{IPV6_L4, cmd_ipv6_add, h_acl6_l4, 0, 0, {}, 0, 0};
cli_command_def d_acl6_icmp{IPV6_ICMP, cmd_ipv6_add, h_acl6_icmp, 0, 0, {}, 0, 0};
cli_command_def d_no_acl6{"no " IPV6_PLAIN, cmd_ipv6_no_entry, h_no_acl6, 0, 0, {}, 0, 0};
cli_command_def d_no_acl6_l4{"no " IPV6_L4, cmd_ipv6_no_entry, h_no_acl6_l4, 0, 0, {}, 0, 0};
cli_command_def d_no_acl6_icmp{"no " IPV6_ICMP, cmd_ipv6_no_entry, h_no_acl6_icmp, 0, 0, {}, 0, 0};
cli_command_def d_no_acl6_seq{"no ipv6 access-list <600-699> (<1-2147483645>)",
                              cmd_ipv6_no_seq,
                              h_no_acl6_seq,
                              0,
                              0,
                              {},
                              0,
                              0};
cli_command_def d_no_acl6_list{
    "no ipv6 access-list <600-699>", cmd_ipv6_no_list, h_no_acl6_list, 0, 0, {}, 0, 0};
cli_command_def d_acl6_remark{
    "ipv6 access-list <600-699> remark LINE", cmd_ipv6_remark, h_acl6_remark, 0, 0, {}, 0, 0};
cli_command_def d_no_acl6_remark{
    "no ipv6 access-list <600-699> remark", cmd_ipv6_no_remark, h_no_acl6_remark, 0, 0, {}, 0, 0};
cli_command_def d_show_acl{"show access-lists", cmd_show_access_lists, h_show_acl, 0, 0, {}, 0, 0};

// The IPv6 address reader: any, host X, X/M. Words taken, or 0.
int read_ipv6(int argc, char **argv, int i, prefix *out)
{
    if (i >= argc) return 0;
    *out = prefix{};
    out->family = AF_PREFIX_INET6;
    // The length stays 0 from the reset above, so "any" is a prefix of the right family without a
    // significant bit.
    if (std::strcmp(argv[i], "any") == 0) return 1;
    if (std::strcmp(argv[i], "host") == 0) {
        if (i + 1 >= argc || prefix_ipv6_parse(argv[i + 1], out) == 0) return 0;
        // A host always counts with its full 128 bits, whatever length the parse left.
        out->prefixlen = 128;
        return 2;
    }
    return prefix_ipv6_parse(argv[i], out) != 0 ? 1 : 0;
}

// The protocol is optional in an IPv6 entry, so this tells a protocol from the start of the source
// address.
bool is_protocol_word(const char *w)
{
    for (const char *k : {"tcp", "udp", "icmp6", "icmp", "igmp", "gre"})
        if (std::strcmp(w, k) == 0) return true;
    uint64_t n = 0;
    // The range is wider than a protocol number on purpose of the message: 300 counts as a
    // protocol word here and is then refused as an invalid value, not as a malformed address. An
    // IPv6 address contains colons and never passes as a number.
    return parse_number(w, 0, 0xffffffffu, &n);
}

}  // namespace

// ---- Operations ----

access_master *mcdb_access_master(vr *v, int kind)
{
    // A null VR and an unknown kind both give null, so callers have one case to test.
    if (v == nullptr) return nullptr;
    if (kind == MCDB_ACL_KIND_DST) return v->access_ipv4;
    if (kind == MCDB_ACL_KIND_IPV6) return v->access_ipv6;
    return nullptr;
}

access_list *mcdb_access_list_lookup(vr *v, int kind, const char *name)
{
    return access_list_lookup_master(mcdb_access_master(v, kind), name);
}

// Unlike the lookup above, this creates the list when it doesn't exist yet.
access_list *mcdb_access_list_get(vr *v, int kind, const char *name)
{
    return access_list_get_master(mcdb_access_master(v, kind), name);
}

// Returns the action of the first entry that matches p, so the order of the entries decides.
// MCDB_ACL_NO_MATCH, also given for a missing list or prefix, leaves the default to the caller.
uint32_t mcdb_access_list_apply(const access_list *l, const prefix *p)
{
    if (l == nullptr || p == nullptr) return MCDB_ACL_NO_MATCH;
    for (const access_filter *f = l->head; f != nullptr; f = f->next) {
        // Within the switch, "continue" goes on to the next filter of the list, and a return ends
        // the search with this one.
        switch (f->type) {
            case ACCESS_WRITER_IP: {
                if (p->family != AF_PREFIX_INET || f->kind != ACCESS_KIND_IP) continue;
                uint32_t addr;
                std::memcpy(&addr, p->addr, 4);
                // The stored address has its wildcard bits cleared already, so only addr needs
                // masking. For a source of "any" both sides are 0 and the test passes for every
                // address.
                if ((addr & ~f->u.ip.wildcard) != f->u.ip.addr) continue;
                if (f->extended != 0) {
                    // The group is tested against the destination too, but only on bits that both
                    // the prefix length and the rule make significant. A /16 group range against a
                    // rule for a /24 is compared on 16 bits, so it matches if the rule's range
                    // lies inside it; a full /32 group is compared on all 24.
                    uint32_t m = ipv4_mask(p->prefixlen) & ~f->u.ip.dst_wildcard;
                    if ((addr & m) != (f->u.ip.dst_addr & m)) continue;
                }
                return f->action;
            }
            case ACCESS_WRITER_PREFIX:
            case ACCESS_WRITER_IPV6: {
                const filter_address &a = f->u.pfx.addr;
                if (a.family != p->family) continue;
                const uint8_t *rule_addr =
                    a.family == AF_PREFIX_INET6 ? a.u.ipv6.addr : a.u.ipv4.addr;
                if (f->type == ACCESS_WRITER_PREFIX) {
                    if (f->u.pfx.exact != 0 && a.prefixlen != p->prefixlen) continue;
                    // The prefix has to lie within the rule: for a rule of /16 a /24 inside it
                    // matches, a /8 around it doesn't. The length test comes first, as the bits
                    // beyond the prefix's own length mean nothing.
                    if (p->prefixlen < a.prefixlen || !bits_equal(rule_addr, p->addr, a.prefixlen))
                        continue;
                } else if (f->u.pfx.exact != 0) {
                    if (a.prefixlen != p->prefixlen || !bits_equal(rule_addr, p->addr, a.prefixlen))
                        continue;
                } else if (!bits_equal(rule_addr, p->addr, a.prefixlen)) {
                    // Without the exact flag this type compares only the rule's bits and leaves
                    // the prefix length out of account.
                    continue;
                }
                return f->action;
            }
            default:
                continue;  // IPv6 extended entries never match a group
        }
    }
    return MCDB_ACL_NO_MATCH;
}

int mcdb_access_list_entry_add(vr *v, const char *name, uint32_t action, const char *src,
                               const char *src_wildcard, const char *dst, const char *dst_wildcard,
                               uint32_t protocol, uint32_t seq, int add)
{
    uint32_t sa, sw, da, dw;
    // All four texts are parsed before anything is looked up, so a malformed one changes no list.
    if (!parse_ipv4(src, &sa) || !parse_ipv4(src_wildcard, &sw) || !parse_ipv4(dst, &da) ||
        !parse_ipv4(dst_wildcard, &dw))
        return LIB_API_SET_ERR_MALFORMED_ADDRESS;
    // One zero-filled entry serves both directions: a delete compares with it, an add stores a
    // copy of it. That way an entry can be removed with the words that made it.
    access_filter probe{};
    probe.action = action;
    probe.seq = seq;
    probe.kind = ACCESS_KIND_IP;
    probe.type = ACCESS_WRITER_IP;
    probe.extended = 1;
    // The protocol takes part in the match only if it is narrower than plain IP; source and
    // destination are always marked, even for "any".
    probe.match = ACCESS_MATCH_SRC | ACCESS_MATCH_DST |
                  (protocol != MCDB_ACL_PROTOCOL_IP ? uint32_t(ACCESS_MATCH_PROTO) : 0u);
    // Clearing the wildcard bits gives equal rules the same stored form and is what
    // mcdb_access_list_apply relies on. An address ending in 5 with the last 8 bits wild is stored
    // ending in 0.
    probe.u.ip.addr = sa & ~sw;
    probe.u.ip.wildcard = sw;
    probe.u.ip.dst_addr = da & ~dw;
    probe.u.ip.dst_wildcard = dw;
    probe.u.ip.protocol = int16_t(protocol);
    probe.u.ip.icmp_code = ACCESS_ICMP_CODE_ANY;
    probe.u.ip.vlan_mask = ACCESS_VLAN_MASK_NONE;
    if (!add) return entry_delete(v, MCDB_ACL_KIND_DST, name, &probe);
    // entry_add frees or keeps what it is given, so it needs a heap copy and can't be passed the
    // local probe.
    access_filter *f = access_filter_new();
    *f = probe;
    return entry_add(v, MCDB_ACL_KIND_DST, name, f);
}

// Takes the first entry with this number and returns at once, since both the entry and, if it was
// the last, the list may be freed by the delete.
int mcdb_access_list_entry_delete(vr *v, const char *name, uint32_t seq)
{
    access_list *l = mcdb_access_list_lookup(v, MCDB_ACL_KIND_DST, name);
    if (l == nullptr) return LIB_API_NO_SUCH_ACCESS_LIST;
    for (access_filter *f = l->head; f != nullptr; f = f->next)
        if (f->seq == seq) {
            access_list_filter_delete(v, l, f);
            return 0;
        }
    return LIB_API_NO_SUCH_FILTER_WITH_THIS_SEQ_NUM;
}

int mcdb_access_list_ipv6_entry_set(vr *v, const char *name, uint32_t action, uint32_t seq, int add,
                                    const access_ip_alt_rule *rule)
{
    if (rule == nullptr) return LIB_API_SET_ERR_INVALID_VALUE;
    access_filter probe{};
    probe.action = action;
    probe.seq = seq;
    probe.kind = ACCESS_KIND_IPV6;
    probe.type = ACCESS_WRITER_IP_ALT;
    probe.extended = 1;
    // The rule is copied by value, so the caller's own may go out of scope after the call.
    probe.u.alt = *rule;
    if (!add) return entry_delete(v, MCDB_ACL_KIND_IPV6, name, &probe);
    access_filter *f = access_filter_new();
    *f = probe;
    return entry_add(v, MCDB_ACL_KIND_IPV6, name, f);
}

int mcdb_access_list_delete(vr *v, int kind, const char *name)
{
    access_master *m = mcdb_access_master(v, kind);
    access_list *l = access_list_lookup_master(m, name);
    // Deleting a list that doesn't exist counts as success, unlike deleting an entry from one.
    if (l == nullptr) return 0;
    if (l->service & ACCESS_SERVICE_SSH) return LIB_API_SET_ERR_ACL_USED_SSH;
    if (l->service & ACCESS_SERVICE_TELNET) return LIB_API_SET_ERR_ACL_USED_TELNET;
    if (l->attached_cmap != 0) return LIB_API_SET_ERR_ACL_ATTACHED_CMAP;
    // The hook runs while the list is still whole. It comes before the attachment counters are
    // read below, so they show what is left after it.
    if (access_list_attached(l) && m->detach_hook != nullptr) m->detach_hook(v, l);
    // A list without entries, such as one made by a remark, has no last filter whose deletion
    // would free it, so it is unlinked directly.
    if (l->head == nullptr) {
        access_list_unlink(l);
        return 0;
    }
    // The filter delete of the last entry frees the list.
    bool attached = l->attached_if != 0 || l->attached_second != 0;
    for (;;) {
        access_filter *f = l->head;
        // This must be read before the delete, because f is gone afterwards and, for the last
        // entry, l too. With three entries the rounds see false, false and true, and the loop
        // leaves without touching l->head again.
        bool last = f->next == nullptr;
        // The filter delete tells an attached list's hook itself.
        if (!attached && m->delete_hook != nullptr) m->delete_hook(v, l, f);
        access_list_filter_delete(v, l, f);
        if (last) break;
    }
    return 0;
}

int mcdb_access_list_remark_set(vr *v, int kind, const char *name, const char *text)
{
    // The text is checked completely before the list is looked up, so a refused remark never
    // leaves a new, empty list behind.
    if (text == nullptr || *text == '\0') return LIB_API_SET_ERR_INVALID_VALUE;
    if (std::strlen(text) > ACCESS_REMARK_MAX) return LIB_API_SET_ERR_ACL_REMARK_TOO_LONG;
    // The remark is one line of the running configuration: a control character would break it.
    if (!text_is_clean(text)) return LIB_API_SET_ERR_INVALID_VALUE;
    access_master *m = mcdb_access_master(v, kind);
    if (m == nullptr) return LIB_API_SET_ERR_ACL_CREATION;
    access_list *l = access_list_lookup_master(m, name);
    if (l == nullptr) {
        l = access_list_get_master(m, name);
        if (l == nullptr) return LIB_API_SET_ERR_ACL_CREATION;
        // Marks the list as existing for its remark only. Its type is still open, and entry_add
        // lets the first entry set it.
        l->by_remark = 1;
    }
    // The list owns its remark, so the old copy is released before the new one takes its place;
    // free accepts the null of a list without one.
    std::free(l->remark);
    l->remark = mfh_strdup(kMtypeRemark, text);
    return 0;
}

int mcdb_access_list_remark_unset(vr *v, int kind, const char *name)
{
    access_list *l = mcdb_access_list_lookup(v, kind, name);
    if (l == nullptr) return LIB_API_SET_ERR_UNKNOWN_OBJECT;
    std::free(l->remark);
    l->remark = nullptr;
    // Without entries the remark was all that kept the list, so it goes too. A list with entries
    // stays.
    if (l->head == nullptr) access_list_unlink(l);
    return 0;
}

namespace {

// Where the last next-entry lookup ended: a walk asks next for the entry it was given, and goes
// on from it while no list or filter has changed since.
struct entry_cursor {
    // The value of access_list_changes() when the cursor was stored. The pointers below may be
    // followed only while it is unchanged, since any later change may have freed what they point
    // to.
    uint64_t changes;
    access_master *m;
    access_list *l;
    access_filter *f;
    uint32_t list, seq;
};
// Starts zeroed, and a null f means that there is nothing to resume from.
entry_cursor last_next;

}  // namespace

// With exact set, finds the entry with just this list number and sequence number. Otherwise finds
// the next one after the pair and writes its numbers back, so a caller can walk the table by
// passing them in again. The numbers are left alone when null is returned.
access_filter *mcdb_access_list_entry_lookup(uint32_t *list_number, uint32_t *seq, int exact)
{
    if (list_number == nullptr || seq == nullptr) return nullptr;
    vr *v = vr_lookup_by_id(lib_globals_process, 0);
    access_master *m = mcdb_access_master(v, MCDB_ACL_KIND_DST);
    if (m == nullptr) return nullptr;
    access_list *l = m->num.head;
    access_filter *resume = nullptr;  // in l: the first filter to look at
    const entry_cursor &c = last_next;
    // The cursor is used only if the caller asks for the entry after the one returned last. The
    // change count is compared before any stored pointer is followed.
    if (!exact && c.f != nullptr && c.m == m && c.changes == access_list_changes() &&
        c.list == *list_number && c.seq == *seq) {
        // The lists and filters before the cursor's come before (list, seq): they are skipped.
        l = c.l;
        resume = c.f;
    }
    // The resume point belongs to the first list only, so it is cleared on moving to the next one,
    // which starts at its head.
    for (; l != nullptr; l = l->next, resume = nullptr) {
        uint64_t num = 0;
        if (!parse_number(l->name, 0, 0xffffffffu, &num)) continue;
        if (exact) {
            if (num != *list_number) continue;
            for (access_filter *f = l->head; f != nullptr; f = f->next)
                if (f->seq == *seq) return f;
            // The list with this number has been found, so the others needn't be searched.
            return nullptr;
        }
        if (num < *list_number) continue;
        access_filter *f = resume != nullptr ? resume : l->head;
        // Only the list asked about has entries to skip; a higher one starts with its first. With
        // 10 and 20 in list 6000 and 5 in list 6001, (6000, 10) gives (6000, 20), and that gives
        // (6001, 5). The walk depends on lists and entries being in ascending order.
        if (num == *list_number)
            while (f != nullptr && f->seq <= *seq) f = f->next;
        if (f == nullptr) continue;
        *list_number = uint32_t(num);
        *seq = f->seq;
        // Stored after the outputs are written, so the cursor holds the very pair that the caller
        // will send back for the next step.
        last_next = {access_list_changes(), m, l, f, *list_number, *seq};
        return f;
    }
    return nullptr;
}

// Writes the lists of one kind in the form in which the commands accept them and returns the
// number of lines, 0 when there is nothing to write.
int mcdb_access_list_config_write(vr *v, int kind, cfgbuf *buf)
{
    access_master *m = mcdb_access_master(v, kind);
    if (m == nullptr || buf == nullptr) return 0;
    const char *pre = kind == MCDB_ACL_KIND_DST ? "" : "ipv6 ";
    int lines = 0;
    for (const access_list_chain *c : {&m->num, &m->str}) {
        for (const access_list *l = c->head; l != nullptr; l = l->next) {
            // The remark stands before the entries, so a list that has only a remark is written as
            // well.
            if (l->remark != nullptr) {
                cfgbuf_printf(buf, "%saccess-list %s remark %s\n", pre, l->name, l->remark);
                lines++;
            }
            for (const access_filter *f = l->head; f != nullptr; f = f->next) {
                // Each line is put together from three parts: this common head, a tail written
                // according to the filter type, and the newline after the switch. A type without a
                // case gets the head alone.
                cfgbuf_printf(buf, "%saccess-list %s %u %s", pre, l->name, f->seq,
                              access_list_action_name(f->action));
                switch (f->type) {
                    case ACCESS_WRITER_IP:
                        access_list_write_ip_entry(f, buf);
                        break;
                    case ACCESS_WRITER_PREFIX:
                        access_list_write_prefix_entry(f, buf);
                        break;
                    case ACCESS_WRITER_IPV6:
                        access_list_write_ipv6_entry(f, buf);
                        break;
                    case ACCESS_WRITER_ARP:
                        access_list_write_arp_entry(f, buf);
                        break;
                    case ACCESS_WRITER_MAC:
                        access_list_write_mac_entry(f, buf);
                        break;
                    case ACCESS_WRITER_IP_ALT:
                        access_list_write_ip_alt_entry(f, buf);
                        break;
                    default:
                        break;
                }
                cfgbuf_printf(buf, "\n");
                lines++;
            }
        }
    }
    return lines;
}

int mcdb_access_list_node_write(cli_context *ctx)
{
    vr *v = ctx_vr(ctx);
    access_master *m = mcdb_access_master(v, MCDB_ACL_KIND_DST);
    if (m == nullptr) return 0;
    cfgbuf *own = nullptr;
    // A caller may have put a buffer in the context already, and then the text is added to it.
    // Only a buffer created here is remembered in own.
    if (ctx->cfgbuf == nullptr) ctx->cfgbuf = own = cfgbuf_new(nullptr);
    if (m->max_count != ACCESS_MAX_FILTERS_DEFAULT) {
        cfgbuf_printf(ctx->cfgbuf, "maximum-access-list %lu\n",
                      static_cast<unsigned long>(m->max_count));
        cfgbuf_printf(ctx->cfgbuf, "!\n");
    }
    // The line count decides about the separator, so no "!" is written for an empty section.
    if (mcdb_access_list_config_write(v, MCDB_ACL_KIND_DST, ctx->cfgbuf) > 0)
        cfgbuf_printf(ctx->cfgbuf, "!\n");
    if (ctx->out != nullptr) cfgbuf_flush(ctx->cfgbuf, ctx->out, ctx->out_arg);
    // Only the function's own buffer is destroyed, and the context is reset so that it doesn't
    // keep a pointer to freed memory. This has to follow the flush.
    if (own != nullptr) {
        cfgbuf_destroy(own);
        ctx->cfgbuf = nullptr;
    }
    return 0;
}

// ---- Words ----

int mcdb_access_list_protocol_parse(const char *word)
{
    if (word == nullptr) return -1;
    static const struct {
        const char *name;
        int value;
    } names[] = {{"any", 256}, {"ahp", 51},   {"esp", 50},   {"eig", 88},  {"nos", 94},
                 {"ipv6", 41}, {"pcp", 108},  {"sctp", 132}, {"ipc", 108}, {"ip", 256},
                 {"gre", 47},  {"icmp6", 58}, {"icmp", 1},   {"igmp", 2}};
    // A word matches when it begins with a name, so longer names must stand before their own
    // beginnings: "icmp6" before "icmp", "ipv6" and "ipc" before "ip". In the other order "icmp6"
    // would give 1 instead of 58. "any" and "ip" give 256, one above the highest number that can
    // be typed.
    for (const auto &n : names)
        if (std::strncmp(word, n.name, std::strlen(n.name)) == 0) return n.value;
    // For what the table doesn't cover the first letter is enough: "tcp" gives 6 and "udp" 17, the
    // two values for which the IPv6 parser allows ports. Words such as "pcp" are caught by the
    // table before they reach the 'p' case.
    switch (word[0]) {
        case 'o':
            return 89;
        case 'r':
            return 46;
        case 'p':
            return 103;
        case 'u':
            return 17;
        case 'v':
            return 112;
        case 't':
            return 6;
        default:
            break;
    }
    uint64_t n = 0;
    return parse_number(word, 0, 255, &n) ? int(n) : -1;
}

int mcdb_access_list_dscp_parse(const char *word)
{
    if (word == nullptr || *word == '\0') return -1;
    // The values follow the standard code points: class x with drop precedence y in afxy is 8x +
    // 2y, so af21 is 18 and af43 is 38, and csx is 8x.
    static const struct {
        const char *name;
        int value;
    } names[] = {{"af11", 10}, {"af12", 12}, {"af13", 14}, {"af21", 18}, {"af22", 20},
                 {"af23", 22}, {"af31", 26}, {"af32", 28}, {"af33", 30}, {"af41", 34},
                 {"af42", 36}, {"af43", 38}, {"cs1", 8},   {"cs2", 16},  {"cs3", 24},
                 {"cs4", 32},  {"cs5", 40},  {"cs6", 48},  {"cs7", 56}};
    for (const auto &n : names)
        if (std::strcmp(word, n.name) == 0) return n.value;
    // One letter is enough for the remaining words: d for the default code point 0, e for
    // expedited forwarding, 46. The names starting with "a" and "c" have been compared in full
    // before.
    if (word[0] == 'd') return 0;
    if (word[0] == 'e') return 46;
    uint64_t n = 0;
    // The code point has six bits, hence the limit of 63.
    return parse_number(word, 0, 63, &n) ? int(n) : -1;
}

// Reads the words from first on into action, seq and rule. It returns 0 when all of them fit;
// otherwise it has printed the reason, and the outputs may be partly filled.
int mcdb_ipv6_acl_entry_parse(cli_context *ctx, int argc, char **argv, int first, uint32_t *action,
                              uint32_t *seq, access_ip_alt_rule *rule)
{
    *rule = access_ip_alt_rule{};
    *seq = 0;
    int i = first;
    if (i >= argc) return access_list_print_error(ctx, LIB_API_SET_ERR_INVALID_VALUE);
    if (argv[i][0] != 'p' && argv[i][0] != 'd') {
        uint64_t n = 0;
        if (!parse_number(argv[i], 1, MCDB_ACL_SEQ_MAX, &n)) {
            CLI_OUT(ctx, "%% Invalid %s value\n", "Sequence number");
            return 1;
        }
        *seq = uint32_t(n);
        i++;
    }
    if (i >= argc || (argv[i][0] != 'p' && argv[i][0] != 'd'))
        return access_list_print_error(ctx, LIB_API_SET_ERR_INVALID_VALUE);
    *action = argv[i][0] == 'p' ? ACCESS_ACTION_PERMIT : ACCESS_ACTION_DENY;
    i++;

    // If the word is no protocol, it is left for the address reader, and the rule carries no
    // ACCESS_IP6_PROTO flag.
    if (i < argc && is_protocol_word(argv[i])) {
        int p = mcdb_access_list_protocol_parse(argv[i]);
        if (p < 0) return access_list_print_error(ctx, LIB_API_SET_ERR_INVALID_VALUE);
        rule->protocol = uint16_t(p);
        rule->flags |= ACCESS_IP6_PROTO;
        i++;
    }
    // A protocol typed as a number works like its name, so 6 allows ports just as "tcp" does. For
    // other protocols "eq" isn't recognised and is refused as an address or as an unknown
    // argument.
    bool ports = (rule->flags & ACCESS_IP6_PROTO) && (rule->protocol == 6 || rule->protocol == 17);

    // Source, its port, destination, its port.
    for (int side = 0; side < 2; side++) {
        prefix *p = side == 0 ? &rule->src : &rule->dst;
        int n = read_ipv6(argc, argv, i, p);
        if (n == 0) return access_list_print_error(ctx, LIB_API_SET_ERR_MALFORMED_ADDRESS);
        rule->flags |= side == 0 ? ACCESS_IP6_SRC : ACCESS_IP6_DST;
        i += n;
        // The port belongs to the address just read, so it is looked for before moving on to the
        // other side. In "any eq 80 any" the first round takes three words and sets the source
        // port, the second takes one.
        if (ports && i < argc && std::strcmp(argv[i], "eq") == 0) {
            uint64_t port = 0;
            if (i + 1 >= argc || !parse_number(argv[i + 1], 0, 65535, &port)) {
                CLI_OUT(ctx, "%% Invalid %s value\n", side == 0 ? "Src port" : "Dst port");
                return 1;
            }
            if (side == 0) {
                // An equal match is stored as a range of one port, with both ends the same.
                rule->sport = rule->sport_end = uint16_t(port);
                rule->sport_op = ACCESS_PORT_EQ;
                rule->flags |= ACCESS_IP6_SPORT;
            } else {
                rule->dport = rule->dport_end = uint16_t(port);
                rule->dport_op = ACCESS_PORT_EQ;
                rule->flags |= ACCESS_IP6_DPORT;
            }
            i += 2;
        }
    }

    while (i < argc) {
        const char *key = argv[i];
        // A key at the end of the line has no value; the null is refused by both the DSCP and the
        // number parser, so the step of 2 below never passes an unchecked word. If a key is
        // repeated, the last value stands.
        const char *val = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(key, "dscp") == 0) {
            int d = mcdb_access_list_dscp_parse(val);
            if (d < 0) {
                CLI_OUT(ctx, "%% Invalid DSCP value\n");
                return 1;
            }
            rule->dscp = uint16_t(d);
            rule->flags |= ACCESS_IP6_DSCP;
        } else if (std::strcmp(key, "icmp-type") == 0 || std::strcmp(key, "icmp-code") == 0) {
            uint64_t n = 0;
            if (!parse_number(val, 0, 255, &n)) {
                CLI_OUT(ctx, "%% Invalid %s value\n", key);
                return 1;
            }
            // Both keys share their first five characters, so index 5 tells them apart: 't' for
            // the type, 'c' for the code.
            if (key[5] == 't') {
                rule->icmp_type = uint8_t(n);
                rule->flags |= ACCESS_IP6_ICMP_TYPE;
            } else {
                rule->icmp_code = uint8_t(n);
                rule->flags |= ACCESS_IP6_ICMP_CODE;
            }
        } else {
            CLI_OUT(ctx, "%% Unknown argument\n");
            return 1;
        }
        i += 2;
    }
    // Set only at the very end, so a rule left over from a failed parse isn't marked complete.
    rule->complete = 1;
    return 0;
}

// Registers the commands: those that change lists in configuration mode, the show command in exec
// mode, and the writer for the access-list section. The tree in g must exist before this is
// called.
void mcdb_access_list_cli_init(lib_globals *g)
{
    cli_tree *t = g->ctree;
    for (cli_command_def *d :
         {&d_acl6, &d_acl6_l4, &d_acl6_icmp, &d_no_acl6, &d_no_acl6_l4, &d_no_acl6_icmp,
          &d_no_acl6_seq, &d_no_acl6_list, &d_acl6_remark, &d_no_acl6_remark, &d_acl, &d_no_acl,
          &d_no_acl_seq, &d_no_acl_list, &d_acl_remark, &d_no_acl_remark})
        cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, d);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &d_show_acl);
    cli_config_write_set(t, CLI_MODE_ACCESS_LIST, mcdb_access_list_node_write);
}
