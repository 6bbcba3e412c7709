// Core: hardware management (module 15): power supplies and battery, temperature, fans and fan
// speed, the console baud rate of the board file, the fan poll timer and the EXEC_MODE writer.
#pragma once

#include <cstdint>

struct cli_context;
struct lib_globals;
struct thread;

inline constexpr int32_t SYSM_FAN_POLL_INTERVAL = 5;  // seconds
inline constexpr unsigned SYSM_FAN_BOARD_PAUSE_MS = 1500;
inline constexpr uint32_t SYSM_FAN_LEVEL_LOW_MAX = 50000;  // RPM shown as "low"

// The fan settings sent with "fanspeed": five words, the third the full-speed flag.
struct sysm_fan_settings {
    uint32_t word[5];
};

// Slot 12 of the module data.
struct sysm_hw_record {
    uint32_t fan_settings_count;  // 1
    sysm_fan_settings *fan_settings;
    thread *t_fan_poll;
};

int sysm_hw_mgmt_init();
int sysm_hw_mgmt_shutdown();
sysm_hw_record *sysm_hw_record_get();
// The fan settings when the count is 1, else NULL.
sysm_fan_settings *sysm_fan_settings_get();
int sysm_fan_poll_timer(thread *t);
// The EXEC_MODE writer: "fanspeed full\n" while the full-speed flag is set.
int sysm_fan_config_write(cli_context *ctx);

// Command handlers.
int sysm_power_show(cli_context *ctx, int argc, char **argv);
int sysm_temperature_show(cli_context *ctx, int argc, char **argv);
int sysm_fan_show(cli_context *ctx, int argc, char **argv);
int sysm_fan_detail_show(cli_context *ctx, int argc, char **argv);
int sysm_fanspeed_cmd(cli_context *ctx, int argc, char **argv);
int sysm_baudrate_cmd(cli_context *ctx, int argc, char **argv);
int sysm_baudrate_show(cli_context *ctx, int argc, char **argv);
int sysm_fan_board_show(cli_context *ctx, uint32_t fans, int detail, uint32_t kind);
// Text of a supply status (0 "Abnormal", 1 "Normal", 2 "None", else "Unknown").
const char *sysm_power_status_str(uint32_t status);
// The commands (sysm_hw_cli.cpp): the EXEC_MODE writer and the commands installed when g has a
// command tree; the fan shows still waiting out the board's pause ended, unanswered (shutdown).
void sysm_hw_cli_init(lib_globals *g);
void sysm_hw_cli_jobs_cancel();
