// A FIFO planted under the system root at a name a daemon reads, appends to or rewrites is
// refused at once, never waited on: the command that reads or writes it answers with its own
// error (or writes around it), and a show is answered while the FIFO is still there. Deleting the
// FIFO afterwards leaves nothing stuck: the daemon answers the same command again. The rows name
// the daemon that meets the FIFO; the functions rows call the readers and writers themselves.
// A blocking open would wait for a writer or reader that never comes: each row's guard opens the
// FIFO's other end at the wait's deadline so that the rest of the table still runs, and fails
// the row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "platform/atomic_file.h"
#include "platform/hostname.h"
#include "platform/peer_cred.h"
#include "platform/sysroot.h"
#include "sysmd/pal_passwd.h"
#include "sysmd/sysm_tcp_listen.h"
#include "sysmd/pal_hw.h"
#include "sysmd/provision/pal_dhcpd_leases.h"
#include "sysmd/provision/pal_image.h"
#include "sysmd/provision/sysm_mtd.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_stats.h"
#include "sysmd/sysm_syslog.h"
#include "tests/support/wait.h"
#include "tests/system/sysmd_helper.h"

namespace {

// The board files "show version" reads, as the board has them: a FIFO in their place shows as
// the field left empty, the file back as its value again.
bool write_board(const std::string &root)
{
    if (pal_mkdir_p((root + "/sys/rtk_hw_info").c_str(), 0755) != 0 ||
        pal_mkdir_p((root + "/proc").c_str(), 0755) != 0)
        return false;
    std::ofstream(root + "/sys/rtk_hw_info/sn") << "SN0042\n";
    std::ofstream(root + "/proc/cmdline") << "U-Boot 2011.12(1.2)(3.4.5) (Jan 1 2025) console\n";
    return true;
}

// The daemon a row meets, with what the row asks of it.
class rig {
public:
    virtual ~rig() = default;
    virtual std::string root() = 0;
    // The answer of the show socket to cmd ("" when none came).
    virtual std::string show(const std::string &cmd) = 0;
    // A configure-mode line's reply record line ("" when none came).
    virtual std::string config(const std::string &) { return ""; }
};

class sysmd_rig : public rig {
public:
    bool start()
    {
        // The syslog servers' changes reload syslog-ng through its start script.
        return write_board(s.root.path()) &&
               pal_mkdir_p((s.root / "etc/syslog-ng/conf.d").c_str(), 0755) == 0 &&
               simtest::install_standins(s.root / "etc/init.d", {"S01syslog-ng"}) == 0 && s.start();
    }
    std::string root() override { return s.root.path(); }
    std::string show(const std::string &cmd) override
    {
        return simtest::show_request(s.root / "tmp/.sysm_show", cmd);
    }
    std::string config(const std::string &line) override { return s.reply(5, line); }

private:
    sysmdtest::switch_sysmd s;
};

class mcdbd_rig : public rig {
public:
    bool start()
    {
        if (!root_.ok()) return false;
        setenv("OVRA_SYSROOT", root_.path().c_str(), 1);
        mcdbdtest::make_daemon_dirs(root_.path());
        if (!write_board(root_.path())) return false;
        mcdbdtest::start_with_siblings(root_, ifmd, dpl, mrib, cfgm, mcdbd);
        return !::testing::Test::HasFatalFailure();
    }
    ~mcdbd_rig() override
    {
        mcdbdtest::stop_cleanly(mcdbd);
        for (simtest::sim_process *p : {&cfgm, &mrib, &dpl, &ifmd}) p->stop();
        unsetenv("OVRA_SYSROOT");
    }
    std::string root() override { return root_.path(); }
    std::string show(const std::string &cmd) override
    {
        return simtest::show_request(root_ / "tmp/.mcdb_show", cmd);
    }

private:
    scratch_dir root_;
    simtest::sim_process ifmd, dpl, mrib, cfgm;
    mcdbdtest::daemon_process mcdbd;
};

// Opens the FIFO's other end when the row has not ended by the wait's deadline: a daemon or a
// function blocked in its open goes on, and the row fails.
class fifo_guard {
public:
    explicit fifo_guard(std::string path) : path_(std::move(path))
    {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (cv_.wait_for(lock, std::chrono::milliseconds(testwait::deadline_ms()),
                             [this] { return done_; }))
                return;
            fired_ = true;
            int fd = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
        });
    }
    // Whether the guard had to open the other end.
    bool end()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
        return fired_;
    }

private:
    std::string path_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

bool is_fifo(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool is_regular(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string rc(long v)
{
    return "rc=" + std::to_string(v);
}

std::string yes(bool v)
{
    return v ? "true" : "false";
}

using act_fn = std::function<std::string(rig &)>;

act_fn show(const char *cmd)
{
    return [cmd](rig &r) { return r.show(cmd); };
}

act_fn config(const char *line)
{
    return [line](rig &r) { return r.config(line); };
}

// What a row leaves at the name: the FIFO (refused, untouched), a regular file (a writer renamed
// its new file over the FIFO) or nothing (the command removes the file).
enum class left : uint8_t { fifo, file, nothing };

struct fifo_case {
    const char *daemon;  // "sysmd", "mcdbd", or "functions" (called here, in sysmd's root)
    std::string name;    // planted, relative to the root
    std::vector<std::string> setup;  // configure lines first (sysmd)
    act_fn act;
    std::string want;   // in the answer while the FIFO is there
    left after;         // what is at the name once the row has run
    std::string again;  // in the answer once the FIFO is deleted (the file back in place)
};

std::vector<fifo_case> cases()
{
    const std::string snippet = std::string(SYSM_SYSLOG_CONF_DIR).substr(1) + "/192.0.2.10.conf";
    return {
        // sysmd: shows and configuration lines that read or write a planted name.
        {"sysmd",
         "sys/rtk_hw_info/sn",
         {},
         show("show version"),
         "Serial No.: \n",
         left::fifo,
         "Serial No.: SN0042\n"},
        {"sysmd",
         "proc/cmdline",
         {},
         show("show version"),
         "BootRom Version 1.0.0\n",
         left::fifo,
         "BootRom Version 3.4.5 (Jan 1 2025)\n"},
        // The account is made: no passwd entry stands in its way.
        {"sysmd",
         "etc/passwd",
         {},
         config("username bob password Aa1!bcdefg"),
         " code=0 ",
         left::fifo,
         " code="},
        // snmpd.conf is written anew, its new file renamed over the FIFO.
        {"sysmd",
         "etc/snmp/snmpd.conf",
         {},
         config("snmp-server contact ops"),
         " code=0 ",
         left::file,
         " code=0 "},
        // The trap receiver's pid: none read, none signalled.
        {"sysmd",
         "var/run/snmptrapd.pid",
         {"snmp-server community pub", "snmp-server host 10.0.0.9 traps version 2c pub"},
         config("no snmp-server host 10.0.0.9"),
         " code=0 ",
         left::fifo,
         " code="},
        // The user's line is appended in place: refused as the file it cannot open.
        {"sysmd",
         "var/lib/snmp/snmpd.conf",
         {},
         config("snmp-server user ua auth sha authpass1"),
         " code=1 mode=5 vr=0 result=1 text=% Unknown error code: -1929",
         left::fifo,
         " code="},
        // The removed server's snippet is not kept for a failed removal; the removal unlinks it.
        {"sysmd",
         snippet,
         {"logging server 192.0.2.10"},
         config("no logging server 192.0.2.10"),
         " code=0 ",
         left::nothing,
         " code="},
        // The readers and writers themselves, with their errors, in sysmd's root.
        {"functions",
         "sys/rtk_hw_info/cpu_mac",
         {},
         [](rig &) {
             char buf[32];
             return rc(file_read_token("/sys/rtk_hw_info/cpu_mac", buf, sizeof buf));
         },
         rc(-2),
         left::fifo,
         {}},
        {"functions",
         "etc/passwd",
         {},
         [](rig &) { return rc(pal_user_passwd_lookup("root", nullptr, nullptr, nullptr)); },
         rc(0),
         left::fifo,
         {}},
        {"functions",
         "proc/net/tcp",
         {},
         [](rig &) { return rc(sysm_tcp_port_listening(23, nullptr)); },
         rc(-1),
         left::fifo,
         {}},
        // The CPU sampling timer's reader.
        {"functions",
         "proc/stat",
         {},
         [](rig &) {
             sysm_cpu_counters c{};
             return rc(sysm_cpu_stat_read(&c));
         },
         rc(SYSM_API_FILE_OPEN_ERROR),
         left::fifo,
         {}},
        {"functions",
         "proc/sys/kernel/hostname",
         {},
         [](rig &) {
             char name[64];
             return rc(pal_hostname_get(name, sizeof name));
         },
         rc(-1),
         left::fifo,
         {}},
        {"functions",
         "etc/ntp.conf",
         {},
         [](rig &r) {
             return rc(
                 pal_file_write_if_changed((r.root() + "/etc/ntp.conf").c_str(), "x\n", 2, 0644));
         },
         rc(0),
         left::file,
         {}},
        {"functions",
         "etc/ntp.conf",
         {},
         [](rig &r) { return rc(pal_file_sync((r.root() + "/etc/ntp.conf").c_str())); },
         rc(PAL_FILE_OPEN_ERROR),
         left::fifo,
         {}},
        {"functions",
         "tmp/image.bin",
         {},
         [](rig &r) {
             uint8_t digest[16];
             return rc(sysm_file_md5(digest, (r.root() + "/tmp/image.bin").c_str()));
         },
         rc(RESULT_ERROR),
         left::fifo,
         {}},
        {"functions",
         "sys/rtk_hw_info/baudrate",
         {},
         [](rig &) { return yes(pal_hw_baudrate_write("115200")); },
         "false",
         left::fifo,
         {}},
        {"functions",
         "var/lib/dhcp/dhcpd.leases",
         {},
         [](rig &) { return yes(sysm_dhcpd_leases_clear()); },
         "false",
         left::fifo,
         {}},
        {"functions",
         "dev/mtd0",
         {},
         [](rig &) { return rc(sysm_mtd_open("/dev/mtd0")); },
         rc(-1),
         left::fifo,
         {}},
        {"functions",
         "tmp/marker",
         {},
         [](rig &r) { return rc(pal_control_file_open((r.root() + "/tmp/marker").c_str())); },
         rc(-1),
         left::fifo,
         {}},
        // mcdbd: the board files and the kernel's command line of "show version".
        {"mcdbd",
         "sys/rtk_hw_info/sn",
         {},
         show("show version"),
         "Serial No.: \n",
         left::fifo,
         "Serial No.: SN0042\n"},
        {"mcdbd",
         "proc/cmdline",
         {},
         show("show version"),
         "BootRom Version 1.0.0\n",
         left::fifo,
         "BootRom Version 3.4.5 (Jan 1 2025)\n"},
    };
}

TEST(PlantedFifo, RefusedAtOnceAndTheLoopKeepsAnswering)
{
    std::unique_ptr<sysmd_rig> sysmd;
    std::unique_ptr<mcdbd_rig> mcdbd;
    for (const fifo_case &c : cases()) {
        SCOPED_TRACE(std::string(c.daemon) + ": FIFO at " + c.name);
        rig *r = nullptr;
        if (std::string(c.daemon) == "mcdbd") {
            if (mcdbd == nullptr) {
                sysmd.reset();  // one daemon's root at a time: OVRA_SYSROOT names it
                mcdbd = std::make_unique<mcdbd_rig>();
                ASSERT_TRUE(mcdbd->start());
            }
            r = mcdbd.get();
        } else {
            if (sysmd == nullptr) {
                mcdbd.reset();
                sysmd = std::make_unique<sysmd_rig>();
                ASSERT_TRUE(sysmd->start());
            }
            r = sysmd.get();
        }
        bool called = std::string(c.daemon) == "functions";
        for (const std::string &line : c.setup) {
            std::string a = r->config(line);
            ASSERT_NE(a.find(" code=0 "), std::string::npos) << line << "\n" << a;
        }
        const std::string path = r->root() + "/" + c.name;
        const std::string kept = path + ".kept";
        ASSERT_EQ(pal_sysroot_make_parents(("/" + c.name).c_str(), 0755), 0);
        bool had = rename(path.c_str(), kept.c_str()) == 0;
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;

        fifo_guard guard(path);
        std::string got = c.act(*r);
        // The loop answers a show while the FIFO is still at the name.
        std::string alive = called ? "-" : r->show("show running-config");
        bool waited = guard.end();
        EXPECT_FALSE(waited) << "waited on the FIFO";
        EXPECT_NE(got.find(c.want), std::string::npos) << got;
        EXPECT_NE(alive, "") << "no show answered while the FIFO was there";
        // A writer's job may end after the answer.
        if (c.after == left::file)
            EXPECT_TRUE(testwait::until([&] { return is_regular(path); }))
                << "the writer's file did not replace the FIFO";
        else if (c.after == left::nothing)
            EXPECT_TRUE(testwait::until([&] { return access(path.c_str(), F_OK) != 0; }))
                << "the FIFO is still there";
        else
            EXPECT_TRUE(is_fifo(path)) << "the FIFO went";

        // Deleting the FIFO leaves nothing stuck: the same question is answered again.
        unlink(path.c_str());
        if (had) rename(kept.c_str(), path.c_str());
        if (!called) {
            std::string again = c.act(*r);
            EXPECT_NE(again, "") << "no answer once the FIFO went";
            EXPECT_NE(again.find(c.again), std::string::npos) << again;
            EXPECT_NE(r->show("show running-config"), "");
        }
    }
}

}  // namespace
