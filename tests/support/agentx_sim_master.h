// The simulated AgentX master of the sub-agent tests: run from a scratch folder with its control
// socket and the record of what it receives there, stopped together with the sub-agent.
#pragma once

#include <string>

#include "lib/globals/lib_globals_create.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace agentx_test {

struct sim_master {
    // Starts the master; record names the file of what it receives.
    void start()
    {
        record = dir.path() + "/record";
        std::string ctl = dir.path() + "/ctl";
        sim.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_agentx",
                  {"--record", record, "--control", ctl}, ctl);
    }
    // Stops the master, then the sub-agent g of subagent_start (its globals, fake clock and
    // polling select).
    void stop(lib_globals *g)
    {
        sim.stop();
        lib_globals_finish(g);
        thread_set_select(nullptr);
        pal_clock_set_source(nullptr);
    }

    scratch_dir dir;
    std::string record;
    simtest::sim_process sim;
};

}  // namespace agentx_test
