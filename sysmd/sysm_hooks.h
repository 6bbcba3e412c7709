// Core: the questions a module answers for the others, and the requests a core service makes
// of a module, as the slots of one table, so that neither side includes the other (a module
// includes the core, never another module). The composition fills every slot once, with the
// answering module's own function or a line that reads its record (sysm_module.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sysmd/sysm_config_text.h"

struct cli_context;
struct interface;
struct list;
struct list_node;
struct sysm_aaa_group;
struct sysm_aaa_master;
struct sysm_aaa_server_request;
struct sysm_copy_request;
struct sysm_job;
struct sysm_tacacs_master;

// The servers a management access class belongs to: the list's usage bit (ACCESS_SERVICE_SSH,
// _TELNET), and the size of a bound class's name (three digits and the terminator).
enum sysm_mgmt_service : uint8_t {
    SYSM_MGMT_SERVICE_SSH = 0x1,
    SYSM_MGMT_SERVICE_TELNET = 0x2,
};
inline constexpr uint32_t SYSM_MGMT_ACL_CLASS_SIZE = 4;

// The SSH server's host keys (bits of the ssh_host_keys slot) and a key type's value.
enum : uint8_t {
    SSH_KEY_RSA = 0x1,
    SSH_KEY_DSA = 0x2,
    SSH_KEY_ECDSA = 0x8,
    SSH_KEY_DEFAULT = SSH_KEY_RSA | SSH_KEY_ECDSA,  // no type named
    SSH_KEY_INVALID = 0xff,
};

// The password forms of the user_add slots (how an account's password is given).
enum : int {
    SYSM_USER_PASSWORD_ENCRYPTED = 1,
    SYSM_USER_PASSWORD_CLEAR = 2,
};

struct sysm_hooks {
    // Whether each DHCP role is on: a role refuses to start beside another.
    bool (*dhcpc_configured)();
    bool (*dhcpd_enabled)();
    bool (*dhcp_relay_on)();
    bool (*dhcp_relay_no_l3_on)();
    // The reload's requests: whether ZTP runs and stopping it (a step of the reload's job: done
    // gets the stop's code); bringing the telnet and SSH servers back as their modules have them
    // after a reboot that failed.
    bool (*ztp_running)();
    void (*ztp_stop_job)(sysm_job *job, std::function<void(sysm_job *job, int code)> done);
    void (*remote_servers_restore)();
    // The ports the SSH and telnet servers listen on.
    uint16_t (*ssh_port)();
    uint16_t (*telnet_port)();
    // What "show running-config security" prints of the two servers: whether each is on, the
    // SSH login attempts and host keys (SSH_KEY_* bits), and the RSA host key's fingerprint line
    // (0, or non-zero when it cannot be read).
    bool (*telnet_server_on)();
    bool (*ssh_server_on)();
    uint8_t (*ssh_login_attempts)();
    uint8_t (*ssh_host_keys)();
    // The RSA host key's fingerprint line, as a step of job (ssh-keygen runs through it).
    void (*ssh_rsa_fingerprint_job)(
        sysm_job *job, std::function<void(sysm_job *job, int rc, const std::string &line)> next);
    // The time zone changed: TACACS+ rewrites its settings file, which carries it.
    int (*timezone_changed)();
    // The SSH server comes back as its module has it, after the telnet server was restored.
    int (*ssh_server_restore)();
    // A port change of the SSH or telnet server moves the iptables rules of the access class
    // bound to it (in place when in_place is set; done gets the result); the class bound to a
    // server ("" when none), as the SSH server reads it for its own access list.
    void (*mgmt_acl_port_move_submit)(bool in_place, sysm_mgmt_service service, int new_port,
                                      int old_port, std::function<void(int rc)> done);
    const char *(*mgmt_acl_class)(sysm_mgmt_service service);

    // The AAA model's requests of its RADIUS and TACACS+ clients: the RADIUS client files
    // brought in line with the method lists, the pam_radius files removed, the RADIUS request
    // children made and ended, and the TACACS+ lines of one list's PAM sections rewritten.
    int (*radius_client_files_refresh)();
    int (*radius_pam_files_remove)();
    int (*radius_children_create)();
    int (*radius_children_destroy)();
    int (*tacacs_pam_refresh)(uint32_t type, const sysm_tacacs_master *tacacs);

    // The AAA model's operations its TACACS+ and RADIUS clients use on their servers and groups
    // (records of sysm_aaa_model.h; kind 1 TACACS+, 2 RADIUS): the record (NULL before the AAA
    // module), the lists of a kind and lookups in them, a method list's use of a method, the
    // groups' running-configuration lines, a group made when missing, a server deleted (a
    // refresh mask or an error code), the lists emptied, a server added or updated and its
    // settings reset from a host command (the usage mask OR-ed into *mask), and the sorted
    // server listing of the shows.
    sysm_aaa_master *(*aaa_master_get)();
    list *(*aaa_server_list_get)(uint32_t kind);
    list *(*aaa_group_list_get)(uint32_t kind);
    list_node *(*aaa_server_find)(list *servers, const char *host);
    list_node *(*aaa_group_find)(list *groups, const char *name);
    int (*aaa_method_list_has)(uint32_t type, uint32_t code);
    void (*aaa_groups_print)(const sysm_config_piece_fn &out, uint32_t kind, const char *kind_name,
                             const char *default_name, const char *member_indent);
    sysm_aaa_group *(*aaa_group_add)(const char *name, uint32_t kind);
    int (*aaa_server_delete)(const char *host, uint32_t kind);
    void (*aaa_server_list_flush)(uint32_t kind);
    void (*aaa_group_list_flush)(uint32_t kind);
    int (*aaa_server_add)(sysm_aaa_server_request request, uint32_t kind, uint32_t *mask);
    int (*aaa_server_attr_remove)(sysm_aaa_server_request request, uint32_t kind, uint32_t *mask);
    int (*aaa_server_show_sorted)(cli_context *ctx, uint32_t kind);

    // The DHCP relay's interface hooks (an address added or deleted, an interface gone) re-apply
    // the other DHCP services and the AAA files: the DHCP server's restart (test 1 checks the
    // file first), the PAM and RADIUS client files of the method lists in mask, and the
    // shared-VLAN relay's restart, customer withdrawal, uplink (NULL when none) and its drop, and
    // its broadcast suppression (shared with the relay: 0, or -1 when it could not be sent).
    int (*dhcpd_restart)(int test);
    int (*aaa_config_refresh)(uint32_t mask);
    void (*dhcp_relay_no_l3_apply)();
    int (*dhcp_relay_no_l3_customer_set)(interface *ifp, int add, int notify);
    interface *(*dhcp_relay_no_l3_uplink)();
    void (*dhcp_relay_no_l3_uplink_drop)(int notify);
    int (*dhcp_relay_bcast_suppress)(uint8_t value);

    // The copy module's transfers as ZTP and the private MIB drive them: the copy lock (take 1
    // takes it, RESULT_ERROR when held; any other value releases it), the ZTP download and
    // installation (in the ZTP child), the platform name a transfer child's firmware check uses
    // (asked before the fork; cleared when ask is false), and the two copy jobs with their start,
    // object writes and status.
    int (*copy_lock_set)(int take);
    int (*ztp_download)(const uint8_t source[4], const char *credentials, const char *scheme,
                        const char *server, const char *directory, const char *file_name);
    void (*firmware_platform_prefetch)(bool ask);
    sysm_copy_request *copy_snmp_job;
    sysm_copy_request *copy_save_job;
    int (*copy_start)(sysm_copy_request *job);
    int (*copy_object_set)(uint32_t object, const uint8_t *value, size_t value_len, uint8_t type);
    uint32_t (*copy_status_get)(const sysm_copy_request *job);

    // The local accounts as the private MIB checks, creates and removes them (the codes of the
    // username commands; role by name, form SYSM_USER_PASSWORD_*): in place, or through the
    // background runner with done given the code.
    int (*user_name_validate)(const char *name);
    int (*user_password_length_check)(const char *password);
    int (*user_encrypted_password_check)(const char *password);
    const char *(*user_role_name)(uint8_t privilege);
    int (*user_add)(const char *name, const char *password, int form, const char *role);
    int (*user_delete)(const char *name);
    void (*user_add_submit)(const char *name, const char *password, int form, const char *role,
                            std::function<void(int code)> done);
    void (*user_delete_submit)(const char *name, std::function<void(int code)> done);
    // The SSH key commands' questions on an account: whether it is on the list, whether its name
    // is reserved (1) or not (0), the username commands' printer of a result code, and the
    // public-key file field of its record (NULL without the account; *size, when not NULL, its
    // size), which the key commands set and clear.
    int (*user_exists)(const char *name);
    int (*user_name_reserved)(const char *name);
    int (*user_result_print)(cli_context *ctx, int code);
    char *(*user_pubkey_file)(const char *name, size_t *size);
};

extern const sysm_hooks sysm_hook;
