// SNMP notification hosts (checked, resolved once, keyed by their address) and the security
// addresses that alone reach port 161 once the restriction is on (iptables rules on INPUT).
#include <arpa/inet.h>
#include <netdb.h>
#include <resolv.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/base/ovra_error_codes.h"
#include "lib/net/prefix.h"
#include "sysmd/provision/pal_snmp.h"
#include "sysmd/provision/pal_snmp_job.h"
#include "sysmd/provision/sysm_snmp.h"
#include "sysmd/sysm_error_codes.h"

namespace {

// Checks host text, turns names into numeric addresses, and keeps the agent's host list and its
// port 161 rules. The two halves change state at different moments. A host is written into the
// agent's list at once, and the steps that carry it out are queued behind it. A security address
// or the restriction flag changes only once the second iptables step of its pair has succeeded,
// inside that step's completion. Those callbacks run after the function that queued them has
// returned, so they capture by value and fetch the agent again.
bool ends_word(char c)
{
    return c == '\0' || c == ' ' || c == '\t' || c == '\n';
}

bool plain_dotted_quad(const char *t)
{
    for (int part = 0; part < 4; ++part) {
        int digits = 0, value = 0;
        while (isdigit(static_cast<unsigned char>(*t)) && digits < 4) {
            value = value * 10 + (*t - '0');
            ++digits;
            ++t;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        if (part < 3) {
            if (*t != '.') return false;
            ++t;
        }
    }
    return ends_word(*t);
}

bool name_char_ok(unsigned char c)
{
    if (isalnum(c) || c == '.') return true;
    if (c >= 0x5B && c <= 0x60) return true;
    if (c >= 0x7B && c <= 0x7E) return true;
    return false;
}

// Takes the first IPv4 or IPv6 entry in the resolver's order and writes it as numeric text. The
// result stays EAI_NONAME when the list holds neither family, so 0 means that *numeric was filled.
int resolve_getaddrinfo(const char *name, std::string *numeric)
{
    // Reads the resolver configuration again, so a name server changed while the process runs is
    // used for this lookup.
    res_init();
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0) return rc;
    int out = EAI_NONAME;
    for (addrinfo *p = res; p != nullptr; p = p->ai_next) {
        char buf[INET6_ADDRSTRLEN];
        const void *addr = nullptr;
        if (p->ai_family == AF_INET)
            addr = &reinterpret_cast<sockaddr_in *>(p->ai_addr)->sin_addr;
        else if (p->ai_family == AF_INET6)
            addr = &reinterpret_cast<sockaddr_in6 *>(p->ai_addr)->sin6_addr;
        else
            continue;
        if (inet_ntop(p->ai_family, addr, buf, sizeof buf) != nullptr) {
            *numeric = buf;
            out = 0;
        }
        break;
    }
    freeaddrinfo(res);
    return out;
}

}  // namespace

// A replacement has to keep the same contract: 0 with *numeric filled, or a nonzero code that
// sysm_snmp_host_resolve hands back unchanged.
sysm_snmp_resolve_fn sysm_snmp_host_resolver = resolve_getaddrinfo;

// Tries IPv4, then IPv6, then a host name; the first parser that accepts the text decides which
// error can follow. No lookup happens here.
int sysm_snmp_host_check(const char *text)
{
    prefix_ipv4 p4;
    if (prefix_ipv4_parse(text, &p4) == 1)
        return plain_dotted_quad(text) ? 0 : SYSM_SNMP_INVALID_IPV4_HOST;
    prefix_ipv6 p6;
    if (prefix_ipv6_parse(text, &p6) == 1) {
        // The leading run of address characters must end the word: fe80::1/64 stops at the slash
        // after 7 characters and is refused. The run is copied because inet_pton needs a
        // terminated string with nothing after the address.
        size_t n = strspn(text, "0123456789abcdefABCDEF:.%");
        if (!ends_word(text[n]) || n >= 52) return SYSM_SNMP_INVALID_IPV6_HOST;
        std::string head(text, n);
        in6_addr a;
        if (inet_pton(AF_INET6, head.c_str(), &a) != 1) return SYSM_SNMP_INVALID_IPV6_HOST;
        return 0;
    }
    // A name has to start with a letter, so digits that form no valid address are refused here and
    // do not pass as a name to look up.
    if (!isalpha(static_cast<unsigned char>(text[0]))) return SYSM_SNMP_INVALID_HOST;
    if (strlen(text) > SYSM_SNMP_HOST_TEXT_MAX) return SYSM_SNMP_HOSTNAME_EXCEEDED_LENGTH;
    for (const char *c = text; *c != '\0'; ++c)
        if (!name_char_ok(static_cast<unsigned char>(*c))) return SYSM_SNMP_INVALID_HOST;
    return 0;
}

int sysm_snmp_host_resolve(const char *text, char *out, size_t size)
{
    std::string numeric;
    int rc = sysm_snmp_host_resolver(text, &numeric);
    if (rc != 0) return rc;
    snprintf(out, size, "%s", numeric.c_str());
    return 0;
}

namespace {

// The address is compared as text, so the same address must arrive in the same spelling. The
// pointer leads into the agent's list, and a write through it changes the stored host.
sysm_snmp_host *find(int family, const std::string &address)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr) return nullptr;
    for (sysm_snmp_host &h : a->hosts)
        if (h.family == family && h.address == address) return &h;
    return nullptr;
}

// Creates the host or overwrites the one with the same family and address, so setting it again
// adds no second entry. The checks come before the first write, and a refused call leaves the list
// as it was.
int host_set(int family, const std::string &address, uint16_t port, uint32_t version,
             uint32_t level, const char *community, const char *user, uint32_t inform,
             const char *text, int apply)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr) return SYSM_SNMP_TRAP_CREATE_ERROR;
    const sysm_snmp_user *u = nullptr;
    if (version == 1 || version == 2) {
        if (community == nullptr || sysm_snmp_community_find(community) == nullptr)
            return SYSM_SNMP_COMMUNITY_NOTSET_ERROR;
    } else if (version == 3) {
        u = user != nullptr ? sysm_snmp_user_find(user) : nullptr;
        if (u == nullptr) return SYSM_SNMP_USER_NOTSET_ERROR;
    }
    sysm_snmp_host *h = find(family, address);
    bool fresh = h == nullptr;
    sysm_snmp_host made;
    if (fresh) {
        made.family = family;
        made.address = address;
        h = &made;
    }
    h->text = std::string(text).substr(0, SYSM_SNMP_HOST_TEXT_MAX);
    h->version = version;
    h->port = port;
    h->inform = inform;
    h->level = level;
    // A user without authentication can only send noauth (IPv4 hosts, as they always were).
    if (family == AF_INET && version == 3 && u->auth_proto == 0) h->level = SYSM_SNMP_LEVEL_NOAUTH;
    // Just one of the two names is kept, so a host changed from version 2 to version 3 drops its
    // old community.
    h->community = version == 3 ? std::string() : std::string(community);
    h->user = version == 3 ? std::string(user) : std::string();
    // For a new host h still points at made, which is moved from here, so h must not be used below
    // this line.
    if (fresh) a->hosts.push_back(std::move(made));
    if (apply) {
        pal_snmp_refresh_steps(a);
        // This step stands behind the refresh steps. A failure that is not ignored clears the rest
        // of the job, and the message is then not logged.
        if (family == AF_INET)
            sysm_snmp_job_add_fn([] {
                sysm_snmp_log(6, "SNMP Host is created successfully \n");
                return 0;
            });
    }
    return 0;
}

}  // namespace

sysm_snmp_host *sysm_snmp_host_find_ipv4(const std::string &address)
{
    return find(AF_INET, address);
}

sysm_snmp_host *sysm_snmp_host_find_ipv6(const std::string &address)
{
    return find(AF_INET6, address);
}

int sysm_snmp_host_set_ipv4(const std::string &address, uint16_t port, uint32_t version,
                            uint32_t level, const char *community, const char *user,
                            uint32_t inform, const char *text, int apply)
{
    return host_set(AF_INET, address, port, version, level, community, user, inform, text, apply);
}

int sysm_snmp_host_set_ipv6(const std::string &address, uint16_t port, uint32_t version,
                            uint32_t level, const char *community, const char *user,
                            uint32_t inform, const char *text, int apply)
{
    return host_set(AF_INET6, address, port, version, level, community, user, inform, text, apply);
}

// ---- security addresses ----

namespace {

std::string prefix_text(uint32_t address, uint32_t length)
{
    in_addr a{htonl(address)};
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return std::string(buf) + "/" + std::to_string(length);
}

// "A.B.C.D" or "A.B.C.D/M": address (host order) and length (32 without "/M").
bool parse_address(const char *text, uint32_t *address, uint32_t *length)
{
    prefix_ipv4 p;
    if (prefix_ipv4_parse(text, &p) != 1) return false;
    *address = ntohl(p.addr);
    *length = strchr(text, '/') != nullptr ? p.prefixlen : 32;
    return true;
}

// Length 0 needs its own case because shifting a 32-bit value by 32 is undefined. Length 24 shifts
// by 8 and gives 0xFFFFFF00; the length must not exceed 32.
uint32_t mask_of(uint32_t length)
{
    return length == 0 ? 0 : ~uint32_t(0) << (32 - length);
}

// One iptables rule pair (UDP, then TCP) for port 161; code on a failure.
void rule_pair(const char *op, const std::string &source, const char *target, int code,
               std::function<void()> on_both_ok, std::function<void()> on_second_failed)
{
    auto argv = [=](int proto) {
        return std::vector<std::string>{
            "iptables", op,    "INPUT", "-s",  source, "-p", std::to_string(proto),
            "--dport",  "161", "-j",    target};
    };
    // A failure here ends the job before the second rule, with nothing to undo, so this step has
    // no on_error. The code has to be negative, since the queue treats only results below 0 as
    // failures.
    sysm_snmp_job_add_program(argv(17), [code](int st) { return st == 0 ? 0 : code; });
    sysm_snmp_step second;
    second.argv = argv(6);
    second.on_exit = [code, on_both_ok](int st) {
        if (st != 0) return code;
        if (on_both_ok) on_both_ok();
        return 0;
    };
    // Steps added by this callback are recovery steps: their own failure is ignored, and the job
    // still ends with code.
    second.on_error = on_second_failed;
    sysm_snmp_job_add(std::move(second));
}

}  // namespace

sysm_snmp_security_ip *sysm_snmp_security_ip_find(uint32_t address, uint32_t length)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr) return nullptr;
    for (sysm_snmp_security_ip &s : a->security_ips)
        if (s.address == address && s.length == length) return &s;
    return nullptr;
}

// REJECT is appended with -A, while sysm_snmp_security_ip_add inserts ACCEPT at the head with -I.
// The first matching rule decides, so listed addresses get through whether they were added before
// or after the restriction.
int sysm_snmp_security_ip_enable()
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr) return SYSM_SNMP_SECURITY_IP_ENABLE_ERROR;
    if (a->security_ip_enabled) return SYSM_SNMP_SECURITY_IP_ALREADY_ENABLED_ERROR;
    // When the second REJECT fails the first is taken out again: rules and flag agree.
    rule_pair(
        "-A", "0/0", "REJECT", SYSM_SNMP_SECURITY_IP_ENABLE_ERROR,
        [] {
            if (sysm_snmp_agent *cur = sysm_snmp_agent_get()) cur->security_ip_enabled = 1;
        },
        [] {
            sysm_snmp_job_add_program({"iptables", "-D", "INPUT", "-s", "0/0", "-p", "17",
                                       "--dport", "161", "-j", "REJECT"});
        });
    return 0;
}

int sysm_snmp_security_ip_add(const char *text)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr) return SYSM_SNMP_SECURITY_IP_ENABLE_ERROR;
    uint32_t address, length;
    if (!parse_address(text, &address, &length)) return SYSM_SNMP_SECURITY_IP_ENABLE_ERROR;
    // A zero length would match every source, and its ACCEPT ahead of the REJECT would cancel the
    // restriction.
    if (length == 0) return SYSM_SNMP_SECURITY_IP_ZERO_SUBNET_ERROR;
    address &= mask_of(length);
    if (sysm_snmp_security_ip_find(address, length) != nullptr)
        return SYSM_SNMP_SECURITY_IP_ALREADY_ENABLED_ERROR;
    std::string source = prefix_text(address, length);
    rule_pair(
        "-I", source, "ACCEPT", SYSM_SNMP_SECURITY_IP_ENABLE_ERROR,
        [address, length] {
            sysm_snmp_agent *cur = sysm_snmp_agent_get();
            // The lookup is repeated because this runs later than the check above, and another job
            // may have added the entry meanwhile.
            if (cur != nullptr && sysm_snmp_security_ip_find(address, length) == nullptr)
                cur->security_ips.push_back({address, length});
        },
        [source] {
            sysm_snmp_job_add_program({"iptables", "-D", "INPUT", "-s", source, "-p", "17",
                                       "--dport", "161", "-j", "ACCEPT"});
        });
    return 0;
}

namespace {

// The list entry goes only after both ACCEPT rules are gone. The source text is built as it was
// for the insertion, because -D with a written-out rule has to match the existing one.
void remove_steps(uint32_t address, uint32_t length)
{
    std::string source = prefix_text(address, length);
    rule_pair(
        "-D", source, "ACCEPT", SYSM_SNMP_SECURITY_IP_DISABLE_ERROR,
        [address, length] {
            sysm_snmp_agent *cur = sysm_snmp_agent_get();
            if (cur == nullptr) return;
            for (auto it = cur->security_ips.begin(); it != cur->security_ips.end(); ++it)
                if (it->address == address && it->length == length) {
                    // Erasing invalidates the iterator, so the loop has to end here.
                    cur->security_ips.erase(it);
                    return;
                }
        },
        [source] {
            // The UDP rule went, the TCP one stayed: the UDP rule comes back, so the
            // entry and its two rules still agree.
            sysm_snmp_job_add_program({"iptables", "-I", "INPUT", "-s", source, "-p", "17",
                                       "--dport", "161", "-j", "ACCEPT"});
        });
}

}  // namespace

int sysm_snmp_security_ip_remove(const char *text)
{
    uint32_t address, length;
    if (!parse_address(text, &address, &length)) return SYSM_SNMP_SECURITY_IP_ENABLE_ERROR;
    if (sysm_snmp_security_ip_find(address, length) == nullptr)
        return SYSM_SNMP_SECURITY_IP_ALREADY_DISABLED_ERROR;
    remove_steps(address, length);
    return 0;
}

int sysm_snmp_security_ip_disable()
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr || !a->security_ip_enabled)
        return SYSM_SNMP_SECURITY_IP_ALREADY_DISABLED_ERROR;
    // Walking the list works because remove_steps only queues; entries are erased later, when the
    // steps run. The REJECT rules go last, so the port stays closed to other sources while the
    // addresses are being removed. If one of these removals fails, the REJECT steps are dropped
    // and the flag stays set.
    for (const sysm_snmp_security_ip &s : a->security_ips) remove_steps(s.address, s.length);
    rule_pair(
        "-D", "0/0", "REJECT", SYSM_SNMP_SECURITY_IP_DISABLE_ERROR,
        [] {
            if (sysm_snmp_agent *cur = sysm_snmp_agent_get()) cur->security_ip_enabled = 0;
        },
        nullptr);
    return 0;
}
