// snmpd's persistent file through the user-line remover: the first line of the input is the
// user name, the rest the file. Every kept line must be a line of the input, in order, and no
// line naming the user in a usmUser or createUser line may stay.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sysmd/provision/pal_snmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    if (nl == std::string::npos) return 0;
    std::string name = in.substr(0, nl);
    std::string file = in.substr(nl + 1);
    std::string out = pal_snmp_usm_user_strip(file, name);
    if (out.size() > file.size()) abort();
    // Kept text is a subsequence of whole lines of the input.
    size_t at = 0;
    for (size_t pos = 0; pos < out.size();) {
        size_t end = out.find('\n', pos);
        std::string line =
            out.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
        at = file.find(line, at);
        if (at == std::string::npos) abort();
        at += line.size();
        pos += line.size();
    }
    if (!name.empty() && pal_snmp_usm_user_strip(out, name) != out) abort();
    return 0;
}
