// Fixture of the provisioning tests: the service-module fixture with the daemon master and its
// copy-lock page, the copy jobs, recording stand-ins first on PATH, and bootrom images built by
// python3's zlib (so our CRC code is judged by another's).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/net/vr.h"
#include "platform/runner.h"
#include "sysmd/provision/sysm_copy.h"
#include "sysmd/sysm_module.h"
#include "tests/support/need_program.h"
#include "tests/support/wait.h"
#include "tests/support/run_program.h"
#include "tests/sysmd/sysm_svc_fixture.h"

namespace prov_test {

// Writes a bootrom image: data bytes, then each trailer; a trailer is
// "type:datacrc:datalen:trailercrc" where "ok" asks for the right value of a field (the data CRC
// over datalen bytes of the file so far, the trailer CRC over the trailer with the field zero)
// and "self" for the trailer CRC over the trailer holding its own value.
inline const char *kImagePy = R"(
import sys, zlib, struct
out, data = sys.argv[1], bytes.fromhex(sys.argv[2])
img = bytearray(data)
for spec in sys.argv[3:]:
    t, dc, dl, tc = spec.split(':')
    dl = len(data) if dl == 'ok' else int(dl, 0)
    dc = zlib.crc32(bytes(img[:dl])) if dc == 'ok' else int(dc, 0)
    head = b'#-TAIL-#' + struct.pack('>III', int(t, 0), dc, dl)
    if tc == 'ok':
        tc = zlib.crc32(head + b'\0\0\0\0')
    elif tc == 'self':
        tc = zlib.crc32(head + struct.pack('>I', zlib.crc32(head + b'\0\0\0\0')))
    else:
        tc = int(tc, 0)
    img += head + struct.pack('>I', tc)
open(out, 'wb').write(img)
)";

class ProvTest : public sysm_test::SvcTest {
protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        for (const char *d : {"standin", "dev", "tmp"})
            ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0);
        master = sysm_master_create(g, vr_lookup_by_id(g, 0));
        ASSERT_NE(master, nullptr);
        ASSERT_EQ(sysm_master_pages_map(master), 0);
        ASSERT_EQ(sysm_copy_requests_init(g), 0);
        sg->version[0] = 1;
        const char *path = getenv("PATH");
        saved_path = path != nullptr ? path : "";
        setenv("PATH", (root / "bin:" + saved_path).c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", saved_path.c_str(), 1);
        pal_run_allow_clear();
        sysm_master_pages_unmap(master);
        sysm_master_free(master);
        SvcTest::TearDown();
    }
    // Recording stand-ins for programs, in root/bin.
    void standins(const std::vector<std::string> &names)
    {
        const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
        pal_run_allow(standin.c_str());
        std::vector<std::string> args = {standin, "--install", root / "bin"};
        args.insert(args.end(), names.begin(), names.end());
        ASSERT_EQ(pal_run(args), 0);
    }
    // An image file built by kImagePy at rel in the root.
    void image(const std::string &rel, const std::string &data_hex,
               const std::vector<std::string> &trailers)
    {
        std::vector<std::string> args = {"python3", "-c", kImagePy, root / rel, data_hex};
        args.insert(args.end(), trailers.begin(), trailers.end());
        ASSERT_RUNS(args);
    }
    std::string saved_path;
    sysm_master *master = nullptr;
};

// For tests whose code forks a child that goes on without exec (the transfer child): no thread
// of the test may hold a lock (the allocator's) across the fork, so the data-plane peer stops.
class ProvForkTest : public ProvTest {
protected:
    void SetUp() override
    {
        ProvTest::SetUp();
        dpl.reset();
    }
    // Waits until the transfer child released the copy lock (just before it ends), then until
    // it was reaped.
    static void wait_transfer_child()
    {
        int reaped = 0;
        auto reap = [&] {
            reaped += pal_reap_background(nullptr, nullptr);
            return reaped;
        };
        EXPECT_TRUE(testwait::until(
            [&] {
                reap();
                return !sysm_copy_lock_held();
            },
            testwait::deadline_ms(), 5))
            << "the transfer child still holds the copy lock";
        EXPECT_TRUE(testwait::until([&] { return reap() > 0; }, testwait::deadline_ms(), 5))
            << "the transfer child was not reaped";
    }
};

}  // namespace prov_test
