// Fixture of the RADIUS tests: the AAA fixture with the RADIUS client module started and the RADIUS
// client folders in its root, the
// daemon log kept at debugging level, interfaces with addresses on request and groups made
// through the AAA model.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "platform/sysroot.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_radius.h"
#include "sysmd/sysm_module.h"
#include "tests/support/if_address.h"
#include "tests/sysmd/aaa_fixture.h"
#include "tests/sysmd/sysm_svc_fixture.h"

namespace sysm_test {

class RadiusTest : public aaa_test::AaaTest {
protected:
    void SetUp() override
    {
        AaaTest::SetUp();
        for (const char *d : {"etc/raddb", "etc/radiusclient"})
            ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0) << d;
        zl->logfile_level = ZLOG_DEBUGGING;
        zl->maskpri = ZLOG_DEBUGGING;
        zlog_update_max_level(g, zl);
        sysm_no_debug_cli_init(g);
        ASSERT_NE(sysm_aaa_master_get(), nullptr);
        ASSERT_EQ(sysm_radius_client_init(), 0);
    }
    void TearDown() override
    {
        cli_args_free(g->ctree);
        sysm_radius_client_shutdown();
        AaaTest::TearDown();
    }

    // The daemon log's file so far.
    std::string daemon_log() { return slurp(root / "mnt/flash1/log"); }

    // A RADIUS group with these configured servers as members.
    sysm_aaa_group *make_group(const char *name, const std::vector<std::string> &hosts)
    {
        sysm_aaa_group *grp = sysm_aaa_group_add(name, SYSM_AAA_METHOD_RADIUS);
        EXPECT_NE(grp, nullptr);
        for (const std::string &h : hosts)
            EXPECT_EQ(sysm_aaa_group_server_add(grp, h.c_str()), 0) << h;
        return grp;
    }

    // An interface of the daemon's table with one address ("10.0.0.5/24"), as the interface
    // daemon announces them.
    void own(const char *ifname, uint32_t ifindex, const char *addr)
    {
        testif::own_address(g, ifname, ifindex, addr);
    }

    // A file's mode bits under the root.
    unsigned mode_of(const std::string &rel)
    {
        struct stat st;
        if (stat((root / rel).c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
};

}  // namespace sysm_test
