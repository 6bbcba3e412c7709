// Starting the built sysmd binary in a scratch system root: the daemon helpers of the mcdbd
// tests, run on sysmd's binary.
#pragma once

#include <string>
#include <vector>

#include "tests/support/mcdbd_helper.h"
#include "tests/support/sim_harness.h"

namespace sysmdtest {

inline std::string binary()
{
    return std::string(OVRA_BINARY_DIR) + "/sysmd/sysmd";
}

// A running sysmd with its output going to a file in the root.
class daemon_process : public mcdbdtest::daemon_process {
public:
    daemon_process() : mcdbdtest::daemon_process(binary()) {}
};

using mcdbdtest::make_daemon_dirs;
using mcdbdtest::run_result;
using mcdbdtest::wait_path;

inline run_result run_to_end(const std::vector<std::string> &args)
{
    return mcdbdtest::run_to_end(args, binary());
}

// Starts sysmd (args) in root with root/bin, where the tests put their stand-ins, first on its
// PATH; with cfgm, the simulated configuration daemon first. True once sysmd is up (greeted the
// configuration daemon, or without one made its show socket).
inline bool start_with_standins(const std::string &root, daemon_process &sysmd,
                                simtest::sim_process *cfgm = nullptr,
                                const std::vector<std::string> &args = {})
{
    const std::string old_path = getenv("PATH");
    setenv("PATH", (root + "/bin:" + old_path).c_str(), 1);
    bool up = cfgm == nullptr || cfgm->start(OVRA_BINARY_DIR "/tools/sim_cfgm", {"--root", root},
                                             root + "/tmp/.sim_cfgm_ctl");
    up = up && sysmd.start(args, root + "/sysmd.out");
    setenv("PATH", old_path.c_str(), 1);
    if (up && cfgm != nullptr) return cfgm->wait_line("greeting conn=1 module=7") != "";
    return up && wait_path(root + "/tmp/.sysm_show");
}

}  // namespace sysmdtest
