// Module: the store of the PAM files (pal_pam.cpp): their reads by lines and their rewrites
// through the atomic writer, held in memory between sysm_pam_files_hold and its release; and
// pam_tally2's reset and the login-failure tally file (sysm_pam.h declares those entry points).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A file's lines, each with its newline (a last line without one stays so).
using pal_pam_lines = std::vector<std::string>;

// The file's lines and its mode: the held text when the file was rewritten while held, else the
// disk's. 0 or PAL_FILE_OPEN_ERROR.
int pal_pam_read_lines(const char *abs_path, pal_pam_lines *out, mode_t *mode = nullptr);
// pal_pam_read_lines for a rewrite: a failure is logged and gives PAL_FILE_OPEN_ERROR.
int pal_pam_read_for_rewrite(const char *abs_path, pal_pam_lines *out, mode_t *mode = nullptr);
// Puts text in place of abs_path atomically (while held: in memory); a file that holds text with
// that mode already is left alone. 0, -1929 (temporary), -1927 (write), -1921 (rename).
int pal_pam_commit(const char *abs_path, const std::string &text, mode_t mode);
