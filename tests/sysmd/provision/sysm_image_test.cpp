// Image checks: file types, bootrom trailers and installation on the MTD file back end (images
// built with python3's zlib), the firmware tool's verdicts through the recording stand-in's
// scripted output, and flash copies compared by MD5.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "lib/cli/cli.h"
#include "sysmd/provision/pal_image.h"
#include "sysmd/provision/sysm_image.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hal.h"
#include "tests/sysmd/provision/prov_fixture.h"

namespace {

using sysm_test::slurp;
using sysm_test::spit;

// Runs each install or check call against files in a scratch root and judges it by its return code
// and the bytes it leaves behind. The bootrom tests lay down a device file and an image, install,
// and read the device again. The firmware tests set the tool's output before a call, and that text
// holds until it is replaced. The flash tests copy from tmp to mnt/flash and read the copy back.
TEST(SysmFileType, ExtensionAfterTheLastPoint)
{
    // Only lower-case extensions count, so a.BIX is 4. A name whose only point comes first, such
    // as .conf, has no extension although conf follows the point.
    struct {
        const char *name;
        uint32_t type;
    } cases[] = {{"a.bix", 0},    {"x.y.rom", 1}, {"s.conf", 2}, {"conf", 4}, {".conf", 4},
                 {"a.conf.x", 4}, {"a.", 4},      {"a.BIX", 4},  {"", 4}};
    for (auto &c : cases) EXPECT_EQ(sysm_file_type(c.name), c.type) << c.name;
    EXPECT_STREQ(sysm_file_type_name(3), "running-config");
    EXPECT_STREQ(sysm_file_type_name(4), "file");
}

class SysmBootrom : public prov_test::ProvTest {
protected:
    void SetUp() override
    {
        ProvTest::SetUp();
        NEED_PROGRAM("python3");
        device(4096, 'D');
    }
    void device(size_t size, char fill) { spit(root / "dev/mtdchar0", std::string(size, fill)); }
    std::string dev() { return slurp(root / "dev/mtdchar0"); }
};

constexpr const char *kData = "00112233445566778899aabbccddeeff0102030405060708";

TEST_F(SysmBootrom, GoodImageIsWrittenErasedAndReadBack)
{
    image("tmp/b.rom", kData, {"0x82810000:ok:ok:ok"});
    ASSERT_EQ(sysm_bootrom_install("b.rom"), 0);
    std::string img = slurp(root / "tmp/b.rom");
    std::string d = dev();
    ASSERT_EQ(d.size(), 4096u);
    EXPECT_EQ(d.substr(0, img.size()), img);
    // The rest of the 4096 bytes must read 0xff, so no 'D' of the old content is left behind the
    // image.
    EXPECT_EQ(d.substr(img.size()), std::string(4096 - img.size(), '\xff'));
}

TEST_F(SysmBootrom, Refusals)
{
    // A trailer is spelled type:data CRC:data length:trailer CRC, with ok for the right value. In
    // the first case the wrong CRCs 0x1 and 0x2 sit in the earlier trailer and the install
    // succeeds; in the second the bad trailer comes last and gives -6941.
    struct {
        const char *what;
        std::vector<std::string> trailers;
        int rc;
    } cases[] = {
        {"last of two trailers judges", {"0x82810000:0x1:ok:0x2", "0x82810000:ok:ok:ok"}, 0},
        {"a bad last trailer fails", {"0x82810000:ok:ok:ok", "0x82810000:0x1:ok:ok"}, -6941},
        {"trailer CRC over its own value", {"0x82810000:ok:ok:self"}, -6941},
        {"data length beyond the file", {"0x82810000:0x0:4000:ok"}, -6941},
        {"no trailer", {}, -6940},
    };
    for (auto &c : cases) {
        // The first case succeeds and overwrites the device, so each round needs a fresh one
        // before a refusal can be compared with 'D'.
        device(4096, 'D');
        image("tmp/b.rom", kData, c.trailers);
        EXPECT_EQ(sysm_bootrom_install("b.rom"), c.rc) << c.what;
        if (c.rc != 0) {
            EXPECT_EQ(dev(), std::string(4096, 'D')) << c.what;
        }
    }
}

TEST_F(SysmBootrom, WrongTypeNeverOpensTheDevice)
{
    // With the device gone, -6939 can only come from a type check made before the device is
    // needed.
    unlink((root / "dev/mtdchar0").c_str());
    image("tmp/b.rom", kData, {"0x82820000:ok:ok:ok"});
    EXPECT_EQ(sysm_bootrom_install("b.rom"), -6939);
    EXPECT_EQ(sysm_bootrom_install("missing.rom"), -6979);
}

TEST_F(SysmBootrom, ImageLargerThanTheDeviceLeavesItUntouched)
{
    device(40, 'D');
    image("tmp/b.rom", kData, {"0x82810000:ok:ok:ok"});
    EXPECT_EQ(sysm_bootrom_install("b.rom"), -6935);
    EXPECT_EQ(dev(), std::string(40, 'D'));
    // No device at all, or an empty one.
    device(0, 'D');
    EXPECT_EQ(sysm_bootrom_install("b.rom"), -6935);
}

TEST_F(SysmBootrom, BootloaderLockWritesTwentyBytes)
{
    ASSERT_EQ(sysm_bootloader_lock(0), 0);
    // Zeros pad the word to 20 bytes, 6 + 14 here and 4 + 16 below, so the shorter lock leaves
    // nothing of unlock behind.
    EXPECT_EQ(slurp(root / "sys/rtk_hw_info/bootloader"),
              std::string("unlock") + std::string(14, '\0'));
    ASSERT_EQ(sysm_bootloader_lock(1), 0);
    EXPECT_EQ(slurp(root / "sys/rtk_hw_info/bootloader"),
              std::string("lock") + std::string(16, '\0'));
    // rmdir takes only an empty folder, so the file goes first; without the folder the write
    // cannot create it again.
    unlink((root / "sys/rtk_hw_info/bootloader").c_str());
    rmdir((root / "sys/rtk_hw_info").c_str());
    EXPECT_EQ(sysm_bootloader_lock(1), -1921);
}

class SysmFirmware : public prov_test::ProvTest {
protected:
    void SetUp() override
    {
        ProvTest::SetUp();
        standins({"fwtool"});
        std::string body = "PLAT-1";
        body.resize(HAL_PLATFORM_NAME_SIZE, '\0');
        dpl->reply(DPL_MSG_PLATFORM_NAME_GET, body);
    }
    void tool_says(const std::string &text) { spit(root / "standin/stdout.fwtool", text); }
};

TEST_F(SysmFirmware, VerdictsOfTheToolsLine)
{
    // The check is strict, while accept turns -6929, -6930 and -6931 into 0: a missing or two-part
    // version, 1.0.0, and 0.9.9 or no data. A wrong or absent platform (-6928) and unreadable
    // output stop both. Only the first line is judged, so the text after 1.0.1 changes nothing.
    struct {
        std::string line;
        int check;
        int accept;
    } cases[] = {
        {"CRC error\n", -6932, -6932},
        {"unable to extract trailer\n", -6933, -6933},
        {"Data not found\n", -6931, 0},
        {"", -6934, -6934},
        {"not json\n", -6934, -6934},
        {R"({"OSVersion":"1.0.1"})"
         "\n",
         -6928, -6928},
        {R"({"Platform":"OTHER","OSVersion":"1.0.1"})"
         "\n",
         -6928, -6928},
        {R"({"Platform":"PLAT-1"})"
         "\n",
         -6929, 0},
        {R"({"Platform":"PLAT-1","OSVersion":"1.0"})"
         "\n",
         -6929, 0},
        {R"({"Platform":"PLAT-1","OSVersion":"1.0.0"})"
         "\n",
         -6930, 0},
        {R"({"Platform":"PLAT-1","OSVersion":"1.0.1"})"
         "\nmore\n",
         0, 0},
        {R"({"Platform":"PLAT-1","OSVersion":"0.9.9"})"
         "\n",
         -6931, 0},
        {R"({"Platform":"PLAT-1","OSVersion":"2.0.0"})", 0, 0},
    };
    for (auto &c : cases) {
        tool_says(c.line);
        EXPECT_EQ(sysm_firmware_check("/x/fw.bix"), c.check) << c.line;
        EXPECT_EQ(sysm_firmware_accept("fw.bix"), c.accept) << c.line;
    }
    // The tool saw the path as one argument after "-i -".
    std::string rec = slurp(root / "standin.record");
    EXPECT_NE(rec.find("run name=fwtool argc=3 arg1=-i arg2=- arg3=/x/fw.bix"), std::string::npos);
}

TEST_F(SysmFirmware, SilentDataPlaneComparesWithAnEmptyPlatform)
{
    dpl->reply(DPL_MSG_PLATFORM_NAME_GET, "");
    tool_says(R"({"Platform":"PLAT-1","OSVersion":"1.0.1"})"
              "\n");
    EXPECT_EQ(sysm_firmware_check("/x/fw.bix"), -6928);
    // A child's check uses the answer the daemon asked for before it forked.
    sysm_firmware_platform_prefetch(false);
}

TEST_F(SysmFirmware, VerifyCommandFailsOnAnyCodeAndPrintsNothing)
{
    ASSERT_EQ(sysm_remote_mgmt_init(), 0);
    cli_tree_sort(g->ctree);
    // This output means -6931, which accept would let pass; the command does not and returns 1.
    tool_says("Data not found\n");
    EXPECT_EQ(exec("verify firmware /x/fw.bix"), 1);
    EXPECT_EQ(out, "");
    tool_says(R"({"Platform":"PLAT-1","OSVersion":"1.2.3"})"
              "\n");
    EXPECT_EQ(exec("verify firmware /x/fw.bix"), 0);
    // The tool cannot run at all.
    unlink((root / "bin/fwtool").c_str());
    EXPECT_EQ(sysm_firmware_check("/x/fw.bix"), -6934);
}

class SysmFlash : public prov_test::ProvForkTest {};

TEST_F(SysmFlash, CopyIsComparedByDigest)
{
    std::string data;
    // Steps of 7 wrap at 256 and reach every byte value, zero included (37 * 7 = 259 gives 3), so
    // a copy that stops at a zero byte is caught.
    for (int i = 0; i < 5000; i++) data.push_back(static_cast<char>(i * 7));
    spit(root / "tmp/a.conf", data);
    ASSERT_EQ(sysm_flash_install("a.conf", "b.conf"), 0);
    EXPECT_EQ(slurp(root / "mnt/flash/b.conf"), data);
    EXPECT_TRUE(sysm_test::exists(root / "tmp/a.conf"));
    EXPECT_EQ(sysm_flash_install("none.conf", "b.conf"), -1921);
    EXPECT_EQ(sysm_flash_install("a.conf", "nodir/b.conf"), -1);
    uint8_t md5[16];
    ASSERT_EQ(sysm_file_md5(md5, (root / "tmp/a.conf").c_str()), 0);
    spit(root / "tmp/abc", "abc");
    ASSERT_EQ(sysm_file_md5(md5, (root / "tmp/abc").c_str()), 0);
    EXPECT_EQ(hal_test::hex(std::string(reinterpret_cast<char *>(md5), 16)),
              "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(SysmFlash, CopyOneByteShortFails)
{
    spit(root / "tmp/a.conf", std::string(3000, 'x'));
    pid_t pid = fork();
    if (pid == 0) {
        // The file system takes one byte less than the file.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is one below the 3000 bytes and binds the child alone. With SIGXFSZ ignored,
        // the write falls short or fails instead of killing the child.
        rlimit rl = {2999, 2999};
        setrlimit(RLIMIT_FSIZE, &rl);
        // An exit status holds 8 bits, too few for -1921, so the child compares and reports 0 or
        // 1. _exit keeps it out of the test framework's own shutdown.
        _exit(sysm_flash_install("a.conf", "b.conf") == -1921 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // The short copy stays in place after the failure, 2999 bytes long.
    EXPECT_EQ(slurp(root / "mnt/flash/b.conf").size(), 2999u);
}

}  // namespace
