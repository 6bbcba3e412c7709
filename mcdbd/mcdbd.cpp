// mcdbd's start-up in its fixed order, the main loop, the ordered SIGINT shutdown and the fatal
// exits; also the daemon extension record (message buffers, MRIB client) and the lib_ops hooks.
#include "mcdbd/mcdbd.h"

#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_assert.h"
#include "lib/base/lib_utils.h"
#include "lib/base/memory.h"
#include "lib/base/module.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_sock.h"
#include "lib/base/pal_time.h"
#include "lib/cli/cfgm_line.h"
#include "lib/cli/cli.h"
#include "lib/cli/show_session.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hal_bulk.h"
#include "lib/hal/hallink.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/log/log.h"
#include "lib/msg/msg_client.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "lib/thread/thread_self_pipe.h"
#include "mcdbd/igmp/igmp_cli.h"
#include "mcdbd/mcdb_access_list.h"
#include "mcdbd/mcdb_api.h"
#include "mcdbd/mcdb_ifmd.h"
#include "mcdbd/mcdb_l2_cli.h"
#include "mcdbd/mcdb_model.h"
#include "mcdbd/mcdb_mrib.h"
#include "mcdbd/mcdb_server.h"
#include "platform/daemon.h"

lib_ops *mcdb_lib_ops = nullptr;
lib_globals *mcdb_lib_globals = nullptr;
volatile int mcdb_sigint_pending = 0;

namespace {

constexpr mfh_memory_type kMtypeLibOps = 240;
constexpr mfh_memory_type kMtypeMsgbuf = 241;
constexpr mfh_memory_type kMtypeMcdbGlobals = 242;
constexpr uint32_t kServerFlags = 0x1 | 0x2;

const char *progname = "mcdbd";
bool daemon_mode = false;
// Self-pipe of the SIGINT handler: its read end wakes the scheduler's select().
int sigint_pipe[2] = {-1, -1};

void usage_try(int status)
{
    pal_daemon_usage_try(progname);
    exit(status);
}

void usage_help()
{
    pal_daemon_usage(progname,
                     "\nDaemon which manages kernel routing table management and redistribution "
                     "between different routing protocols.\n\n",
                     MCDBD_BUG_ADDRESS);
    exit(0);
}

void parse_options(int argc, char **argv)
{
    static const struct option longopts[] = {{"daemon", no_argument, nullptr, 'd'},
                                             {"config_file", required_argument, nullptr, 'f'},
                                             {"vty_port", required_argument, nullptr, 'P'},
                                             {"version", no_argument, nullptr, 'v'},
                                             {"help", no_argument, nullptr, 'h'},
                                             {nullptr, 0, nullptr, 0}};
    int opt;
    opterr = 0;  // our own line, not getopt's
    while ((opt = getopt_long(argc, argv, "df:hp:P:rv", longopts, nullptr)) != -1) {
        switch (opt) {
            case 'd':
                daemon_mode = true;
                break;
            case 'f':
            case 'P':
                break;  // accepted and ignored
            case 'v': {
                char ver[16];
                snprintf(ver, sizeof ver, "%s.%s.%s", "1", "0", "0");
                printf("%s version %s (%s)\n", progname, ver, MCDBD_VERSION_HOST);
                exit(0);
            }
            case 'h':
                usage_help();
                break;
            default:  // -p, -r and unknown options
                usage_try(1);
        }
    }
}

void nop_handler(int) {}

void sigint_handler(int)
{
    mcdb_sigint_pending = 1;
    pal_self_pipe_poke(sigint_pipe[1]);
}

void signals_init()
{
    for (int sig : {SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        pal_sigaction_set(sig, SIG_IGN);
    pal_sigaction_set(SIGXCPU, sigxcpu_handler);
    pal_sigaction_set(SIGXFSZ, sigxfsz_handler);
    pal_sigaction_set(SIGHUP, nop_handler);
    pal_sigaction_set(SIGUSR1, nop_handler);
    pal_sigaction_set(SIGINT, mcdb_sigint);
}

int ifmd_start_hook(lib_globals *g)
{
    if (g->ifmd == nullptr) return -1;
    // Connected now, or the reconnect timer is armed: both are a started client.
    int rc = ifmd_client_start(g->ifmd);
    return rc >= 0 || g->ifmd->t_reconnect != nullptr ? 0 : -1;
}

int ifmd_stop_hook(lib_globals *g)
{
    if (g->ifmd != nullptr && g->ifmd->conn != nullptr && g->ifmd->conn->mc != nullptr)
        msg_client_close(g->ifmd->conn->mc);
    return 0;
}

void ops_init(lib_globals *g)
{
    mcdb_lib_ops = static_cast<lib_ops *>(mfh_calloc(sizeof(lib_ops)));
    LIB_ASSERT(mcdb_lib_ops != nullptr);
    mcdb_lib_ops->owner = g;
}

// Step 7: hooks, then the message server record.
void ops_hooks_init()
{
    lib_ops *ops = mcdb_lib_ops;
    ops->start = ifmd_start_hook;
    ops->stop = ifmd_stop_hook;
    if (ops->server != nullptr && ops->server_destroy != nullptr && ops->server_destroy(ops) == 0 &&
        ops->server_event != nullptr)
        ops->server_event(ops, 0, 0, 0);
    ops->server_create = mcdb_msg_server_create;
    ops->server_event = mcdb_msg_server_event;
    ops->server_start = mcdb_msg_server_start;
    ops->server_destroy = mcdb_msg_server_stop;
    auto *s = static_cast<mcdb_msg_server *>(ops->server_create(ops));
    ops->server = s;
    if (s != nullptr) s->flags |= kServerFlags;
}

// Step 10.
void ifmd_init(lib_globals *g)
{
    ifmd_client *client = ifmd_client_create(g);
    if (client == nullptr) return;
    client->protocol_id = g->module_id;
    client->reconnect_interval = IFMD_RECONNECT_INTERVAL;
    mcdb_ifmd_handlers_install(client);
    for (uint32_t id :
         {IFMD_SERVICE_USER, IFMD_SERVICE_BRIDGE, IFMD_SERVICE_VLAN, IFMD_SERVICE_INTERFACE})
        ifmd_client_service_set(client, id);
}

void log_error_line(lib_globals *g, const char *text)
{
    // Standard error always (the terminal, or /dev/null once detached), and the daemon log's
    // destinations once it exists, whatever their levels.
    if (g != nullptr && g->log_daemon != nullptr)
        pal_log_output(g, g->log_daemon, ZLOG_ERRORS, module_display_name(g->module_id), text);
    fprintf(stderr, "%s: %s\n", progname, text);
}

// Step 21: written whole through a temporary and a rename, so a reader never sees half a pid;
// a failure is logged and start-up goes on.
void pid_file_write(lib_globals *g)
{
    int rc = pal_pid_file_write(MCDBD_PID_FILE);
    if (rc != 0) {
        char line[160];
        snprintf(line, sizeof line, "cannot write the pid file %s: %d (%s)", MCDBD_PID_FILE, rc,
                 strerror(errno));
        log_error_line(g, line);
    }
}

}  // namespace

lib_msgbuf *lib_msgbuf_create(uint32_t capacity)
{
    auto *b = static_cast<lib_msgbuf *>(mfh_calloc(sizeof(lib_msgbuf) + capacity));
    if (b == nullptr) return nullptr;
    b->capacity = capacity;
    b->data = reinterpret_cast<uint8_t *>(b + 1);
    return b;
}

mcdb_globals *mcdb_globals_get(const lib_globals *g)
{
    return g != nullptr ? static_cast<mcdb_globals *>(g->daemon) : nullptr;
}

mcdb_globals *mcdb_globals_create(lib_globals *g)
{
    auto *mg = static_cast<mcdb_globals *>(mfh_calloc(sizeof(mcdb_globals)));
    if (mg == nullptr) return nullptr;
    mg->buf1 = lib_msgbuf_create(LIB_MSGBUF_SIZE);
    mg->buf2 = lib_msgbuf_create(LIB_MSGBUF_SIZE);
    g->daemon = mg;
    (void)kMtypeMsgbuf;
    (void)kMtypeMcdbGlobals;
    (void)kMtypeLibOps;
    return mg;
}

mcdb_master *mcdb_master_lookup(lib_globals *g, uint32_t vr_id)
{
    vr *v = vr_lookup_by_id(g, vr_id);
    return v != nullptr ? static_cast<mcdb_master *>(v->proto) : nullptr;
}

void mcdb_log_error_always(lib_globals *g, const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_error_line(g, text);
}

void mcdb_sigint(int sig)
{
    sigint_handler(sig);
}

// Step 18: the commands and the configuration writers.
void mcdb_cli_init(lib_globals *g)
{
    cli_install_default_commands(g->ctree, CLI_MODE_INTERFACE);
    // The multicast access lists (IPv6, IPv4, "show access-lists") and their CLI_MODE_ACCESS_LIST
    // writer.
    mcdb_access_list_cli_init(g);
    // Interface and VLAN modes, then IGMP snooping with its show commands and the writers of
    // CLI_MODE_IGMP_GLOBAL, CLI_MODE_DEBUG and CLI_MODE_IGMP_IF.
    mcdb_l2_cli_init(g);
    igmp_snoop_cli_init(g);
}

int mcdb_start(lib_globals *g)
{
    lib_ops *ops = mcdb_lib_ops;
    if (ops == nullptr) return RESULT_ERROR;
    if (ops->start != nullptr && ops->start(g) < 0) return -1;
    if (ops->server == nullptr) {
        ops->server = ops->server_create != nullptr ? ops->server_create(ops) : nullptr;
        if (ops->server == nullptr) return RESULT_ERROR;
    }
    if (ops->server_start != nullptr && ops->server_start(ops) < 0) return -1;
    return 0;
}

int lib_terminate(lib_globals *g)
{
    lib_ops *ops = mcdb_lib_ops;
    if (ops != nullptr) {
        if (ops->server_destroy != nullptr && ops->server_destroy(ops) == 0 &&
            ops->server_event != nullptr)
            ops->server_event(ops, 0, 0, 0);
        if (ops->stop != nullptr) ops->stop(g);
        if (g->module_id != MCDBD_MODULE_ID && ops->stop2 != nullptr) ops->stop2(g);
    }
    if (g == nullptr) return 0;
    g->state |= LIB_GLOBALS_FINISHING;
    hal_bulk_buffer_finish();
    hallink_finish();
    lib_globals_finish(g);
    free(mcdb_lib_ops);
    mcdb_lib_ops = nullptr;
    return 0;
}

void mcdb_globals_deinit(lib_globals *g)
{
    mcdb_master_finish(g);
    mrib_client_deinit(g);
    mcdb_globals *mg = mcdb_globals_get(g);
    if (mg == nullptr) {
        MCDB_LOG_ERR("struct mcdb_globals is NULL");
        return;
    }
    free(mg->buf1);
    free(mg->buf2);
    free(mg);
    g->daemon = nullptr;
}

void mcdb_shutdown(lib_globals *g)
{
    g->state |= LIB_GLOBALS_FINISHING;
    mcdb_globals_deinit(g);
    pal_pid_file_remove(MCDBD_PID_FILE);
    lib_terminate(g);
    mcdb_lib_globals = nullptr;
    exit(0);
}

void mcdb_fatal_exit(lib_globals *g, const char *reason)
{
    if (reason != nullptr) log_error_line(g, reason);
    if (g != nullptr) {
        mcdb_globals_deinit(g);
        lib_terminate(g);
    }
    mcdb_lib_globals = nullptr;
    exit(0);
}

namespace {
constexpr int kMcdbMmapThreshold = 16 * 1024;
}  // namespace

int mcdbd_main(int argc, char **argv)
{
    // Buffers of 16 KiB and more (packet, link and stream receive buffers) come from mmap: their
    // pages are made only when written, where calloc from the heap would clear every one at
    // start-up.
    mallopt(M_MMAP_THRESHOLD, kMcdbMmapThreshold);
    // 1-3: umask, program name, options, signals.
    umask(027);
    const char *slash = argv[0] != nullptr ? strrchr(argv[0], '/') : nullptr;
    progname = slash != nullptr ? slash + 1 : (argv[0] != nullptr ? argv[0] : "mcdbd");
    parse_options(argc, argv);
    signals_init();

    // 4-5: the globals and the ops record.
    lib_globals *g = lib_globals_create(progname);
    if (g == nullptr) exit(RESULT_ERROR);
    ops_init(g);
    srand(pal_uptime_seconds());
    g->module_id = MCDBD_MODULE_ID;

    // 6-9: show socket (single-instance check), message server, extension record.
    show_server_init(g);
    ops_hooks_init();
    mcdb_lib_globals = g;
    mcdb_globals_create(g);
    if (mcdb_lib_ops->server != nullptr)
        mcdb_msg_server_set_hooks(static_cast<mcdb_msg_server *>(mcdb_lib_ops->server));

    // 10-12: interface-daemon client, library hooks, VR 0.
    ifmd_init(g);
    mcdb_ifmd_hooks_install(g);
    mcdb_agentx_words_init(g);
    vr *v0 = vr_get_or_create(g, 0);
    g->vr_in_cxt = v0;

    // 13: start sequence.
    if (mcdb_start(g) != 0) {
        mcdb_fatal_exit(g, "mcdb_main: mcdb_start() mcast_start failed");
    }

    // 14-17: daemon log, MRIB client, data-plane link, SNMP.
    zlog_open_daemon_log(g, "/mnt/flash1/", "log", "/var/log/", "ramlog", 0);
    mrib_client_init(g);
    hallink_start(g);
    mcdb_agentx_init(g);

    // 18-19: commands and writers, the master of VR 0.
    mcdb_cli_init(g);
    if (v0 != nullptr && v0->proto == nullptr) mcdb_master_init(g);

    // 20-24: daemon mode, pid file, command order, configuration session, bulk buffer.
    if (daemon_mode) pal_daemonize();
    pid_file_write(g);
    // Every mode a session may be in answers "end" and "exit"; the shell's help asks here.
    cli_install_default_commands_all(g->ctree);
    cli_describe_command_install(g->ctree);
    cli_tree_sort(g->ctree);
    if (g->module_id != MODULE_ID_CFGM) cfgm_line_init(g);
    hal_bulk_buffer_start();

    pal_self_pipe_open(sigint_pipe);
    thread_self_pipe_watch(g, sigint_pipe[0]);
    if (mcdb_sigint_pending) mcdb_shutdown(g);
    // Start-up's temporary allocations give their pages back before the daemon idles.
    malloc_trim(0);

    // 25: the loop; the SIGINT shutdown runs between two callbacks.
    for (thread *t; (t = thread_fetch(g)) != nullptr;) {
        thread_call(t);
        pal_resource_limit_run();
        if (mcdb_sigint_pending) mcdb_shutdown(g);
    }
    exit(0);
}
