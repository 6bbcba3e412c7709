// "show version": device name, build, board information files, boot loader version from the
// kernel command line, and the uptime; every file is read through the system root, bounded.
#include <sys/sysinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_utils.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/host_cmd.h"
#include "lib/ifmd/ifmd_client.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"

namespace {

constexpr const char *kBuildStamp = "10/22/25 18:14:02";
constexpr const char *kBuildId = "76a48411";
// The two lines of the legal notice; the first takes the build year.
constexpr const char *kNoticeLine1 = "Copyright (c) 2008-%d by the switch software authors.\n";
constexpr const char *kNoticeLine2 = "All rights reserved.\n";
constexpr int kDefaultDeviceId = 162;
constexpr size_t kBoardField = 20;    // the first word of a board file, 19 characters
constexpr size_t kCmdlineMax = 4096;  // /proc/cmdline is one line of at most a page
constexpr const char *kBoardDir = "/sys/rtk_hw_info/";

struct board_field {
    char text[kBoardField];
    bool read;  // the file could be opened
};

board_field board_read(const char *name)
{
    board_field f{};
    std::string path = std::string(kBoardDir) + name;
    f.read = file_read_token(path.c_str(), f.text, sizeof f.text) == 0;
    return f;
}

// At most max - 1 bytes of an absolute file through the system root; "" when unreadable.
std::string file_head(const char *abs_path, size_t max)
{
    std::string out;
    FILE *f = pal_file_fopen_regular(pal_sysroot(abs_path).c_str(), "re");
    if (f == nullptr) return out;
    out.resize(max - 1);
    size_t n = std::fread(out.data(), 1, max - 1, f);
    std::fclose(f);
    out.resize(n);
    return out;
}

// "U-Boot <a>(<b>)(<c>) (<d>)" at the start of the kernel command line: "<c> (<d>)". Fields
// longer than 9 characters (29 for the last) make the line unparsable.
std::string boot_version()
{
    std::string line = file_head("/proc/cmdline", kCmdlineMax);
    char a[10], b[10], c[10], d[30];
    if (!line.empty() &&
        std::sscanf(line.c_str(), "U-Boot %9[^(](%9[^)])(%9[^)]) (%29[^)]", a, b, c, d) == 4)
        return std::string(c) + " (" + d + ")";
    return "1.0.0";
}

// Seconds since boot: /proc/uptime (through the root), else sysinfo().
long uptime_seconds()
{
    std::string text = file_head("/proc/uptime", 64);
    if (!text.empty()) {
        char *end = nullptr;
        double s = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && s >= 0 && s < 1e15) return static_cast<long>(s);
    }
    struct sysinfo si {};
    return sysinfo(&si) == 0 ? si.uptime : 0;
}

int build_year()
{
    // "MM/DD/YY hh:mm:ss"
    return 2000 + (kBuildStamp[6] - '0') * 10 + (kBuildStamp[7] - '0');
}

}  // namespace

int host_show_version(cli_context *ctx, int, char **)
{
    char device[IFMD_DEVICE_NAME_SIZE];
    ifmd_get_device_name(device, ctx->vr);
    CLI_OUT(ctx, "%s Ethernet Managed Switch\n", device);
    CLI_OUT(ctx, "oVRA software, Compiled on %s (%s)\n", kBuildStamp, kBuildId);
    CLI_OUT(ctx, kNoticeLine1, build_year());
    CLI_OUT(ctx, "%s", kNoticeLine2);
    CLI_OUT(ctx, "CPU Mac %s\n", board_read("cpu_mac").text);
    CLI_OUT(ctx, "Vlan MAC %s\n", board_read("vlan_mac").text);
    CLI_OUT(ctx, "SoftWare Version %s.%s.%s\n", "1", "0", "0");
    CLI_OUT(ctx, "BootRom Version %s\n", boot_version().c_str());
    CLI_OUT(ctx, "HardWare Version %s\n", board_read("hwversion").text);
    CLI_OUT(ctx, "CPLD Version %s\n", board_read("cpldversion").text);
    CLI_OUT(ctx, "Serial No.: %s\n", board_read("sn").text);
    board_field id = board_read("deviceid");
    CLI_OUT(ctx, "Device ID %d\n",
            id.read ? static_cast<int>(std::strtol(id.text, nullptr, 10)) : kDefaultDeviceId);
    CLI_OUT(ctx, "Last reboot is %s reset\n", board_read("reset_status").text);
    long s = uptime_seconds();
    CLI_OUT(ctx, "Uptime is %ld weeks, %ld days, %ld hours, %ld minutes\n", s / 604800,
            (s % 604800) / 86400, (s % 86400) / 3600, (s % 3600) / 60);
    return 0;
}
