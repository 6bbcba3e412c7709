// Image checks: file types by extension, the firmware tool's verdict on its JSON line, bootrom
// trailers and their CRCs.
#include "sysmd/provision/sysm_image.h"

#include <json.h>
#include <regex.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "platform/runner.h"
#include "sysmd/provision/pal_image.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_root.h"

namespace {

// The platform name a transfer child compares with (see sysm_firmware_platform_prefetch).
bool platform_cached = false;
// One byte longer than the name and zeroed before each fill, so the held name stays terminated.
char platform_cache[HAL_PLATFORM_NAME_SIZE + 1];

// Works byte by byte, so the trailer may lie at any alignment and the host's byte order does not
// matter. Each shifted byte is widened first, so a high first byte is not shifted into an int's
// sign bit.
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The first differing number decides, from major to minor. With 2.1.0 running, 2.2.0 gives 0 at
// the second number, 2.0.9 is older, and 2.1.0 runs through the loop and counts as installed.
// Without the globals the running version counts as 0.0.0.
int version_compare(const int v[3])
{
    for (int i = 0; i < 3; i++) {
        int64_t running = sysm_gp != nullptr ? sysm_gp->version[i] : 0;
        if (v[i] > running) return 0;
        if (v[i] < running) return REMOTE_MGMT_ERROR_FIRMWARE_OLDER_VERSION;
    }
    return REMOTE_MGMT_ERROR_FIRMWARE_ALREADY_INSTALLED;
}

// Steps 4-7 of the firmware check on the tool's line.
int firmware_json_judge(const char *line)
{
    fjson_object *obj = fjson_tokener_parse(line);
    if (obj == nullptr) return REMOTE_MGMT_ERROR_FWTOOL_PARSE;
    int rc = 0;
    fjson_object *member = nullptr;
    if (!fjson_object_object_get_ex(obj, "Platform", &member)) {
        rc = REMOTE_MGMT_ERROR_INVALID_PLATFORM;
    } else {
        char platform[HAL_PLATFORM_NAME_SIZE + 1] = {};
        // In a transfer child the prefetched answer replaces the HAL call. If the direct call
        // fails, the name is emptied, so a non-empty "Platform" in the line is refused.
        if (platform_cached)
            memcpy(platform, platform_cache, sizeof platform);
        else if (hal_platform_name_get(platform) != 0)
            platform[0] = '\0';
        // This text belongs to the JSON object, like the version text below, so neither may be
        // used after the final put.
        const char *text = fjson_object_get_string(member);
        if (text == nullptr || strcmp(text, platform) != 0) rc = REMOTE_MGMT_ERROR_INVALID_PLATFORM;
    }
    if (rc == 0) {
        const char *text = nullptr;
        if (fjson_object_object_get_ex(obj, "OSVersion", &member))
            text = fjson_object_get_string(member);
        // The version is looked at once the platform has matched, so a wrong platform wins over a
        // bad version. A missing "OSVersion" leaves text null and ends as an invalid version.
        int v[3] = {};
        regex_t re;
        bool ok = false;
        if (text != nullptr &&
            regcomp(&re, "^[0-9]+.[0-9]+.[0-9]+$", REG_EXTENDED | REG_NOSUB) == 0) {
            // Both tests are needed. The anchored pattern refuses trailing text such as
            // "1.2.3-rc1", which sscanf alone would ignore, while sscanf insists on real dots
            // where the pattern takes any character.
            ok = regexec(&re, text, 0, nullptr, 0) == 0 &&
                 sscanf(text, "%d.%d.%d", &v[0], &v[1], &v[2]) == 3;
            regfree(&re);
        }
        rc = ok ? version_compare(v) : REMOTE_MGMT_ERROR_INVALID_VERSION;
    }
    // Every path after a successful parse comes through here, which releases the object and the
    // members borrowed from it.
    fjson_object_put(obj);
    return rc;
}

}  // namespace

uint32_t sysm_file_type(const char *name)
{
    if (name == nullptr) return SYSM_FILE_UNKNOWN;
    const char *dot = strrchr(name, '.');
    // The last dot counts: "a.conf.bak" is unknown. A name whose only dot is its first character,
    // such as ".bix", has no extension either. The comparisons below are case-sensitive.
    if (dot == nullptr || dot == name) return SYSM_FILE_UNKNOWN;
    if (strcmp(dot + 1, "bix") == 0) return SYSM_FILE_FIRMWARE;
    if (strcmp(dot + 1, "rom") == 0) return SYSM_FILE_BOOTROM;
    if (strcmp(dot + 1, "conf") == 0) return SYSM_FILE_CONFIG;
    return SYSM_FILE_UNKNOWN;
}

const char *sysm_file_type_name(uint32_t type)
{
    switch (type) {
        case SYSM_FILE_FIRMWARE:
            return "firmware";
        case SYSM_FILE_BOOTROM:
            return "bootrom";
        case SYSM_FILE_CONFIG:
            return "config";
        case SYSM_FILE_RUNNING_CONFIG:
            return "running-config";
        default:
            return "file";
    }
}

uint32_t sysm_image_type(const sysm_image *img)
{
    return be32(img->trailer + 8);
}
uint32_t sysm_image_data_crc(const sysm_image *img)
{
    return be32(img->trailer + 12);
}
uint32_t sysm_image_data_len(const sysm_image *img)
{
    return be32(img->trailer + 16);
}
uint32_t sysm_image_trailer_crc(const sysm_image *img)
{
    return be32(img->trailer + 20);
}

int sysm_image_trailer_find(sysm_image *img)
{
    if (img == nullptr || img->data == nullptr || img->size < SYSM_IMAGE_TRAILER_SIZE)
        return REMOTE_MGMT_ERROR;
    // Backwards from the last start that leaves 24 bytes: the first hit is the last trailer.
    // One pass over the image (O(n)); the magic's first byte is tested before the rest.
    const uint8_t *base = img->data;
    // Starting one above the last position lets the test decrement an unsigned counter without
    // wrapping. An image of exactly 24 bytes starts at 1 and tests position 0 once.
    for (size_t pos = static_cast<size_t>(img->size - SYSM_IMAGE_TRAILER_SIZE) + 1; pos-- > 0;) {
        if (base[pos] != '#' ||
            memcmp(base + pos, SYSM_IMAGE_TRAILER_MAGIC, SYSM_IMAGE_MAGIC_SIZE) != 0)
            continue;
        memcpy(img->trailer, base + pos, SYSM_IMAGE_TRAILER_SIZE);
        return 0;
    }
    return REMOTE_MGMT_ERROR;
}

// Needs a trailer already filled in by sysm_image_trailer_find, since it reads the record and does
// not search.
int sysm_image_trailer_check(const sysm_image *img)
{
    uint32_t len = sysm_image_data_len(img);
    // The length comes from the image itself, so it is compared with the size before the CRC reads
    // that many bytes.
    if (len > img->size || crc32_calc(img->data, len) != sysm_image_data_crc(img))
        return REMOTE_MGMT_ERROR;
    uint8_t t[SYSM_IMAGE_TRAILER_SIZE];
    memcpy(t, img->trailer, sizeof t);
    // The trailer's CRC is computed with its own field, bytes 20 to 23, set to zero. A copy is
    // used so that the held trailer keeps the stored value for the comparison.
    memset(t + 20, 0, 4);
    return crc32_calc(t, sizeof t) == sysm_image_trailer_crc(img) ? 0 : REMOTE_MGMT_ERROR;
}

void sysm_firmware_platform_prefetch(bool ask)
{
    platform_cached = false;
    memset(platform_cache, 0, sizeof platform_cache);
    if (!ask) return;
    // A failed answer is held as an empty name and still marked as cached, so the later check does
    // not ask the HAL again.
    if (hal_platform_name_get(platform_cache) != 0)
        memset(platform_cache, 0, sizeof platform_cache);
    platform_cached = true;
}

int sysm_firmware_judge(int status, const char *output)
{
    // A run ended by a signal is still judged by what it printed; other negative statuses are not.
    // A non-negative exit status plays no part in the verdict.
    if (output == nullptr || (status < 0 && status != PAL_PROGRAM_SIGNALED))
        return REMOTE_MGMT_ERROR_FWTOOL_PARSE;
    // The first line, newline removed, at most 1,024 bytes.
    size_t n = strcspn(output, "\n");
    if (n == 0) return REMOTE_MGMT_ERROR_FWTOOL_PARSE;
    if (n > SYSM_FWTOOL_LINE_MAX) n = SYSM_FWTOOL_LINE_MAX;
    std::string line(output, n);
    // These sentences must equal the whole line; a line that differs in any character is parsed as
    // JSON.
    if (line == "CRC error") return REMOTE_MGMT_ERROR_FWTOOL_INVALID_CRC;
    if (line == "unable to extract trailer") return REMOTE_MGMT_ERROR_FWTOOL_INVALID_HDR;
    if (line == "Data not found") return REMOTE_MGMT_ERROR_FIRMWARE_OLDER_VERSION;
    return firmware_json_judge(line.c_str());
}
