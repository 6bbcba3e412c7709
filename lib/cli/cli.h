// Commands of a daemon: command records, installers, mode ids, the command context handlers run
// in, and the matcher that turns a line into a command and its arguments.
#pragma once

#include <cstdint>

#include "lib/base/module.h"
#include "lib/cli/cli_tree.h"

struct list;
struct lib_globals;
struct vr;
struct cfgm_line_state;
struct cfgbuf;
struct cli_context;

using cli_mode_id = uint32_t;

// Mode ids with a fixed role (all ids are below CLI_MODE_MAX). Every mode a daemon installs
// commands in or writes configuration lines for is named here, and only here.
enum : cli_mode_id {
    AUTH_REQUEST_MODE = 2,  // the command layer asks the shell for a password
    CLI_MODE_AUX = 3,       // the host settings' second writer (writes nothing in practice)
    EXEC_MODE = 4,
    CONFIG_MODE = 5,
    CLI_MODE_DEBUG = 11,  // writer of the IGMP snooping debug lines
    CLI_MODE_INTERFACE = 16,
    CLI_MODE_DHCPD_POOL = 51,  // "ip dhcp pool NAME"
    CLI_MODE_NTP = 52,         // writer of the NTP and SNTP lines
    CLI_MODE_SYSLOG = 53,      // writer of the syslog-server lines
    CLI_MODE_PREFIX_LIST_IPV4 = 56,
    CLI_MODE_ACCESS_LIST = 57,  // writer of the IPv4 access lists
    CLI_MODE_PREFIX_LIST_IPV6 = 61,
    CLI_MODE_BRIDGE = 67,
    CLI_MODE_LINE_SKIPPED_BY_PM = 76,  // a line mode "show running-config pm" leaves out
    CLI_MODE_EXEC_INTERNAL = 78,       // installers only: exec mode at privilege 16
    CLI_MODE_MODIFIER = 80,            // output modifiers after '|' or '>'
    CLI_MODE_VLAN = 196,               // "VLAN configuration for custom cli"
    CLI_MODE_SYSTEM = 199,  // writer of sysmd's telnet, SSH, RADIUS, TACACS+, AAA and user lines
    CLI_MODE_TACACS_GROUP = 200,
    CLI_MODE_RADIUS_GROUP = 201,
    CLI_MODE_IGMP_GLOBAL = 212,  // writer of the global IGMP snooping lines
    CLI_MODE_IGMP_IF = 213,      // writer of the interfaces' IGMP snooping lines
    CLI_MODE_LDAP_GROUP = 223,
    CLI_MODE_SNMP = 274,  // "SNMP configuration"; the last mode "write memory" walks
    CLI_MODE_MAX = 276,
    CLI_MODE_CLOSE = 0xffffffff,  // cli_mode_exit_to: leaving exec mode closes the session
};

// Privileges: a node is usable by a line whose privilege is at least the node's.
enum : uint8_t {
    CLI_PRIV_NORMAL = 1,
    CLI_PRIV_ENABLE = 15,
    CLI_PRIV_INTERNAL = 16,  // show sockets, mode 78, privileged installs
};

// Command attributes.
enum : uint32_t {
    CLI_ATTR_HIDDEN = 0x1,
    CLI_ATTR_NO_PLUS = 0x1000,  // numbers of the command's ranges may not carry a '+'
};

// Handler results besides 0 (success); other values are failures whose message was printed.
enum : int {
    CLI_HANDLER_RESULT_2 = 2,  // travels to the configuration daemon as reply code 4
    CLI_HANDLER_RESULT_3 = 3,  // travels as reply code 3
};

// Session states of a context.
enum : uint32_t {
    CLI_SESSION_CLOSE = 1,    // close the session
    CLI_SESSION_SENT = 3,     // all output sent
    CLI_SESSION_NO_SEND = 5,  // finish without sending
};

// Context flags.
enum : uint32_t {
    CLI_CONTEXT_VR_SWITCH = 0x1,  // the context was switched into another VR
    // Set while a writer runs inside a walk over every mode (CLI_MODE_AUX and CONFIG_MODE
    // included), so a writer that also prints another mode's lines can leave them to that mode's
    // writer.
    CLI_CONTEXT_CONFIG_WALK_ALL = 0x2,
};

// Results of cli_parse.
enum : int {
    CLI_PARSE_OK = 0,
    CLI_PARSE_INCOMPLETE = 1,
    CLI_PARSE_EMPTY = 3,
    CLI_PARSE_AMBIGUOUS = 4,
    CLI_PARSE_NO_MATCH = 5,
    CLI_PARSE_NO_MODE = 6,
    CLI_PARSE_TOO_LONG = 7,
    CLI_PARSE_COMMENT = 8,
};

using cli_handler_fn = int (*)(cli_context *ctx, int argc, char **argv);
using cli_config_write_fn = int (*)(cli_context *ctx);
// Output function of a context: printf-like through lib_vsnprintf; arg is the context's out_arg.
using cli_out_fn = int (*)(void *arg, const char *format, ...);
using cli_completion_fn = int (*)(cli_context *ctx);

// One command, static; the installers write attributes, module bitmap, key and sub-module.
struct cli_command_def {
    const char *str;          // command string
    cli_handler_fn func;      // handler
    const char *const *help;  // NULL-terminated, one per word token of str
    uint32_t unused;
    uint32_t attr;              // CLI_ATTR_*
    cli_module_bitmap modules;  // written by cli_install_command_modules
    uint32_t key;               // written by cli_install_command_modules
    uint16_t submodule;         // written by cli_install_command_modules
};

inline constexpr uint32_t CLI_COMMAND_KEY = 21692691;

// What a handler runs in (built by the session that runs the command).
struct cli_context {
    cli_command_def *cmd;  // set by show sessions
    char *line;            // input line (for configuration sessions also the reply text)
    cli_out_fn out;
    void *out_arg;
    cfgm_line_state *line_state;  // configuration sessions only
    void *submode_obj;            // e.g. the interface being configured
    void *submode_val;            // second sub-mode value
    cli_mode_id mode;
    uint32_t state;  // CLI_SESSION_*
    uint32_t flags;  // CLI_CONTEXT_*
    uint8_t privilege;
    cli_tree *tree;
    lib_globals *globals;
    struct vr *vr;
    cli_completion_fn completion;  // called when a show session's output is drained
    struct cfgbuf *cfgbuf;         // used by configuration writers
    list *if_range;                // interface-range list (records freed with the list)
    uint32_t if_range_flag;        // 1 while in interface-range mode
    // The configuration session's operator: the process id of the shell the line came from (0:
    // none, as for the start-up configuration) and the numeric user id as text (NULL: absent).
    uint32_t shell_pid;
    const char *user_id;
};

// One range of a range list.
struct cli_range_entry {
    uint32_t low;
    uint32_t high;
};

// Installers. Definitions are static and shared: the installers write into them.
void cli_install_command(cli_tree *tree, cli_mode_id mode, uint8_t privilege, uint16_t attributes,
                         cli_command_def *def);
void cli_install_command_modules(cli_tree *tree, cli_mode_id mode, cli_module_bitmap modules,
                                 uint8_t privilege, uint16_t attributes, cli_command_def *def);
void cli_install_command_default(cli_tree *tree, cli_mode_id mode, cli_command_def *def);
void cli_install_command_privileged(cli_tree *tree, cli_mode_id mode, cli_command_def *def);
// "help", "show list", "show cli", "exit", "quit" and (outside exec mode) "end".
void cli_install_default_commands(cli_tree *tree, cli_mode_id mode);
// The default commands in every mode that has commands but not yet these (the output-modifier
// mode aside), so a session leaves any mode a command or another daemon put it in. Called by
// a daemon's start-up after all its commands are installed.
void cli_install_default_commands_all(cli_tree *tree);
void cli_config_write_set(cli_tree *tree, cli_mode_id mode, cli_config_write_fn writer);
cli_config_write_fn cli_config_write_get(const cli_tree *tree, cli_mode_id mode);
// Sorts children by token text; cli_tree_sort sorts from every mode root (after installing).
void cli_tree_sort_node(cli_tree_node *node);
void cli_tree_sort(cli_tree *tree);
cli_tree_node *cli_tree_mode_root(const cli_tree *tree, cli_mode_id mode);

// Matching. On CLI_PARSE_OK tree->matched->cmd is the command and tree->argc/argv its
// arguments; they stay until cli_args_free, which the caller calls after the handler.
int cli_parse(cli_tree *tree, cli_mode_id mode, uint8_t privilege, const char *line);
void cli_args_free(cli_tree *tree);
// The matcher's help for a line being typed, without touching the tree's parse state: when the
// line ends in a blank (or is empty), the words that may come next; else every word the last,
// unfinished word may still become (abbreviated keywords, variables it partly matches). Nodes
// go to out (a vector of cli_tree_node, hidden ones left out); *can_end is 1 when the words
// before a final blank end a command. Returns what cli_parse would give for the whole line
// (output modifiers and the argument limits aside).
int cli_describe(cli_tree *tree, cli_mode_id mode, uint8_t privilege, const char *line,
                 struct vector *out, int *can_end);
// Hidden "show cli describe MODE .TEXT" in exec mode (privilege 16: show sockets), through
// which the operator shell asks a daemon for cli_describe's answer.
void cli_describe_command_install(cli_tree *tree);
// Runs the matched command: handler(ctx, tree->argc, tree->argv); -1 without one. The command is
// named to the scheduler's slow-callback report first (cli_command_activity_note).
int cli_execute(cli_tree *tree, cli_context *ctx);
// Names the command about to run to the scheduler (thread_activity_set) by the fixed words its
// definition leads with (at most three: "snmp-server location", "show running-config snmp"),
// never by what the operator typed, so no argument or secret reaches the report.
void cli_command_activity_note(const cli_command_def *cmd);
// The globals a command runs with: the context's, else the process's.
lib_globals *cli_context_globals(const cli_context *ctx);

// Range list "2-10,12;20-15" within [minimum, maximum]: a list of cli_range_entry sorted and
// merged (the list frees its entries), or NULL when refused. An empty text gives an empty list.
list *cli_range_list_parse(const char *text, uint32_t minimum, uint32_t maximum);
// Handler-argument integer: [+-] and 1-10 digits; status 0 and the value, or -1 and status -1.
int cli_parse_int(const char *text, int *status);

// Modes.
const char *cli_mode_name(cli_mode_id mode);  // "" for a mode without a name
// The mode "exit" leads to from mode; CLI_MODE_CLOSE for exec mode.
cli_mode_id cli_mode_exit_to(cli_mode_id mode);

// Releases the VR's configuration lock when ctx holds it and several writers are not allowed;
// "exit" from CONFIG_MODE and "end" call it. Set by the host-settings code; NULL does nothing.
using cli_config_owner_release_fn = void (*)(cli_context *ctx);
extern cli_config_owner_release_fn cli_config_owner_release_hook;
