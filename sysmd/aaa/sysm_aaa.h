// Module: the AAA model of sysmd: servers of three kinds, named server groups and the seven ordered
// method lists, with their lookups, membership kept in both directions, the method-list
// set/unset with its undo copy, and the module's start and end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sysmd/sysm_aaa_clients.h"
#include "sysmd/sysm_aaa_model.h"
#include "sysmd/sysm_config_text.h"

struct list;
struct list_node;
struct cli_context;
struct cli_tree;
struct cfgbuf;

// ---- module ----

// Makes the master and its lists, prepares the PAM files, installs the commands, makes the
// default groups and runs the first refresh. 0, SYSM_API_MEMORY_ERROR or SYSM_AAA_SERVICE_ERROR.
int sysm_aaa_init();
// Resets every list to local, refreshes, and frees everything. 0.
int sysm_aaa_shutdown();
// The no-debug table's entry: debugging off.
void sysm_aaa_debug_reset();
// The master (NULL before sysm_aaa_init).
sysm_aaa_master *sysm_aaa_master_get();
// Bit t for every method list t that holds a group method (TACACS+, RADIUS or LDAP).
uint32_t sysm_aaa_group_list_mask();
// Logs through the daemon's record at level, only while AAA debugging is on.
void sysm_aaa_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- lookups ----

list *sysm_aaa_server_list_get(uint32_t kind);
list *sysm_aaa_group_list_get(uint32_t kind);
// The groups of kind other than default_name, piece by piece into out: "aaa group server KIND
// NAME", a line per member (member_indent before "server"), a blank line.
void sysm_aaa_groups_print(const sysm_config_piece_fn &out, uint32_t kind, const char *kind_name,
                           const char *default_name, const char *member_indent);
list_node *sysm_aaa_server_find(list *servers, const char *host);
list_node *sysm_aaa_group_find(list *groups, const char *name);
// The kind of the first group list (TACACS+, RADIUS, LDAP) holding name; 0 when none does.
uint32_t sysm_aaa_group_kind(const char *name);
// True when group is a live group of some kind (a mode's object may outlive its group).
bool sysm_aaa_group_exists(const sysm_aaa_group *group);

// ---- groups and servers ----

// The group of that name in kind's list, made when missing; NULL when another kind has the
// name or memory fails.
sysm_aaa_group *sysm_aaa_group_add(const char *name, uint32_t kind);
// Makes the configured server host a member of group; refreshes the lists naming the group.
int sysm_aaa_group_server_add(sysm_aaa_group *group, const char *host);
// Takes host out of group unless that would leave a list without its only active server.
int sysm_aaa_group_server_delete(sysm_aaa_group *group, const char *host);
// Deletes the group name of kind ("no aaa group server"); clears modes pointing at it.
int sysm_aaa_group_delete(const char *name, uint32_t kind);
// Deletes server host of kind: a refresh mask (>= 0) for the caller, or an error code.
int sysm_aaa_server_delete(const char *host, uint32_t kind);
void sysm_aaa_server_list_flush(uint32_t kind);
void sysm_aaa_group_list_flush(uint32_t kind);
// Frees one server record (not its memberships: callers unlink those first).
void sysm_aaa_server_free(sysm_aaa_server *server);

// ---- method lists ----

int sysm_aaa_method_list_has(uint32_t type, uint32_t code);
// First slot holding code, or SYSM_AAA_LIST_SLOTS.
uint32_t sysm_aaa_method_index(uint32_t type, uint32_t code);
// 1 when every slot of the list holds code or nothing.
int sysm_aaa_method_list_only(uint32_t type, uint32_t code);
int sysm_aaa_method_list_set(int argc, char **argv, uint32_t type, char *errname);
int sysm_aaa_method_list_unset(int argc, char **argv, uint32_t type, char *errname);
void sysm_aaa_method_list_save(uint32_t type, sysm_aaa_master *copy);
void sysm_aaa_method_list_restore(uint32_t type, sysm_aaa_master *copy);
void sysm_aaa_method_list_copy_free(uint32_t type, sysm_aaa_master *copy);
void sysm_aaa_method_group_set(uint32_t type, const char *name, uint32_t slot);
void sysm_aaa_method_list_names_clear(uint32_t type);
// Splits text in place at white space; pointers to at most 11 words into words. The count.
int sysm_aaa_split_words(char *text, char **words);

// ---- commands ----

void sysm_aaa_cli_install(cli_tree *tree);
void sysm_aaa_method_list_show(uint32_t type, cli_context *ctx);
// 0 for code 0; else prints the error table's text (text fills its %s) and returns 1.
int sysm_aaa_cli_return(cli_context *ctx, int code, const char *text);
// The error table's text for code ("%% Error in operation\n" for codes it lacks).
const char *sysm_aaa_error_text(int code);

// ---- running configuration ----

inline constexpr size_t SYSM_AAA_CONFIG_LINE_SIZE = 512;

// The command line of method list type (without newline) into line.
void sysm_aaa_list_line(uint32_t type, char *line, size_t size);
// Appends the AAA lines to buf.
void sysm_aaa_config_write(cfgbuf *buf);
// The AAA block of the running configuration, through the context's output.
void sysm_aaa_config_write(cli_context *ctx);

// Orderings of sorted server lists by the address bytes of their hosts.
int sysm_aaa_server_cmp_ipv4(void *a, void *b);
int sysm_aaa_server_cmp_ipv6(void *a, void *b);
