// Core: the custom time zone (a named offset from UTC): its record, "clock timezone", "no clock
// timezone", "show clock" and the CONFIG_MODE configuration line.
#pragma once

#include <cstdint>

struct cli_context;
struct cli_tree;

inline constexpr const char *SYSM_CLOCK_TZ_SCRIPT = "/usr/share/set_custom_tz.sh";
inline constexpr const char *SYSM_CLOCK_ZONEINFO_UTC = "/usr/share/zoneinfo/UTC";
inline constexpr const char *SYSM_CLOCK_LOCALTIME = "/etc/localtime";

struct sysm_clock_timezone {
    char name[100];
    uint32_t add;  // 1 add, 0 subtract
    uint32_t hours;
    uint32_t minutes;
    uint32_t set;  // 1 while a custom zone is configured
};

// The daemon's record (all zero: UTC).
extern sysm_clock_timezone sysm_clock_tz;

// The commands (sysm_clock_cli.cpp): "clock timezone", "no clock timezone", "show clock" and the
// writer of CONFIG_MODE.
int sysm_clock_timezone_set(cli_context *ctx, int argc, char **argv);
int sysm_clock_timezone_unset(cli_context *ctx, int argc, char **argv);
int sysm_clock_show(cli_context *ctx, int argc, char **argv);
int sysm_clock_config_write(cli_context *ctx);
// CONFIG_MODE's writer of this daemon (in place of the library's): the clock line, then the
// daemon's own "logging level" line. 0.
int sysm_configure_mode_write(cli_context *ctx);
// The clock line at the head of the CLI_MODE_SYSTEM block, unless a walk over every mode printed
// it already through the CONFIG_MODE writer. 0.
int sysm_clock_config_block(cli_context *ctx);
// Installs the three commands.
void sysm_clock_cli_init(cli_tree *t);
