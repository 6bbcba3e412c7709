// The ZTP texts of a DHCP answer: the input is a message-server type-0 body, decoded as the
// server does, and its file list and provisioning URL go through the two parsers (with and
// without a TFTP server from the lease); what they accept must be whole and bounded.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "lib/base/lib_assert.h"
#include "sysmd/provision/sysm_dhcpc.h"
#include "sysmd/sysm_serv.h"

namespace {

bool ends_with(const char *s, const char *tail)
{
    size_t n = strlen(s), t = strlen(tail);
    return n >= t && strcmp(s + n - t, tail) == 0;
}

int parse(const sysm_msg_header *, sysm_serv_conn *, void *rec)
{
    auto *r = static_cast<const sysm_dhcpc_result *>(rec);
    for (bool known : {false, true}) {
        sysm_dhcpc d{};
        if (known) memcpy(d.server, "10.0.0.1", 9);
        if (sysm_ztp_files_parse(&d, r->files) == 0) {
            LIB_ASSERT(ends_with(d.config, ".conf") && d.config[0] != '.');
            LIB_ASSERT(d.bootrom[0] == '\0' || ends_with(d.bootrom, ".rom"));
            LIB_ASSERT(d.firmware[0] == '\0' || ends_with(d.firmware, ".bix"));
        }
        if (sysm_ztp_url_parse(&d, r->url, known) == 0) {
            LIB_ASSERT(strnlen(d.server, sizeof d.server) <= SYSM_ZTP_SERVER_MAX);
            LIB_ASSERT(d.server[0] != '\0' && strchr(d.server, '"') == nullptr);
            LIB_ASSERT(strnlen(d.credentials, sizeof d.credentials) < sizeof d.credentials);
            LIB_ASSERT(strcmp(d.scheme, "tftp://") == 0 || strcmp(d.scheme, "ftp://") == 0 ||
                       strcmp(d.scheme, "scp://") == 0 || strcmp(d.scheme, "sftp://") == 0);
            LIB_ASSERT(d.directory[0] == '\0');
        }
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > SYSM_MSG_BODY_MAX) return 0;
    uint8_t body[SYSM_MSG_BODY_MAX];
    if (size > 0) memcpy(body, data, size);
    uint8_t *cursor = body;
    auto remaining = static_cast<uint16_t>(size);
    sysm_msg_header h{SYSM_MSG_DHCP_CLIENT_RESULT, static_cast<uint16_t>(size + 4)};
    sysm_serv_conn conn{};
    conn.capacity = SYSM_MSG_BODY_MAX;
    sysm_serv_decode_dhcp_client_result(&cursor, &remaining, &h, &conn, parse);
    return 0;
}
