// sysmd's private-MIB user objects through a simulated AgentX master: the user action's
// programs run in the background, so while useradd stalls the show socket and Gets are answered
// and the CommitSet's answer comes once the account exists, after them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "tests/support/agentx_netns.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/support/standin_record.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

#define USER "1.3.6.1.4.1.38273.7.100.1.22"

TEST(SysmdMibUser, AStalledUseraddDefersTheCommitSetAnswerNotTheLoop)
{
    ENTER_PRIVATE_NETNS();
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    // The master first, outside the root (its control path is a plain one).
    const std::string record = root / "agentx.record";
    simtest::sim_process master;
    ASSERT_TRUE(master.start(OVRA_BINARY_DIR "/tools/sim_agentx",
                             {"--record", record, "--control", root / "agentx.ctl"},
                             root / "agentx.ctl"));
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    ASSERT_TRUE(sysmdtest::prepare_access_root(root.path(), sysmdtest::kAccountPrograms, true));

    simtest::sim_process cfgm;
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();

    auto send = [&](const std::string &cmd) {
        std::vector<std::string> out = master.ctl(cmd);
        EXPECT_EQ(out.back(), "ok") << cmd;
        return out.size() < 2 ? std::string() : out[0].substr(3, out[0].find(' ') - 3);
    };
    // The record line of the Response to packet id ("" while none), and its line number.
    auto response = [&](const std::string &id, size_t *at = nullptr) {
        std::istringstream in(read_file(record));
        size_t n = 0;
        for (std::string l; std::getline(in, l);) {
            n++;
            if (l.rfind("pdu conn=1 type=18 ", 0) == 0 &&
                l.find(" id=" + id + " ") != std::string::npos) {
                if (at != nullptr) *at = n;
                return l;
            }
        }
        return std::string();
    };
    auto wait_response = [&](const std::string &id) {
        std::string l;
        testwait::until([&] { return !(l = response(id)).empty(); });
        return l;
    };
    // Both prefixes registered (a set begun before that is forgotten when the session becomes
    // operational), then a Get answered after the last Register's answer: the privilege reads 15.
    // The first connect may wait for its back-off.
    simtest::read_until([&] { return read_file(record); }, {"subtree=1.3.6.1.4.1.61183.7.100.1 "},
                        3 * simtest::kTimeoutMs);
    std::string got = simtest::read_until(
        [&] {
            std::vector<std::string> out = master.ctl("get " USER ".4.0");
            return out.size() >= 2 && out.back() == "ok"
                       ? wait_response(out[0].substr(3, out[0].find(' ') - 3))
                       : std::string();
        },
        {"vb=" USER ".4.0/2/15"}, simtest::kTimeoutMs);
    ASSERT_NE(got.find("vb=" USER ".4.0/2/15"), std::string::npos) << got;

    // The start-up accounts are made (by the start-up's job on the loop) before useradd stalls.
    ASSERT_TRUE(testwait::until([&] { return standin::runs(root.path(), "useradd").size() == 4u; }))
        << standin::record(root.path());
    // From here useradd waits for the release file, then records as before.
    ASSERT_TRUE(sysmdtest::stall_until_release(root.path(), "useradd"));

    std::string test =
        send("testset " USER ".1.0/s/xy " USER ".2.0/s/Secr3t " USER ".4.0/i/10 " USER ".5.0/i/1");
    EXPECT_NE(wait_response(test).find(" error=0 index=0 "), std::string::npos);
    std::string commit = send("commitset");
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show user-account"),
                  "User:admin \n\t\troles: network-admin \n");  // xy not yet
    }
    std::string get = send("get " USER ".5.0");
    size_t get_at = 0, commit_at = 0;
    EXPECT_NE(wait_response(get).find("vb=" USER ".5.0/2/0"), std::string::npos);
    response(get, &get_at);
    EXPECT_EQ(response(commit), "") << "answered before useradd ended";

    std::ofstream(root / "standin/release") << "";
    std::string answer = wait_response(commit);
    EXPECT_NE(answer.find(" error=0 index=0 "), std::string::npos) << answer;
    response(commit, &commit_at);
    EXPECT_LT(get_at, commit_at);
    send("cleanupset");
    EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show user-account"),
              "User:admin \n\t\troles: network-admin \nUser:xy \n\t\troles: network-operator \n");
    EXPECT_NE(wait_response(send("get " USER ".5.0")).find("vb=" USER ".5.0/2/1"),
              std::string::npos);
    EXPECT_EQ(simtest::starvation_lines(sysmd.output()), "");

    sysmdtest::stop_cleanly(sysmd);
    cfgm.stop();
    master.stop();
    unsetenv("OVRA_SYSROOT");
}

}  // namespace
