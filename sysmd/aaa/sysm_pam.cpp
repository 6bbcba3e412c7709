// The PAM files of the login programs: the AAA sections of the service files built from the
// method lists (TACACS+, RADIUS, local and none inner sections), the deny line of the
// common-auth stacks, the one-slot TACACS+ refresh, the refresh by mask, the start-up
// preparation of stock files and the pam_tally2 lines. Every rewrite builds the new file in
// memory and hands it to the store of pal_pam.cpp, which puts it in place (or holds it while the
// files are held: a refresh, the start-up).
#include "sysmd/aaa/sysm_pam.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/str_format.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/host_cmd.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "platform/hostname.h"
#include "sysmd/aaa/pal_pam.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/sysm_aaa_clients.h"
#include "sysmd/sysm_host_addr.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_hooks.h"

// Treats each PAM file as lines to copy, with one marked region to replace.
// sysm_pam_aaa_section_write builds a whole region from one row of the method table, slot by slot,
// and also switches the deny line of the matching common-auth file;
// sysm_pam_tacacs_section_refresh replaces a single numbered inner section. The full writer
// refuses a file without markers, so sysm_pam_aaa_sections_install has to run first.
// sysm_aaa_config_refresh drives the full writer for every list type in its mask, after calling
// this hook if one is set. The AAA and TACACS+ records supply the settings, and tacplus_debug is
// shared by all TACACS+ lines.
void (*sysm_aaa_refresh_hook)(uint32_t mask) = nullptr;

namespace {

// On from the start, so pam_tacplus lines carry "debug" until it is switched off. A change affects
// lines written afterwards and does not touch files already in place.
bool tacplus_debug = true;

// Markers are searched for as substrings, so the blank that fixed() adds before the newline does
// not matter. The text must match what is already in installed files, or the writers will no
// longer find their regions.
constexpr const char *kAuthStart = "# Start of AAA AUTH";
constexpr const char *kAuthEnd = "# End of AAA AUTH";
constexpr const char *kAccStart = "# Start of AAA ACC";
constexpr const char *kAccEnd = "# End of AAA ACC";
constexpr const char *kPamHeader = "#%PAM-1.0";
constexpr const char *kDeny = "auth requisite pam_deny.so";
constexpr const char *kFailDelay = "auth  optional  pam_faildelay.so  delay=1000000";
constexpr const char *kTallyAuth = "auth  required  pam_tally2.so  onerr=succeed deny=";
constexpr const char *kTallyAccount = "account  required  pam_tally2.so";
constexpr const char *kSshdConfig = "/etc/ssh/sshd_config";
constexpr mode_t kServiceMode = 0600;  // may carry secret=; read by root only

// Indexed by the file number, so the order has to follow the SYSM_PAM_FILE_ constants. The callers
// compare with SYSM_PAM_FILE_LOGIN, the last entry, before indexing.
constexpr const char *kServiceFiles[] = {"/etc/pam.d/telnet", "/etc/pam.d/sshd",
                                         "/etc/pam.d/login"};
// The login service uses this file and telnet and sshd use the one below, so the deny line for
// console logins can differ from the one for remote logins.
constexpr const char *kCommonAuth = "/etc/pam.d/common-auth";
constexpr const char *kCommonAuthRm = "/etc/pam.d/common-auth_rm";

using lines = pal_pam_lines;

// The TACACS+ lines of these writers are logged under "debug tacacs+" (tacacs: the settings
// the writer was given, else the module's record).
void tacacs_log(const sysm_tacacs_master *tacacs, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void tacacs_log(const sysm_tacacs_master *tacacs, int level, const char *format, ...)
{
    if (tacacs == nullptr) tacacs = sysm_tacacs_master_get();
    va_list args;
    va_start(args, format);
    sysm_debug_vlog(tacacs != nullptr && tacacs->debug != 0 && sysm_gp != nullptr, level, format,
                    args);
    va_end(args);
}

// Matches anywhere in the line, comments included; callers that care about comments test for '#'
// themselves.
bool has(const std::string &line, const char *what)
{
    return line.find(what) != std::string::npos;
}

// A line from fixed text: the text, a blank and a newline.
std::string fixed(const char *text)
{
    return std::string(text) + " \n";
}

const char *common_auth_of(uint32_t file)
{
    return file == SYSM_PAM_FILE_LOGIN ? kCommonAuth : kCommonAuthRm;
}

// ---- inner sections ----

// The PAMRadiusUser value: the second word of the first line of sshd_config holding the
// keyword ("" without file or line).
std::string radius_template_user()
{
    lines l;
    if (pal_pam_read_lines(kSshdConfig, &l) != 0) return "";
    for (const std::string &line : l) {
        if (!has(line, "PAMRadiusUser")) continue;
        // 511 characters plus the terminator fill the buffer exactly. "PAMRadiusUser guest" gives
        // "guest"; a line with the keyword alone gives "" and ends the search.
        char word[512] = "";
        if (sscanf(line.c_str(), "%*s %511s", word) != 1) return "";
        return word;
    }
    return "";
}

// Without an address on the management VLAN the RADIUS lines still get a well-formed argument,
// 0.0.0.0.
std::string mgmt_address()
{
    uint8_t a[4];
    if (sysm_mgmt_vlan_address(a) != 0) return "0.0.0.0";
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return text;
}

std::string host_name()
{
    char name[PAL_HOSTNAME_MAX + 1] = "";
    pal_hostname_get(name, sizeof name);
    return name;
}

// Whether text stays one whole argument of a module line: blanks and control bytes would add
// arguments, and libpam ends every line at '#' (no quoting or escape keeps it).
bool pam_word_whole(const char *text)
{
    return word_is_clean(text) && std::strchr(text, '#') == nullptr;
}

// Decides whether the server argument needs brackets. The text must both contain a colon and parse
// as an IPv6 address, so host names and IPv4 addresses fail.
bool is_ipv6(const char *host)
{
    unsigned char buf[16];
    return std::strchr(host, ':') != nullptr && inet_pton(AF_INET6, host, buf) == 1;
}

// Steps 2 to 7 of a pam_tacplus line (options after the module path), appended to s.
int tacplus_options(std::string &s, const sysm_aaa_server *server, const sysm_tacacs_master *t,
                    bool av_pair)
{
    // The server's own key wins over the global one. With neither, key stays null and the line
    // gets no secret= argument at all.
    const char *key = server->key != nullptr ? server->key : t != nullptr ? t->key : nullptr;
    // Text that lands in a module's argument list: blanks and control bytes would add arguments,
    // '#' would cut the line.
    if (!pam_word_whole(server->host) || (key != nullptr && !pam_word_whole(key))) {
        // The check comes before the first change to s, so a refusal leaves s as it was. The log
        // names the host only if it passed the check, and does not print the key.
        sysm_aaa_log(SYSM_AAA_LOG_ERR,
                     "AAA: server %s: host or key holds blanks, control bytes or '#'",
                     pam_word_whole(server->host) ? server->host : "(unprintable)");
        return RESULT_ERROR;
    }
    // Each step formats the old text into a new string and assigns it afterwards, so s is still
    // intact while it is being read. The extra blanks merely separate arguments. Without a TACACS+
    // record the model is written as 0.
    s = str_format("%s alternate_model=%d %s", s.c_str(),
                   t != nullptr ? int(t->alternate_model) : 0, " ");
    if (av_pair) s = str_format("%s use_av_pair %s", s.c_str(), " ");
    if (tacplus_debug) s = str_format("%s debug %s", s.c_str(), " ");
    // The port follows after another colon, so an IPv6 address needs brackets to keep the two
    // apart: 2001:db8::1 with port 49 becomes server=[2001:db8::1]:49, while a host called tac1
    // becomes server=tac1:49.
    s = str_format(is_ipv6(server->host) ? "%s server=[%s]" : "%s server=%s", s.c_str(),
                   server->host);
    s = str_format("%s%s%d %s", s.c_str(), ":", int(server->auth_port), " ");
    if (key != nullptr) s = str_format("%s secret=%s %s", s.c_str(), key, " ");
    return 0;
}

// A server value equal to the default counts as unset, and the global value is tried next. When
// both are at the default no timeout= is written and the module falls back on its own.
void tacplus_timeout(std::string &s, const sysm_aaa_server *server, const sysm_tacacs_master *t)
{
    uint32_t global = t != nullptr ? t->timeout : SYSM_AAA_TIMEOUT_DEFAULT;
    if (server->timeout != SYSM_AAA_TIMEOUT_DEFAULT)
        s = str_format("%s timeout=%d %s", s.c_str(), int(server->timeout), " ");
    else if (global != SYSM_AAA_TIMEOUT_DEFAULT)
        s = str_format("%s timeout=%d %s", s.c_str(), int(global), " ");
}

// The local section's or none section's account and error-enable lines.
void account_lines(std::string &o, uint32_t file, uint32_t error_enable, const char *echo)
{
    // With messages enabled, telnet gets the echo, the delay and its account line and returns
    // early, so that the account line is not written twice. The other files get the echo and then
    // share the account line at the end.
    if (error_enable != 0) {
        o += fixed(echo);
        if (file == SYSM_PAM_FILE_TELNET) {
            // pam_faildelay counts in microseconds, so the telnet session waits one second after a
            // failure.
            o += fixed(kFailDelay);
            o += fixed("account include common-auth_rm");
            return;
        }
    }
    o += fixed(file == SYSM_PAM_FILE_LOGIN ? "account include common-auth"
                                           : "account include common-auth_rm");
}

// The RADIUS section of slot j, appended to o; RESULT_ERROR (nothing appended) when the host
// name or the template user would not stay one whole argument of the module line (a backslash
// at the end of the host name, which ends the line, would join the next line to it).
int radius_section(std::string &o, uint32_t type, uint32_t file, uint32_t slot)
{
    sysm_radius_client *r = sysm_radius_client_get();
    std::string user = radius_template_user();
    std::string addr = mgmt_address();
    std::string host = host_name();
    // Everything that can be refused is checked before the first append. An empty host name is let
    // through and gives an empty client_id=.
    if ((!host.empty() && !host_hostname_valid(host.c_str())) || !pam_word_whole(user.c_str())) {
        sysm_aaa_log(SYSM_AAA_LOG_ERR,
                     "AAA: host name or PAMRadiusUser cannot stand in a PAM module line");
        return RESULT_ERROR;
    }
    o += fixed(str_format("# Start of RADIUS%u", slot).c_str());
    if (type == SYSM_AAA_LIST_REMOTE_LOGIN || type == SYSM_AAA_LIST_CONSOLE_LOGIN) {
        // The control list decides what happens next: success ends the stack, a rejected password
        // or insufficient credentials fails at once, and any other result, such as a server that
        // does not answer, is ignored so that the next method gets its turn. The text stops before
        // the slot number, so slot 1 of a remote login reads /etc/raddb/pam_radius_def1.conf.
        const char *module =
            type == SYSM_AAA_LIST_REMOTE_LOGIN
                ? "auth [success=done cred_insufficient=die auth_err=die default=ignore] "
                  "/lib/security/pam_radius_auth.so conf=/etc/raddb/pam_radius_def"
                : "auth [success=done cred_insufficient=die auth_err=die default=ignore] "
                  "/lib/security/pam_radius_auth.so conf=/etc/raddb/pam_radius_console";
        o += str_format(
            "%s%u.conf template_user=%s nas_ip_address=%s alternate_model=%s "
            "client_id=%s\n",
            module, slot, user.c_str(), addr.c_str(),
            r != nullptr && r->alternate_model != 0 ? "1" : "0", host.c_str());
        // This line is reached only after the RADIUS line was ignored, because success and refusal
        // both end the stack earlier. Its own success is ignored too, so printing the message
        // cannot grant access.
        if (r != nullptr && r->unreachable_message != 0) {
            o += fixed("auth [success=ignore] pam_echo.so Remote RADIUS servers unreachable");
            if (file == SYSM_PAM_FILE_TELNET) o += fixed(kFailDelay);
        }
        o += fixed("account sufficient   /lib/security/pam_radius_auth.so");
    } else if (type == SYSM_AAA_LIST_ACCOUNTING) {
        o += str_format(
            "%s%u.conf template_user=%s nas_ip_address=%s client_id=%s\n",
            "session    [success=done cred_insufficient=die auth_err=die default=ignore]   "
            "/lib/security/pam_radius_auth.so conf=/etc/raddb/pam_radius_acc",
            slot, user.c_str(), addr.c_str(), host.c_str());
    }
    o += fixed(str_format("# End of RADIUS%u", slot).c_str());
    return 0;
}

// pam_permit succeeds without asking for a password, so a login that gets this far is let in. For
// types other than the two login lists the section holds only its markers.
std::string none_section(uint32_t type, uint32_t file, uint32_t error_enable)
{
    std::string o = fixed("# Start of None");
    if (type == SYSM_AAA_LIST_REMOTE_LOGIN || type == SYSM_AAA_LIST_CONSOLE_LOGIN) {
        o += fixed("auth sufficient pam_permit.so nullok");
        account_lines(o, file, error_enable,
                      "auth [success=ignore] pam_echo.so None authentication failed");
    }
    o += fixed("# End of None");
    return o;
}

// The TACACS+ section of slot for the servers of one group (text form of the writer below).
int tacacs_section(uint32_t type, std::string &o, list *servers, const sysm_tacacs_master *t,
                   bool *previous, uint32_t file, uint32_t slot)
{
    bool login = type == SYSM_AAA_LIST_REMOTE_LOGIN || type == SYSM_AAA_LIST_CONSOLE_LOGIN;
    bool av_pair = t != nullptr && t->authorization_exec != 0;
    o += fixed(str_format("# Start of TACACS%u", slot).c_str());
    // A null or empty server list is allowed; the section then has no server lines but keeps its
    // markers and, for logins, its include lines.
    for (list_node *n = servers != nullptr ? servers->head : nullptr; n; n = n->next) {
        auto *server = static_cast<const sysm_aaa_server *>(n->data);
        std::string s;
        const char *auth =
            "auth [success=done cred_insufficient=die auth_err=die default=ignore] "
            "/usr/lib/security/pam_tacplus.so ";
        if (type == SYSM_AAA_LIST_ACCOUNTING)
            s = "session    [success=done cred_insufficient=die auth_err=die default=ignore]   "
                "/usr/lib/security/pam_tacplus.so ";
        else
            s = *previous ? str_format("%s try_first_pass", auth) : auth;
        // On a refusal o may already hold the marker and earlier servers. The callers drop their
        // text on an error and commit nothing, so this partial section does not reach a file.
        if (int rc = tacplus_options(s, server, t, av_pair); rc != 0) return rc;
        if (type == SYSM_AAA_LIST_ACCOUNTING)
            s = str_format("%s service=shell protocol=ip", s.c_str());
        tacplus_timeout(s, server, t);
        if (login) {
            s = str_format("%s login=login", s.c_str());
            s = str_format("%s prompt=Password: \n", s.c_str());
        } else {
            s = str_format("%s\n", s.c_str());
        }
        o += s;
        *previous = true;
    }
    // With exec authorization on, every server is listed a second time as an account line. These
    // follow all the auth lines and reuse the password already entered, and they carry use_av_pair
    // unconditionally, since this block runs only when it is wanted.
    if (login && av_pair) {
        for (list_node *n = servers != nullptr ? servers->head : nullptr; n; n = n->next) {
            auto *server = static_cast<const sysm_aaa_server *>(n->data);
            std::string s = str_format("%s try_first_pass",
                                       "account sufficient /usr/lib/security/pam_tacplus.so ");
            if (int rc = tacplus_options(s, server, t, true); rc != 0) return rc;
            s = str_format("%s service=shell protocol=ip", s.c_str());
            tacplus_timeout(s, server, t);
            o += str_format("%s login=login\n", s.c_str());
        }
    }
    if (login) {
        if (t != nullptr && t->unreachable_message != 0) {
            o += fixed("auth [success=ignore] pam_echo.so Remote TACACS servers unreachable");
            if (file == SYSM_PAM_FILE_TELNET) o += fixed(kFailDelay);
        }
        // sysm_pam_aaa_section_write adds no closing deny line to the login file. Including
        // common-auth here hands the decision to that stack, whose own deny line the same writer
        // sets.
        if (file == SYSM_PAM_FILE_LOGIN) {
            o += fixed("auth include common-auth");
            o += fixed("account include common-auth");
        } else {
            o += fixed("account include common-auth_rm");
        }
    }
    o += str_format("# End of TACACS%u\n", slot);
    return 0;
}

// The TACACS+ group named in slot of list type, or NULL.
sysm_aaa_group *tacacs_group_of(uint32_t type, uint32_t slot)
{
    // methods and group_names are parallel tables with the same type and slot index, so a name
    // counts only if the method beside it is TACACS+. Callers have to keep both indexes in range.
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || m->methods[type][slot] != SYSM_AAA_METHOD_TACACS) return nullptr;
    list_node *n = sysm_aaa_group_find(sysm_aaa_group_list_get(SYSM_AAA_METHOD_TACACS),
                                       m->group_names[type][slot]);
    return n != nullptr ? static_cast<sysm_aaa_group *>(n->data) : nullptr;
}

int tacacs_method(uint32_t type, std::string &o, const sysm_tacacs_master *t, bool *previous,
                  uint32_t file, uint32_t slot)
{
    // A slot whose group cannot be found writes nothing, not even markers, and counts as success.
    // During a one-slot refresh this removes the old section of that slot.
    sysm_aaa_group *grp = tacacs_group_of(type, slot);
    if (grp == nullptr) return 0;
    return tacacs_section(type, o, grp->servers, t, previous, file, slot);
}

// Replaces the AAA AUTH section of a common-auth file by the deny line, commented or active.
int common_auth_deny(uint32_t file, bool commented)
{
    const char *path = common_auth_of(file);
    lines in;
    mode_t mode = 0644;
    // The mode filled in here is handed back to the commit, so that the rewrite can keep the
    // permissions of the file; 0644 is only the starting value.
    if (int rc = pal_pam_read_for_rewrite(path, &in, &mode); rc != 0) return rc;
    std::string o;
    size_t i = 0;
    while (i < in.size() && !has(in[i], kAuthStart)) o += in[i++];
    bool start = i < in.size();
    if (start) {
        o += in[i++];
        // Everything between the markers gives way to this one line, so repeated calls do not pile
        // up deny lines. The commented form starts with '#', which libpam skips.
        o += commented ? str_format("#%s \n", kDeny) : fixed(kDeny);
    }
    while (i < in.size() && !has(in[i], kAuthEnd)) i++;
    // A missing start marker and a missing end marker are treated alike. The new text exists only
    // in memory at this point, so the file remains untouched.
    if (!start || i == in.size()) {
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA: File %s is corrupted.", path);
        return RESULT_ERROR;
    }
    while (i < in.size()) o += in[i++];
    return pal_pam_commit(path, o, mode);
}

}  // namespace

void sysm_pam_tacplus_debug_set(bool on)
{
    tacplus_debug = on;
}

// Hands the password check to the shared common-auth stack instead of naming modules here, so the
// deny line in that stack takes part in the outcome. It only appends and always returns 0.
int sysm_pam_local_lines_write(uint32_t type, std::string &o, uint32_t error_enable, uint32_t file)
{
    o += fixed("# Start of Local");
    if (type == SYSM_AAA_LIST_REMOTE_LOGIN || type == SYSM_AAA_LIST_CONSOLE_LOGIN) {
        o += fixed(file == SYSM_PAM_FILE_LOGIN ? "auth include common-auth"
                                               : "auth include common-auth_rm");
        account_lines(o, file, error_enable,
                      "auth [success=ignore] pam_echo.so Local authentication failed");
    } else if (type == SYSM_AAA_LIST_ACCOUNTING) {
        o += fixed(file == SYSM_PAM_FILE_LOGIN ? "session  include  common-auth"
                                               : "session  include  common-auth_rm");
    }
    o += fixed("# End of Local");
    return 0;
}

// Appends to o without committing it. The caller keeps *previous across calls, so that the servers
// of later groups reuse the password asked for by the first one.
int sysm_pam_tacacs_lines_write(uint32_t type, std::string &o, list *servers,
                                const sysm_tacacs_master *tacacs, bool *previous, uint32_t file,
                                uint32_t slot)
{
    int rc = tacacs_section(type, o, servers, tacacs, previous, file, slot);
    if (rc != 0) tacacs_log(tacacs, SYSM_AAA_LOG_ERR, "TACACS:Error in writing to file.\n");
    return rc;
}

int sysm_pam_tacacs_method_write(uint32_t type, std::string &o, const sysm_tacacs_master *tacacs,
                                 bool *previous, uint32_t file, uint32_t slot)
{
    return tacacs_method(type, o, tacacs, previous, file, slot);
}

// Works in a fixed order: find both markers, build the section in body, set the deny line in
// common-auth, and commit the service file last. A slot that fails ends the call before either
// file is changed.
int sysm_pam_aaa_section_write(uint32_t type, uint32_t file, sysm_aaa_master *aaa)
{
    if (file > SYSM_PAM_FILE_LOGIN) {
        sysm_aaa_log(SYSM_AAA_LOG_DEBUG, "AAA: No file to update AAA configuration.");
        return 0;
    }
    if (aaa == nullptr || type >= SYSM_AAA_LIST_ROWS) return RESULT_ERROR;
    const bool acc = type == SYSM_AAA_LIST_ACCOUNTING;
    const char *start_marker = acc ? kAccStart : kAuthStart;
    const char *end_marker = acc ? kAccEnd : kAuthEnd;
    const char *path = kServiceFiles[file];
    lines in;
    if (int rc = pal_pam_read_for_rewrite(path, &in); rc != 0) return rc;
    // Both markers are checked before anything is written, common-auth included.
    size_t start = 0;
    while (start < in.size() && !has(in[start], start_marker)) start++;
    // The search begins at the start marker, so an end marker standing before it is not accepted.
    size_t end = start;
    while (end < in.size() && !has(in[end], end_marker)) end++;
    if (start == in.size() || end == in.size()) {
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA: File %d is corrupted.", int(file));
        return RESULT_ERROR;
    }

    const sysm_tacacs_master *t = sysm_tacacs_master_get();
    // previous says that an earlier method already asked for the password, last_remote that no
    // local or none section has followed the latest remote method, and local_written that a local
    // section came from the list itself.
    bool previous = false, last_remote = false, local_written = false;
    uint32_t empty = 0;
    std::string body;
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) {
        switch (aaa->methods[type][j]) {
            case SYSM_AAA_METHOD_TACACS:
                if (int rc = sysm_pam_tacacs_method_write(type, body, t, &previous, file, j);
                    rc != 0) {
                    sysm_aaa_log(SYSM_AAA_LOG_DEBUG, "AAA: Could not write TACACS entries.");
                    return rc;
                }
                previous = last_remote = true;
                break;
            case SYSM_AAA_METHOD_RADIUS:
                if (radius_section(body, type, file, j) != 0) {
                    sysm_aaa_log(SYSM_AAA_LOG_DEBUG, "AAA: Could not write RADIUS entries.");
                    return PAL_FILE_WRITE_ERROR;
                }
                previous = last_remote = true;
                break;
            // An LDAP slot adds no lines and leaves the flags alone, but it is not counted as
            // empty either.
            case SYSM_AAA_METHOD_LDAP:
                break;
            case SYSM_AAA_METHOD_LOCAL:
                sysm_pam_local_lines_write(type, body, aaa->error_enable, file);
                previous = local_written = true;
                last_remote = false;
                break;
            case SYSM_AAA_METHOD_NONE:
                body += none_section(type, file, aaa->error_enable);
                last_remote = false;
                break;
            default:
                empty++;
                break;
        }
    }
    // A list that ends in a remote method must not fall through to the rest of the file.
    if (file != SYSM_PAM_FILE_LOGIN && last_remote && !acc) body += fixed(kDeny);
    // With no method in any slot the service file would have nothing to authenticate with, so the
    // local section is written as if it had been configured.
    if (empty == SYSM_AAA_LIST_SLOTS) {
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA: PAL - No method enabled!!!");
        sysm_pam_local_lines_write(type, body, aaa->error_enable, file);
    } else if ((type == SYSM_AAA_LIST_REMOTE_LOGIN && aaa->remote_fallback_local == 1 &&
                !local_written) ||
               (type == SYSM_AAA_LIST_CONSOLE_LOGIN && aaa->console_fallback_local == 1 &&
                !local_written)) {
        sysm_aaa_log(SYSM_AAA_LOG_ERR,
                     "AAA: PAL - 'Fallback to local mode in case of error' enabled!!!");
        sysm_pam_local_lines_write(type, body, aaa->error_enable, file);
    }

    // The local stack denies unless the list ends in local (or this is accounting). A none
    // behind local ends it too: the deny would refuse the password local accepted, and a
    // password local refused stays refused.
    uint32_t last = SYSM_AAA_LIST_SLOTS - 1 - empty;
    // The filled slots are taken to come first, so two of them give last = 1. For local then none
    // it steps back to 0, and the list counts as ending in local. With every slot empty last has
    // wrapped around to the largest value, which is why both tests look at empty before they index
    // the table.
    if (empty + 1 < SYSM_AAA_LIST_SLOTS && aaa->methods[type][last] == SYSM_AAA_METHOD_NONE) last--;
    bool ends_local =
        empty < SYSM_AAA_LIST_SLOTS && aaa->methods[type][last] == SYSM_AAA_METHOD_LOCAL;
    if (acc || (ends_local && local_written)) {
        // Failing to comment the deny line out is only logged, and the service file is still
        // written. Failing to make it active returns at once, so the service file is not replaced
        // without its matching deny line.
        if (common_auth_deny(file, true) != 0)
            sysm_aaa_log(SYSM_AAA_LOG_DEBUG, "AAA: Could not write local deny entry");
    } else if (int rc = common_auth_deny(file, false); rc != 0) {
        sysm_aaa_log(SYSM_AAA_LOG_DEBUG, "AAA: Could not write local deny entry");
        return rc;
    }

    std::string o;
    for (size_t i = 0; i <= start; i++) o += in[i];
    o += body;
    for (size_t i = end; i < in.size(); i++) o += in[i];
    return pal_pam_commit(path, o, kServiceMode);
}

// Changes one slot and copies every other line as it is, which spares the other methods and the
// common-auth files. If the section is not in the file, the text is committed as it was read.
int sysm_pam_tacacs_section_refresh(uint32_t type, uint32_t file, const sysm_tacacs_master *tacacs,
                                    uint32_t slot)
{
    if (file > SYSM_PAM_FILE_LOGIN || slot >= SYSM_AAA_LIST_SLOTS) return 0;
    const bool acc = type == SYSM_AAA_LIST_ACCOUNTING;
    const char *path = kServiceFiles[file];
    const std::string inner_start = str_format("# Start of TACACS%u", slot);
    const std::string inner_end = str_format("# End of TACACS%u", slot);
    lines in;
    if (pal_pam_read_lines(path, &in) != 0) return PAL_FILE_OPEN_ERROR;
    std::string o;
    bool inside = false, previous = false;
    for (size_t i = 0; i < in.size(); i++) {
        const std::string &line = in[i];
        // Inner markers count only between the outer markers of the requested kind, so an
        // accounting refresh leaves the TACACS+ section with the same number in the auth part
        // alone.
        if (has(line, acc ? kAccStart : kAuthStart)) inside = true;
        if (has(line, acc ? kAccEnd : kAuthEnd)) inside = false;
        // A RADIUS or LDAP section further up has already asked for the password, so the new
        // TACACS+ lines get try_first_pass and the user is not prompted again.
        if (inside && (has(line, "# Start of RADIUS") || has(line, "# Start of LDAP")))
            previous = true;
        if (inside && has(line, inner_start.c_str())) {
            if (int rc = tacacs_method(type, o, tacacs, &previous, file, slot); rc != 0) {
                tacacs_log(tacacs, SYSM_AAA_LOG_ERR, "TACACS:Error in writing to file.\n");
                return rc;
            }
            while (i < in.size() && !has(in[i], inner_end.c_str())) i++;
            // i now stands on the old end marker, and the increment of the for loop steps past it.
            // The replacement has brought its own end marker, so copying the old one would leave
            // two.
            continue;
        }
        o += line;
    }
    return pal_pam_commit(path, o, kServiceMode);
}

// Only slots set to TACACS+ are refreshed, each one in all three service files. Without an AAA
// record there is nothing to refresh, and the result is 0.
int sysm_tacacs_pam_refresh(uint32_t type, const sysm_tacacs_master *tacacs)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    int rc = 0;
    if (m == nullptr || type >= SYSM_AAA_LIST_ROWS) return 0;
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) {
        if (m->methods[type][j] != SYSM_AAA_METHOD_TACACS) continue;
        for (uint32_t file : {SYSM_PAM_FILE_TELNET, SYSM_PAM_FILE_SSHD, SYSM_PAM_FILE_LOGIN}) {
            rc = sysm_pam_tacacs_section_refresh(type, file, tacacs, j);
            tacacs_log(tacacs, SYSM_AAA_LOG_DEBUG,
                       "TACACS: Update configuration file %d status %s statuscode %d", int(file),
                       rc == 0 ? "SUCCESS" : "ERROR", rc);
        }
    }
    return rc;
}

int sysm_aaa_config_refresh(uint32_t mask)
{
    // Called before the record is looked up, so the hook sees every request, including those that
    // then fail for lack of a record.
    if (sysm_aaa_refresh_hook != nullptr) sysm_aaa_refresh_hook(mask);
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr) return SYSM_AAA_FAILED_TO_REFRESH;
    // The passes of several types rewrite the same files (common-auth_rm's deny line is set by
    // the remote-login and the accounting passes): each file is written once, in its last state.
    sysm_pam_files_hold();
    bool failed = false;
    for (uint32_t t = SYSM_AAA_LIST_FIRST; t <= SYSM_AAA_LIST_LAST; t++) {
        // Bit t stands for list type t, so a mask of 0x6 selects types 1 and 2.
        if (!(mask & (1u << t))) continue;
        // Types other than the two login lists and accounting have no service file. Their vector
        // stays empty, and only the RADIUS client files may be refreshed for them.
        std::vector<uint32_t> files;
        if (t == SYSM_AAA_LIST_REMOTE_LOGIN || t == SYSM_AAA_LIST_ACCOUNTING)
            files = {SYSM_PAM_FILE_TELNET, SYSM_PAM_FILE_SSHD};
        else if (t == SYSM_AAA_LIST_CONSOLE_LOGIN)
            files = {SYSM_PAM_FILE_LOGIN};
        for (uint32_t file : files) {
            int rc = sysm_pam_aaa_section_write(t, file, m);
            sysm_aaa_log(SYSM_AAA_LOG_DEBUG,
                         "AAA: Update configuration file %d status %s statuscode %d.", int(file),
                         rc == 0 ? "SUCCESS" : "ERROR", rc);
            // Failures are collected instead of returned, so one bad file does not keep the rest
            // from being updated, and control always reaches the release that ends the hold.
            failed |= rc != 0;
        }
        for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) {
            if (m->methods[t][j] != SYSM_AAA_METHOD_RADIUS) continue;
            int rc = sysm_hook.radius_client_files_refresh();
            sysm_aaa_log(SYSM_AAA_LOG_DEBUG,
                         "AAA: Update radius server file status %s statuscode %d.",
                         rc == 0 ? "SUCCESS" : "ERROR", rc);
            failed |= rc != 0;
        }
    }
    // The held files are put in place here, so a write error may show up only now and has to count
    // towards the result.
    if (sysm_pam_files_release() != 0) failed = true;
    return failed ? SYSM_AAA_FAILED_TO_REFRESH : 0;
}

// Prepares a stock file once: when the start marker is already there the service file is left
// alone, so running it at every start is harmless to sections written since.
int sysm_pam_aaa_sections_install(uint32_t type, uint32_t file)
{
    if (file > SYSM_PAM_FILE_LOGIN) return 0;
    const bool acc = type == SYSM_AAA_LIST_ACCOUNTING;
    const char *path = kServiceFiles[file];
    lines in;
    if (int rc = pal_pam_read_for_rewrite(path, &in); rc != 0) return rc;
    bool marked = false;
    for (const std::string &line : in) marked |= has(line, acc ? kAccStart : kAuthStart);
    if (!marked && !in.empty()) {
        std::string o;
        if (!acc) {
            // The distribution's own stacks leave; the markers follow the header line.
            for (const std::string &line : in) {
                bool drop = (has(line, "auth") &&
                             (has(line, "password-auth") || has(line, "system-auth"))) ||
                            (has(line, "account") &&
                             (has(line, "system-auth") || has(line, "password-auth"))) ||
                            (has(line, "auth") && has(line, "pam_securetty.so"));
                if (drop) continue;
                o += line;
                // The pair goes in empty and directly after the header, so the AAA section later
                // stands ahead of the remaining modules in the file.
                if (has(line, kPamHeader)) o += fixed(kAuthStart) + fixed(kAuthEnd);
            }
        } else {
            for (const std::string &line : in) {
                // "session", blanks, then the distribution's stack named.
                bool drop = false;
                // The first word must be exactly "session": the character after it has to be a
                // blank or a tab, so "#session" and longer words are kept. The length is tested
                // before that character is read.
                if (line.compare(0, 7, "session") == 0 && line.size() > 7 &&
                    (line[7] == ' ' || line[7] == '\t'))
                    drop = has(line, "password-auth") || has(line, "system-auth");
                if (!drop) o += line;
            }
            // A last line without a newline would otherwise run together with the start marker.
            if (!o.empty() && o.back() != '\n') o += '\n';
            o += fixed(kAccStart) + fixed(kAccEnd);
        }
        if (int rc = pal_pam_commit(path, o, kServiceMode); rc != 0) return rc;
    }

    // The common-auth files need their markers only once, so that part is tied to the remote-login
    // type; calls for other types end here.
    if (type != SYSM_AAA_LIST_REMOTE_LOGIN) return 0;
    const char *common = common_auth_of(file);
    mode_t mode = 0644;
    if (int rc = pal_pam_read_for_rewrite(common, &in, &mode); rc != 0) return rc;
    for (const std::string &line : in)
        if (has(line, kAuthStart)) return 0;
    if (in.empty()) return 0;
    // The stock deny line makes way for an empty marker pair at the same position.
    // common_auth_deny later fills it with the active or the commented line.
    std::string o;
    for (const std::string &line : in)
        o += has(line, "auth") && has(line, "pam_deny.so") ? fixed(kAuthStart) + fixed(kAuthEnd)
                                                           : line;
    return pal_pam_commit(common, o, mode);
}

// Puts each tally line in front of the first line of its kind, so that attempts are counted before
// a password module can end the stack.
int sysm_pam_tally_install()
{
    lines in;
    mode_t mode = 0644;
    if (int rc = pal_pam_read_for_rewrite(kCommonAuth, &in, &mode); rc != 0) return rc;
    std::string o;
    bool auth_done = false, account_done = false;
    for (const std::string &line : in) {
        if (!auth_done && has(line, kTallyAuth)) return 0;  // the lines are there already
        // Comment lines that merely mention auth are passed over, since the tally line has to
        // precede the first module line that is in effect.
        if (!auth_done && has(line, "auth") && line[0] != '#') {
            // kTallyAuth ends in "deny=", so the number completes the argument. The same constant
            // without its number is what finds the line again later.
            o += str_format("%s%u\n", kTallyAuth, SYSM_AAA_MAX_FAIL_DEFAULT);
            auth_done = true;
        }
        if (!account_done && has(line, "account") && !has(line, kTallyAccount)) {
            o += std::string(kTallyAccount) + "\n";
            account_done = true;
        }
        o += line;
    }
    return pal_pam_commit(kCommonAuth, o, mode);
}

// Changes the failure limit on a line that is already there and adds none, so
// sysm_pam_tally_install has to have run before.
int sysm_pam_tally_deny_set(uint32_t count)
{
    lines in;
    mode_t mode = 0644;
    if (int rc = pal_pam_read_for_rewrite(kCommonAuth, &in, &mode); rc != 0) return rc;
    // A matching line is rebuilt as a whole from the constant: a count of 5 turns it into one
    // ending in deny=5, and options added by hand are lost. Other lines are copied.
    std::string o;
    for (const std::string &line : in)
        o += has(line, kTallyAuth) ? str_format("%s%u\n", kTallyAuth, count) : line;
    return pal_pam_commit(kCommonAuth, o, mode);
}
