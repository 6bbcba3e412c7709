// Module: the AAA block of the running configuration ("aaa ..." lines from the AAA model).
#pragma once

#include <cstddef>
#include <cstdint>

struct cfgbuf;
struct cli_context;

inline constexpr size_t SYSM_AAA_CONFIG_LINE_SIZE = 512;

// The command line of method list type (without newline) into line.
void sysm_aaa_list_line(uint32_t type, char *line, size_t size);
// Appends the AAA lines to buf.
void sysm_aaa_config_write(cfgbuf *buf);
// The AAA block of the running configuration, through the context's output.
void sysm_aaa_config_write(cli_context *ctx);
