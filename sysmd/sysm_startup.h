// Core: the start-up's slow work on the loop. While the daemon starts, jobs are held (queued, none
// started), so the loop serves the show socket before any program runs; a module init hands its
// programs and file syncs to a job and, where its result waits on them, reports the result when
// the job ends. The start-up log lines keep their order: a line waits for the results before it.
#pragma once

#include <climits>
#include <cstdint>

#include "sysmd/sysm_job.h"

struct lib_globals;

// What an init returns when its result comes later through sysm_startup_init_done.
inline constexpr int SYSM_INIT_PENDING = INT_MIN;

// From hold to release every job submitted for nobody's answer is queued but not started and
// file writes owe their syncs; release starts each queue's first job and a job that syncs what
// is owed. The daemon holds before its own initialisation and releases from the loop's first
// pass.
void sysm_startup_hold();
void sysm_startup_release();

// An init's slow part, run ends with sysm_startup_finish: while held, a job of the daemon's own
// queued on q (SYSM_INIT_PENDING); else run in place (its result).
int sysm_startup_steps(uint32_t id, sysm_job_queue *q, sysm_job_fn run);
// Ends such a job with rc, reported as module id's init result when it was pending.
void sysm_startup_finish(sysm_job *job, uint32_t id, int rc);

// The module table's line for an init ("SysMgmt: %s module init returned %d"), logged at once
// or, when rc is SYSM_INIT_PENDING or a line before it waits, once the results before it are in.
void sysm_startup_init_line(lib_globals *g, uint32_t id, const char *name, int rc);
// An informational start-up line, kept behind the init lines logged before it.
void sysm_startup_info_line(lib_globals *g, const char *text);
// Module id's pending init ended with rc.
void sysm_startup_init_done(uint32_t id, int rc);
