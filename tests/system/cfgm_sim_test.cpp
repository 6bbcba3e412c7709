// The simulated configuration daemon, driven first by raw sockets playing the daemons (greeting,
// request headers, replies, modes, commands 7, 8 and 9, malformed peers), then by the library's
// own configuration line and show socket in this process, and by the operator shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "lib/cli/cfgm_line.h"
#include "lib/cli/cli.h"
#include "lib/cli/show_session.h"
#include "lib/cli/vr_host.h"
#include "lib/ds/vector.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/support/cli_fixture.h"

namespace {

using simtest::hex;
using simtest::read_n;
using simtest::unhex;
using simtest::write_all;

// Greetings: total length 36, code 0, the module bitmap with the daemon's bit only (46: word 1
// bit 14; 7: word 0 bit 7), command 5, mode 0, privilege 0, VR 0, second id, session, result 0.
const char kGreetMcdbd[] =
    "0024 0000 00000000 00004000 00000000 05 0000 00 00000000 00000000 00000000 00000000";
const char kGreetSysmd[] =
    "0024 0000 00000080 00000000 00000000 05 0000 00 00000000 00000000 00000000 00000000";

// The reply to a request (its whole bytes): the header echoed with the reply code and result,
// then the text with its NUL (none when the text is empty).
std::string reply_to(const std::string &req, uint8_t code, const std::string &text,
                     uint32_t result = 0)
{
    std::string out = req.substr(0, 36);
    uint16_t len = uint16_t(36 + (text.empty() ? 0 : text.size() + 1));
    out[0] = char(len >> 8);
    out[1] = char(len);
    out[16] = char(code);
    for (int i = 0; i < 4; i++) out[32 + i] = char(result >> (24 - 8 * i));
    if (!text.empty()) out += text + std::string(1, '\0');
    return out;
}

// One request as the daemon reads it: the header, then the text its length announces.
std::string read_request(int fd)
{
    std::string head = read_n(fd, 36);
    if (head.size() != 36) return head;
    size_t len = size_t(uint8_t(head[0])) << 8 | uint8_t(head[1]);
    return len > 36 ? head + read_n(fd, len - 36) : head;
}

bool has_data(int fd, int ms = 50)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

class SimCfgm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.ok());
        ASSERT_TRUE(sim_.start(OVRA_BINARY_DIR "/tools/sim_cfgm",
                               {"--root", root_.path(), "--record", root_ / "record.txt"},
                               root_ / "tmp/.sim_cfgm_ctl"));
    }

    void TearDown() override
    {
        for (int fd : fds_) close(fd);
        int status = sim_.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        struct stat st;
        for (const char *sock : {"tmp/.cfgm_line", "tmp/.sim_cfgm_shell", "tmp/.sim_cfgm_ctl"})
            EXPECT_NE(lstat((root_ / sock).c_str(), &st), 0) << sock << " left behind";
    }

    int connect_line()
    {
        int fd = simtest::connect_unix(root_ / "tmp/.cfgm_line");
        EXPECT_GE(fd, 0);
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }

    // A daemon whose greeting the simulator has taken.
    int daemon(const char *greeting_hex, const std::string &name)
    {
        int fd = connect_line();
        write_all(fd, unhex(greeting_hex));
        EXPECT_NE(sim_.wait_line("greeting conn=" + std::to_string(++conns_) + " module="), "")
            << name;
        return fd;
    }

    // Sends a line request; its id ("req=N").
    std::string exec(const std::string &args)
    {
        std::vector<std::string> r = sim_.ctl("exec " + args);
        EXPECT_EQ(r.back(), "ok") << args;
        return r.size() == 2 ? r[0] : "";
    }

    scratch_dir root_;
    simtest::sim_process sim_;
    std::vector<int> fds_;
    int conns_ = 0;
};

TEST_F(SimCfgm, RequestHeaderAndRecordedReply)
{
    int fd = daemon(kGreetMcdbd, "mcdbd");
    EXPECT_EQ(exec("session=5 mode=5 priv=15 vr=2 code=0x1234 second=7 result=9 interface ge1"),
              "req=1");
    std::string req = read_request(fd);
    // 50 bytes: header, then the line with its NUL.
    EXPECT_EQ(hex(req), hex(unhex("0032 1234 00000000 00004000 00000000 02 0005 0f 00000002 "
                                  "00000007 00000005 00000009")) +
                            hex("interface ge1") + "00");
    write_all(fd, reply_to(req, 0, "% note\n", 0xfffffffe));
    EXPECT_NE(sim_.wait_line("reply conn=1 module=46 name=mcdbd req=1 session=5 code=0 mode=5 "
                             "vr=2 result=-2 text=% note\\n"),
              "");
    // The line entered interface configuration; the session keeps VR and privilege.
    EXPECT_NE(sim_.wait_line("done req=1 session=5 mode=16 replies=1"), "");
    EXPECT_EQ(sim_.ctl("sessions")[0], "session 5 mode=16 vr=2 priv=15");

    // No text: a bare header of 36 bytes.
    exec("session=5");
    EXPECT_EQ(hex(read_request(fd)),
              hex(unhex("0024 0000 00000000 00004000 00000000 02 0010 0f 00000002 00000000 "
                        "00000005 00000000")));
}

// The record holds every line typed, secrets too: readable by its owner only, also when a file
// of that name was there before.
TEST_F(SimCfgm, RecordIsReadableByItsOwnerOnly)
{
    struct stat st;
    ASSERT_EQ(stat((root_ / "record.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    scratch_dir other;
    ASSERT_TRUE(other.ok());
    const std::string old = other / "record.txt";
    std::ofstream(old) << "an older record\n";
    ASSERT_EQ(chmod(old.c_str(), 0644), 0);
    simtest::sim_process again;
    ASSERT_TRUE(again.start(OVRA_BINARY_DIR "/tools/sim_cfgm",
                            {"--root", other.path(), "--record", old},
                            other / "tmp/.sim_cfgm_ctl"));
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(again.stop(), 0);
}

TEST_F(SimCfgm, ModeFollowsTheLinesAndTheExitTable)
{
    int fd = daemon(kGreetMcdbd, "mcdbd");
    struct step {
        const char *args;
        uint8_t code;           // the daemon's reply code
        const char *sent_mode;  // the mode of the request (hex)
        const char *mode;       // the session's mode after the reply
    };
    const step steps[] = {
        {"configure terminal", 0, "0004", "5"},
        {"interface ge1", 1, "0005", "5"},  // failed: the mode stays
        {"int ge1", 0, "0005", "16"},
        {"shutdown", 0, "0010", "16"},
        {"exit", 0, "0010", "5"},
        {"vlan 10", 0, "0005", "196"},
        {"end", 0, "00c4", "4"},
        {"conf t", 0, "0004", "5"},
        {"ip dhcp pool p1", 0, "0005", "51"},
        {"quit", 0, "0033", "5"},
        {"mode=105 exit", 0, "0069", "104"},
        {"mode=5 ex", 0, "0005", "4"},
        {"e", 0, "0004", "4"},  // exit or end: no change
        {"exit", 0, "0004", "close"},
    };
    for (const step &st : steps) {
        std::string id = exec(st.args);
        std::string req = read_request(fd);
        ASSERT_GE(req.size(), 36u) << st.args;
        EXPECT_EQ(hex(req.substr(17, 2)), st.sent_mode) << st.args;
        write_all(fd, reply_to(req, st.code, ""));
        EXPECT_NE(sim_.wait_line("done " + id + " session=1 mode=" + st.mode + " "), "") << st.args;
    }
    // Leaving exec mode ends the session: command 9, no reply expected.
    EXPECT_EQ(hex(read_request(fd)),
              hex(unhex("0024 0000 00000000 00004000 00000000 09 0004 10 00000000 00000000 "
                        "00000001 00000000")));
    EXPECT_NE(sim_.wait_line("session-end session=1"), "");
    EXPECT_EQ(sim_.ctl("sessions"), std::vector<std::string>{"ok"});
}

TEST_F(SimCfgm, TargetsBitmapsAndLostReplies)
{
    int mcdbd = daemon(kGreetMcdbd, "mcdbd");
    int sysmd = daemon(kGreetSysmd, "sysmd");

    // One daemon named: the other gets nothing.
    std::string id = exec("to=sysmd logging console");
    std::string req = read_request(sysmd);
    EXPECT_EQ(hex(req.substr(4, 12)), "000000800000000000000000");
    EXPECT_FALSE(has_data(mcdbd));
    write_all(sysmd, reply_to(req, 0, ""));
    EXPECT_NE(sim_.wait_line("done " + id + " session=1 mode=4 replies=1"), "");

    // Every daemon, each with its own bit, or the bitmap given.
    id = exec("modules=000000010000000000000000 hello");
    EXPECT_EQ(hex(read_request(mcdbd).substr(4, 12)), "000000010000000000000000");
    EXPECT_EQ(hex(read_request(sysmd).substr(4, 12)), "000000010000000000000000");
    id = exec("hello");
    std::string to_mcdbd = read_request(mcdbd);
    ASSERT_EQ(read_request(sysmd).size(), 42u);
    // The earlier request still owes its replies: they come first, in order.
    write_all(mcdbd, reply_to(to_mcdbd, 2, "% No such command\n"));
    write_all(mcdbd, reply_to(to_mcdbd, 0, "hi\n"));
    // sysmd goes away without replying: both its replies are lost, and each request ends.
    close(sysmd);
    fds_.erase(std::find(fds_.begin(), fds_.end(), sysmd));
    EXPECT_NE(sim_.wait_line("reply conn=1 module=46 name=mcdbd req=2 session=1 code=2 mode=4 vr=0 "
                             "result=0 text=% No such command\\n"),
              "");
    EXPECT_NE(sim_.wait_line("lost conn=2 module=7 name=sysmd req=2"), "");
    EXPECT_NE(sim_.wait_line("done req=2 session=1 mode=4 replies=1"), "");
    EXPECT_NE(sim_.wait_line("done " + id + " session=1 mode=4 replies=1"), "");

    EXPECT_EQ(sim_.ctl("exec to=sysmd hello").back(), "err sysmd is not connected");
    EXPECT_EQ(sim_.ctl("exec to=7 hello").back(), "err no greeted connection 7");
    EXPECT_EQ(sim_.ctl("exec " + std::string(621, 'x')).back(),
              "err text too long (at most 620 bytes)");
    EXPECT_EQ(sim_.ctl("exec cmd=9 x").back(),
              "err commands 8 and 9 get no reply: use config-done or end-session");
}

TEST_F(SimCfgm, VrConfigurationRequestsAndConfigDone)
{
    int fd = daemon(kGreetMcdbd, "mcdbd");
    // Command 7 for VR 3, as the daemon sends it (mode 5, no text).
    const char vr_request[] =
        "0024 0000 00000000 00004000 00000000 07 0005 00 00000003 00000000 00000000 00000000";
    write_all(fd, unhex(vr_request));
    EXPECT_NE(sim_.wait_line("vr-request conn=1 module=46 name=mcdbd vr=3 mode=5 len=36"), "");
    EXPECT_FALSE(has_data(fd));

    sim_.ok("auto-done on");
    write_all(fd, unhex(vr_request));
    const char done_vr3[] =
        "0024 0000 00000000 00004000 00000000 08 0005 10 00000003 00000000 00000000 00000000";
    EXPECT_EQ(hex(read_request(fd)), hex(unhex(done_vr3)));

    sim_.ok("config-done vr=2");
    EXPECT_EQ(hex(read_request(fd)),
              hex(unhex("0024 0000 00000000 00004000 00000000 08 0005 10 00000002 00000000 "
                        "00000000 00000000")));
    sim_.ok("end-session session=9");
    EXPECT_EQ(hex(read_request(fd).substr(16, 1)), "09");
}

TEST_F(SimCfgm, MalformedDaemonsAreCutOff)
{
    struct bad_case {
        const char *name;
        const char *bytes;
        const char *reason;
    };
    const bad_case cases[] = {
        {"request instead of greeting",
         "0024 0000 00000000 00004000 00000000 02 0000 00 00000000 00000000 00000000 00000000",
         "first message is not a greeting: cmd=2 len=36"},
        {"greeting with two modules",
         "0024 0000 00000080 00004000 00000000 05 0000 00 00000000 00000000 00000000 00000000",
         "first message is not a greeting: cmd=5 len=36"},
        {"length below the header",
         "0014 0000 00000000 00004000 00000000 05 0000 00 00000000 00000000 00000000 00000000",
         "length 20"},
        {"length above 657",
         "0292 0000 00000000 00004000 00000000 05 0000 00 00000000 00000000 00000000 00000000",
         "length 658"},
        {"second greeting", "", "second greeting"},
    };
    for (const bad_case &c : cases) {
        int fd = connect_line();
        conns_++;
        std::string bytes = unhex(c.bytes);
        if (bytes.empty()) bytes = unhex(kGreetMcdbd) + unhex(kGreetMcdbd);
        write_all(fd, bytes);
        EXPECT_NE(sim_.wait_line("bad conn=" + std::to_string(conns_)), "") << c.name;
        EXPECT_TRUE(simtest::closed_by_peer(fd)) << c.name;
    }
    std::ifstream rec(root_ / "record.txt");
    std::string all((std::istreambuf_iterator<char>(rec)), std::istreambuf_iterator<char>());
    for (const bad_case &c : cases) EXPECT_NE(all.find(c.reason), std::string::npos) << c.name;
}

// ---- The library's daemon side in this process, against the simulator. ----

// The scheduler's select() waits at most 10 ms; then the fetch gives up, so the test can look
// at the simulator between passes.
int short_select(int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *tv)
{
    struct timeval cap = {0, 10000};
    bool capped = tv == nullptr || tv->tv_sec > 0 || tv->tv_usec > cap.tv_usec;
    int rc = ::select(n, r, w, e, capped ? &cap : tv);
    if (rc == 0 && capped) {
        errno = EAGAIN;
        return -1;
    }
    return rc;
}

int configure_terminal(cli_context *ctx, int, char **)
{
    ctx->mode = CONFIG_MODE;
    return 0;
}

int hello(cli_context *ctx, int, char **argv)
{
    ctx->out(ctx->out_arg, "hello %s\n", argv[0]);
    return 0;
}

using cli_test::enter_interface;
using cli_test::quiet;

int show_test(cli_context *ctx, int, char **)
{
    ctx->out(ctx->out_arg, "first\n");
    ctx->out(ctx->out_arg, "second\n");
    return 0;
}

const char *const h_configure[] = {"Enter configuration mode", "From the terminal", nullptr};
const char *const h_hello[] = {"Say hello", "To whom", nullptr};
const char *const h_interface[] = {"Select an interface", "Interface name", nullptr};
const char *const h_description[] = {"Description", "Text", nullptr};
const char *const h_show_test[] = {"Show", "Test output", nullptr};
cli_command_def d_configure{"configure terminal", configure_terminal, h_configure, 0, 0, {}, 0, 0};
cli_command_def d_hello{"hello WORD", hello, h_hello, 0, 0, {}, 0, 0};
cli_command_def d_interface{"interface IFNAME", enter_interface, h_interface, 0, 0, {}, 0, 0};
cli_command_def d_description{"description LINE", quiet, h_description, 0, 0, {}, 0, 0};
cli_command_def d_show_test{"show test", show_test, h_show_test, 0, 0, {}, 0, 0};

class SimCfgmDaemon : public SimCfgm {
protected:
    void SetUp() override
    {
        SimCfgm::SetUp();
        setenv("OVRA_SYSROOT", root_.path().c_str(), 1);
        thread_set_select(short_select);
        g_ = lib_globals_create("mcdbd");
        ASSERT_NE(g_, nullptr);
        g_->module_id = 46;
        ASSERT_NE(vr_get_or_create(g_, 0), nullptr);
        ASSERT_EQ(show_server_init(g_), 0);
        cli_tree *tree = g_->ctree;
        cli_install_default_commands(tree, CLI_MODE_INTERFACE);
        // The library's own "configure terminal" once it has one; a stand-in until then.
        if (cli_parse(tree, EXEC_MODE, CLI_PRIV_INTERNAL, "configure terminal") != CLI_PARSE_OK)
            cli_install_command(tree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &d_configure);
        cli_args_free(tree);
        cli_install_command(tree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &d_hello);
        cli_install_command(tree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &d_show_test);
        cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_interface);
        cli_install_command(tree, CLI_MODE_INTERFACE, CLI_PRIV_NORMAL, 0, &d_description);
        cli_tree_sort(tree);
        ASSERT_EQ(cfgm_line_init(g_), 0);
        conns_ = 1;
        ASSERT_NE(await("greeting conn=1 module=46 name=mcdbd vr=0 session=0"), "");
    }

    void TearDown() override
    {
        if (g_ != nullptr) {
            cfgm_line_finish(g_);
            show_server_finish(g_);
            for (uint32_t i = 0; i < vector_active(g_->vr_vec); i++)
                vr_host_free(static_cast<vr *>(vector_slot_get(g_->vr_vec, i)));
            lib_globals_finish(g_);
        }
        thread_set_select(nullptr);
        unsetenv("OVRA_SYSROOT");
        SimCfgm::TearDown();
    }

    // Runs the daemon's callbacks for about ms milliseconds.
    void pump(int ms)
    {
        testwait::until(
            [&] {
                thread fetch;
                if (thread_wait_runnable(g_, &fetch) != nullptr) thread_call(&fetch);
                return false;
            },
            ms, 0);
    }

    // Runs the daemon until the simulator has recorded a line containing text; that line.
    std::string await(const std::string &text)
    {
        std::string found;
        testwait::until(
            [&] {
                pump(10);
                for (const std::string &line : sim_.ctl("record"))
                    if (line.find(text) != std::string::npos) return found = line, true;
                return false;
            },
            simtest::kTimeoutMs, 0);
        return found;
    }
    // Replays text saved as file in session 4: the replay must end with done_fields
    // ("lines=N failed=N first_failed=N") and leave the session as session_line says.
    void expect_replay(const std::string &file, const std::string &text,
                       const std::string &done_fields, const std::string &session_line)
    {
        std::ofstream(root_ / file) << text;
        std::vector<std::string> r = sim_.ctl("replay " + (root_ / file) + " session=4");
        ASSERT_EQ(r.back(), "ok");
        EXPECT_NE(await("replay-done " + r[0] + " " + done_fields + " "), "");
        EXPECT_EQ(sim_.ctl("sessions")[0], session_line);
    }

    lib_globals *g_ = nullptr;
};

TEST_F(SimCfgmDaemon, LinesRunInTheLibrarysSessions)
{
    struct step {
        const char *line;
        const char *reply;  // what the simulator records of the reply
        const char *mode;
    };
    const step steps[] = {
        {"hello world", "code=0 mode=4 vr=0 result=0 text=hello world\\n", "4"},
        {"configure terminal", "code=0 mode=4 vr=0 result=0 text=configure terminal", "5"},
        {"interface ge1", "code=0 mode=5 vr=0 result=0 text=interface ge1", "16"},
        {"description uplink port", "code=0 mode=16", "16"},
        {"frobnicate", "code=2 mode=16 vr=0 result=0 text=% No such command\\n", "16"},
        {"exit", "code=0 mode=16", "5"},
        {"end", "code=0 mode=5", "4"},
    };
    for (const step &st : steps) {
        std::string id = exec(st.line);
        EXPECT_NE(await("reply conn=1 module=46 name=mcdbd " + id + " session=1 " + st.reply), "")
            << st.line;
        EXPECT_NE(await("done " + id + " session=1 mode=" + st.mode + " "), "") << st.line;
    }

    // Command 7 from the library's VR-configuration hook; command 8 back marks the VR done.
    sim_.ok("auto-done on");
    vr *v3 = vr_get_or_create(g_, 3);
    ASSERT_NE(v3, nullptr);
    EXPECT_EQ(cfgm_line_request_vr_config(v3), 0);
    EXPECT_NE(await("vr-request conn=1 module=46 name=mcdbd vr=3 mode=5 len=36"), "");
    testwait::until(
        [&] {
            pump(10);
            return (vr_host_get(v3)->flags & VR_HOST_FLAG_CONFIG_DONE) != 0;
        },
        simtest::kTimeoutMs, 0);
    EXPECT_NE(vr_host_get(v3)->flags & VR_HOST_FLAG_CONFIG_DONE, 0);
}

TEST_F(SimCfgmDaemon, ReplayOfAConfigurationFile)
{
    // Comment lines are skipped; the indented block is left with "exit" before line 5, which
    // then matches nothing in configure mode; each line went after the last reply; the last
    // "exit" leaves configure mode.
    expect_replay("startup.cfg",
                  "configure terminal\n"
                  "!\n"
                  "interface ge2\n"
                  " description server rack\n"
                  "frobnicate\n"
                  "exit\n",
                  "lines=6 failed=1 first_failed=5", "session 4 mode=4 vr=0 priv=16");
}

// A line that entered a mode without an indented block below it: the next line, which the
// daemon does not know in that mode, goes again after "exit" (and counts as refused only when
// configure mode does not know it either).
TEST_F(SimCfgmDaemon, ReplayLeavesAModeForALineOfConfigureMode)
{
    // Requests: configure terminal, interface ge1, interface ge2 (unknown in mode 16), exit,
    // interface ge2, description, exit (before the margin), interface ge3, frobnicate (unknown
    // in mode 16), exit, frobnicate (unknown in mode 5: the one refusal).
    expect_replay("saved.cfg",
                  "configure terminal\n"
                  "interface ge1\n"
                  "interface ge2\n"
                  " description server rack\n"
                  "interface ge3\n"
                  "frobnicate\n",
                  "lines=11 failed=1 first_failed=6", "session 4 mode=5 vr=0 priv=16");
}

TEST_F(SimCfgmDaemon, ShellScript)
{
    std::ofstream(root_ / "script.txt") << "! a comment\n"
                                           "hello there\n"
                                           "configure terminal\n"
                                           "interface ge1\n"
                                           "frobnicate\n"
                                           "sh test\n"
                                           "exit\n"
                                           "end\n"
                                           "exit\n"
                                           "hello never\n";
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::string bin = OVRA_BINARY_DIR "/tools/ovra_shell";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execl(bin.c_str(), bin.c_str(), "--root", root_.path().c_str(),
              (root_ / "script.txt").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string printed;
    int status = -1;
    testwait::until(
        [&] {
            pump(10);
            char buf[4096];
            ssize_t n;
            while ((n = read(out[0], buf, sizeof buf)) > 0) printed.append(buf, size_t(n));
            return waitpid(pid, &status, WNOHANG) == pid;
        },
        4 * simtest::kTimeoutMs, 0);
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) printed.append(buf, size_t(n));
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The show line came through the show socket with both prints; "exit" in exec mode ended
    // the shell before its last line.
    EXPECT_EQ(printed, "hello there\n% No such command\nfirst\nsecond\n");
    EXPECT_NE(await("session-end session=" + std::to_string(pid)), "");
}

}  // namespace
