// Peer checks: SO_PEERCRED rule (root, own uid, group) and trusted control files.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/peer_cred.h"
#include "tests/support/scratch_dir.h"

namespace {

// Exercises two gatekeeping decisions: whether the process at the other end of a Unix socket is
// accepted, and whether a control file is acceptable by its type and owner. The peer rule is tried
// on a socket pair within this process, then on hand-written credentials, then on a forked child
// that has really changed its uid and groups. Group names used by that rule are also looked up
// directly, with OVRA_SYSROOT pointed at a scratch root for part of the test. Cases that need root
// or particular system groups are skipped where those are absent.
TEST(PeerCred, OwnUidIsAccepted)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    pal_peer_cred cred = {};
    EXPECT_TRUE(pal_peer_cred_check(sv[0], nullptr, &cred));
    EXPECT_EQ(cred.pid, getpid());
    EXPECT_EQ(cred.uid, geteuid());
    EXPECT_EQ(cred.gid, getegid());
    close(sv[0]);
    close(sv[1]);

    // Not a socket: no credentials, refused.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_LT(pal_peer_cred_get(p[0], &cred), 0);
    EXPECT_FALSE(pal_peer_cred_check(p[0], nullptr, nullptr));
    close(p[0]);
    close(p[1]);
}

TEST(PeerCred, RuleOnGivenCredentials)
{
    const struct group *gr = getgrnam("daemon");
    if (gr == nullptr) GTEST_SKIP() << "no group daemon";
    // Copied at once, because getgrnam may reuse its static result on a later call.
    gid_t daemon_gid = gr->gr_gid;
    // Must be neither root nor this process's uid, or the rows meant to depend on the group would
    // pass on the uid alone. Running as 65534 therefore picks 65533.
    uid_t other = geteuid() == 65534 ? 65533 : 65534;
    struct {
        pal_peer_cred cred;
        const char *group;
        bool want;
    } cases[] = {
        {{1, 0, 12345}, nullptr, true},
        {{1, geteuid(), 12345}, nullptr, true},
        {{1, other, daemon_gid}, nullptr, false},
        {{1, other, daemon_gid}, "daemon", true},
        {{1, other, daemon_gid + 1}, "daemon", false},
        {{1, other, daemon_gid}, "ovra-no-such-group", false},
        {{1, other, daemon_gid}, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.cred.uid) + "/" + std::to_string(c.cred.gid) + " " +
                     (c.group ? c.group : "-"));
        EXPECT_EQ(pal_peer_cred_allowed(&c.cred, c.group), c.want);
    }
}

// The group file alone answers: the machine's file without a system root, the root's file with
// one (a long member list included), and nothing for unknown names or a root without the file.
TEST(PeerCred, GroupGidReadsTheGroupFile)
{
    gid_t gid = 0;
    if (const struct group *gr = getgrnam("daemon")) {
        ASSERT_TRUE(pal_group_gid("daemon", &gid));
        EXPECT_EQ(gid, gr->gr_gid);
    }
    EXPECT_FALSE(pal_group_gid("ovra-no-such-group", &gid));
    EXPECT_FALSE(pal_group_gid("", &gid));
    EXPECT_FALSE(pal_group_gid(nullptr, &gid));

    scratch_dir root;
    const char *old = std::getenv("OVRA_SYSROOT");
    // A copy, since the setenv below may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    // Asked before etc/group exists. Results are only stored here and checked after the variable
    // is restored, so a failed check cannot leave later tests under the scratch root.
    bool without_file = pal_group_gid("cfgmsh", &gid);
    mkdir((root / "etc").c_str(), 0755);
    std::string members;
    // Builds "user0,user1,...,user1999", 16889 characters. The wheel line carrying it stands
    // before cfgmsh, so finding cfgmsh also means getting past the long line.
    for (int i = 0; i < 2000; i++) members += (i ? ",user" : "user") + std::to_string(i);
    std::ofstream(root / "etc/group")
        << "root:x:0:\nwheel:x:10:" << members << "\ncfgmsh:x:4242:admin\n";
    gid_t found = 0;
    bool with_file = pal_group_gid("cfgmsh", &found);
    gid_t wheel = 0;
    bool long_entry = pal_group_gid("wheel", &wheel);
    if (old)
        setenv("OVRA_SYSROOT", saved.c_str(), 1);
    else
        unsetenv("OVRA_SYSROOT");
    EXPECT_FALSE(without_file);
    EXPECT_TRUE(with_file);
    EXPECT_EQ(found, 4242u);
    EXPECT_TRUE(long_entry);
    EXPECT_EQ(wheel, 10u);
}

// A real peer with another uid and groups: a forked child drops to nobody with the given groups
// and connects to an abstract socket; its credentials are recorded at connect().
TEST(PeerCred, OtherUserAcceptedThroughItsGroups)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change the peer's uid";
    const struct group *g1 = getgrnam("daemon");
    gid_t primary = g1 ? g1->gr_gid : 0;
    const struct group *g2 = getgrnam("sys");
    gid_t extra = g2 ? g2->gr_gid : 0;
    if (!g1 || !g2) GTEST_SKIP() << "groups daemon and sys are needed";

    int srv = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(srv, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    std::string name = "ovra-peer-test-" + std::to_string(getpid());
    // The name starts at the second byte: the leading zero marks an abstract address, which leaves
    // no file to remove. The length must end exactly with the name, as any trailing zeros would
    // count as part of it.
    std::memcpy(sa.sun_path + 1, name.data(), name.size());
    socklen_t len = offsetof(struct sockaddr_un, sun_path) + 1 + name.size();
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr *>(&sa), len), 0);
    // Listening before the fork lets the child's connect complete from the backlog, so the parent
    // can wait for the child's exit first and accept afterwards.
    ASSERT_EQ(listen(srv, 1), 0);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int c = socket(AF_UNIX, SOCK_STREAM, 0);
        // The uid goes last: once it is 65534, the process may no longer change its groups.
        if (setgroups(1, &extra) < 0 || setgid(primary) < 0 || setuid(65534) < 0) _exit(1);
        // _exit keeps the child from running the test program's exit handlers. Status 1 means the
        // identity change failed, 2 the connect.
        _exit(connect(c, reinterpret_cast<sockaddr *>(&sa), len) == 0 ? 0 : 2);
    }
    int st;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    int fd = accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);

    pal_peer_cred cred = {};
    // Without a group, uid 65534 is neither root nor ours and is refused, yet the credentials are
    // still filled in.
    EXPECT_FALSE(pal_peer_cred_check(fd, nullptr, &cred));
    EXPECT_EQ(cred.uid, 65534u);
    EXPECT_EQ(cred.gid, primary);
    EXPECT_TRUE(pal_peer_cred_check(fd, "daemon", nullptr));  // primary group
    EXPECT_TRUE(pal_peer_cred_check(fd, "sys", nullptr));     // supplementary group
    EXPECT_FALSE(pal_peer_cred_check(fd, "ovra-no-such-group", nullptr));
    close(fd);
    close(srv);
}

TEST(ControlFile, OnlyRegularFilesOfTrustedOwners)
{
    scratch_dir tmp;
    ASSERT_TRUE(tmp.ok());
    std::string reg = tmp / "ovra_config_read_done";
    std::ofstream(reg) << "done\n";
    ASSERT_EQ(symlink(reg.c_str(), (tmp / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);  // must not block the open
    ASSERT_EQ(mkdir((tmp / "dir").c_str(), 0700), 0);
    bool root = geteuid() == 0;
    // Only root can give a file away, so the "foreign" row is skipped for other users.
    if (root) {
        std::ofstream(tmp / "foreign") << "x";
        ASSERT_EQ(chown((tmp / "foreign").c_str(), 65534, 65534), 0);
    }

    struct {
        const char *name;
        bool want;
    } cases[] = {
        {"ovra_config_read_done", true},
        {"link", false},
        {"fifo", false},
        {"dir", false},
        {"missing", false},
        {"foreign", false},
    };
    for (const auto &c : cases) {
        if (!root && std::strcmp(c.name, "foreign") == 0) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pal_control_file_ok((tmp / c.name).c_str()), c.want);
    }

    char buf[4];
    // Four bytes hold three characters and the terminator, so "done\n" is cut to "don" and the
    // count is 3.
    EXPECT_EQ(pal_control_file_read(reg.c_str(), buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "don");
    EXPECT_EQ(pal_control_file_read((tmp / "link").c_str(), buf, sizeof buf), -1);
    // The buffer still held "don" from the read before, so this shows that a refused read empties
    // it.
    EXPECT_STREQ(buf, "");
}

}  // namespace
