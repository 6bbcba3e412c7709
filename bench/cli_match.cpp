// Command matching throughput on a tree of about 1,000 commands (show commands of 40 features
// with 25 sub-commands and assorted arguments, plus configuration commands). Reports the time
// per line for full lines, abbreviated lines and lines that fail.
#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <vector>

#include "lib/cli/cli.h"

namespace {

// Generates a command tree together with matching lists of input lines, then times cli_parse over
// one list per benchmark. bench_tree crosses every feature with every sub-command and derives a
// full, a shortened and a broken line from each pair. The three benchmarks share the one tree that
// tree() builds on first use, and run() cycles through the chosen list. Lines are only parsed,
// never executed, so the commands have no handler.
const char *const features[] = {
    "ip",
    "ipv6",
    "interface",
    "vlan",
    "spanning-tree",
    "mac-address-table",
    "lldp",
    "snmp",
    "ntp",
    "logging",
    "aaa",
    "radius-server",
    "tacacs-server",
    "access-list",
    "route-map",
    "igmp",
    "mld",
    "lacp",
    "port-channel",
    "qos",
    "storm-control",
    "dhcp",
    "ssh",
    "telnet",
    "clock",
    "users",
    "system",
    "hardware",
    "environment",
    "power",
    "fan",
    "sflow",
    "rmon",
    "erps",
    "cfm",
    "ptp",
    "synce",
    "dot1x",
    "arp",
    "ndp",
};
const char *const subs[] = {
    "summary",  "detail",      "brief",   "statistics", "counters", "config", "status",
    "table",    "neighbors",   "groups",  "sources",    "members",  "errors", "history",
    "database", "information", "entries", "profile",    "timers",   "global", "port",
    "instance", "session",     "events",  "filters",
};

// The argument forms of the generated commands, with a value that matches each.
struct form {
    const char *syntax;
    const char *value;
};
// Each text brings its own leading space, so the empty form adds nothing to the command.
const form forms[] = {
    {"", ""},
    {" (<1-4094>|)", " 100"},
    {" A.B.C.D", " 192.168.10.1"},
    {" IFNAME (detail|brief|)", " ge12 detail"},
    {" (A.B.C.D/M|X:X::X:X/M)", " 2001:db8::/32"},
    {" vlan VLAN_RANGE", " vlan 2-100,200"},
    {" WORD", " customer-a"},
};

struct bench_tree {
    cli_tree *tree = cli_tree_create();
    // The tree is given pointers to these definitions, and they point into the strings. A deque
    // keeps its elements in place on push_back, where a growing vector would move them.
    std::deque<cli_command_def> defs;
    std::deque<std::string> strings;
    std::vector<std::string> full, abbreviated, failing;

    void add(cli_mode_id mode, std::string str)
    {
        strings.push_back(std::move(str));
        defs.push_back(cli_command_def{strings.back().c_str(), nullptr, nullptr, 0, 0, {}, 0, 0});
        cli_install_command(tree, mode, CLI_PRIV_NORMAL, 0, &defs.back());
    }

    bench_tree()
    {
        size_t i = 0;
        for (const char *f : features) {
            for (const char *s : subs) {
                // The index runs on across features, so a sub-command's form varies: "ip summary"
                // takes form 0, "ipv6 summary" form 25 % 7 = 4, the prefix.
                const form &fm = forms[i++ % (sizeof forms / sizeof forms[0])];
                add(EXEC_MODE, std::string("show ") + f + " " + s + fm.syntax);
                std::string line = std::string("show ") + f + " " + s + fm.value;
                full.push_back(line);
                // "show" abbreviated to "sh" and the sub-command to its first 4 letters
                abbreviated.push_back(std::string("sh ") + f + " " + std::string(s).substr(0, 4) +
                                      fm.value);
                // The added "x" spoils only the third word, so the first two still match before
                // the line fails.
                failing.push_back(std::string("show ") + f + " " + s + "x" + fm.value);
            }
            add(CONFIG_MODE, std::string(f) + " enable");
            add(CONFIG_MODE, std::string("no ") + f + " enable");
        }
        for (cli_mode_id m : {EXEC_MODE, CONFIG_MODE}) cli_install_default_commands(tree, m);
        // Sorted once, after the last command is in.
        cli_tree_sort(tree);
    }
    // Members are destroyed after this body, so the definitions and strings outlive the tree that
    // refers to them.
    ~bench_tree() { cli_tree_free(tree); }
};

bench_tree &tree()
{
    // Built on the first call, which the benchmarks make before their timed loop starts.
    static bench_tree t;
    return t;
}

void run(benchmark::State &state, const std::vector<std::string> &lines)
{
    cli_tree *t = tree().tree;
    size_t i = 0, ok = 0;
    for (auto _ : state) {
        int rc = cli_parse(t, EXEC_MODE, CLI_PRIV_NORMAL, lines[i].c_str());
        ok += rc == CLI_PARSE_OK;
        // Releases the parsed arguments before the next parse, after failed lines too; its cost is
        // part of the measured time.
        cli_args_free(t);
        benchmark::DoNotOptimize(rc);
        if (++i == lines.size()) i = 0;
    }
    // The inverted rate is seconds per line: 2,000,000 lines in one second give 5e-7, or 500 ns.
    state.counters["ns_per_line"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["matched_share"] =
        static_cast<double>(ok) / static_cast<double>(state.iterations());
    // Counts the generated commands only: 40 x 25 show commands and 2 x 40 configuration commands
    // make 1,080, without the defaults.
    state.counters["commands"] = static_cast<double>(tree().defs.size());
}

void cli_match_full(benchmark::State &state)
{
    run(state, tree().full);
}
void cli_match_abbreviated(benchmark::State &state)
{
    run(state, tree().abbreviated);
}
void cli_match_failing(benchmark::State &state)
{
    run(state, tree().failing);
}

}  // namespace

BENCHMARK(cli_match_full);
BENCHMARK(cli_match_abbreviated);
BENCHMARK(cli_match_failing);
BENCHMARK_MAIN();
