// Inside the logger: the size-limited file destinations (RAM log and log file) and their rotation.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes one line to the open destination file *fp whose resolved path is path: first rotates
// the file when its size exceeds threshold; a file deleted under us is created anew. ramlog
// selects line format B, else A. *fp may be replaced by a new handle.
void zlog_file_emit(FILE **fp, const char *path, int64_t threshold, bool ramlog, const char *module,
                    const char *suffix, const char *text);
