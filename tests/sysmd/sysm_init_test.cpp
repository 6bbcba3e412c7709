// Start-up readers and writers that touch files under the system root: the CPU model of
// /proc/cpuinfo, the console baud-rate record, and the set-id bits of the management shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/cli/cli.h"
#include "lib/cli/cli_tree.h"
#include "lib/ds/vector.h"
#include "lib/globals/lib_globals_create.h"
#include "platform/sysroot.h"
#include "sysmd/sysmd.h"
#include "tests/support/scratch_dir.h"

namespace {

// Each fixture test runs against a scratch system root named by OVRA_SYSROOT: it plants input
// files there, calls one start-up function, then checks the return code and what was left on disk.
// The variable belongs to the whole process, so it is set before each of these tests and cleared
// after it. Paths given to the functions carry no root, while the tests' own file access joins it
// by hand. The help-text test touches no files and therefore stands outside the fixture.
class SysmInitFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        // An ofstream creates no missing directories, so those the tests write into must exist
        // first.
        for (const char *d : {"proc", "tmp", "sys/rtk_hw_info", "usr/local/sbin"})
            ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0);
    }
    void TearDown() override { unsetenv("OVRA_SYSROOT"); }
    // A missing file also reads as an empty text, which is why an empty record is checked as "\n"
    // and not as "".
    std::string read(const std::string &rel)
    {
        std::ifstream in(root / rel);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    scratch_dir root;
};

// The help texts the operator sees for each word of "netload busy (on|off)".
TEST(SysmInitCommands, NetloadHelpTexts)
{
    cli_tree *t = cli_tree_create();
    sysm_init_commands_install(t);
    cli_tree_sort(t);
    // The blank at the end matters: "netl" is still the first word and offers netload, while
    // "netload " asks for the word after it and offers busy.
    const struct {
        const char *line;
        std::vector<std::string> words;  // "word help" of each offered word
    } rows[] = {
        {"netl", {"netload Netload function"}},
        {"netload ", {"busy Busy/Free netload"}},
        {"netload busy ", {"off Free", "on Busy"}},
    };
    for (const auto &r : rows) {
        vector *out = vector_init(4);
        int can_end = 0;
        cli_describe(t, EXEC_MODE, CLI_PRIV_NORMAL, r.line, out, &can_end);
        std::vector<std::string> got;
        for (uint32_t i = 0; i < vector_active(out); i++) {
            auto *n = static_cast<cli_tree_node *>(vector_slot_get(out, i));
            got.push_back(std::string(n->text) + " " + (n->help != nullptr ? n->help : ""));
        }
        vector_free(out);
        EXPECT_EQ(got, r.words) << r.line;
    }
    cli_args_free(t);
    cli_tree_free(t);
}

// Words are split at blanks: "cpu", "model", ":" and "MIPS" make MIPS the fourth, and "34Kc" is
// dropped. "cpu model :" has only three words and gives an empty model, as does a text without
// that line.
TEST_F(SysmInitFiles, CpuModelIsTheFourthWordOfItsLine)
{
    struct cpu_case {
        const char *text;  // nullptr: no file
        const char *model;
    } cases[] = {
        {"system type\t\t: KESTA switch\ncpu model\t\t: MIPS 34Kc V5.8\nBogoMIPS : 498\n", "MIPS"},
        {"processor : 0\nmodel name : Intel\n", ""},
        {"cpu model :\n", ""},
        {nullptr, ""},
    };
    for (const cpu_case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no file");
        unlink((root / "proc/cpuinfo").c_str());
        if (c.text != nullptr) std::ofstream(root / "proc/cpuinfo") << c.text;
        // Filled beforehand, so a reader that returns without writing the buffer fails the cases
        // expecting an empty model.
        char model[64] = "stale";
        sysm_cpu_model_read(model, sizeof model);
        EXPECT_STREQ(model, c.model);
    }
}

TEST_F(SysmInitFiles, BaudRateWordIsRecordedWithANewline)
{
    std::ofstream(root / "sys/rtk_hw_info/baudrate") << "115200 extra\n";
    EXPECT_EQ(sysm_baudrate_record(nullptr), 0);
    EXPECT_EQ(read("tmp/current_baudrate"), "115200\n");
    // No board file: an empty line.
    unlink((root / "sys/rtk_hw_info/baudrate").c_str());
    EXPECT_EQ(sysm_baudrate_record(nullptr), 0);
    // The earlier "115200" is gone, so the record is replaced even when there is nothing to
    // report.
    EXPECT_EQ(read("tmp/current_baudrate"), "\n");
    // A link planted at the fixed name is not followed; the record cannot be made.
    unlink((root / "tmp/current_baudrate").c_str());
    ASSERT_EQ(symlink((root / "elsewhere").c_str(), (root / "tmp/current_baudrate").c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sysm_baudrate_record(nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("FAILED SETUP CONSOLE RATE!!!"),
              std::string::npos);
    // The link dangles, so a file here would mean that the write went through it.
    EXPECT_NE(access((root / "elsewhere").c_str(), F_OK), 0);
}

TEST_F(SysmInitFiles, ShellGetsSetIdBitsOnlyWhenSafe)
{
    // Giving the file to user 65534 also takes root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own the shell as root";
    const std::string shell = root / "usr/local/sbin/cfgmsh";
    struct shell_case {
        const char *what;
        mode_t mode;
        uid_t owner;
        bool link;
        bool set;
    } cases[] = {
        {"root, 0755", 0755, 0, false, true},
        {"group-writable", 0775, 0, false, false},
        {"others-writable", 0757, 0, false, false},
        {"owned by another user", 0755, 65534, false, false},
        {"a link to a root file", 0755, 0, true, false},
    };
    for (const shell_case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(shell.c_str());
        // Without a link both names are the same file; with one, the shell path is only a link to
        // real_shell.
        const std::string target = c.link ? root / "real_shell" : shell;
        unlink(target.c_str());
        std::ofstream(target) << "#!/bin/sh\n";
        // The mode is set explicitly because the umask trims what ofstream creates.
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        ASSERT_EQ(chown(target.c_str(), c.owner, 0), 0);
        if (c.link) {
            ASSERT_EQ(symlink(target.c_str(), shell.c_str()), 0);
        }
        EXPECT_EQ(sysm_shell_setid("/usr/local/sbin/cfgmsh"), c.set ? 0 : -1);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        // An accepted 0755 becomes 06755, while a refused file keeps its mode exactly. stat
        // follows links, so the link case checks the real file behind it.
        EXPECT_EQ(st.st_mode & 07777, c.set ? (c.mode | S_ISUID | S_ISGID) : c.mode);
    }
}

}  // namespace
