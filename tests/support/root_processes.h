// The programs still running under a test's system root once its daemons ended: some outlive
// their daemon by design (sysmd leaves the DHCP client running when it exits, as on the switch),
// re-parented to init and out of the test's reach by pid. They are found by the root in their
// environment (OVRA_SYSROOT=ROOT), which every program started under the root inherits.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/live_children.h"
#include "tests/support/read_file.h"
#include "tests/support/wait.h"

namespace rootproc {

// The running processes other than this one whose environment holds OVRA_SYSROOT=root.
inline std::vector<pid_t> running_under(const std::string &root)
{
    const std::string entry = "OVRA_SYSROOT=" + root;
    std::vector<pid_t> out;
    DIR *dir = opendir("/proc");
    if (dir == nullptr) return out;
    while (dirent *e = readdir(dir)) {
        pid_t pid = pid_t(atoi(e->d_name));
        if (pid <= 0 || pid == getpid() || !proc_stat_of(e->d_name).running()) continue;
        std::string env = testfile::read(std::string("/proc/") + e->d_name + "/environ");
        for (size_t at = 0, end; at < env.size(); at = end + 1) {
            end = env.find('\0', at);
            if (end == std::string::npos) end = env.size();
            if (env.compare(at, end - at, entry) == 0) {
                out.push_back(pid);
                break;
            }
        }
    }
    closedir(dir);
    return out;
}

// Ends every process running under root (SIGKILL: what is left is not under test, and a ZTP
// child ignores SIGTERM) and waits until none runs; false when one still does at the deadline.
inline bool end_all(const std::string &root)
{
    return testwait::until([&] {
        std::vector<pid_t> left = running_under(root);
        for (pid_t pid : left) kill(pid, SIGKILL);
        return left.empty();
    });
}

}  // namespace rootproc
