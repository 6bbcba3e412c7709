// The DHCP server's lease-file reader: any text gives leases that have not ended, one per
// address, no more than the file has "lease " lines, each with a table line of bounded length.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "lib/base/lib_assert.h"
#include "sysmd/provision/pal_dhcpd_leases.h"
#include "sysmd/provision/sysm_dhcpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    const time_t now = 1797490491;  // Dec 2026
    sysm_dhcpd_lease_faults faults{};
    std::vector<sysm_dhcpd_lease> leases = sysm_dhcpd_leases_parse(text, now, &faults);
    size_t starts = 0;
    for (size_t at = text.find("lease "); at != std::string_view::npos;
         at = text.find("lease ", at + 1))
        starts++;
    LIB_ASSERT(leases.size() <= starts);
    std::set<uint32_t> seen;
    for (const sysm_dhcpd_lease &l : leases) {
        LIB_ASSERT(l.has_end && l.end_time > now);
        uint32_t key = uint32_t(l.addr[0]) << 24 | uint32_t(l.addr[1]) << 16 |
                       uint32_t(l.addr[2]) << 8 | l.addr[3];
        LIB_ASSERT(seen.insert(key).second);
        LIB_ASSERT(sysm_dhcpd_lease_line(l).size() < 160);
    }
    std::string table = sysm_dhcpd_leases_text(leases);
    LIB_ASSERT(table.size() <= 90 + 160 * leases.size());
    return 0;
}
