// Wire layout of the configuration-daemon line as the simulated configuration daemon sees it: the
// 36-byte header shared by requests and replies, the 96-bit module bitmap and the command codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace simcfgm {

inline constexpr size_t kHeaderLen = 36;
inline constexpr size_t kTextMax = 621;  // a line or reply text, its NUL included
inline constexpr size_t kTotalMax = kHeaderLen + kTextMax;  // 657

// Command codes on the line.
enum : uint8_t {
    kCmdExecute = 2,
    kCmdConnect = 5,  // the daemon's greeting
    kCmdVrConfig = 7,
    kCmdConfigDone = 8,
    kCmdEndSession = 9,
    kCmdExecute2 = 11,
};

// Every multi-byte field is big-endian on the wire.
struct line_header {
    uint16_t total_len = kHeaderLen;  // header and text, the text's NUL included
    uint16_t code = 0;
    uint32_t modules[3] = {0, 0, 0};  // module id m is bit m % 32 of word m / 32
    uint8_t cmd = 0;                  // command of a request, reply code of a reply
    uint16_t mode = 0;
    uint8_t privilege = 0;
    uint32_t vr_id = 0;
    uint32_t second_id = 0;
    uint32_t session_id = 0;
    uint32_t result = 0;
};

// Appends the 36 header bytes to out.
void header_encode(const line_header &h, std::string &out);
line_header header_decode(const uint8_t *p);

void bitmap_set(uint32_t modules[3], uint32_t module);
// The one module set in the bitmap, or -1 when none or several are.
int bitmap_single(const uint32_t modules[3]);

// "mcdbd" and "sysmd" for the daemons of the system, "moduleN" for any other module.
std::string module_name(uint32_t module);
// The module a name gives ("mcdbd", "sysmd", "moduleN"), or -1.
int module_from_name(std::string_view name);

// One-line form of a text: backslash, tab, CR, LF and other bytes outside 0x20-0x7e escaped as
// \\, \t, \r, \n and \xHH.
std::string escape(std::string_view text);

}  // namespace simcfgm
