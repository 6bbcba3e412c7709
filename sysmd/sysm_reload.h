// Core: reboot now or after a delay: the one pending reload timer and the reboot sequence (ZTP
// stop, log line, reload notification, remote servers stopped, reboot); the reload commands
// (sysm_reload_cli.cpp); the reboot's programs are pal_reload.h's.
#pragma once

#include <cstdint>
#include <ctime>

struct cli_context;
struct thread;

// The longest delay "reload after" can give (30 days 23:59:59); longer ones are refused, since
// one near 2^31 seconds would wrap the signed timer and reboot at once.
inline constexpr uint32_t SYSM_RELOAD_DELAY_MAX = 30 * 86400 + 23 * 3600 + 59 * 60 + 59;

// Command handlers (sysm_reload_cli.cpp, installed by sysm_init).
int sysm_reload_cmd(cli_context *ctx, int argc, char **argv);
int sysm_reload_after_cmd(cli_context *ctx, int argc, char **argv);
int sysm_reload_cancel_cmd(cli_context *ctx, int argc, char **argv);
int sysm_reload_show(cli_context *ctx, int argc, char **argv);
int sysm_reload_welcome_show(cli_context *ctx, int argc, char **argv);

// Replaces a pending reload by one after the delay. 0; -1 when the delay is above
// SYSM_RELOAD_DELAY_MAX or the timer cannot be made (a pending reload is then kept).
int sysm_reload_schedule(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t days);
// Timer callback: the reboot sequence with "reload by CLI, delayed reboot".
int sysm_reload_timer(thread *t);
// The reboot sequence with reason: its programs run as a job (the command's answer, with ctx,
// comes once they ended). 0 once queued; the status of the last program when it ran in place
// (no loop, or a context that cannot answer later).
int sysm_reboot_sequence(const char *reason, cli_context *ctx = nullptr);
// gmtime of value into dest; dest untouched when gmtime fails.
void sysm_gmtime_copy(time_t value, struct tm *dest);
