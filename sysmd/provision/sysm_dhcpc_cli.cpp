// The DHCP client's commands: "ip address dhcp" with its ZTP form and their undo, the vendor
// identifier, "ztp stop", the show, the result texts and the configuration line.
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/hal/hallink.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/thread/thread.h"
#include "sysmd/provision/sysm_dhcpc.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"

namespace {

// vlan_if_known() accepts a VLAN interface with a lower index without asking the data plane.
constexpr uint32_t kVlanIfindexMin = 25001;

// The help texts follow the command's words in order, here "show", "ip" and "dhcp-client", and
// nullptr closes the list.
const char *const kShowHelp[] = {"Show running system information", "Internet Protocol (IP)",
                                 "Display status of DHCP-client", nullptr};
const char *const kVendorHelp[] = {
    "Interface Internet Protocol config commands",
    "Dynamic Host Configuration Protocol (DHCP)",
    "DHCPv4 Client Configuration",
    "DHCP vendor class identifier (option 60)",
    "Self-defined vendor id string, <1-64> character(%v:vendor or %m: model)",
    nullptr};
const char *const kNoVendorHelp[] = {
    "Interface Internet Protocol config commands", "Set the IP address of an interface",
    "Dynamic Host Configuration Protocol (DHCP)",  "DHCPv4 Client Configuration",
    "DHCP vendor class identifier (option 60)",    nullptr};
const char *const kEnableHelp[] = {"Interface Internet Protocol config commands",
                                   "Set the IP address of an interface",
                                   "Dynamic Host Configuration Protocol (DHCP)", nullptr};
const char *const kDisableHelp[] = {
    "Negate a command or set its defaults", "Interface Internet Protocol config commands",
    "Set the IP address of an interface", "Dynamic Host Configuration Protocol (DHCP)", nullptr};
const char *const kZtpStartHelp[] = {
    "Interface Internet Protocol config commands", "Set the IP address of an interface",
    "Dynamic Host Configuration Protocol (DHCP)", "Autoprovision", nullptr};
const char *const kZtpStopHelp[] = {"Autoprovision", "stop", nullptr};

// The definitions are not const because sysm_dhcpc_cli_init() hands their addresses to the install
// calls. Each ties a command line to its handler and its help texts; the remaining members stay
// zero.
cli_command_def show_cmd = {"show ip dhcp-client", sysm_dhcpc_show, kShowHelp, 0, 0, {}, 0, 0};
cli_command_def vendor_cmd = {"ip dhcp client vendor-identifier LINE",
                              sysm_dhcpc_vendor_id_set_cmd,
                              kVendorHelp,
                              0,
                              0,
                              {},
                              0,
                              0};
cli_command_def no_vendor_cmd = {"no ip dhcp client vendor-identifier",
                                 sysm_dhcpc_vendor_id_unset_cmd,
                                 kNoVendorHelp,
                                 0,
                                 0,
                                 {},
                                 0,
                                 0};
cli_command_def enable_cmd = {
    "ip address dhcp", sysm_dhcpc_enable_cmd, kEnableHelp, 0, 0, {}, 0, 0};
cli_command_def disable_cmd = {
    "no ip address dhcp", sysm_dhcpc_disable_cmd, kDisableHelp, 0, 0, {}, 0, 0};
cli_command_def ztp_start_cmd = {
    "ip address dhcp ztp", sysm_ztp_start_cmd, kZtpStartHelp, 0, 0, {}, 0, 0};
cli_command_def ztp_stop_cmd = {"ztp stop", sysm_ztp_stop_cmd, kZtpStopHelp, 0, 0, {}, 0, 0};

constexpr const char *kJobOwner = "DHCP client";  // names the module in its jobs' log lines

// Prints code's text into the job's answer and ends the job with the handler's result.
void finish_with_code(sysm_job *job, int code)
{
    // This has the shape of a completion callback, so the vendor, start and stop jobs pass it on
    // and the job ends when that work reports its code.
    sysm_job_finish_code(job, code, sysm_dhcpc_error_print);
}

// The interface of an interface-mode command; NULL, said to the operator, when there is none.
interface *command_interface(cli_context *ctx)
{
    // The cast is unchecked: submode_obj is an interface just in interface mode, so a command
    // using this helper must be installed in CLI_MODE_INTERFACE.
    auto *ifp = ctx != nullptr ? static_cast<interface *>(ctx->submode_obj) : nullptr;
    if (ifp == nullptr) cli_say(ctx, "%% Interface does not exits\n");
    return ifp;
}

// Checks shared by "ip address dhcp" and "ip address dhcp ztp" before the address test. -1 to
// go on, else the command's result (printed).
int enable_checks(cli_context *ctx, sysm_dhcpc *d, interface *ifp, bool ztp)
{
    // Faults of the interface itself come first, then a client already running, then the other
    // DHCP roles, so the operator reads the nearest reason.
    if (ifp->layer == 1) return sysm_dhcpc_error_print(ctx, SYSM_API_ERR_DHCPC_SWITCHPORT);
    if (ifp->flags & IFF_FLAG_LOOPBACK)
        return sysm_dhcpc_error_print(ctx, SYSM_API_ERR_DHCPC_LOOPBACK);
    // The record holds one interface, so a client on a different interface blocks this one too.
    if (d->ifp != nullptr) {
        // The autoprovision text is for the plain command; a second "ip address dhcp ztp" during
        // autoprovision gets the already-running code instead.
        if (!ztp && *d->ztp_active) {
            cli_say(ctx, "%% Autoprovision is running right now\n");
            return 1;
        }
        return sysm_dhcpc_error_print(ctx, SYSM_API_ERR_DHCPC_ALREADY_RUNNING);
    }
    // The two commands' texts differ by the final period: the plain form ends "Disable DHCP relay
    // first." and the ZTP form ends without it.
    const char *end = ztp ? "" : ".";
    // The client refuses to start beside a relay, a share-vlan relay or the DHCP server. The
    // server's enable command refuses in the same way while a client is configured, so neither can
    // be switched on over the other.
    if (sysm_hook.dhcp_relay_on()) {
        cli_say(ctx, "%% DHCP client cannot be enabled. Disable DHCP relay first%s\n", end);
        return 1;
    }
    if (sysm_hook.dhcp_relay_no_l3_on()) {
        cli_say(ctx, "%% DHCP client cannot be enabled. Disable DHCP relay share-vlan first%s\n",
                end);
        return 1;
    }
    if (sysm_hook.dhcpd_enabled()) {
        cli_say(ctx, "%% DHCP client cannot be enabled. Disable DHCP server first%s\n", end);
        return 1;
    }
    // client_start() takes a value of 0 or more as the finished result, so -1 must stay reserved
    // for "go on".
    return -1;
}

// The operator texts of the result codes; the vendor-length and unknown ones carry a number.
constexpr cli_error_row kErrors[] = {
    {SYSM_API_ERR_DHCPC_SWITCHPORT,
     "DHCP client service can not be enabled/disabled on switchport interface"},
    {SYSM_API_ERR_DHCPC_LOOPBACK,
     "DHCP client service can not be enabled/disabled on loopback interface"},
    {SYSM_API_ERR_DHCPC_ALREADY_RUNNING, "DHCP client is already running"},
    {SYSM_API_ERR_DHCPC_START_FAIL, "DHCP client failed to start"},
    {SYSM_API_ERR_DHCPC_NOT_RUNNING, "DHCP client is not running on this interface"},
};

// The VLAN-interface question to the data plane: false ends the command (result 1, no text).
bool vlan_if_known(interface *ifp)
{
    // The data plane is asked just for VLAN interfaces from kVlanIfindexMin up: index 25000 passes
    // at once, 25001 must be found by name.
    if (ifp->hw_type != IF_HW_TYPE_VLAN || ifp->ifindex < kVlanIfindexMin) return true;
    return hal_if_get_by_name(ifp->name) >= 0;
}

}  // namespace

// The fallback text is made before the table lookup, because it carries a number the fixed rows
// cannot hold: the vendor length limit, or the unknown code itself. It points into the local
// buffer, so it may be used just for the duration of cli_error_print().
int sysm_dhcpc_error_print(cli_context *ctx, int code)
{
    char text[128];
    const char *fallback = text;
    if (code == SYSM_API_ERR_DHCPC_VENDOR_ID_LEN)
        snprintf(text, sizeof text,
                 "Error: Vendor identifier string must be must not be more than %d symblos\n",
                 int(SYSM_DHCPC_VENDOR_MAX));
    else
        snprintf(text, sizeof text, "Unknown error %d", code);
    return cli_error_print(ctx, kErrors, code, fallback, "%% %s\n");
}

// The modes matter to the handlers: the start and disable commands read their interface from
// submode_obj, which interface mode sets. "ztp stop" is installed with the internal privilege,
// unlike the other commands that name one.
void sysm_dhcpc_cli_init(lib_globals *g)
{
    cli_install_command(g->ctree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_cmd);
    cli_install_command(g->ctree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &vendor_cmd);
    cli_install_command(g->ctree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &no_vendor_cmd);
    cli_install_command(g->ctree, CLI_MODE_INTERFACE, CLI_PRIV_NORMAL, 0, &enable_cmd);
    cli_install_command(g->ctree, CLI_MODE_INTERFACE, CLI_PRIV_NORMAL, 0, &disable_cmd);
    cli_install_command_default(g->ctree, CLI_MODE_INTERFACE, &ztp_start_cmd);
    cli_install_command(g->ctree, EXEC_MODE, CLI_PRIV_INTERNAL, 0, &ztp_stop_cmd);
}

// With no client on an interface the command prints nothing and returns 1. Otherwise it shows the
// address, mask and gateway held in the client record.
int sysm_dhcpc_show(cli_context *ctx, int, char **)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    if (d == nullptr || d->ifp == nullptr) return 1;
    // The display name is allocated for the caller, so it is freed after the last print.
    char *name = if_name_to_display(d->ifp->name);
    if (name == nullptr) return 1;
    // A shift by 32 is undefined in C++, so prefix 0 is taken apart and gives mask 0. For 24 the
    // shift is 8 and the mask 0xffffff00; a length above 32 counts as 32.
    uint32_t mask = d->prefix_len == 0 ? 0 : ~uint32_t(0) << (32 - std::min(d->prefix_len, 32u));
    uint8_t m[4] = {uint8_t(mask >> 24), uint8_t(mask >> 16), uint8_t(mask >> 8), uint8_t(mask)};
    cli_say(ctx, "VLAN Name: %s\n", name);
    cli_say(ctx, "IP Address: %s\n", sysm_dhcpc_dotted(d->address).c_str());
    cli_say(ctx, "Subnet Mask: %s\n", sysm_dhcpc_dotted(m).c_str());
    cli_say(ctx, "Default Gateway: %s\n", sysm_dhcpc_dotted(d->gateway).c_str());
    free(name);
    return 0;
}

namespace {

// Sets the vendor class (tmpl NULL: the default) through a job: a running client restarts with it.
int vendor_set(cli_context *ctx, const char *tmpl)
{
    // A std::string cannot hold NULL, so the flag keeps "use the default" apart from an empty text
    // until the job runs.
    bool with = tmpl != nullptr;
    // The text is copied because the job can run after the handler has returned, when argv may no
    // longer be valid.
    std::string text = with ? tmpl : "";
    return sysm_job_submit(&sysm_dhcpc_jobs, ctx, [with, text](sysm_job *job) {
        job->owner = kJobOwner;
        sysm_dhcpc_vendor_id_set(job, with ? text.c_str() : nullptr, finish_with_code);
    });
}

}  // namespace

// The text is checked in the handler, so a refused identifier is answered at once and no job is
// queued. The checks cover length, then quotes, then control characters.
int sysm_dhcpc_vendor_id_set_cmd(cli_context *ctx, int argc, char **argv)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    if (d == nullptr || argc < 1) return 1;
    const char *line = argv[0];
    // The limit itself is already too long: the longest accepted text has SYSM_DHCPC_VENDOR_MAX -
    // 1 bytes.
    if (strlen(line) >= SYSM_DHCPC_VENDOR_MAX)
        return sysm_dhcpc_error_print(ctx, SYSM_API_ERR_DHCPC_VENDOR_ID_LEN);
    if (strpbrk(line, "\"'") != nullptr) {
        cli_say(ctx, "%% Error: don't use quotes in vendor indentifier\n");
        return 1;
    }
    // A line of the running configuration and udhcpc's argument.
    if (!text_is_clean(line)) {
        cli_say(ctx, "%% Error: don't use control characters in vendor identifier\n");
        return 1;
    }
    return vendor_set(ctx, line);
}

// Passing no template makes vendor_set() choose the default identifier, through the same job path
// as setting one.
int sysm_dhcpc_vendor_id_unset_cmd(cli_context *ctx, int, char **)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    if (d == nullptr) return 1;
    return vendor_set(ctx, nullptr);
}

namespace {

// "ip address dhcp" and its ZTP form: plain DHCP needs an interface without an address, ZTP one
// with its static address. The checks run in the job, after the lines queued before it; the
// answer comes once udhcpc's child is made.
int client_start(cli_context *ctx, bool ztp)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    interface *ifp = command_interface(ctx);
    if (ifp == nullptr) return 1;
    if (d == nullptr) return 1;
    // The name is what the job uses to find the interface again, so it is copied while the
    // interface is known to exist.
    std::string name = ifp->name;
    // The handler's ctx is not captured, as it may be gone when the job runs. Each path through
    // the job must finish it once: the refusals do so directly, and the start does so through
    // finish_with_code.
    return sysm_job_submit(&sysm_dhcpc_jobs, ctx, [ifp, name, ztp](sysm_job *job) {
        job->owner = kJobOwner;
        // A job that waited in the queue finds its interface again (it may have gone).
        lib_globals *g = sysm_lib_globals();
        // The captured pointer is used just when there are no globals to look the name up in;
        // otherwise the lookup decides, and NULL means the interface has gone.
        interface *now = g != nullptr ? if_lookup_by_name(&g->ifm, name.c_str()) : ifp;
        sysm_dhcpc *d = sysm_dhcpc_get();
        // The checks print through a context made from the job, so their texts go into the job's
        // answer.
        cli_context text = sysm_job_text_context(job);
        if (now == nullptr) {
            cli_say(&text, "%% Interface does not exits\n");
            return sysm_job_finish(job, 1);
        }
        if (d == nullptr) return sysm_job_finish(job, 1);
        int rc = enable_checks(&text, d, now, ztp);
        if (rc >= 0) return sysm_job_finish(job, rc);
        // The test refuses both wrong pairs at once. Plain DHCP with an address gives true !=
        // false, and ZTP without one gives false != true; the matching pairs are equal and go on.
        if ((now->ifc_ipv4 != nullptr) != ztp) {
            cli_say(&text, ztp ? "%% Autoprovision can not be started. Please set static IP first\n"
                               : "%% DHCP client cannot be enabled. Remove ip address first\n");
            return sysm_job_finish(job, 1);
        }
        // An interface unknown to the data plane ends the job with result 1 and no text.
        if (!vlan_if_known(now)) return sysm_job_finish(job, 1);
        // The job stays open after this call, and finish_with_code ends it when the start reports
        // its code.
        sysm_dhcpc_configure(job, now, ztp ? 1 : 0, finish_with_code);
    });
}

}  // namespace

int sysm_dhcpc_enable_cmd(cli_context *ctx, int, char **)
{
    return client_start(ctx, false);
}

int sysm_ztp_start_cmd(cli_context *ctx, int, char **)
{
    return client_start(ctx, true);
}

// Here the checks run in the handler, and a job is made just when there is a plain client to stop.
int sysm_dhcpc_disable_cmd(cli_context *ctx, int, char **)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    interface *ifp = command_interface(ctx);
    if (ifp == nullptr) return 1;
    if (d == nullptr) return 1;
    if (ifp->layer == 1) return sysm_dhcpc_error_print(ctx, SYSM_API_ERR_DHCPC_SWITCHPORT);
    if (ifp->flags & IFF_FLAG_LOOPBACK)
        return sysm_dhcpc_error_print(ctx, SYSM_API_ERR_DHCPC_LOOPBACK);
    // If the client does not run on this very interface there is nothing to undo, and the command
    // succeeds without a text. This keeps "no ip address dhcp" from stopping a client that belongs
    // to another interface.
    if (!(ifp->flags & SYSM_IF_DHCP_FLAG) || d->ifp != ifp) return 0;
    // A client started by ZTP is not stopped from here; "ztp stop" is the command for it.
    if (*d->ztp_active) {
        cli_say(ctx, "%% Right now dhcp running in autoprovision mode\n");
        return 1;
    }
    return sysm_job_submit(&sysm_dhcpc_jobs, ctx, [](sysm_job *job) {
        job->owner = kJobOwner;
        // The plain client is stopped by the same job function that "ztp stop" uses.
        sysm_ztp_stop_job(job, finish_with_code);
    });
}

int sysm_ztp_stop_cmd(cli_context *ctx, int, char **)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    if (d == nullptr) return 1;
    return sysm_job_submit(&sysm_dhcpc_jobs, ctx, [](sysm_job *job) {
        job->owner = kJobOwner;
        // Both ways out of the job pass through this completion, so a waiting retry timer is
        // cancelled whether or not autoprovision was active. It captures nothing and can therefore
        // be handed over just like finish_with_code.
        auto end = [](sysm_job *job, int code) {
            if (sysm_dhcpc *d = sysm_dhcpc_get()) {
                if (d->t_retry != nullptr) thread_cancel(d->t_retry);
                // The pointer is cleared after the cancel, so that later code does not cancel the
                // same thread twice.
                d->t_retry = nullptr;
            }
            finish_with_code(job, code);
        };
        sysm_dhcpc *d = sysm_dhcpc_get();
        // The state is read inside the job, since lines queued earlier may have changed it. With
        // no autoprovision active the command still succeeds, after dropping the retry.
        if (d == nullptr || !*d->ztp_active) return end(job, 0);
        // The message is logged before the stop begins, as the stop may have to wait for the task
        // in progress.
        zlog_critical(sysm_lib_globals(),
                      "The functionality ZTP stopped by user, will be stopped when the current "
                      "task is completed");
        sysm_ztp_stop_job(job, end);
    });
}

int sysm_dhcpc_config_write(cli_context *ctx)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    // The line is written just for an identifier the operator set; default_id other than 0 means
    // the default is in use and leaves no trace in the configuration.
    if (d != nullptr && d->default_id == 0)
        cli_say(ctx, "ip dhcp client vendor-identifier %s\n", d->vendor_id);
    return 0;
}
