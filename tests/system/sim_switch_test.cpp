// The simulated switch as the README's run command starts it: every peer, mcdbd, and the
// operator shell: "show running-config", '?' help, unknown lines, and a terminal session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/runner.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace {
TEST(SimSwitch, ShellAnswersShowRunningConfig)
{
    // The script runs as the README runs it; the test reads what it and the shell print.
    int status = -1;
    std::string out = simtest::run_switch("show running-config\n", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("simulated switch up"), std::string::npos) << out;
    EXPECT_EQ(simtest::starvation_lines(out), "") << "a daemon starved its loop";
    // The running configuration of mcdbd: its header and the host settings writer.
    EXPECT_NE(out.find("!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Current configuration:"), std::string::npos) << out;
    EXPECT_NE(out.find("end"), std::string::npos) << out;
    // The scratch root it printed is gone once the switch ended.
    const std::string up = "simulated switch up in ";
    size_t at = out.find(up);
    ASSERT_NE(at, std::string::npos) << out;
    at += up.size();
    const std::string root = out.substr(at, out.find(' ', at) - at);
    EXPECT_NE(access(root.c_str(), F_OK), 0) << root << " left behind";
}
}  // namespace

namespace {

// Runs the simulated switch with a shell script; what it and the shell printed.
std::string run_switch(const std::string &script, int *status)
{
    return simtest::run_switch(script, status, 1 << 17);
}

// A script's '?' lines list what the daemons' matchers accept; unknown lines, show lines
// included, print the daemons' error. The errors also separate the answers here.
TEST(SimSwitch, ShellHelpAndUnknownCommands)
{
    int status = -1;
    std::string out = run_switch(
        "show ver?\n"
        "sh no-such-thing\n"
        "show ?\n"
        "no-such-command\n"
        "show running-config ?\n",
        &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> parts;
    const std::string err = "% No such command\n";
    size_t at = out.find("simulated switch up");
    ASSERT_NE(at, std::string::npos) << out;
    at = out.find('\n', at) + 1;
    for (size_t next; (next = out.find(err, at)) != std::string::npos; at = next + err.size())
        parts.push_back(out.substr(at, next - at));
    parts.push_back(out.substr(at));
    ASSERT_EQ(parts.size(), 3u) << out;
    // Partial help: the words "ver" may become, with their help.
    EXPECT_NE(parts[0].find("  version  "), std::string::npos) << parts[0];
    EXPECT_EQ(parts[0].find("running-config"), std::string::npos) << parts[0];
    // Full help: every word after "show", each once though both daemons have it, without <cr>.
    EXPECT_NE(parts[1].find("  running-config  Current operating configuration\n"),
              std::string::npos)
        << parts[1];
    EXPECT_EQ(parts[1].find("running-config", parts[1].find("running-config") + 1),
              std::string::npos)
        << parts[1];
    EXPECT_EQ(parts[1].find("<cr>"), std::string::npos) << parts[1];
    // After a complete command: <cr>.
    EXPECT_NE(parts[2].find("  <cr>\n"), std::string::npos) << parts[2];
}

// The terminal: prompt with the host name, Tab, '?' and history through a pseudo-terminal.
TEST(SimSwitch, ShellOnATerminal)
{
    if (pal_run({"sh", "-c", "command -v python3 >/dev/null"}) != 0) {
        const char *ci = getenv("CI");
        if (ci != nullptr && std::string(ci) == "true")
            FAIL() << "missing program: python3 (Debian package python3)";
        GTEST_SKIP() << "missing program: python3 (Debian package python3)";
    }
    std::string out(1 << 16, '\0');
    pal_run_io io{};
    io.output = out.data();
    io.output_size = out.size();
    io.merge_stderr = true;
    int status =
        pal_run({"timeout", "300", "python3", OVRA_SOURCE_DIR "/tests/system/shell_terminal.py",
                 OVRA_SOURCE_DIR, OVRA_BINARY_DIR},
                &io);
    out.resize(io.output_len);
    EXPECT_EQ(status, 0) << out;
}

}  // namespace
