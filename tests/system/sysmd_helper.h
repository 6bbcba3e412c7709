// Starting the built sysmd binary in a scratch system root: the daemon helpers of the mcdbd
// tests, run on sysmd's binary.
#pragma once

#include <string>
#include <vector>

#include "tests/support/mcdbd_helper.h"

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

}  // namespace sysmdtest
