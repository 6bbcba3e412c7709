// The lease file of dhcpd read for "show ip dhcp binding": one record per "lease A.B.C.D {"
// block with its start and end (from the local-time comments of its "starts" and "ends" lines),
// its MAC and whether it is active; per address only the record that ends latest is kept. And
// its emptying for "clear ip dhcp binding".
#include "sysmd/provision/pal_dhcpd_leases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "platform/file_read.h"
#include "platform/sysroot.h"
#include "sysmd/provision/pal_dhcpd_conf.h"
#include "sysmd/provision/sysm_dhcpd.h"

namespace {

constexpr size_t kLineMax = 511;        // longer lines are read in pieces of this size
constexpr size_t kDateTail = 21;        // "Mon DD HH:MM:SS YYYY\n"
constexpr size_t kFileMax = 64u << 20;  // a lease file beyond this is read up to here

const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};

std::string_view trim_front(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

bool starts_with(std::string_view s, std::string_view p)
{
    return s.substr(0, p.size()) == p;
}

// The comment date that ends a "starts"/"ends" line; false when the line does not end in one.
bool date_parse(std::string_view line, struct tm *out)
{
    std::string tail;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (line.size() < kDateTail - 1) return false;
    tail.assign(line.substr(line.size() - (kDateTail - 1)));
    tail += '\n';
    int month = -1;
    for (int m = 0; m < 12; m++)
        if (strncasecmp(tail.c_str(), kMonths[m], 3) == 0) month = m;
    if (month < 0) return false;
    int day, hh, mm, ss, year;
    if (std::sscanf(tail.c_str() + 4, "%2d %2d:%2d:%2d %4d", &day, &hh, &mm, &ss, &year) != 5)
        return false;
    if (day < 1 || day > 31 || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 60 ||
        year < 1900)
        return false;
    *out = {};
    out->tm_year = year - 1900;
    out->tm_mon = month;
    out->tm_mday = day;
    out->tm_hour = hh;
    out->tm_min = mm;
    out->tm_sec = ss;
    out->tm_isdst = -1;
    return true;
}

bool addr_parse(std::string_view rest, uint8_t out[4])
{
    std::string s(rest.substr(0, 40));
    int a[4];
    char tail;
    int n = std::sscanf(s.c_str(), "%d.%d.%d.%d%c", &a[0], &a[1], &a[2], &a[3], &tail);
    if (n < 4 || (n == 5 && tail != ' ' && tail != '{')) return false;
    for (int i = 0; i < 4; i++) {
        if (a[i] < 0 || a[i] > 255) return false;
        out[i] = uint8_t(a[i]);
    }
    return true;
}

bool mac_parse(std::string_view rest, uint8_t out[6])
{
    std::string s(rest.substr(0, 40));
    unsigned m[6];
    if (std::sscanf(s.c_str(), "%2X:%2X:%2X:%2X:%2X:%2X", &m[0], &m[1], &m[2], &m[3], &m[4],
                    &m[5]) != 6)
        return false;
    for (int i = 0; i < 6; i++) out[i] = uint8_t(m[i]);
    return true;
}

// Local time of a comment date. mktime() reads the zone on every call, so each hour is
// converted once and the minutes and seconds added (zones change their offset on whole hours).
class local_clock {
public:
    time_t to_time(const struct tm &t)
    {
        uint64_t key = uint64_t(t.tm_year) << 24 | uint64_t(t.tm_mon) << 16 |
                       uint64_t(t.tm_mday) << 8 | uint64_t(t.tm_hour);
        auto it = hours_.find(key);
        if (it == hours_.end()) {
            struct tm h = t;
            h.tm_min = 0;
            h.tm_sec = 0;
            h.tm_isdst = -1;
            it = hours_.emplace(key, mktime(&h)).first;
        }
        return it->second + t.tm_min * 60 + t.tm_sec;
    }

private:
    std::map<uint64_t, time_t> hours_;
};

uint32_t addr_key(const uint8_t a[4])
{
    return uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
}

}  // namespace

std::vector<sysm_dhcpd_lease> sysm_dhcpd_leases_parse(std::string_view text, time_t now,
                                                      sysm_dhcpd_lease_faults *faults)
{
    std::vector<sysm_dhcpd_lease> kept;  // in file order; dropped entries have end_time -1
    std::map<uint32_t, size_t> by_addr;  // address -> index of its kept record
    sysm_dhcpd_lease cur{};
    bool open = false;
    sysm_dhcpd_lease_faults bad{};
    local_clock clock;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t len = (nl == std::string_view::npos ? text.size() : nl + 1) - at;
        if (len > kLineMax) len = kLineMax;
        std::string_view line = text.substr(at, len);
        at += len;
        std::string_view body = trim_front(line);
        if (line.find("lease ") != std::string_view::npos &&
            line.find('{') != std::string_view::npos) {
            cur = {};
            open = true;
            size_t p = line.find("lease ");
            if (!addr_parse(line.substr(p + 6), cur.addr)) {
                bad.addr++;
                std::memset(cur.addr, 0, 4);
            }
            continue;
        }
        if (!open) continue;
        // dhcpd writes each statement at the start of its line: matched there, so "next binding
        // state active;" (the state after this lease ends) and "rewind binding state" do not
        // mark a free lease active.
        if (starts_with(body, "starts ")) {
            cur.has_start = date_parse(line, &cur.start);
            if (!cur.has_start) bad.date++;
        } else if (starts_with(body, "ends ")) {
            cur.has_end = date_parse(line, &cur.end);
            if (!cur.has_end) bad.date++;
        } else if (starts_with(body, "binding state active;")) {
            cur.active = true;
        } else if (starts_with(body, "hardware ethernet ")) {
            if (!mac_parse(body.substr(18), cur.mac)) bad.mac++;
        } else if (line.find('}') != std::string_view::npos) {
            open = false;
            if (cur.has_end) cur.end_time = clock.to_time(cur.end);
            if (!cur.has_end || cur.end_time <= now) continue;  // ended
            auto it = by_addr.find(addr_key(cur.addr));
            if (it != by_addr.end()) {
                sysm_dhcpd_lease &old = kept[it->second];
                if (old.end_time >= cur.end_time) continue;  // the kept one ends later
                old.end_time = -1;
            }
            by_addr[addr_key(cur.addr)] = kept.size();
            kept.push_back(cur);
        }
    }
    if (faults != nullptr) *faults = bad;
    std::vector<sysm_dhcpd_lease> out;
    out.reserve(by_addr.size());
    for (const sysm_dhcpd_lease &l : kept)
        if (l.end_time != -1) out.push_back(l);
    return out;
}

std::vector<sysm_dhcpd_lease> sysm_dhcpd_leases_read()
{
    std::string path = pal_sysroot(SYSM_DHCPD_LEASE_FILE);
    FILE *f = pal_file_fopen_regular(path.c_str(), "re");
    if (f == nullptr) return {};
    time_t now = time(nullptr);
    std::string text;
    char buf[65536];
    size_t n;
    while (text.size() < kFileMax && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    sysm_dhcpd_lease_faults bad{};
    std::vector<sysm_dhcpd_lease> leases = sysm_dhcpd_leases_parse(text, now, &bad);
    if (bad.addr != 0) sysm_dhcpd_log(4, "Error parsing IP address");
    if (bad.mac != 0) sysm_dhcpd_log(4, "Error parsing mac address");
    return leases;
}

bool sysm_dhcpd_leases_clear()
{
    std::string path = pal_sysroot(SYSM_DHCPD_LEASE_FILE);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        sysm_dhcpd_log(7, "%s", "Leases file not found %");
        return false;
    }
    int fd = pal_file_open_regular(AT_FDCWD, path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW);
    if (fd < 0) {
        sysm_dhcpd_log(7, "Error while opening the Leases file");
        return false;
    }
    close(fd);
    return true;
}
