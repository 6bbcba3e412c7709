// The PAM files' store: reads by lines (the held text while the files are held), every rewrite put
// in place through the atomic writer, never half a file and nothing at fixed temporary names;
// while held, rewrites stay in memory and each file is written once at the release, only when its
// text changed. And pam_tally2's reset and the login-failure tally file.
#include "sysmd/aaa/pal_pam.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_pam.h"
#include "sysmd/sysm_job.h"

namespace {

uint64_t files_written = 0;

constexpr const char *kTallyLog = "/var/log/tallylog";

// The texts of the files rewritten while held, by absolute path, not yet on disk.
struct held_file {
    std::string text;
    mode_t mode;
};
std::map<std::string, held_file> held;

// pam_tally2's resets, one at a time; the command's reply waits for the program.
sysm_job_queue tally_jobs = {.name = "pam_tally2", .step_limit_ms = SYSM_JOB_TOOL_LIMIT_MS};
int hold_depth = 0;

// The file's lines, each with its newline (a last line without one stays so), and its mode.
void split_lines(const std::string &text, pal_pam_lines *out)
{
    out->clear();
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out->push_back(text.substr(at, end - at));
        at = end;
    }
}

// The file's text and mode on disk. 0 or PAL_FILE_OPEN_ERROR.
int read_disk(const char *abs_path, std::string *text, mode_t *mode)
{
    return pal_file_read_regular(abs_path, text, mode) == 0 ? 0 : PAL_FILE_OPEN_ERROR;
}

// A write's result as the log tells it; rc unchanged.
int write_logged(int rc)
{
    if (rc == 0) files_written++;
    if (rc == RESULT_ERROR) sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA: Could not rename file.");
    if (rc == PAL_FILE_OPEN_ERROR)
        sysm_aaa_log(SYSM_AAA_LOG_DEBUG, "AAA: Could not open temp file.");
    if (rc == PAL_FILE_WRITE_ERROR)
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA:%d: Cannot write to file", 1);
    return rc;
}

// Whether the disk holds the file with text and mode already.
bool on_disk(const char *abs_path, const std::string &text, mode_t mode)
{
    std::string now;
    mode_t now_mode = 0;
    return read_disk(abs_path, &now, &now_mode) == 0 && now == text && now_mode == mode;
}

// Writes the held files whose text or mode differs from the disk's, each once, with one sync of
// the folder. 0 or the first failure.
int flush_held()
{
    std::vector<std::string> paths;
    std::vector<pal_file_write_item> items;
    for (const auto &[abs_path, file] : held) {
        if (on_disk(abs_path.c_str(), file.text, file.mode)) continue;
        paths.push_back(pal_sysroot(abs_path.c_str()));
        items.push_back({nullptr, file.text.data(), file.text.size(), file.mode, 0});
    }
    for (size_t i = 0; i < items.size(); i++) items[i].path = paths[i].c_str();
    int rc = items.empty() ? 0 : pal_file_write_atomic_set(items.data(), items.size());
    for (const pal_file_write_item &item : items) write_logged(item.result);
    held.clear();
    return rc;
}

}  // namespace

// The file's lines, each with its newline (a last line without one stays so), and its mode: the
// held text when the file was rewritten while held, else the disk's.
int pal_pam_read_lines(const char *abs_path, pal_pam_lines *out, mode_t *mode)
{
    mode_t m = 0;
    if (auto h = held.find(abs_path); h != held.end()) {
        split_lines(h->second.text, out);
        m = h->second.mode;
    } else {
        std::string text;
        if (int rc = read_disk(abs_path, &text, &m); rc != 0) return rc;
        split_lines(text, out);
    }
    if (mode != nullptr) *mode = m;
    return 0;
}

// read_lines for a rewrite: a failure is logged and gives PAL_FILE_OPEN_ERROR.
int pal_pam_read_for_rewrite(const char *abs_path, pal_pam_lines *out, mode_t *mode)
{
    if (pal_pam_read_lines(abs_path, out, mode) == 0) return 0;
    sysm_aaa_log(SYSM_AAA_LOG_DEBUG, "AAA: Could not open file.");
    return PAL_FILE_OPEN_ERROR;
}

// Puts text in place of abs_path atomically (while held: in memory); a file that holds text with
// that mode already is left alone (a refresh that changes nothing writes and syncs nothing). 0,
// -1929 (temporary), -1927 (write), -1921 (rename).
int pal_pam_commit(const char *abs_path, const std::string &text, mode_t mode)
{
    if (hold_depth > 0) {
        held[abs_path] = held_file{text, mode};
        return 0;
    }
    if (on_disk(abs_path, text, mode)) return 0;
    return write_logged(pal_sysroot_file_write_atomic(abs_path, text.data(), text.size(), mode));
}

uint64_t sysm_pam_files_written()
{
    return files_written;
}

void sysm_pam_files_hold()
{
    hold_depth++;
}

int sysm_pam_files_release()
{
    if (hold_depth > 0 && --hold_depth > 0) return 0;
    return flush_held();
}

int sysm_pam_tally_reset(cli_context *ctx, const char *user)
{
    if (user == nullptr) return 0;
    std::string arg = std::string("--user=") + user;
    return sysm_job_submit(&tally_jobs, ctx, [arg](sysm_job *job) {
        sysm_job_program(
            job, {"pam_tally2", arg, "--reset"},
            [](sysm_job *job, int, const std::string &) { sysm_job_finish(job, 0); }, {},
            SYSM_JOB_OUTPUT_INHERITED);
    });
}

void sysm_pam_tallylog_remove()
{
    unlink(pal_sysroot(kTallyLog).c_str());
}
