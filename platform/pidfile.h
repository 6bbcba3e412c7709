// Signalling a daemon of the board through its pid file.
#pragma once

// Reads the first line of the pid file path (an absolute system path, resolved under the system
// root; at most 79 characters), sends SIGHUP to the process it names, then removes the file.
// A missing file: 0 at once, nothing sent. The file is opened without following a link and
// counts only when it is a regular file; a line that is not a decimal process id of 2 or more
// sends nothing ("0" and "-1" would signal our own group or every process), and the file goes
// all the same. The result of the signal is not examined. 0, or RESULT_ERROR when the removal
// fails.
int pal_pidfile_hup_and_remove(const char *path);
