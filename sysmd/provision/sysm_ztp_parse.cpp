// The two ZTP texts of a DHCP answer: the file list (configuration, bootrom, firmware names) and
// the provisioning URL (scheme, credentials, server). Both come from the network: every length
// is bounded before anything is copied, and neither may hold a control character.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "sysmd/provision/sysm_dhcpc.h"

namespace {

// Splits the two texts into views and copies the accepted pieces into fixed-size fields of
// sysm_dhcpc. The file list is checked completely before the first field is written. The URL is
// stored while it is being parsed, so after an error its fields may already hold new values and
// only the return value tells whether they count. Its last check also reads the file name fields,
// which ties it to what the file list stored before.
bool name_char_ok(unsigned char c)
{
    return (c < 128 && isalnum(c)) || strchr("()-./[\\]_", c) != nullptr;
}

bool ends_with(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Cuts v to the field and always terminates it: a 4-byte field keeps abc of abcdef. An empty view
// may have a null data pointer, so memcpy is skipped for it.
template <size_t N>
void store(char (&dest)[N], std::string_view v)
{
    size_t n = std::min(v.size(), N - 1);
    if (n > 0) memcpy(dest, v.data(), n);
    dest[n] = '\0';
}

}  // namespace

int sysm_ztp_files_parse(sysm_dhcpc *d, const char *text)
{
    if (text == nullptr) return RESULT_ERROR;
    std::string_view all(text);
    if (all.size() >= SYSM_ZTP_FILES_MAX) return RESULT_ERROR;
    std::string_view names[3], conf, rom, bix;
    size_t count = 0;
    for (size_t start = 0;;) {
        size_t colon = all.find(':', start);
        // Tested before the write, so a fourth part cannot run past names.
        if (count == 3) return RESULT_ERROR;
        // With a.conf:b.rom the first colon is at 6, the next start is 7, and npos then takes the
        // rest. A trailing colon yields an empty name, refused below.
        names[count++] = all.substr(start, colon == std::string_view::npos ? colon : colon - start);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    for (size_t i = 0; i < count; i++) {
        std::string_view n = names[i];
        if (n.empty() || n[0] == '.') return RESULT_ERROR;
        for (unsigned char c : n)
            if (!name_char_ok(c)) return RESULT_ERROR;
        std::string_view *slot;
        if (n.size() >= 6 && ends_with(n, ".conf"))
            slot = &conf;
        else if (n.size() >= 5 && ends_with(n, ".rom"))
            slot = &rom;
        else if (n.size() >= 5 && ends_with(n, ".bix"))
            slot = &bix;
        else
            return RESULT_ERROR;
        // Names are never empty here, so a filled slot means a second file of the same kind.
        if (!slot->empty()) return RESULT_ERROR;
        *slot = n;
    }
    // Only the configuration is required; a missing bootrom or firmware clears its field.
    if (conf.empty()) return RESULT_ERROR;
    store(d->firmware, bix);
    store(d->bootrom, rom);
    store(d->config, conf);
    return 0;
}

int sysm_ztp_url_parse(sysm_dhcpc *d, const char *text, bool server_known)
{
    if (text == nullptr) return RESULT_ERROR;
    std::string_view url(text);
    // Outside text: the credentials reach curl's configuration, the rest its command line.
    if (!text_is_clean(url)) return RESULT_ERROR;
    std::string_view scheme;
    for (std::string_view s : {"tftp://", "ftp://", "scp://", "sftp://"})
        if (url.substr(0, s.size()) == s) scheme = s;
    if (scheme.empty()) return RESULT_ERROR;
    std::string_view rest = url.substr(scheme.size());
    size_t at = rest.find('@');
    std::string_view first = rest.substr(0, at);
    bool has_second = at != std::string_view::npos;
    std::string_view second = has_second ? rest.substr(at + 1) : std::string_view();
    if (!server_known && has_second) {
        if (second.size() > SYSM_ZTP_SERVER_MAX) return RESULT_ERROR;
        store(d->server, second);
        server_known = true;
        if (first.size() > SYSM_ZTP_CREDENTIALS_MAX) return RESULT_ERROR;
        store(d->credentials, first);
    } else if (server_known) {
        if (first.size() > SYSM_ZTP_CREDENTIALS_MAX) return RESULT_ERROR;
        store(d->credentials, first);
    } else {
        if (first.size() > SYSM_ZTP_SERVER_MAX) return RESULT_ERROR;
        store(d->server, first);
        d->credentials[0] = '\0';
    }
    store(d->scheme, scheme);
    d->directory[0] = '\0';
    for (const char *s : {d->scheme, d->server, d->directory, d->firmware, d->bootrom, d->config})
        if (strchr(s, '"') != nullptr) return RESULT_ERROR;
    // With server_known the caller must have filled the server field beforehand, or the URL is
    // refused here.
    if (d->server[0] == '\0') return RESULT_ERROR;
    return 0;
}
