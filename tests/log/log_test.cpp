// Logger front: level names, the daemon record, which destinations a line reaches and what is
// forwarded, the syslog facility status file, maximum level, the syslog script, signals.
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "lib/ds/list.h"
#include "lib/globals/lib_globals_create.h"
#include "tests/log/log_fixture.h"
#include "tests/support/program_loop.h"

namespace {

// Expected lines are compared whole, stamp included, so the tests hold only while the logger's
// clock reads exactly this time.
constexpr const char *kStamp = "2024 Mar 05 18:11:33";

// The lookup takes the exact, case-sensitive name. Whatever it does not find falls back to 7, the
// most verbose level: "Errors" gives 7 although "errors" gives 3, and so do the empty and the null
// name.
TEST(LogLevels, NamesAndLookup)
{
    EXPECT_STREQ(zlog_level_names[0], "emergencies");
    EXPECT_STREQ(zlog_level_names[5], "notifications");
    EXPECT_STREQ(zlog_level_names[7], "debugging");
    const std::pair<const char *, int> cases[] = {
        {"emergencies", 0}, {"errors", 3}, {"informational", 6}, {"debugging", 7}, {"", 7},
        {nullptr, 7},       {"Errors", 7}, {"warning", 7},
    };
    // Streaming a null char pointer is undefined behaviour, so the null case puts a substitute
    // text in the failure message.
    for (auto [name, level] : cases)
        EXPECT_EQ(zlog_level_from_name(name), level) << (name ? name : "(null)");
}

TEST_F(LogTest, DaemonRecordDefaults)
{
    // Folder and file name are joined as they stand, so the folder has to bring its closing slash:
    // "/mnt/flash1/" and "log" give "/mnt/flash1/log". The single size of 400000 ends up in both
    // ramlog_limit and logfile_limit below.
    zlog *zl = zlog_open_daemon_log(g, "/mnt/flash1/", "log", "/var/log/", "ramlog", 400000);
    ASSERT_NE(zl, nullptr);
    EXPECT_EQ(g->log_daemon, zl);
    EXPECT_EQ(zl->set, 1u);
    EXPECT_EQ(zl->protocol, MODULE_ID_SYSM);
    EXPECT_EQ(zl->maskpri, 7u);
    EXPECT_EQ(zl->record_priority, 0u);
    // Compared as a whole, so a standard error bit set at start-up would fail here. The log file
    // and the monitor are switched by fields of their own, logfile_on and monitor_on.
    EXPECT_EQ(zl->flags, ZLOG_DEST_SYSLOG | ZLOG_DEST_CONSOLE | ZLOG_DEST_RAMLOG);
    EXPECT_STREQ(zl->logfile, "/mnt/flash1/log");
    EXPECT_EQ(zl->logfile_on, 1u);
    EXPECT_STREQ(zl->ramlog, "/var/log/ramlog");
    EXPECT_EQ(zl->ramlog_limit, 400000u);
    EXPECT_EQ(zl->logfile_limit, 400000);
    EXPECT_EQ(zl->console_level, 4u);
    EXPECT_EQ(zl->ramlog_level, 4u);
    EXPECT_EQ(zl->monitor_level, 4u);
    EXPECT_EQ(zl->monitor_on, 1u);
    EXPECT_EQ(zl->logfile_level, 4u);
    EXPECT_EQ(zl->cmd_level, 2u);
    EXPECT_EQ(zl->cmd_on, 0u);
    EXPECT_TRUE(exists("/mnt/flash1/log"));
    EXPECT_TRUE(exists("/var/log/ramlog"));
    EXPECT_EQ(pal_syslog_facility(), LOG_USER);

    // Start-up leaves the daemon's module entry at default 2, current 4.
    EXPECT_EQ(g->log_max_level, 4);
    // With nothing else registered, the daemon's own entry is the head of the module list.
    auto *entry = static_cast<log_module_entry *>(g->log_modules->head->data);
    EXPECT_STREQ(entry->name, "sysmd");
    EXPECT_EQ(entry->default_level, 2u);
    EXPECT_EQ(entry->level, 4u);

    // Closing has to clear the pointer in the globals too; otherwise later log calls would use a
    // freed record.
    closezlog(g, zl);
    EXPECT_EQ(g->log_daemon, nullptr);
}

TEST_F(LogTest, DaemonRecordWithoutRamLog)
{
    mkdir(real("/var").c_str(), 0755);
    // A regular file sits where the RAM log's folder should be, so the RAM log cannot be created
    // below it. The record must still open, with the RAM log's bit, level and path all cleared and
    // the log file unaffected.
    put("/var/log", "not a folder");
    zlog *zl = open_daemon_log();
    ASSERT_NE(zl, nullptr);
    EXPECT_EQ(zl->flags & ZLOG_DEST_RAMLOG, 0);
    EXPECT_EQ(zl->ramlog_level, 0u);
    EXPECT_EQ(zl->ramlog, nullptr);
    EXPECT_EQ(zl->logfile_on, 1u);
}

// Which destinations one line reaches with the start-up record, and what the log server gets.
TEST_F(LogTest, DestinationsAndForwarding)
{
    zlog *zl = open_daemon_log();
    ASSERT_NE(zl, nullptr);
    // The expected texts leave out stamp and tag. The first row is level 6, above the
    // destinations' 4, so it gets no further than syslog and the log server. "vlan0.10" is
    // rewritten to "vlan10" in either letter case. An "InputCLI" line reaches the two files but
    // neither the console nor the server, although level 3 would pass. The RAM log has a layout of
    // its own: a colon in the message turns into a space, and a message without one gets a
    // trailing space.
    struct row {
        const char *vr_name;
        int level;
        const char *message;
        const char *console;  // nullptr: nothing on the console
        const char *ramlog;   // the line in the RAM log, nullptr: none
        const char *logfile;
        const char *forwarded;  // nullptr: nothing forwarded
    } rows[] = {
        {nullptr, 6, "only syslog", nullptr, nullptr, nullptr, "only syslog"},
        {nullptr, 4, "NTP: removed", ": NTP: removed", ":  NTP  removed", ": NTP: removed",
         "NTP: removed"},
        {nullptr, 3, "vlan0.10 is up, VLAN0.1 too", ": vlan10 is up, VLAN1 too",
         ":  vlan10 is up, VLAN1 too ", ": vlan10 is up, VLAN1 too", "vlan10 is up, VLAN1 too"},
        {nullptr, 3, "InputCLI show version", nullptr, ":  InputCLI show version ",
         ": InputCLI show version", nullptr},
        {"blue", 4, "port %d down", "blue: port 7 down", ": blue  port 7 down", "blue: port 7 down",
         "port 7 down"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        // Each destination starts out empty, so the whole-file comparisons below see what this one
        // call wrote and nothing from the row before.
        unlink(real("/dev/console").c_str());
        put("/var/log/ramlog", "");
        put("/mnt/flash1/log", "");
        log_test_forwarded.clear();
        default_vr.name = const_cast<char *>(r.vr_name);

        // The 7 is passed for every row, but only "port %d down" consumes it; printf-style
        // formatting ignores surplus arguments.
        zlog_printf(g, zl, r.level, r.message, 7);

        std::string suffix = "SYSM-" + std::to_string(r.level);
        auto a = [&](const char *t) {
            // Builds the full line, for example "2024 Mar 05 18:11:33 SYSM-4: NTP: removed" and a
            // newline. A null expectation becomes the empty string, which is what an untouched
            // file reads as.
            return t ? std::string(kStamp) + " " + suffix + t + "\n" : "";
        };
        EXPECT_EQ(slurp("/dev/console"), a(r.console));
        EXPECT_EQ(slurp("/mnt/flash1/log"), a(r.logfile));
        EXPECT_EQ(slurp("/var/log/ramlog"), a(r.ramlog));
        if (r.forwarded) {
            ASSERT_EQ(log_test_forwarded.size(), 1u);
            EXPECT_EQ(log_test_forwarded[0].text, r.forwarded);
            // The start-up record has record_priority 0, and then the server gets the line without
            // its level.
            EXPECT_EQ(log_test_forwarded[0].level, ZLOG_NO_LEVEL);
        } else {
            EXPECT_TRUE(log_test_forwarded.empty());
        }
    }
    // The name still points at the last row's literal; it is reset so that nothing after the loop
    // sees the VR "blue".
    default_vr.name = nullptr;
}

TEST_F(LogTest, TrapLevelRecordPriorityAndStderr)
{
    zlog *zl = open_daemon_log();
    ASSERT_NE(zl, nullptr);

    // The trap level is checked ahead of every destination: a warning is level 4, above 3, so
    // neither the files nor the log server get it.
    zl->maskpri = 3;
    zlog_warning(g, "dropped");
    EXPECT_FALSE(exists("/dev/console"));
    EXPECT_EQ(slurp("/mnt/flash1/log"), "");
    EXPECT_TRUE(log_test_forwarded.empty());

    // An error is level 3 and just passes the trap level of 3, since the limit is inclusive. With
    // record_priority set, the forwarded line now carries that level.
    zl->record_priority = 1;
    zlog_error(g, "kept");
    ASSERT_EQ(log_test_forwarded.size(), 1u);
    EXPECT_EQ(log_test_forwarded[0].level, 3);

    // Standard error has no level check of its own, only the bit.
    zl->maskpri = 7;
    zl->flags |= ZLOG_DEST_STDERR;
    testing::internal::CaptureStderr();
    zlog_debug(g, "to stderr %s", "too");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(kStamp) + " SYSM-7: to stderr too\n");

    // No current VR: nothing goes to the log server.
    zl->flags &= static_cast<uint8_t>(~ZLOG_DEST_STDERR);
    log_test_forwarded.clear();
    // The line still passes all level checks; the missing VR alone keeps it from the server.
    g->vr_in_cxt = nullptr;
    zlog_error(g, "no vr");
    EXPECT_TRUE(log_test_forwarded.empty());
}

// Without a daemon record there is no protocol name for the tag and no level to show: a critical
// line and a level 5 line both come out as "-7" after a bare space.
TEST_F(LogTest, NoRecordWritesStandardErrorOnly)
{
    testing::internal::CaptureStderr();
    zlog_critical(g, "no record %d", 1);
    zlog_printf(g, nullptr, 5, "again");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(kStamp) + " -7: no record 1\n" + kStamp + " -7: again\n");
    EXPECT_TRUE(log_test_forwarded.empty());
}

// The status file counts only when it is a regular file owned by root or by us.
TEST_F(LogTest, FacilityStatusFile)
{
    const std::string status = "/tmp/SyslogRemoteLoggingStatus.txt";
    enum kind { REGULAR, SYMLINK, FIFO, FOREIGN, MISSING };
    // The stored name follows the file, and syslog is reopened only when the two differ. A
    // trailing newline is dropped, and at most nine characters are kept: "local7 and more text"
    // becomes "local7 an", which is no facility name, so LOG_USER is used. A file that does not
    // count leaves the stored name and the open facility alone.
    struct row {
        kind k;
        const char *content;
        const char *stored;
        const char *stored_after;
        int facility_after;  // LOG_LOCAL0 when syslog was not reopened
    } rows[] = {
        {REGULAR, "local5\n", "local2", "local5", LOG_LOCAL5},
        {REGULAR, "local2", "local2", "local2", LOG_LOCAL0},
        {REGULAR, "bogus", "local2", "bogus", LOG_USER},
        {REGULAR, "local3", nullptr, "local3", LOG_LOCAL3},
        {REGULAR, "local7 and more text", "local2", "local7 an", LOG_USER},
        {SYMLINK, "local5", "local2", "local2", LOG_LOCAL0},
        {FIFO, "", "local2", "local2", LOG_LOCAL0},
        {FOREIGN, "local5", "local2", "local2", LOG_LOCAL0},
        {MISSING, "", "local2", "local2", LOG_LOCAL0},
    };
    zlog *zl = open_daemon_log();
    ASSERT_NE(zl, nullptr);
    zl->flags = ZLOG_DEST_SYSLOG;
    int n = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(n++);
        // What the previous row left must go first: writing to a left-over FIFO would block for
        // want of a reader, and mkfifo fails if the link still exists.
        unlink(real(status).c_str());
        unlink(real("/tmp/target").c_str());
        switch (r.k) {
            case REGULAR:
                put(status, r.content);
                break;
            case SYMLINK:
                put("/tmp/target", r.content);
                symlink(real("/tmp/target").c_str(), real(status).c_str());
                break;
            case FIFO:
                // Nobody writes to this FIFO, so a plain blocking open for reading would hang the
                // test.
                mkfifo(real(status).c_str(), 0644);
                break;
            case FOREIGN:
                // The continue belongs to the for loop, so without root the whole row is skipped,
                // checks included.
                if (geteuid() != 0) continue;  // needs root to give the file away
                put(status, r.content);
                chown(real(status).c_str(), 4242, 4242);
                break;
            case MISSING:
                break;
        }
        // The record holds a heap string, so the row's value is put in as a strdup copy that can
        // be freed in turn.
        free(zl->facility);
        zl->facility = r.stored ? strdup(r.stored) : nullptr;
        // No row's file names local0, so finding LOG_LOCAL0 afterwards proves that syslog was not
        // opened again.
        pal_syslog_open(MODULE_ID_SYSM, "local0");

        zlog_warning(g, "facility check");
        EXPECT_STREQ(zl->facility, r.stored_after);
        EXPECT_EQ(pal_syslog_facility(), r.facility_after);
    }
}

TEST_F(LogTest, MaximumLevelSkipsConfigDaemonEntry)
{
    // Both entries go in before the daemon log is opened and land behind the daemon's own, giving
    // the order sysmd, cfgm, ospf that the expected levels 6, 2, 6 follow.
    for (const char *name : {"cfgm", "ospf"}) {
        auto *e = static_cast<log_module_entry *>(calloc(1, sizeof(log_module_entry)));
        e->name = strdup(name);
        e->default_level = e->level = 2;
        list_append(g->log_modules, e);
    }
    zlog *zl = open_daemon_log();
    ASSERT_NE(zl, nullptr);
    // The monitor now has the highest level of all destinations, so it alone sets the new maximum
    // of 6.
    zl->monitor_level = 6;
    zlog_update_max_level(g, zl);
    EXPECT_EQ(g->log_max_level, 6);
    std::vector<uint32_t> levels;
    for (list_node *n = g->log_modules->head; n; n = n->next)
        levels.push_back(static_cast<log_module_entry *>(n->data)->level);
    EXPECT_EQ(levels, (std::vector<uint32_t>{6, 2, 6}));

    // The console also obeys the maximum level.
    g->log_max_level = 3;
    // Level 4 is above the maximum of 3, so the console stays silent, while the RAM log goes by
    // its own level of 4 and still writes the line.
    zlog_warning(g, "above the maximum");
    EXPECT_FALSE(exists("/dev/console"));
    EXPECT_EQ(slurp("/var/log/ramlog"), std::string(kStamp) + " SYSM-4:  above the maximum \n");
}

TEST(LogModules, StartLevelByProgramName)
{
    for (auto [name, level] : {std::pair{"sysmd", 2}, {"cfgmsh", 4}, {"cfgmshd", 4}}) {
        lib_globals *g = lib_globals_create(name);
        zlog_globals_finish(g);  // a list made by the globals' constructor, if any
        ASSERT_EQ(zlog_module_list_init(g), 0);
        auto *e = static_cast<log_module_entry *>(g->log_modules->head->data);
        EXPECT_STREQ(e->name, name);
        EXPECT_EQ(e->default_level, static_cast<uint32_t>(level));
        EXPECT_EQ(e->level, static_cast<uint32_t>(level));
        EXPECT_EQ(g->log_max_level, level);
        // The module list hangs on the globals, so it has to be released before they are.
        zlog_globals_finish(g);
        lib_globals_finish(g);
    }
}

TEST_F(LogTest, SyslogReloadFallsBackToRestart)
{
    mkdir(real("/etc").c_str(), 0755);
    mkdir(real("/etc/init.d").c_str(), 0755);
    for (auto [reload_rc, restart_rc, calls, rc] :
         {std::tuple{0, 9, "reload\n", 0}, {1, 3, "reload\nrestart\n", 3}}) {
        put("/etc/init.d/S01syslog-ng", "#!/bin/sh\necho \"$1\" >> " + real("/tmp/calls") +
                                            "\ncase $1 in reload) exit " +
                                            std::to_string(reload_rc) + ";; restart) exit " +
                                            std::to_string(restart_rc) + ";; esac\n");
        chmod(real("/etc/init.d/S01syslog-ng").c_str(), 0755);
        unlink(real("/tmp/calls").c_str());
        EXPECT_EQ(pal_syslog_reload(), rc);
        EXPECT_EQ(slurp("/tmp/calls"), calls);

        // The same two steps through a daemon's loop: the start returns before either ran.
        lib_globals *lg = lib_globals_create("syslog-reload");
        ASSERT_NE(lg, nullptr);
        {
            // The inner block ends the loop's life before the globals it runs on are released.
            program_loop loop(lg);
            unlink(real("/tmp/calls").c_str());
            pal_syslog_reload_start(lg);
            EXPECT_EQ(thread_program_count(), 1u);
            // The script writes its note before it exits, so the file alone could look complete
            // while the program still runs; the count is awaited as well.
            EXPECT_TRUE(loop.run_until(
                [&] { return thread_program_count() == 0 && slurp("/tmp/calls") == calls; }));
        }
        EXPECT_EQ(slurp("/tmp/calls"), calls);
        lib_globals_finish(lg);
    }
}

// The handlers only record the signal; the event loop's call writes the console line and
// ignores that signal from then on.
TEST_F(LogTest, ResourceLimitSignals)
{
    struct row {
        int sig;
        void (*handler)(int);
        const char *line;
    } rows[] = {
        {SIGXCPU, sigxcpu_handler, "CPU limit exceeded\n"},
        {SIGXFSZ, sigxfsz_handler, "File size limit exceeded\n"},
    };
    for (const row &r : rows) {
        unlink(real("/dev/console").c_str());
        signal(r.sig, r.handler);
        // raise returns only after the handler has run, so the missing console file shows that the
        // handler itself writes nothing.
        raise(r.sig);
        EXPECT_FALSE(exists("/dev/console"));
        EXPECT_EQ(pal_resource_limit_run(), 1);
        EXPECT_EQ(slurp("/dev/console"), r.line);
        struct sigaction now {};
        sigaction(r.sig, nullptr, &now);
        // The limit stays exceeded in real use, and the signal's default action would end the
        // process, so it has to be ignored from here on.
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        // The first call consumed the recorded signal; a second one finds nothing to do and
        // returns 0.
        EXPECT_EQ(pal_resource_limit_run(), 0);
        // Dispositions belong to the whole process, so the default is put back for the tests that
        // follow.
        signal(r.sig, SIG_DFL);
    }
    pal_console_printf("value %d", 42);
    EXPECT_EQ(slurp("/dev/console"), "value 42\n");
}

}  // namespace
