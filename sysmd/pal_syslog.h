// Core: the syslog-ng side of the remote servers (pal_syslog.cpp): each server's snippet, written
// through the atomic writer or removed, syslog-ng's reload and start, and two text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sysmd/sysm_syslog.h"

// The snippet of host: written (remove 0) or removed, then syslog-ng reloaded (restarted when the
// reload fails). 0, RESULT_ERROR (snippet not written) or the restart's status.
int pal_syslog_ng_conf_update(int remove, const char *host, const char *facility, uint32_t port,
                              uint32_t severity);
// The two as steps of a job (sysmd/sysm_job.h), whose programs run through the background runner
// unless the job runs in place; next gets what the call above returns, which runs them in place.
// The reload: the service script's "reload", then "restart" when that fails; its status.
void pal_syslog_ng_conf_update_job(sysm_job *job, int remove, const std::string &host,
                                   const std::string &facility, uint32_t port, uint32_t severity,
                                   sysm_syslog_next_fn next);
void sysm_syslog_reload_job(sysm_job *job, sysm_syslog_next_fn next);
// A reload nobody waits for (a change whose answer does not report it): a burst of requests
// gets one reload, queued after the burst on the shared queue, and none when a reload or start
// read the files after the last request. A failure is logged.
void pal_syslog_reload_request();
// The service script's "start" (syslog-ng is left running: its output is not captured); next
// gets its status.
void pal_syslog_start_job(sysm_job *job, sysm_syslog_next_fn next);
// The snippet text for one server.
int sysm_syslog_snippet(char *out, size_t size, const char *host, const char *facility,
                        uint32_t port, uint32_t severity);
// The syslog-ng object name part of a host (every '.' turned into '_') and the path of its
// snippet under the system root.
std::string pal_syslog_object_name(const char *host);
std::string pal_syslog_snippet_path(const char *host);

// Removes trailing spaces in place; the new length.
size_t pal_strip_trailing_spaces(char *text);
// Copies source with '"', '$', '`' and '\' escaped by a backslash; dest holds 2 x strlen + 1.
void pal_shell_escape(char *dest, const char *source);

// The remote-logging status file the log core reads (SYSM_SYSLOG_STATUS_FILE): written with the
// facility name while servers are configured, removed otherwise.
void pal_syslog_status_write(const char *facility);
void pal_syslog_status_remove();
