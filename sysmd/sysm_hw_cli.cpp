// Hardware management's commands over the data-plane requests: the power, temperature and fan
// shows, the fan-speed setting with its EXEC_MODE line and the console baud rate of the board
// file.
#include "sysmd/sysm_hw.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/cli_defer.h"
#include "lib/thread/thread.h"
#include "platform/sysroot.h"
#include "sysmd/pal_hw.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_stats.h"
#include "sysmd/sysm_root.h"

namespace {

// Turns command requests into hal_ calls and prints the replies as fixed-width tables. A handler
// zeroes a record, lets a hal_ call fill it and maps its numeric codes to words through the small
// text helpers. Fan tables are split: the first fan is printed at once and the others by a job on
// fan_jobs. The fan mode set by a command is kept in the shared fan settings, from which the
// configuration writer later produces its line. The baud rate commands work on a board file and
// the running value instead. Nothing is reachable until sysm_hw_cli_init has filled the command
// tree.
const char *battery_text(uint32_t state)
{
    static const char *const texts[] = {"Not Connected", "Connected", "Fail", "None"};
    // The bound must match the number of texts, since a larger code would read past the table.
    return state < 4 ? texts[state] : "Unknown";
}

const char *dc_type_text(uint32_t type)
{
    switch (type) {
        case 1:
            return "DC12";
        case 2:
            return "DC48";
        case 3:
            return "UPS";
        default:
            return "Error voltage type";
    }
}

// Prints the AC and battery rows, then the battery details. The result is 1 on every path, so it
// does not tell a printed table from a failed request.
int sysm_device_power_show(cli_context *ctx)
{
    hal_device_power p{};
    // State 2 is the one sysm_power_status_str calls "None"; it ends the command without output,
    // just as a failed request does.
    if (hal_device_power_info_get(&p) < 0 || p.ac_state == 2) return 1;
    cli_say(ctx, "Device power information:\n");
    cli_say(ctx, "%-15s %-15s\n", "Power", "Status");
    cli_say(ctx, "%-15s %-15s\n", "AC", sysm_power_status_str(p.ac_state));
    cli_say(ctx, "%-15s %-15s\n", "Battery", battery_text(p.battery_state));
    cli_say(ctx, "Battery status:\n");
    // Only state 1 ("Connected") has readings worth showing. The other states keep the same rows
    // with blank values, so the layout does not change.
    if (p.battery_state != 1) {
        cli_say(ctx, "%-15s %-15s\n", "Charging:", "");
        cli_say(ctx, "%-15s %-15s\n", "Amperage:", "");
        cli_say(ctx, "%-15s %-15s\n", "Voltage:", "");
        cli_say(ctx, "%-15s %-15s\n", "Battery level:", "N/A");
        return 1;
    }
    // The raw current counts 500 to the ampere, and its sign gives the direction. A raw 150 is
    // exactly 0.3 and still reads "Charged" with 0A, 151 reads "Charging" with 0.3A, and -250
    // reads "Discharging" with 0.5A, the sign being dropped for print.
    double amps = p.battery_current / 500.0;
    if (amps > 0.3) {
        cli_say(ctx, "%-15s %-15s\n", "Charging:", "Charging");
        cli_say(ctx, "%-15s %-3.1fA\n", "Amperage:", amps);
    } else if (amps >= 0) {
        cli_say(ctx, "%-15s %-15s\n", "Charging:", "Charged");
        cli_say(ctx, "%-15s %-dA\n", "Amperage:", 0);
    } else {
        cli_say(ctx, "%-15s %-15s\n", "Charging:", "Discharging");
        cli_say(ctx, "%-15s %-3.1fA\n", "Amperage:", -amps);
    }
    // Tenths of a volt kept to 8 bits, as the board reports them.
    uint8_t t = static_cast<uint8_t>(static_cast<int>(p.battery_voltage / 125.0 * 10));
    // A raw voltage of 1500 becomes 1500 / 125 * 10 = 120 tenths and prints as 12.0V.
    cli_say(ctx, "%-15s %-3.1fV\n", "Voltage:", t / 10.0);
    // The level goes by the sign of the current, not by the 0.3 threshold above: a small positive
    // current still gives "N/A", exactly zero counts as full, and only a discharging battery shows
    // the level the board reported.
    if (amps > 0)
        cli_say(ctx, "%-15s %-15s\n", "Battery level:", "N/A");
    else if (amps == 0)
        cli_say(ctx, "%-15s %-15s\n", "Battery level:", "100%");
    else
        cli_say(ctx, "%-15s %-3d%%\n", "Battery level:", p.battery_level);
    return 1;
}

// The middle column's title is passed in because the slot table shows "Inserted" where the others
// show "Type".
void system_power_heading(cli_context *ctx, const char *second)
{
    cli_say(ctx, "System power information:\n");
    cli_say(ctx, "%-15s %-15s %-15s\n", " Power No", second, "Status");
}

// A zero status wins over the speed, so a failed fan reads "Error" whatever its rpm. Otherwise the
// speed decides, and both limits still count as normal.
const char *fan_status_s1(const hal_fan_record &r)
{
    if (r.status == 0) return "Error";
    return r.rpm >= SYSMD_FAN_RPM_MIN && r.rpm <= SYSMD_FAN_RPM_MAX ? "Normal" : "Abnormal";
}

const char *fan_mode(const hal_fan_record &r)
{
    return r.mode == 0 ? "auto" : "full";
}

// The board's fan information; false, with the command's error line, when it cannot be read
// or the model has no fan.
bool fan_info_get(cli_context *ctx, hal_fan_info *info)
{
    // The presence flag means something only after a successful request, so the failure is tested
    // first. Callers can return straight away on false, as the message is already out.
    if (hal_fan_info_get(info) < 0) {
        cli_say(ctx, "%% Get FAN info error\n");
        return false;
    }
    if (info->present == 0) {
        cli_say(ctx, "%% Error. This model has no fan\n");
        return false;
    }
    return true;
}

// Common body of the two fan commands. It takes the fan count and report kind from the board and
// leaves the choice of columns to sysm_fan_board_show.
int fan_show(cli_context *ctx, int detail)
{
    hal_fan_info info{};
    if (!fan_info_get(ctx, &info)) return 1;
    return sysm_fan_board_show(ctx, info.count, detail, info.report_kind);
}

// One value selects both the heading in sysm_fan_board_show and the row format in fan_lines, so a
// new layout needs a case in both switches. With none, neither prints, though the fans are still
// requested.
enum class fan_layout : uint8_t { none, detail, level, rpm, status };

// The lines of fans from..to; 0, or 1 after a failed request (its message printed).
int fan_lines(cli_context *ctx, fan_layout layout, uint32_t from, uint32_t to)
{
    // Fans are numbered from 1 and both ends are included; from above to gives no lines. A failure
    // stops the loop, leaving the rows already printed in the answer.
    for (uint32_t fan = from; fan <= to; fan++) {
        hal_fan_record r{};
        r.fan = static_cast<uint8_t>(fan);
        int rc = hal_fan_board_info_get(&r);
        if (rc < 0) {
            cli_say(ctx, "%% Get FAN info errorr: ret:%X\n", static_cast<unsigned>(rc));
            return 1;
        }
        int n = static_cast<int>(fan);
        switch (layout) {
            case fan_layout::detail:
                cli_say(ctx, "%-10d %-12s %-8s %-5d %-15d %d\n", n, fan_status_s1(r), fan_mode(r),
                        r.duty, r.low_temp, r.rpm);
                break;
            // Here the speed is shown only as "low" or "high", and the status ignores the rpm
            // range that fan_status_s1 checks.
            case fan_layout::level:
                cli_say(ctx, "%-10d %-12s %-12s %s\n", n, r.status == 0 ? "Error" : "Normal",
                        fan_mode(r), r.rpm <= SYSM_FAN_LEVEL_LOW_MAX ? "low" : "high");
                break;
            case fan_layout::rpm:
                cli_say(ctx, "%-10d %-12s %-8s %d\n", n, fan_status_s1(r), fan_mode(r), r.rpm);
                break;
            // The short layout words a zero status as "Abnormal", where the other layouts say
            // "Error".
            case fan_layout::status:
                cli_say(ctx, "%-10d %-12s\n", n, r.status == 0 ? "Abnormal" : "Normal");
                break;
            case fan_layout::none:
                break;
        }
    }
    return 0;
}

// The fan tables waiting out the board's pause after their first fan.
sysm_job_queue fan_jobs = {.name = "Fan show", .step_limit_ms = int(SYSM_FAN_BOARD_PAUSE_MS)};

// Help texts stand in the order of the command's words, one for each, and end with nullptr:
// "fanspeed (auto|full)" has three words and three texts.
const char *const kShowPowerHelp[] = {"Show running system information", "Device power information",
                                      nullptr};
const char *const kShowResourcesHelp[] = {"Show running system information", "System",
                                          "System resources", nullptr};
const char *const kShowTempHelp[] = {"Show running system information",
                                     "Temperature in degrees Celsius", nullptr};
const char *const kShowFanHelp[] = {"Show running system information", "Fan information", nullptr};
const char *const kShowFanDetailHelp[] = {"Show running system information", "Fan information",
                                          "Detail", nullptr};
const char *const kFanspeedHelp[] = {"Speed fan", "Auto", "Full", nullptr};
const char *const kBaudrateHelp[] = {"set system baudrate",
                                     "baudrate 115200 (will be applied after reload)",
                                     "baudrate 9600 (will be applied after reload)", nullptr};
const char *const kShowBaudrateHelp[] = {"Show running system information", "System baudrate",
                                         nullptr};

CLI_CMD(show_power_def, "show power", sysm_power_show, kShowPowerHelp);
CLI_CMD(show_resources_def, "show system resources", sysm_system_resources_show,
        kShowResourcesHelp);
CLI_CMD(show_temp_def, "show temperature", sysm_temperature_show, kShowTempHelp);
CLI_CMD(show_fan_def, "show fan", sysm_fan_show, kShowFanHelp);
CLI_CMD(fanspeed_def, "fanspeed (auto|full)", sysm_fanspeed_cmd, kFanspeedHelp);
CLI_CMD(show_fan_detail_def, "show fan detail", sysm_fan_detail_show, kShowFanDetailHelp);
CLI_CMD(baudrate_def, "baudrate (115200 | 9600)", sysm_baudrate_cmd, kBaudrateHelp);
CLI_CMD(show_baudrate_def, "show baudrate", sysm_baudrate_show, kShowBaudrateHelp);

}  // namespace

// Shared wording for the AC, DC and dual supply rows; codes from 3 up give "Unknown" instead of
// reading past the table.
const char *sysm_power_status_str(uint32_t status)
{
    static const char *const texts[] = {"Abnormal", "Normal", "None"};
    return status < 3 ? texts[status] : "Unknown";
}

// Writes a line only for full speed, stored as 1 by sysm_fanspeed_cmd. Automatic mode, or no
// settings record, leaves the configuration without a fan line.
int sysm_fan_config_write(cli_context *ctx)
{
    sysm_fan_settings *s = sysm_fan_settings_get();
    if (s != nullptr && s->word[2] == 1) cli_say(ctx, "fanspeed full\n");
    return 0;
}

// The board's power type selects which request is made and which table is printed. An unlisted
// type prints nothing and returns 0; the listed ones return 1, also when their request fails.
int sysm_power_show(cli_context *ctx, int, char **)
{
    uint8_t type = 0;
    if (hal_power_type_get(&type) < 0) return 1;
    switch (type) {
        case 1:
            return sysm_device_power_show(ctx);
        case 2: {
            hal_dc_status dc{};
            if (hal_power_dc_status_get(&dc) < 0) return 1;
            system_power_heading(ctx, "Type");
            cli_say(ctx, "%-15s %-15s %-15s\n", " 1", "AC", sysm_power_status_str(dc.ac_supply));
            // A UPS (type 3) is reported as low on voltage only when both supplies read 0. With AC
            // at 1 and the second supply at 0, the row falls to the general form and reads "UPS"
            // and "Abnormal".
            if (dc.dc_type == 3 && dc.ac_supply == 0 && dc.second_supply == 0)
                cli_say(ctx, "%-15s %-15s %-15s\n", " 2", "UPS", "Low Voltage");
            else
                cli_say(ctx, "%-15s %-15s %-15s\n", " 2", dc_type_text(dc.dc_type),
                        sysm_power_status_str(dc.second_supply));
            return 1;
        }
        case 3:
        case 4: {
            hal_dual_status d{};
            // Types 3 and 4 fill the same two-supply record, so only the request and the row names
            // differ.
            int rc = type == 3 ? hal_power_ac_status_get(&d) : hal_power_dc48_status_get(&d);
            if (rc < 0) return 1;
            system_power_heading(ctx, "Type");
            cli_say(ctx, "%-15s %-15s %-15s\n", " 1", type == 3 ? "AC" : "DC48-1",
                    sysm_power_status_str(d.first_supply));
            cli_say(ctx, "%-15s %-15s %-15s\n", " 2", type == 3 ? "AC2" : "DC48-2",
                    sysm_power_status_str(d.second_supply));
            return 1;
        }
        case 5: {
            hal_slot_status s{};
            if (hal_power_slot_status_get(&s) < 0) return 1;
            system_power_heading(ctx, "Inserted");
            for (int n = 0; n < 2; n++) {
                const char *no = n == 0 ? " 1" : " 2";
                // An empty slot shows a dash whatever its other flags hold. An inserted one is
                // "Normal" only if both of its good flags are set.
                if (s.inserted[n] == 0)
                    cli_say(ctx, "%-15s %-15s %-15s\n", no, "NO", "    -");
                else
                    cli_say(ctx, "%-15s %-15s %-15s\n", no, "YES",
                            s.first_good[n] != 0 && s.second_good[n] != 0 ? "Normal" : "Abnormal");
            }
            return 1;
        }
        default:
            return 0;
    }
}

int sysm_temperature_show(cli_context *ctx, int, char **)
{
    uint8_t present = 0;
    if (hal_temp_sensor_present_get(&present) < 0) return 0;
    if (present == 0) {
        cli_say(ctx, "%% This model does not have a temperature sensor\n");
        return 0;
    }
    uint32_t raw = 0;
    if (hal_temperature_get(&raw) < 0) return 0;
    // All ones marks a missing reading although the request succeeded. It must be caught before
    // the signed conversion below, where it would become -1 and print as 0 C.
    if (raw == UINT32_MAX) {
        cli_say(ctx, "%% Failed to get temperature\n");
        return 0;
    }
    // The reading is in thousandths of a degree. Going through int32_t first keeps negative values
    // where long is wider: 4294962296 becomes -5000 and prints -5. Division drops the fraction, so
    // 45500 prints 45.
    cli_say(ctx, "Temperature: %ld C\n", static_cast<long>(static_cast<int32_t>(raw)) / 1000);
    return 0;
}

int sysm_fan_board_show(cli_context *ctx, uint32_t fans, int detail, uint32_t kind)
{
    hal_fan_info info{};
    // A failed request counts as no polling, so the table is still printed, in a layout that does
    // not depend on polling.
    uint32_t polling = hal_fan_info_get(&info) >= 0 ? info.polling : 0;
    cli_say(ctx, "Fan board information:\n");
    fan_layout layout = fan_layout::none;
    // For kind 0 a detail request wins over polling. Kind 1 ignores detail and chooses between
    // level and status. Other kinds keep none and show just the title.
    if (kind == 0)
        layout = detail ? fan_layout::detail : (polling != 0 ? fan_layout::level : fan_layout::rpm);
    else if (kind == 1)
        layout = polling != 0 ? fan_layout::level : fan_layout::status;
    switch (layout) {
        case fan_layout::detail:
            cli_say(ctx, "Fan No     Status       Mode     DCY   Low temp limit  RPM\n");
            break;
        case fan_layout::level:
            cli_say(ctx, "Fan No     Status       Mode          RPM   \n");
            break;
        case fan_layout::rpm:
            cli_say(ctx, "Fan No     Status       Mode     RPM\n");
            break;
        case fan_layout::status:
            cli_say(ctx, "Fan No     Status\n");
            break;
        case fan_layout::none:
            break;
    }
    if (fans == 0) return 0;
    // The first fan needs no pause and is answered directly. A failure or a single fan ends the
    // command here, without a job.
    int rc = fan_lines(ctx, layout, 1, 1);
    if (rc != 0 || fans < 2) return rc;
    // The board answers the next fan only after a pause: the rest of the table follows a wait
    // step and the command's answer ends there (nothing is asked once the asker is gone).
    return sysm_job_submit(&fan_jobs, ctx, [layout, fans](sysm_job *job) {
        // The step captures layout and fans by value because this function has returned by the
        // time a queued wait ends. The original context is not captured for the same reason; the
        // answer's context is looked up afterwards. A job run in place sleeps through the pause
        // and takes the same step.
        sysm_job_wait(job, int(SYSM_FAN_BOARD_PAUSE_MS),
                      [layout, fans](sysm_job *job, int, const std::string &) {
                          cli_context *answer = sysm_job_answer_context(job);
                          // Finishing frees the job and lets the next fan table in the queue
                          // start, so it must happen even when the asker has gone and no lines are
                          // printed.
                          sysm_job_finish(
                              job, answer != nullptr ? fan_lines(answer, layout, 2, fans) : 0);
                      });
    });
}

int sysm_fan_show(cli_context *ctx, int, char **)
{
    return fan_show(ctx, 0);
}

int sysm_fan_detail_show(cli_context *ctx, int, char **)
{
    return fan_show(ctx, 1);
}

int sysm_fanspeed_cmd(cli_context *ctx, int argc, char **argv)
{
    hal_fan_info info{};
    if (!fan_info_get(ctx, &info)) return 1;
    if (info.config_supported == 0) {
        cli_say(ctx, "%% Error. This model does not support FAN configuration\n");
        return 1;
    }
    // The first letter is enough to tell the two keywords apart: "full" gives 1, while "auto" or
    // no argument gives 0.
    uint32_t mode = argc > 0 && argv[0][0] == 'f' ? 1 : 0;
    uint8_t body[HAL_FAN_SETTINGS_SIZE] = {};
    // The mode goes out in the first four bytes, most significant first, and the rest stay zero:
    // full speed is 0, 0, 0, 1.
    body[0] = static_cast<uint8_t>(mode >> 24);
    body[1] = static_cast<uint8_t>(mode >> 16);
    body[2] = static_cast<uint8_t>(mode >> 8);
    body[3] = static_cast<uint8_t>(mode);
    if (hal_fan_speed_set(body) < 0) {
        cli_say(ctx, "%% SET FAN SPEED ERROR\n");
        return 1;
    }
    // Stored only after the board has accepted the mode, so a refused setting does not reach the
    // saved configuration. The slot must stay the one sysm_fan_config_write reads.
    if (sysm_fan_settings *s = sysm_fan_settings_get()) s->word[2] = mode;
    return 0;
}

int sysm_baudrate_cmd(cli_context *ctx, int argc, char **argv)
{
    uint8_t configurable = 0;
    // A failed query, a model without the feature and a missing argument share one message. The
    // argument count has to be checked before argv[0] is used below.
    if (hal_baudrate_support_get(&configurable) < 0 || configurable == 0 || argc < 1) {
        cli_say(ctx, "%% This command is not supported on this model\n");
        return 1;
    }
    char current[21] = "";
    file_read_token(SYSMD_BAUDRATE_BOARD_FILE, current, sizeof current);
    // A rate equal to the one in the board file is not written again.
    if (strcmp(current, argv[0]) == 0) {
        cli_say(ctx, "%% Current baudrate is %s, and it will not be set.\n", current);
        return 1;
    }
    if (!pal_hw_baudrate_write(argv[0]))
        cli_say(ctx, "%% Failed to set baudrate\n");
    else
        cli_say(ctx, "Selected baudrate is %s, and it will be applied after reload\n", argv[0]);
    return 1;
}

// The two lines come from different sources: the speed in use from sysm_baudrate_text, the one for
// the next start from the board file. They differ between a change and the reload.
int sysm_baudrate_show(cli_context *ctx, int, char **)
{
    char next[21] = "";
    file_read_token(SYSMD_BAUDRATE_BOARD_FILE, next, sizeof next);
    cli_say(ctx, "Current console speed - %s\n", sysm_baudrate_text);
    cli_say(ctx, "Console speed after reload - %s\n", next);
    return 0;
}

void sysm_hw_cli_init(lib_globals *g)
{
    // Without a command tree there is nothing to install into, and the call does nothing.
    if (g != nullptr && g->ctree != nullptr) {
        cli_tree *t = g->ctree;
        cli_config_write_set(t, EXEC_MODE, sysm_fan_config_write);
        cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_power_def);
        cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_resources_def);
        cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_temp_def);
        cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_fan_def);
        // The only command here placed in configuration mode; its saved line is nevertheless
        // written by the EXEC_MODE writer set above.
        cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &fanspeed_def);
        cli_install_command_default(t, EXEC_MODE, &show_fan_detail_def);
        // Both baud rate commands are installed at the internal privilege level, unlike the normal
        // level of the power, temperature and fan shows.
        cli_install_command(t, EXEC_MODE, CLI_PRIV_INTERNAL, 0, &baudrate_def);
        cli_install_command(t, EXEC_MODE, CLI_PRIV_INTERNAL, 0, &show_baudrate_def);
    }
}

// Drops the running fan table and those queued behind it along with their timers, so their
// remaining fans are neither requested nor printed.
void sysm_hw_cli_jobs_cancel()
{
    sysm_job_queue_cancel(&fan_jobs);
}
