// The RADIUS client files refresh: the usual model (remote login with one group of two servers)
// and the largest (seven lists of ten RADIUS slots, eight servers), in a scratch system root.
// Reports the time per refresh and the files each refresh writes, when every file changed and
// when none did.
#include <filesystem>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/ds/list.h"
#include "platform/sysroot.h"
#include "sysmd/aaa/pal_radius.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_radius.h"

namespace {

struct model {
    sysm_aaa_master aaa{};
    sysm_radius_client radius{};
    std::string root;
};

sysm_aaa_server *server(const char *host, const char *key)
{
    auto *s = static_cast<sysm_aaa_server *>(calloc(1, sizeof(sysm_aaa_server)));
    s->host = strdup(host);
    s->key = key != nullptr ? strdup(key) : nullptr;
    s->timeout = 5;
    s->auth_port = 1812;
    s->acct_port = 1813;
    return s;
}

// groups groups of the RADIUS kind, with `per_group` of the servers each; lists 1-7 with
// `slots` RADIUS slots naming those groups in turn.
void build(model &m, int servers, int groups, int per_group, int lists, int slots)
{
    char tmpl[] = "/tmp/radius-bench-XXXXXX";
    m.root = mkdtemp(tmpl);
    setenv("OVRA_SYSROOT", m.root.c_str(), 1);
    pal_mkdir_p((m.root + "/etc/raddb").c_str(), 0755);
    pal_mkdir_p((m.root + "/etc/radiusclient").c_str(), 0755);
    m.radius.timeout = 5;
    m.aaa.radius_servers = list_new();
    m.aaa.radius_groups = list_new();
    for (int i = 0; i < servers; i++) {
        std::string host = "10.0.0." + std::to_string(i + 10);
        list_append(m.aaa.radius_servers, server(host.c_str(), "bench-key"));
    }
    for (int g = 0; g < groups; g++) {
        auto *grp = static_cast<sysm_aaa_group *>(calloc(1, sizeof(sysm_aaa_group)));
        grp->name = strdup(("g" + std::to_string(g)).c_str());
        grp->servers = list_new();
        list_node *n = m.aaa.radius_servers->head;
        for (int k = 0; k < per_group && n != nullptr; k++, n = n->next)
            list_append(grp->servers, n->data);
        list_append(m.aaa.radius_groups, grp);
    }
    for (int t = 1; t <= lists; t++)
        for (int j = 0; j < slots; j++) {
            m.aaa.methods[t][j] = SYSM_AAA_METHOD_RADIUS;
            m.aaa.group_names[t][j] = strdup(("g" + std::to_string(j % groups)).c_str());
        }
}

void teardown(model &m)
{
    for (int t = 0; t < 8; t++)
        for (int j = 0; j < 10; j++) free(m.aaa.group_names[t][j]);
    for (list_node *n = m.aaa.radius_groups->head; n != nullptr; n = n->next) {
        auto *grp = static_cast<sysm_aaa_group *>(n->data);
        list_free(grp->servers);
        free(grp->name);
        free(grp);
    }
    for (list_node *n = m.aaa.radius_servers->head; n != nullptr; n = n->next) {
        auto *s = static_cast<sysm_aaa_server *>(n->data);
        free(s->host);
        free(s->key);
        free(s);
    }
    list_free(m.aaa.radius_groups);
    list_free(m.aaa.radius_servers);
}

// changed: every refresh finds a new key on every server (each file is written); otherwise
// the model stays as it is (the files are current after the first refresh).
void refresh(benchmark::State &state, int servers, int groups, int per_group, int lists, int slots,
             bool changed)
{
    model m;
    build(m, servers, groups, per_group, lists, slots);
    sysm_radius_client_files_refresh(&m.radius, &m.aaa);
    uint64_t n = 0;
    for (auto _ : state) {
        if (changed) {
            std::string key = "bench-key-" + std::to_string(++n);
            for (list_node *s = m.aaa.radius_servers->head; s != nullptr; s = s->next) {
                auto *srv = static_cast<sysm_aaa_server *>(s->data);
                free(srv->key);
                srv->key = strdup(key.c_str());
            }
        }
        int rc = sysm_radius_client_files_refresh(&m.radius, &m.aaa);
        if (rc != 0) state.SkipWithError("refresh failed");
    }
    state.counters["files_per_refresh"] = sysm_radius_files_written_last();
    teardown(m);
    std::error_code ec;
    std::filesystem::remove_all(m.root, ec);
    if (ec) state.SkipWithError("cleanup failed");
    unsetenv("OVRA_SYSROOT");
}

// Arg 1: every file changed; 0: nothing changed.
void BM_RadiusFilesRefreshUsual(benchmark::State &state)
{
    refresh(state, 2, 1, 2, 1, 1, state.range(0) != 0);
}
BENCHMARK(BM_RadiusFilesRefreshUsual)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_RadiusFilesRefreshLargest(benchmark::State &state)
{
    refresh(state, 8, 10, 8, 7, 10, state.range(0) != 0);
}
BENCHMARK(BM_RadiusFilesRefreshLargest)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
