// The remote-management commands: "clear copy-status", "netload busy" and "verify firmware FILE".
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "sysmd/provision/pal_image.h"
#include "sysmd/provision/sysm_copy.h"
#include "sysmd/provision/sysm_image.h"
#include "sysmd/sysm_job.h"

namespace {

const char *const kClearCopyHelp[] = {"Reset functions", "Clear copy process status", nullptr};
const char *const kVerifyFirmwareHelp[] = {"Verfiy firware metadata", "Ovra firmware",
                                           "Firmware filename", nullptr};
cli_command_def clear_copy_cmd = {
    "clear copy-status", sysm_clear_copy_status_cmd, kClearCopyHelp, 0, 0, {}, 0, 0};
cli_command_def verify_firmware_cmd = {
    "verify firmware FILE", sysm_verify_firmware_cmd, kVerifyFirmwareHelp, 0, 0, {}, 0, 0};

// "verify firmware": the tool reads the whole image, so it runs as a job of its own queue.
sysm_job_queue verify_jobs = {.name = "Firmware verify",
                              .step_limit_ms = SYSM_JOB_PROGRAM_LIMIT_MS};

}  // namespace

int sysm_verify_firmware_cmd(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    // Beside the loop when the answer can wait, else in place within the same limit.
    return sysm_job_submit(&verify_jobs, ctx, [path = std::string(argv[0])](sysm_job *job) {
        sysm_job_program(
            job, sysm_firmware_tool_args(path.c_str()),
            [](sysm_job *job, int status, const std::string &output) {
                sysm_job_finish(job, sysm_firmware_judge(status, output.c_str()) != 0 ? 1 : 0);
            },
            {}, SYSM_JOB_MERGE_STDERR);
    });
}

int sysm_clear_copy_status_cmd(cli_context *, int, char **)
{
    sysm_copy_lock_set(0);
    return 0;
}

int sysm_netload_busy(cli_context *, int argc, char **argv)
{
    if (argc < 1 || argv[0] == nullptr) return 1;
    if (strcmp(argv[0], "on") == 0) return sysm_copy_lock_set(1) == 0 ? 0 : 1;
    sysm_copy_lock_set(0);
    return 0;
}

void sysm_copy_cli_init(lib_globals *g)
{
    cli_install_command(g->ctree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &clear_copy_cmd);
    cli_install_command_default(g->ctree, EXEC_MODE, &verify_firmware_cmd);
}
