// Small library utilities: version strings, hex and Base64 lengths, CRC-32, and the check of
// outside text before it reaches a file, a program or a configuration line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// "1.0.0" into buf (at most 50 bytes); returns buf.
char *lib_version_string(char *buf);
// Writes "ovra-<version>" into the library's 100-byte banner.
void lib_version_banner_set();
extern char lib_version_banner[100];
// " version <version> <product> <build stamp>" into an 80-byte buffer; returns buf.
char *lib_show_version_text(char *buf);

// The current working directory (up to 4,096 bytes) as a heap string, "/" when unreadable.
char *lib_save_cwd();

// "Other <name> may be running. Please check it" on standard error.
void daemon_other_running_warn(const char *name);

// Pairs of hex digits to bytes; -1 for an odd length (or a non-hex digit), else the byte count.
int hex_string_to_bytes(const char *text, uint8_t *out);
// length * 3 / 4 minus the trailing '=' characters (at most two).
size_t base64_decoded_length(const char *text, size_t length);
// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, initial 0xFFFFFFFF, complemented).
uint32_t crc32_calc(const void *buf, size_t length);

// True when text holds no control character (a byte below 0x20, or 0x7F). Every writer that
// copies operator, peer or file text into a file, a program's input or a configuration line
// refuses the text when this is false: a line break would start a new directive or line.
bool text_is_clean(std::string_view text);
// The same for a text that must stay one word of its file: no blank (0x20) either.
bool word_is_clean(std::string_view text);
