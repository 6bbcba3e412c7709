// A VR's host-settings record: host name, configuration file and lock, passwords, banner and
// local users, created with the VR and freed with it.
#pragma once

#include <cstdint>

struct vr;
struct list;
struct cli_context;
struct lib_globals;

// Flags at creation: bit 0 password encryption, bit 3 (not read here).
inline constexpr uint8_t VR_HOST_FLAG_PASSWORD_ENCRYPT = 0x01;
inline constexpr uint8_t VR_HOST_FLAGS_INITIAL = 0x09;
// Set when the configuration daemon has sent the whole startup configuration (command 8).
inline constexpr uint8_t VR_HOST_FLAG_CONFIG_DONE = 0x20;

// Bit 0 of vr_host_user::flags: the entry is left out of the running configuration.
inline constexpr uint8_t VR_HOST_USER_HIDDEN = 0x01;

// A local user entry of the host record's list (the list frees its entries).
struct vr_host_user {
    char *name;
    uint8_t flags;  // VR_HOST_USER_*
    uint8_t privilege;
    char *password;          // plain, or NULL
    char *password_encrypt;  // stored form, or NULL
};

using vr_host_hostname_hook_fn = int (*)(vr *v);

struct vr_host {
    vr *owner;
    char *name;               // host name, owned, or NULL
    uint8_t flags;            // VR_HOST_FLAG_*
    int32_t word;             // -1 at creation; not read
    char *config_file;        // the startup configuration file, set by the daemon; owned
    cli_context *lock_owner;  // the session holding configuration mode alone, or NULL
    uint32_t lock_session;    // its shell session (the context's shell_pid): one configuration
                              // line's context serves every shell session of that line
    uint8_t multi_config;     // 1: several sessions may be in configuration mode at once
    char *password;           // login password, plain
    char *password_encrypt;   // login password, stored form
    char *enable;             // enable password (plain, or the hash given as encrypted)
    char *enable_encrypt;     // enable password hash
    char *motd;               // banner: owned, or the globals' shared version banner
    list *users;              // vr_host_user entries
    vr_host_hostname_hook_fn hostname_hook;  // called after a host-name change
};

// The VR a command runs in: the context's, else VR 0 of the context's (or the process's) globals;
// NULL when there is none.
vr *vr_host_context_vr(cli_context *ctx);
// Creates the VR's host record when it has none (zeroed, flags VR_HOST_FLAGS_INITIAL, word -1,
// banner the globals' version banner, an empty user list) and returns it; NULL for a NULL VR.
vr_host *vr_host_get(vr *v);
// Frees the VR's host record with its strings and user entries and clears the VR's pointer.
void vr_host_free(vr *v);
// VR deletion's part (vr_host_delete_hook): removes the host files when the VR has
// VR_FLAG_HOST_DIR, then frees the record.
void vr_host_delete(vr *v);
// True when the banner is the globals' shared version banner (never freed by the record).
bool vr_host_motd_shared(const vr_host *h);
// Makes ctx's shell session the owner of the configuration lock.
void vr_host_config_owner_set(vr_host *h, cli_context *ctx);
// The lock is held by ctx's shell session.
bool vr_host_config_owned_by(const vr_host *h, const cli_context *ctx);
// Releases the configuration lock of the context's VR when ctx holds it and multi config access
// is off (the "exit"/"end" release, installed as cli_config_owner_release_hook).
void vr_host_config_owner_release(cli_context *ctx);
// A shell session ended: every VR's configuration lock that it held through ctx is released. A
// lock never outlives its session, whatever mode the session was in when it went away.
void vr_host_config_session_end(lib_globals *g, const cli_context *ctx, uint32_t session);
// Every session that ctx served ended (its configuration line went down): their locks go.
void vr_host_config_context_end(lib_globals *g, const cli_context *ctx);
// When the VR has a host record with a configuration file: removes that file, and the folder
// named by the saved working directory, '/' and the VR name.
void vr_host_file_remove(vr *v);
