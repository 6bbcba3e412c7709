// Core: the AAA model's records as the AAA module keeps them and its TACACS+ and RADIUS
// clients read them (their servers are records of kind 1 and 2 here): the method-list types and
// methods, the server, group and master records, the host commands' request, and their limits
// and defaults. The model's operations are reached through sysm_hooks.h.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "sysmd/sysm_aaa_clients.h"

struct list;

// Method-list types (the rows of the tables below; bit t of every refresh mask).
enum sysm_aaa_list_type : uint32_t {
    SYSM_AAA_LIST_REMOTE_LOGIN = 1,
    SYSM_AAA_LIST_CONSOLE_LOGIN = 2,
    SYSM_AAA_LIST_ENABLE = 3,
    SYSM_AAA_LIST_MAB = 4,
    SYSM_AAA_LIST_IGMP = 5,
    SYSM_AAA_LIST_DOT1X = 6,
    SYSM_AAA_LIST_ACCOUNTING = 7,
};

// Content of a method slot; 1-3 are also the kinds of servers, groups and their lists.
enum sysm_aaa_method : uint32_t {
    SYSM_AAA_METHOD_EMPTY = 0,
    SYSM_AAA_METHOD_TACACS = 1,
    SYSM_AAA_METHOD_RADIUS = 2,
    SYSM_AAA_METHOD_LDAP = 3,
    SYSM_AAA_METHOD_LOCAL = 4,
    SYSM_AAA_METHOD_NONE = 5,
};

inline constexpr uint32_t SYSM_AAA_LIST_ROWS = 8;    // row 0 unused
inline constexpr uint32_t SYSM_AAA_LIST_SLOTS = 10;  // slots per method list
inline constexpr uint32_t SYSM_AAA_LIST_FIRST = 1;
inline constexpr uint32_t SYSM_AAA_LIST_LAST = 7;
inline constexpr uint32_t SYSM_AAA_MASK_ALL = 254;        // bits 1-7
inline constexpr uint32_t SYSM_AAA_GROUP_NAME_MAX = 127;  // a group name is shorter than 128
inline constexpr uint32_t SYSM_AAA_GROUP_WORDS_MAX = 8;   // group names in one command
inline constexpr uint32_t SYSM_AAA_SPLIT_WORDS_MAX = 11;  // words the splitter keeps
inline constexpr uint32_t SYSM_AAA_ERRNAME_SIZE = 128;    // callers' error-name buffers
inline constexpr uint32_t SYSM_AAA_SERVERS_MAX = 8;       // servers per kind
inline constexpr uint32_t SYSM_AAA_TACACS_PORT_DEFAULT = 49;
inline constexpr uint32_t SYSM_AAA_RADIUS_AUTH_PORT_DEFAULT = 1812;
inline constexpr uint32_t SYSM_AAA_RADIUS_ACCT_PORT_DEFAULT = 1813;
inline constexpr uint32_t SYSM_AAA_MAX_FAIL_DEFAULT = 3;
inline constexpr uint32_t SYSM_AAA_DEBUG = 0x1;  // bit 0 of the debug flag

// Log levels of the AAA lines.
inline constexpr int SYSM_AAA_LOG_ERR = 3;
inline constexpr int SYSM_AAA_LOG_INFO = 6;
inline constexpr int SYSM_AAA_LOG_DEBUG = 7;

// One named group.
struct sysm_aaa_group {
    char *name;     // owned, shorter than 128 characters
    list *servers;  // sysm_aaa_server pointers; NULL until the first member joins
};

// One configured server host of a kind.
struct sysm_aaa_server {
    char *host;  // as entered, owned; the key within its kind's list
    char *key;   // shared secret in clear, owned; NULL when none
    uint32_t timeout;
    list *groups;  // sysm_aaa_group pointers; NULL until the first group
    uint32_t auth_port;
    uint32_t key_encrypted;  // the key was entered in the "7" form
    uint32_t acct_port;
    uint32_t retransmit;
    uint32_t further_number;  // set by no command
    char *further_text;       // set by no command; owned
    uint32_t access_mode;     // 1: serves only IGMP requests
};

// The module's record (slot 4 of the module data).
// The shared pages of the RADIUS request children (sysm_radius_children_create and _destroy):
// the count of running children in a 4-byte shared mapping and a process-shared mutex in its
// own, with the mutex's attribute.
struct sysm_radius_children {
    uint32_t ready;  // 1 while both pages exist
    void *counter;
    void *mutex;
    pthread_mutexattr_t mutex_attr;
};

struct sysm_aaa_master {
    list *tacacs_servers;
    list *tacacs_groups;
    list *radius_servers;
    list *radius_groups;
    list *ldap_servers;
    list *ldap_groups;
    char *group_names[SYSM_AAA_LIST_ROWS][SYSM_AAA_LIST_SLOTS];  // owned copies or NULL
    uint32_t methods[SYSM_AAA_LIST_ROWS][SYSM_AAA_LIST_SLOTS];   // sysm_aaa_method
    uint32_t debug;
    uint32_t remote_fallback_local;   // set by no command
    uint32_t console_fallback_local;  // set by no command
    uint32_t error_enable;            // set by no command
    uint32_t max_fail;
    sysm_radius_children radius_children;
    char telnet_access_class[4];
    char ssh_access_class[4];
};

// Filled by a RADIUS or TACACS+ host command and passed by value to the server add and
// attribute removal; numbers are -1 when not given.
struct sysm_aaa_server_request {
    const char *host;
    const char *key;
    int32_t timeout;
    int32_t reserved;
    int32_t auth_port;
    int32_t key_encrypted;
    int32_t acct_port;
    int32_t retransmit;
    int32_t further_number;
    const char *further_text;
    int32_t access_mode;
};
