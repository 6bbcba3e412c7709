// Running and startup configuration: golden texts of a small configuration, fed back into a
// fresh daemon to the same text; the startup file's mode, its failures, "show startup-config",
// the variants of "show running-config", "write memory" in other modes, and the removal of a
// deleted VR's file and folder.
#include <sys/stat.h>

#include <string>

#include "lib/cli/config_show.h"
#include "lib/cli/host_cmd.h"
#include "lib/ds/list.h"
#include "lib/base/memory.h"
#include "tests/host/host_fixture.h"
#include "tests/support/golden.h"

namespace {

using host_test::slurp;

// The enable password "secret" hashed with the salt "abcdefgh".
constexpr const char *kEnableHash =
    "$6$abcdefgh$ltjgWl6579NluT/Vi1nwEvcil.G5Nbc4NiXZaNGStk8PSwGfQv72N2CKPPrVACtLtip/cZ/1GM/"
    "O6IND4WQhG.";

class ConfigShow : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        mkdir(real("/mnt/flash1/cfg").c_str(), 0755);
    }
    void small_configuration(host_test::daemon_env &e)
    {
        const std::string enable = std::string("enable password encrypted ") + kEnableHash;
        for (const char *line :
             {"hostname sw1", enable.c_str(), "logging console 5", "logging monitor 6",
              "no logging logfile", "logging buffer 3", "log record-priority",
              "logging level sysm 7", "multi config access", "banner motd Welcome\\nto sw1"})
            ASSERT_EQ(e.run(CONFIG_MODE, line), 0) << line << ": " << e.out;
    }
    void set_config_file(const char *name)
    {
        std::free(host()->config_file);
        host()->config_file = mfh_strdup(0, name);
    }
};

TEST_F(ConfigShow, RunningConfigGoldenAndFedBack)
{
    small_configuration(*env);
    std::string running = env->running_config();
    EXPECT_TRUE(testgolden::matches("host/golden/running_config.txt", running));
    ASSERT_EQ(run(EXEC_MODE, "write terminal"), 0);
    EXPECT_EQ(out(), running);

    // A fresh daemon reading the lines back (as the configuration daemon sends them) ends in
    // the same configuration.
    host_test::daemon_env fresh(nullptr, MODULE_ID_SYSM);
    for (const std::string &line : host_test::lines_of(running)) {
        if (line.empty() || line == "Current configuration:" || line == "!" || line == "end")
            continue;
        EXPECT_EQ(fresh.run(CONFIG_MODE, line.c_str()), 0) << line << ": " << fresh.out;
    }
    EXPECT_EQ(fresh.running_config(), running);
    EXPECT_STREQ(fresh.host()->enable_encrypt, kEnableHash);
    EXPECT_EQ(fresh.zl->console_level, 5u);
    EXPECT_EQ(fresh.zl->record_priority, 1u);
}

TEST_F(ConfigShow, FreshDaemon)
{
    // No host name stored and no interface daemon to name the device; the daemon's log-module
    // entry carries the start-up maximum level.
    EXPECT_EQ(env->running_config(),
              "\nCurrent configuration:\n!\nhostname \n!\nlogging level sysm 4 \n!\n!\nend\n\n");
}

TEST_F(ConfigShow, StartupFileGoldenModeAndShow)
{
    small_configuration(*env);
    set_config_file("/mnt/flash1/cfg/startup-config");
    ASSERT_EQ(run(EXEC_MODE, "write memory"), 0);
    EXPECT_EQ(out(), "Configuration saved to /mnt/flash1/cfg/startup-config\n");

    std::string file = real("/mnt/flash1/cfg/startup-config");
    EXPECT_TRUE(testgolden::matches("host/golden/startup_config.txt", slurp(file)));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(run(EXEC_MODE, "show startup-config"), 0);
    EXPECT_EQ(out(), slurp(file));

    // Every spelling writes the same file.
    for (const char *cmd : {"write", "write file", "copy running-config startup-config"}) {
        std::remove(file.c_str());
        ASSERT_EQ(run(EXEC_MODE, cmd), 0) << cmd;
        EXPECT_TRUE(testgolden::matches("host/golden/startup_config.txt", slurp(file))) << cmd;
    }
}

TEST_F(ConfigShow, StartupFileFailuresAreErrors)
{
    EXPECT_EQ(run(EXEC_MODE, "write memory"), 1);
    EXPECT_EQ(out(), "Error writing configuration to (none)\n");
    EXPECT_EQ(run(EXEC_MODE, "show startup-config"), 1);
    EXPECT_EQ(out(), "% Can't open startup-config\n");

    set_config_file("/missing/startup-config");
    EXPECT_EQ(run(EXEC_MODE, "write memory"), 1);
    EXPECT_EQ(out(), "Error writing configuration to /missing/startup-config\n");

    // A name that is a folder: nothing is renamed over it.
    set_config_file("/mnt/flash1/cfg");
    EXPECT_EQ(run(EXEC_MODE, "write memory"), 1);
    EXPECT_EQ(out(), "Error writing configuration to /mnt/flash1/cfg\n");
    struct stat st;
    ASSERT_EQ(stat(real("/mnt/flash1/cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(ConfigShow, NoClearPasswordInTheConfiguration)
{
    // A login password and users held only in clear are written in their stored form.
    host()->password = mfh_strdup(0, "loginpw");
    auto *u = static_cast<vr_host_user *>(mfh_calloc(sizeof(vr_host_user)));
    u->name = mfh_strdup(0, "admin");
    u->privilege = 15;
    u->password = mfh_strdup(0, "userpw");
    list_append(host()->users, u);
    auto *hidden = static_cast<vr_host_user *>(mfh_calloc(sizeof(vr_host_user)));
    hidden->name = mfh_strdup(0, "ghost");
    hidden->flags = VR_HOST_USER_HIDDEN;
    hidden->privilege = 1;
    list_append(host()->users, hidden);

    std::string running = env->running_config();
    EXPECT_EQ(running.find("loginpw"), std::string::npos);
    EXPECT_EQ(running.find("userpw"), std::string::npos);
    EXPECT_EQ(running.find("ghost"), std::string::npos);
    ASSERT_NE(host()->password_encrypt, nullptr);
    ASSERT_NE(u->password_encrypt, nullptr);
    EXPECT_NE(running.find(std::string("password 8 ") + host()->password_encrypt + "\n"),
              std::string::npos);
    EXPECT_NE(running.find(std::string("username admin privilege 15 password 8 ") +
                           u->password_encrypt + "\n!\n"),
              std::string::npos);
    // The stored form is made once: the next writes show the same text.
    EXPECT_EQ(env->running_config(), running);
}

int instance_writer(cli_context *ctx)
{
    ctx->out(ctx->out_arg, "instance of %s\n", ctx->globals->progname);
    return 1;
}
int quiet_writer(cli_context *)
{
    return 0;
}
int mode_writer(cli_context *ctx)
{
    ctx->out(ctx->out_arg, "mode writer\n");
    return 1;
}

// Tells whether it runs inside a walk over every mode.
int walk_writer(cli_context *ctx)
{
    ctx->out(ctx->out_arg,
             (ctx->flags & CLI_CONTEXT_CONFIG_WALK_ALL) != 0 ? "all modes\n" : "some modes\n");
    return 0;
}

// A writer learns whether the walk it runs in covers every mode (modes 3 and 5 included): the
// whole running configuration and the startup file do, "pm" and "instance" do not.
TEST_F(ConfigShow, WalkOverEveryModeIsFlagged)
{
    cli_config_write_set(g->ctree, 199, walk_writer);
    const struct {
        const char *command;
        const char *seen;
    } rows[] = {{"show running-config", "all modes\n"},
                {"show running-config pm", "some modes\n"},
                {"show running-config instance", "some modes\n"},
                {"show running-config", "all modes\n"}};
    for (const auto &r : rows) {
        ASSERT_EQ(run(EXEC_MODE, r.command), 0) << r.command;
        EXPECT_NE(out().find(r.seen), std::string::npos) << r.command << "\n" << out();
    }
    set_config_file("/mnt/flash1/cfg/startup-config");
    ASSERT_EQ(run(EXEC_MODE, "write memory"), 0);
    EXPECT_NE(slurp(real("/mnt/flash1/cfg/startup-config")).find("all modes\n"), std::string::npos);
}

TEST_F(ConfigShow, RunningConfigVariants)
{
    cli_config_write_set(g->ctree, 199, instance_writer);
    ASSERT_EQ(run(EXEC_MODE, "show running-config instance"), 0);
    EXPECT_EQ(out(), "instance of sysmd\n!\n");
    // The configuration mode has the variants too.
    ASSERT_EQ(run(CONFIG_MODE, "show running-config instance"), 0);
    EXPECT_EQ(out(), "instance of sysmd\n!\n");
    // A module without an instance mode.
    g->module_id = MODULE_ID_MCDB;
    EXPECT_EQ(run(EXEC_MODE, "show running-config instance"), 1);
    EXPECT_EQ(out(), "");
    g->module_id = MODULE_ID_SYSM;

    cli_config_write_set(g->ctree, CLI_MODE_INTERFACE, quiet_writer);
    ASSERT_EQ(run(EXEC_MODE, "show running-config interface"), 0);
    EXPECT_EQ(out(), "");

    // "pm" leaves out modes 3, 5 and 76.
    cli_config_write_set(g->ctree, 76, mode_writer);
    cli_config_write_set(g->ctree, 20, mode_writer);
    ASSERT_EQ(run(EXEC_MODE, "show running-config pm"), 0);
    EXPECT_EQ(out(), "mode writer\n!\ninstance of sysmd\n!\n");

    // Privilege 15 is needed.
    EXPECT_EQ(run(EXEC_MODE, "show running-config", 1), -100 - CLI_PARSE_NO_MATCH);
}

TEST_F(ConfigShow, WriteMemoryInEveryOtherMode)
{
    set_config_file("/mnt/flash1/cfg/startup-config");
    for (cli_mode_id mode : {0u, 5u, 16u, 274u}) {
        EXPECT_EQ(run(mode, "write memory", 1), 0) << mode;
        EXPECT_EQ(out(), "Configuration saved to /mnt/flash1/cfg/startup-config\n");
    }
    EXPECT_EQ(run(275, "write memory", 16), -100 - CLI_PARSE_NO_MODE);
    // In exec mode it needs privilege 15.
    EXPECT_EQ(run(EXEC_MODE, "write memory", 1), -100 - CLI_PARSE_NO_MATCH);
}

TEST_F(ConfigShow, DeletingAVrWithAHostFolderRemovesItsFileAndFolder)
{
    std::free(g->cwd);
    g->cwd = mfh_strdup(0, real("/work").c_str());
    mkdir(real("/work").c_str(), 0755);
    for (bool with_folder : {true, false}) {
        vr *v = vr_get_or_create(g, 3);
        ASSERT_NE(v, nullptr);
        ASSERT_NE(v->host, nullptr);  // every VR has its host record
        v->name = mfh_strdup(0, "vr3");
        if (with_folder) v->flags |= VR_FLAG_HOST_DIR;
        v->host->config_file = mfh_strdup(0, "/mnt/flash1/cfg/vr3.cfg");
        host_test::spit(real("/mnt/flash1/cfg/vr3.cfg"), "!\n");
        mkdir(real("/work/vr3").c_str(), 0755);
        vr_delete(v);
        EXPECT_EQ(access(real("/mnt/flash1/cfg/vr3.cfg").c_str(), F_OK) == 0, !with_folder);
        EXPECT_EQ(access(real("/work/vr3").c_str(), F_OK) == 0, !with_folder);
    }
}

}  // namespace
