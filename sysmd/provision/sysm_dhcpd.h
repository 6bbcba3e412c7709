// Module: the DHCP server module: pools with their options, fixed addresses, the on/off switch
// (record: sysm_dhcpd.cpp; commands, shows, the binding table and the pool-mode writer:
// sysm_dhcpd_cli.cpp). The dhcpd configuration file with its test and dhcpd's restart are
// pal_dhcpd_conf.h's, the lease file pal_dhcpd_leases.h's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/net/prefix.h"

struct cli_context;
struct lib_globals;
struct list;

inline constexpr uint32_t SYSM_DHCPD_FLAG_LOG = 0x1;
inline constexpr size_t SYSM_DHCPD_OPTION_MAX = 255;  // bytes of option 43/60 data
inline constexpr size_t SYSM_DHCPD_HOSTNAME_MAX = 253;

enum : uint32_t { SYSM_DHCPD_OPT_ASCII = 0, SYSM_DHCPD_OPT_HEX = 1, SYSM_DHCPD_OPT_IP = 2 };

// One "ip dhcp pool WORD".
struct sysm_dhcpd_pool {
    char *name;
    prefix_ipv4 network;  // family 0: not set
    uint8_t mask[4];
    prefix_ipv4 first;
    prefix_ipv4 last;
    list *routes;  // texts
    list *dns;     // texts
    uint32_t lease_default;
    uint32_t lease_max;
    uint32_t opt43_form;
    uint32_t opt60_form;
    // The options' bytes (at most 255 each), empty when not set: held at their length, a pool
    // without them keeps no buffer.
    std::vector<uint8_t> opt43;
    std::vector<uint8_t> opt60;
    char opt121[19];
};

// One fixed address.
struct sysm_dhcpd_host {
    char *name;
    uint8_t mac[6];
    uint8_t addr[4];
};

// The server record (module-data slot 10).
struct sysm_dhcpd_server {
    list *pools;
    list *hosts;
    uint32_t flags;
    uint32_t enabled;
};

int sysm_dhcpd_init();
int sysm_dhcpd_shutdown();
// The record, or NULL before init.
sysm_dhcpd_server *sysm_dhcpd_get();
// Whether "ip dhcp-server enable" is in force (the other DHCP roles refuse while it is).
bool sysm_dhcpd_enabled();

// Log lines of the module, written while the record's flags bit 0 is set.
void sysm_dhcpd_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Installs the module's commands (sysm_dhcpd_init).
void sysm_dhcpd_cli_init(lib_globals *g);
// Frees a fixed address (the host list's free callback).
void sysm_dhcpd_host_free(void *p);
// Frees a pool with its texts and lists.
void sysm_dhcpd_pool_free(sysm_dhcpd_pool *p);
// Sends interface-daemon message 385 (1 on, 0 off) when the connection is up: 0 or -1.
int sysm_ifmd_send_dhcp_server_enable(uint8_t on);

// One lease of the lease file.
struct sysm_dhcpd_lease {
    uint8_t addr[4];
    uint8_t mac[6];
    bool active;
    bool has_start, has_end;
    struct tm start, end;  // as written in the comment (local time)
    time_t end_time;       // the end as local time; 0 when not given
};
// Lines of a lease file that could not be read: addresses, MACs, dates.
struct sysm_dhcpd_lease_faults {
    int addr, mac, date;
};
// One line of the binding table, and the whole table of leases (the header when any lease is
// kept, one line per active lease).
std::string sysm_dhcpd_lease_line(const sysm_dhcpd_lease &l);
std::string sysm_dhcpd_leases_text(const std::vector<sysm_dhcpd_lease> &leases);
// "show ip dhcp binding": the table of the leases read from the lease file (sysm_dhcpd_cli.cpp).
int sysm_dhcpd_leases_show(cli_context *ctx);

// The CLI_MODE_DHCPD_POOL running-configuration writer.
int sysm_dhcpd_config_write(cli_context *ctx);
