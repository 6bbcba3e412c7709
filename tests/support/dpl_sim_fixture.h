// mcdbd's library globals in a scratch system root, with the simulated data-plane process
// running there; the data-plane link is finished with the globals.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hallink.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace simtest {

class dpl_sim_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        ASSERT_TRUE(sim.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_dpl",
                              {"--root", root.path()}, root / "tmp/.sim_dpl_ctl"));
        g = lib_globals_create("mcdbd");
        g->module_id = 46;
    }
    void TearDown() override
    {
        hallink_finish();
        lib_globals_finish(g);
        sim.stop();
        unsetenv("OVRA_SYSROOT");
    }

    scratch_dir root;
    sim_process sim;
    lib_globals *g = nullptr;
};

}  // namespace simtest
