// Management access-list moves as jobs: one iptables-restore and one ip6tables-restore batch per
// move, one move after another.
#include "sysmd/aaa/pal_mgmt_acl.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/filter/access_list_iptables.h"
#include "lib/log/log.h"
#include "sysmd/aaa/sysm_mgmt_acl.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"

namespace {

// A program that never ends must not hold the moves (and the configuration line) forever.
sysm_job_queue acl_moves = {.name = "Management ACL", .step_limit_ms = SYSM_JOB_TOOL_LIMIT_MS};

using move_end = std::function<void(sysm_job *job, int rc)>;

// Runs the move's programs one after another, then end with the move's result.
void move_run(sysm_job *job, std::shared_ptr<access_list_move> m, move_end end)
{
    std::vector<std::string> args;
    std::string input;
    int result = 0;
    // The only thing that changes in m between rounds is its list of statuses, so each call picks
    // the next program from what the earlier ones returned; 0 means none is left and result is
    // final.
    if (access_list_move_next(m.get(), &args, &input, &result) == 0) return end(job, result);
    std::string rule;
    for (const std::string &a : args) rule += (rule.empty() ? "" : " ") + a;
    // iptables' complaints go to the log.
    sysm_job_program(
        job, args,
        [m, end, rule](sysm_job *job, int status, const std::string &output) {
            // Falls back to the process-wide globals when the daemon's own are not set.
            lib_globals *g =
                sysm_lib_globals() != nullptr ? sysm_lib_globals() : lib_globals_process;
            if (status == SYSM_JOB_TIMEOUT) {
                zlog_warning(g, "\"%s\" ran longer than %d ms and was ended", rule.c_str(),
                             sysm_job_queue_step_limit(&acl_moves));
                // From here a timeout counts as an ordinary failure, so the move sees RESULT_ERROR
                // and not the job code.
                status = RESULT_ERROR;
            } else if (status != 0) {
                // Only the first line is logged, at most 256 bytes of it: "a\nb" gives "a", and
                // output without a newline is kept up to the cut.
                std::string first = output.substr(0, 256);
                first = first.substr(0, first.find('\n'));
                zlog_warning(g, "\"%s\" failed (%d): %s", rule.c_str(), status, first.c_str());
            }
            // Must come before the next round, which reads it. A failed program does not end the
            // move here; access_list_move_next decides what follows.
            m->statuses.push_back(status);
            move_run(job, m, end);
        },
        input, SYSM_JOB_MERGE_STDERR);
}

// The job shares ownership of the move state, but the lists are held as plain pointers and must
// outlive the job.
sysm_job_fn move_job(access_list *new_list, access_list *old_list, int new_port, int old_port,
                     move_end end)
{
    auto m = std::make_shared<access_list_move>(
        access_list_move{new_list, old_list, new_port, old_port, {}});
    return [m, end](sysm_job *job) { move_run(job, m, end); };
}

}  // namespace

// Since move_run never finishes the job itself, end has to call sysm_job_finish.
int sysm_mgmt_acl_move_command(cli_context *ctx, access_list *new_list, access_list *old_list,
                               int port, std::function<void(sysm_job *job, int rc)> end)
{
    return sysm_job_submit(&acl_moves, ctx, move_job(new_list, old_list, port, port, end));
}

void sysm_mgmt_acl_move_submit(bool in_place, access_list *new_list, access_list *old_list,
                               int new_port, int old_port, std::function<void(int rc)> done)
{
    // The caller hears the result before the job is finished.
    move_end end = [done](sysm_job *job, int rc) {
        done(rc);
        sysm_job_finish(job, rc);
    };
    if (in_place)
        sysm_job_run_sync(&acl_moves, move_job(new_list, old_list, new_port, old_port, end));
    else
        sysm_job_submit(&acl_moves, nullptr, move_job(new_list, old_list, new_port, old_port, end));
}

void sysm_mgmt_acl_port_move_submit(bool in_place, sysm_mgmt_service service, int new_port,
                                    int old_port, std::function<void(int rc)> done)
{
    access_list *l = sysm_mgmt_acl_bound(service);
    // With no list bound there are no rules to move, so done gets 0 at once and no job is made.
    if (l == nullptr) return done(0);
    // The same list stands on both sides and only the port differs, for example 22 to 2222.
    sysm_mgmt_acl_move_submit(in_place, l, l, new_port, old_port, [done](int rc) {
        done(rc == 0 ? 0 : LIB_API_SET_ERR_IPTABLES_CHANGE_PORT);
    });
}

size_t sysm_mgmt_acl_move_count()
{
    return sysm_job_queue_count(&acl_moves);
}
