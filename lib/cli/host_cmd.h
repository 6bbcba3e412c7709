// Host commands of every daemon: host name, enable and disable, configuration mode with its
// lock, the message-of-the-day banner, the enable password and "show version".
#pragma once

#include <cstddef>
#include <cstdint>

struct lib_globals;
struct cli_context;
struct ifmd_client;
struct vr;

inline constexpr size_t HOST_NAME_MAX_LEN = 64;
inline constexpr size_t HOST_BANNER_MAX_LEN = 256;
inline constexpr size_t HOST_PASSWORD_MAX_LEN = 64;
// A SHA-512 crypt hash: "$6$", 8 salt characters, "$", 86 hash characters.
inline constexpr size_t HOST_CRYPT_HASH_SIZE = 128;

// Results of host_hostname_unset besides 0.
enum : int {
    HOST_HOSTNAME_NOT_FOUND = 3,
    HOST_HOSTNAME_DEFAULT = 4,
};

// True when name may be a host name: 1 to 64 characters, none a control character, a blank,
// '/', '#' or a backslash (the name becomes a line of /etc/hostname and of the configuration,
// and an argument of the RADIUS lines of the PAM files).
bool host_hostname_valid(const char *name);
// Sets the system host name (and /etc/hostname when that worked). 0 or -1 with errno.
int host_hostname_apply(const char *name, vr *v);
// "hostname": applies the name; when it differs from the stored one, stores it, sends message
// 340, calls the VR's host-name hook and reloads syslog. 0.
int host_hostname_set(vr *v, const char *name);
// How syslog learns a new host name: NULL (the default) reloads it through the background
// runner (pal_syslog_reload_start); a daemon that shares one reload among its own changes sets
// its own. Nobody waits for the reload: the host-name line answers at once.
extern void (*host_syslog_reload)(lib_globals *g);
// "no hostname": HOST_HOSTNAME_NOT_FOUND when name is given and is not the current one; else
// the stored name is dropped and the device name reported by the interface daemon applied. 0.
int host_hostname_unset(vr *v, const char *name);
// Message 340 with the name, when the client is connected and the message fits. 0 or -1.
int ifmd_client_send_hostname(ifmd_client *client, const char *name);

// 1 when text is a stored password hash: 13 characters without '$' (DES), or "$id$salt$hash"
// with id 1, 5 or 6 and a hash of 22, 43 or 86 characters, a salt of at most 16 characters,
// shorter than 107 characters in all. Else 0.
int host_password_crypt_format_check(const char *text);
// SHA-512 crypt of password with a fresh salt ("$6$" and 8 characters from getrandom()) into
// out. 0, or -1 when no salt or hash could be made.
int host_password_crypt(const char *password, char *out, size_t size);
// The same with a given salt setting ("$6$<salt>").
int host_password_crypt_with_salt(const char *password, const char *setting, char *out,
                                  size_t size);
// Turns every backslash followed by 'n' into a newline, in place.
void cli_unescape_newlines(char *text);

// "show version" (board files and /proc files through the system root).
int host_show_version(cli_context *ctx, int argc, char **argv);

// Installs the host commands into g's tree.
void host_commands_install(lib_globals *g);
