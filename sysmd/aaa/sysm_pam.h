// Module: the PAM files of the login programs kept in line with the AAA method lists: the AAA
// sections of the telnet, sshd and login services and of the two common-auth stacks, the pam_tally2
// lines of common-auth, and the refresh entry points.
#pragma once

#include <cstdint>
#include <string>

struct cli_context;
struct sysm_aaa_master;
struct sysm_tacacs_master;
struct list;

// Service file numbers.
enum sysm_pam_file : uint32_t {
    SYSM_PAM_FILE_TELNET = 0,
    SYSM_PAM_FILE_SSHD = 1,
    SYSM_PAM_FILE_LOGIN = 2,
};

// Brings the PAM (and RADIUS client) files in line with the method lists of the types in mask
// (bit t). 0, or SYSM_AAA_FAILED_TO_REFRESH when any step failed.
int sysm_aaa_config_refresh(uint32_t mask);

// Rewrites the AUTH (type 1, 2) or ACC (type 7) section of service file `file` from the whole
// method list, and the AAA AUTH section of its common-auth file (the deny line: commented when
// the list ends in local or for accounting, active otherwise). 0; PAL_FILE_OPEN_ERROR,
// PAL_FILE_WRITE_ERROR or RESULT_ERROR (markers missing, a key or host with blanks or control
// bytes, rename failed) with the service file unchanged. Other file numbers: 0, nothing done.
int sysm_pam_aaa_section_write(uint32_t type, uint32_t file, sysm_aaa_master *aaa);
// The inner sections, appended to the text o of the file being built. previous: a section was
// written before (later pam_tacplus lines carry try_first_pass); set by these writers.
int sysm_pam_tacacs_lines_write(uint32_t type, std::string &o, list *servers,
                                const sysm_tacacs_master *tacacs, bool *previous, uint32_t file,
                                uint32_t slot);
// The TACACS+ section of slot of list type (nothing unless the slot names a TACACS+ group).
int sysm_pam_tacacs_method_write(uint32_t type, std::string &o, const sysm_tacacs_master *tacacs,
                                 bool *previous, uint32_t file, uint32_t slot);
int sysm_pam_local_lines_write(uint32_t type, std::string &o, uint32_t error_enable, uint32_t file);
// Replaces only the TACACS+ section of slot in one service file (removed when the slot no
// longer holds a TACACS+ group). 0 or a PAL_FILE_* / RESULT_ERROR code.
int sysm_pam_tacacs_section_refresh(uint32_t type, uint32_t file, const sysm_tacacs_master *tacacs,
                                    uint32_t slot);
// For every slot of list type holding a TACACS+ group: its section in telnet, sshd and login.
// The result of the last section refresh (0 when none ran).
int sysm_tacacs_pam_refresh(uint32_t type, const sysm_tacacs_master *tacacs);

// Whether pam_tacplus lines carry "debug" (on at start; that module logs passwords with it).
void sysm_pam_tacplus_debug_set(bool on);

// Files these writers have put in place since the start (each one file sync and one folder
// sync); for the benchmark.
uint64_t sysm_pam_files_written();

// From a hold to its release the rewrites of these files stay in memory (readers here see them)
// and the release writes each file once, only when its text or mode changed. Holds nest: the
// outermost release writes. Release: 0 or the first write failure (PAL_FILE_* or RESULT_ERROR).
void sysm_pam_files_hold();
int sysm_pam_files_release();

// Called with every refresh mask before the refresh runs (tests record them); NULL: nothing.
extern void (*sysm_aaa_refresh_hook)(uint32_t mask);

// Prepares a stock service file (and its common-auth file) for the sectioned layout.
int sysm_pam_aaa_sections_install(uint32_t type, uint32_t file);
// Puts the pam_tally2 lines into common-auth once.
int sysm_pam_tally_install();
// Sets the deny count of common-auth's pam_tally2 line.
int sysm_pam_tally_deny_set(uint32_t count);
// Resets the failure count of user (pam_tally2 --user=USER --reset) as a job answered through
// ctx's deferred reply (in place when ctx cannot answer later). 0.
int sysm_pam_tally_reset(cli_context *ctx, const char *user);
// Removes the login-failure tally file /var/log/tallylog (errors ignored).
void sysm_pam_tallylog_remove();
