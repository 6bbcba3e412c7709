// The PAM refresh of every method list (sysm_aaa_config_refresh(254)) with a full AAA model: 8
// TACACS+ and 8 RADIUS servers, 10 groups, the seven lists filled with ten group slots each.
// Per call: the time, the files put in place and the syncs they cost (a file and its folder
// each), once with a model that changes every call and once with one that does not (nothing is
// rewritten then).
#include <filesystem>
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/ds/list.h"
#include "platform/sysroot.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/sysm_aaa_clients.h"
#include "sysmd/aaa/sysm_pam.h"
#include "sysmd/sysm_module.h"
#include "sysmd/sysmd.h"

namespace {

// Builds a complete AAA state in this process under a scratch root and times the refresh against
// it. The constructor first points OVRA_SYSROOT at a temporary directory, then publishes its own
// globals through sysm_gp, and only then initialises the AAA module and adds servers, groups and
// lists, in that order because groups name servers and lists name groups. Since sysm_gp and
// OVRA_SYSROOT are process-wide, only one model may be alive at a time. Each benchmark builds its
// model outside the timed loop and hands report the file count taken before that loop.
struct model {
    std::string root;
    sysm_globals globals{};
    sysm_module_data data{};
    sysm_tacacs_master tacacs{};

    model()
    {
        char tmpl[] = "/tmp/ovra-bench-aaa-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("OVRA_SYSROOT", root.c_str(), 1);
        pal_mkdir_p((root + "/etc/pam.d").c_str(), 0755);
        pal_mkdir_p((root + "/proc/sys/kernel").c_str(), 0755);
        for (const char *name : {"telnet", "sshd", "login", "common-auth", "common-auth_rm"}) {
            std::ifstream in(std::string(OVRA_SOURCE_DIR "/platform/pam.d/") + name);
            std::stringstream ss;
            ss << in.rdbuf();
            std::ofstream(root + "/etc/pam.d/" + name) << ss.str();
        }
        std::ofstream(root + "/proc/sys/kernel/hostname") << "sw-bench\n";
        // These must be in place before sysm_aaa_init, which takes no arguments and so cannot be
        // handed them.
        globals.module_data = &data;
        sysm_gp = &globals;
        tacacs.timeout = 5;
        tacacs.key = strdup("global#key");
        data.tacacs = &tacacs;
        sysm_aaa_init();
        for (uint32_t kind : {SYSM_AAA_METHOD_TACACS, SYSM_AAA_METHOD_RADIUS})
            for (int i = 1; i <= 8; i++) add_server(kind, i);
        // Ten groups, five of each kind, each with four members.
        sysm_aaa_master *m = sysm_aaa_master_get();
        for (int gi = 0; gi < 10; gi++) {
            uint32_t kind = gi % 2 ? SYSM_AAA_METHOD_RADIUS : SYSM_AAA_METHOD_TACACS;
            std::string name = "g" + std::to_string(gi);
            sysm_aaa_group *grp = sysm_aaa_group_add(name.c_str(), kind);
            for (int i = 1; i <= 4; i++)
                sysm_aaa_group_server_add(grp, host(kind, gi % 5 + i).c_str());
        }
        for (uint32_t t = SYSM_AAA_LIST_FIRST; t <= SYSM_AAA_LIST_LAST; t++)
            for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) {
                // The same parity rule as for the groups, so the kind in slot j agrees with the
                // kind of the group "g<j>" put there.
                m->methods[t][j] = j % 2 ? SYSM_AAA_METHOD_RADIUS : SYSM_AAA_METHOD_TACACS;
                sysm_aaa_method_group_set(t, ("g" + std::to_string(j)).c_str(), j);
            }
    }
    ~model()
    {
        // The module shuts down while sysm_gp and the key are still valid. sysm_gp is cleared
        // afterwards because it points into this object.
        sysm_aaa_shutdown();
        free(tacacs.key);
        sysm_gp = nullptr;
        // The error_code form does not throw on a file system error, which in a destructor would
        // end the program.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    static std::string host(uint32_t kind, int i)
    {
        return (kind == SYSM_AAA_METHOD_TACACS ? "10.0.1." : "10.0.2.") + std::to_string(i);
    }
    void add_server(uint32_t kind, int i)
    {
        auto *s = static_cast<sysm_aaa_server *>(calloc(1, sizeof(sysm_aaa_server)));
        s->host = strdup(host(kind, i).c_str());
        s->key = strdup(("key" + std::to_string(i)).c_str());
        s->timeout = 5 + uint32_t(i % 3);
        s->auth_port = kind == SYSM_AAA_METHOD_TACACS ? 49 : 1812;
        list_append(sysm_aaa_server_list_get(kind), s);
        const char *def = kind == SYSM_AAA_METHOD_TACACS ? "tacacs+" : "radius";
        // Each server also joins the group named after its kind. The result is used unchecked, so
        // that group must exist already: call this only after sysm_aaa_init.
        list_node *n = sysm_aaa_group_find(sysm_aaa_group_list_get(kind), def);
        sysm_aaa_group_server_add(static_cast<sysm_aaa_group *>(n->data), s->host);
    }
};

// Call it after the timed loop. The file counter runs for the whole process, hence the difference:
// 20 files over 10 calls give 2 files and 4 syncs per call. The syncs are derived from the files,
// not measured.
void report(benchmark::State &state, uint64_t written_before)
{
    double calls = double(state.iterations());
    double files = double(sysm_pam_files_written() - written_before) / calls;
    state.counters["files_per_call"] = files;
    state.counters["fsyncs_per_call"] = files * 2;
}

void BM_RefreshChanging(benchmark::State &state)
{
    model m;
    uint64_t before = sysm_pam_files_written();
    uint32_t timeout = 5;
    for (auto _ : state) {
        // The first pass already switches to 9, because the model starts at 5.
        m.tacacs.timeout = timeout = timeout == 5 ? 9 : 5;  // every pam_tacplus line changes
        benchmark::DoNotOptimize(sysm_aaa_config_refresh(SYSM_AAA_MASK_ALL));
    }
    report(state, before);
}
BENCHMARK(BM_RefreshChanging)->Unit(benchmark::kMicrosecond);

void BM_RefreshUnchanged(benchmark::State &state)
{
    model m;
    // This untimed refresh puts the files in place, and the count is taken after it so that its
    // writes stay out of the result.
    sysm_aaa_config_refresh(SYSM_AAA_MASK_ALL);
    uint64_t before = sysm_pam_files_written();
    for (auto _ : state) benchmark::DoNotOptimize(sysm_aaa_config_refresh(SYSM_AAA_MASK_ALL));
    report(state, before);
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
