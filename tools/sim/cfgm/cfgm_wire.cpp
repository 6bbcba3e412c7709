// Encoding of the configuration-daemon line header, module bitmaps, names and escaped texts.
#include "tools/sim/cfgm/cfgm_wire.h"

#include <cstdio>

#include "tools/sim/common/sim_io.h"

namespace simcfgm {

namespace {

using simcommon::get16;
using simcommon::get32;
using simcommon::put16;
using simcommon::put32;

// Converts between line header fields and their 36 wire bytes, and between module ids, bitmap bits
// and names. Encoding appends the fields in order and decoding reads them back at fixed offsets,
// so the two must change together. The bitmap and name functions share one limit, 96 modules in
// three 32-bit words.
constexpr struct {
    uint32_t module;
    const char *name;
} kNames[] = {{7, "sysmd"}, {46, "mcdbd"}};

}  // namespace

void header_encode(const line_header &h, std::string &out)
{
    put16(out, h.total_len);
    put16(out, h.code);
    for (uint32_t word : h.modules) put32(out, word);
    out.push_back(char(h.cmd));
    put16(out, h.mode);
    out.push_back(char(h.privilege));
    put32(out, h.vr_id);
    put32(out, h.second_id);
    put32(out, h.session_id);
    put32(out, h.result);
}

// p must point to at least 36 readable bytes, since no length is checked here.
line_header header_decode(const uint8_t *p)
{
    line_header h;
    h.total_len = get16(p);
    h.code = get16(p + 2);
    for (int i = 0; i < 3; i++) h.modules[i] = get32(p + 4 + 4 * i);
    h.cmd = p[16];
    // The wire has no padding: the one-byte command at 16 puts mode at the odd offset 17, so the
    // struct cannot simply be copied over the bytes.
    h.mode = get16(p + 17);
    h.privilege = p[19];
    h.vr_id = get32(p + 20);
    h.second_id = get32(p + 24);
    h.session_id = get32(p + 28);
    h.result = get32(p + 32);
    return h;
}

void bitmap_set(uint32_t modules[3], uint32_t module)
{
    // Module 46 sets bit 14 of word 1; an id of 96 or more leaves the bitmap unchanged.
    if (module < 96) modules[module / 32] |= uint32_t{1} << (module % 32);
}

int bitmap_single(const uint32_t modules[3])
{
    int found = -1;
    for (int m = 0; m < 96; m++) {
        if ((modules[m / 32] >> (m % 32) & 1) == 0) continue;
        if (found >= 0) return -1;
        found = m;
    }
    return found;
}

std::string module_name(uint32_t module)
{
    for (const auto &n : kNames)
        if (n.module == module) return n.name;
    return "module" + std::to_string(module);
}

int module_from_name(std::string_view name)
{
    for (const auto &n : kNames)
        if (name == n.name) return int(n.module);
    // One or two digits may follow the prefix, so m is at most 99 and the last check has only 96
    // to 99 to reject.
    if (name.substr(0, 6) != "module" || name.size() == 6 || name.size() > 8) return -1;
    int m = 0;
    for (char c : name.substr(6)) {
        if (c < '0' || c > '9') return -1;
        m = m * 10 + (c - '0');
    }
    return m < 96 ? m : -1;
}

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c > 0x7e) {
            // Holds the backslash, the x, two digits and the NUL exactly; c is unsigned, so a high
            // byte never prints more than two digits.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

}  // namespace simcfgm
