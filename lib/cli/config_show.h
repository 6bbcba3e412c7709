// Running and startup configuration: the walk over the per-mode configuration writers, the
// startup file, the commands that print or save them, and the host writers of CLI_MODE_AUX and
// CONFIG_MODE.
#pragma once

#include <cstdint>

struct lib_globals;
struct cli_context;
struct vr;

// Header of the startup file; %s is the version text of the daemon.
inline constexpr const char *HOST_CONFIG_FILE_HEADER = "!\n! Config for oVRA%s\n!\n";
inline constexpr uint32_t HOST_CONFIG_LINE_MAX = 8192;

// Calls every registered writer from mode 0 upwards (except CLI_MODE_AUX, CONFIG_MODE and
// CLI_MODE_LINE_SKIPPED_BY_PM when pm_only), printing "!\n" after each writer that returned
// non-zero. The context gets a configuration text buffer for the walk when it has none, and the
// flag CLI_CONTEXT_CONFIG_WALK_ALL while a walk over every mode runs.
void host_config_walk(cli_context *ctx, bool pm_only);
// The whole running configuration: header, walk, "end". 0.
int host_config_running_show(cli_context *ctx);
// Writes the startup file of the VR (its host record's file name) atomically with mode 0600:
// header, walk, "end". 0, or -1 when there is no file name or the file cannot be written.
int host_config_write_file(cli_context *ctx, vr *v);
// Output function standing in for the session's while the startup file is built: formats up
// to 8,192 bytes with the library printf engine and appends them to the std::string text.
int host_config_file_printf(void *text, const char *format, ...);

// Writer of CONFIG_MODE: host name, passwords (never in clear), logging settings, banner and
// local users of the context's VR, through the context's text buffer. The number of lines written.
int zlog_config_encode(cli_context *ctx);
// The "logging level" lines alone, for a daemon whose own writer of CONFIG_MODE takes the place
// of zlog_config_encode. The number of lines.
int zlog_config_levels_encode(cli_context *ctx);
// Writer of CLI_MODE_AUX: writes nothing in practice. 0.
int host_config_write_aux(cli_context *ctx);

// The "show running-config" family, "write ...", "copy running-config startup-config",
// "show startup-config", and "write memory" in every mode.
void config_commands_install(lib_globals *g);
