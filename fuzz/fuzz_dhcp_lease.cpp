// The DHCP client lease-file parser: any text gives whole results whose parts stay within what
// the file held (addresses without ';' or ',', one boot line whose two values hold no quote, ';'
// or line end, a host name without blanks).
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/lib_assert.h"
#include "sysmd/pal_ntp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    sysm_lease_info info = sysm_lease_parse(text);
    for (const std::string &a : info.ntp_servers) {
        LIB_ASSERT(a.find(',') == std::string::npos && a.find(';') == std::string::npos);
        LIB_ASSERT(a.size() <= size);
    }
    LIB_ASSERT(info.boot_line.rfind("#dhcp-boot=", 0) == 0);
    LIB_ASSERT(!info.boot_line.empty() && info.boot_line.back() == '\n');
    // Boot file and TFTP server are each a field of one line, and one line may hold both
    // keywords: each value is at most the input, and none holds a quote, a ';' or a line end.
    LIB_ASSERT(info.boot_line.size() <= 2 * size + 13);
    std::string_view values(info.boot_line);
    values = values.substr(11, values.size() - 12);
    LIB_ASSERT(values.find_first_of("\";\n") == std::string_view::npos);
    LIB_ASSERT(values.find(',') != std::string_view::npos);
    LIB_ASSERT(info.hostname.find_first_of(" \t\n\"") == std::string::npos);
    LIB_ASSERT(info.hostname.size() <= 499);
    return 0;
}
