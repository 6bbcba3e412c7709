// sim_standin: the recording stand-in for every program that would change the machine (ntpd,
// iptables, useradd, reboot, the init scripts ...). Linked under the program's name first on
// PATH and at fixed paths of the scratch root, it records its name, arguments and standard input
// and exits with the status scripted for that name.
//
//   sim_standin --install DIR NAME...   links DIR/NAME to this program (DIR is made if needed)
//   sim_standin --install-copy DIR NAME...
//                                       copies this program to DIR/NAME instead: a run of it then
//                                       executes a file inside DIR (the daemons signal a process
//                                       only when its executable is the program at its path in
//                                       the system root)
//   NAME [ARG...]                       (through a link) records and exits
//
// Under the system root OVRA_SYSROOT (required when recording):
//   standin.record          one line per run, appended under a lock:
//                           run name=NAME argc=N arg1=TEXT ... stdin=HEX
//                           (TEXT escapes '\\', blanks, bytes below 0x21 and above 0x7e as \xHH;
//                           a terminal on standard input is not read: stdin= is empty)
//   standin/status.NAME     the exit statuses to give, one per run in order, the last one for
//                           every run after ("2 0": the first run 2, then 0); 0 when absent
//   standin/runs.NAME       how many runs of NAME have taken a status (kept by the stand-in)
//   standin/status.NAME.ARG1, runs.NAME.ARG1: the same for runs whose first argument is ARG1
//                           (taken before NAME's own list when present)
//   standin/stdout.NAME     text to print on standard output (nothing when absent)
//   standin/delay.NAME      seconds (a decimal) to stay before exiting, as a slow program would
//                           (read once the input is read, before the run is recorded;
//                           delay.NAME.ARG1 first, and then pid.NAME.ARG1, ended.NAME.ARG1);
//                           the waiting run's pid is in standin/pid.NAME, and SIGTERM ends the
//                           wait early with the scripted status; once the wait is over the pid
//                           goes to standin/ended.NAME (so a test tells by order, not by time,
//                           that something happened while the program still ran)
//   standin/pidfile.NAME    a path inside the root (as the daemon names it, "/var/run/x.pid")
//                           where the run writes its pid before it ends, as a daemon that
//                           writes its pid file once it runs; standin/pidfile.NAME.ARG1 is taken
//                           first for runs whose first argument is ARG1 ("dhcrelay -6" writes
//                           another file)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_terminated = 0;

void on_term(int)
{
    g_terminated = 1;
}

constexpr size_t kStdinMax = 65536;  // more is read and dropped
constexpr int kStdinWaitMs = 2000;   // a caller that never closes our input does not hang us

std::string escape(const std::string &s)
{
    std::string out;
    for (unsigned char ch : s) {
        if (ch == '\\' || ch <= 0x20 || ch > 0x7e) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", ch);
            out += buf;
        } else {
            out.push_back(char(ch));
        }
    }
    return out;
}

std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : s) {
        out.push_back(digits[ch >> 4]);
        out.push_back(digits[ch & 15]);
    }
    return out;
}

std::string read_stdin()
{
    std::string in;
    // A terminal is an operator's, not input a daemon gave: what is typed there stays for the
    // shell, and no run waits on it.
    if (isatty(0)) return in;
    for (;;) {
        struct pollfd p = {0, POLLIN, 0};
        if (poll(&p, 1, kStdinWaitMs) <= 0) break;
        char buf[4096];
        ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (in.size() < kStdinMax) in.append(buf, std::min(size_t(n), kStdinMax - in.size()));
    }
    return in;
}

std::string slurp(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// Copies the file from to a new file to with mode 0755; false on any failure.
bool copy_file(const char *from, const std::string &to)
{
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
    bool ok = out >= 0;
    char buf[65536];
    ssize_t n;
    while (ok && (n = read(in, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0 && write(out, buf, size_t(n)) == n;
    }
    close(in);
    if (out >= 0 && close(out) != 0) ok = false;
    return ok;
}

int install(int argc, char **argv, bool copy)
{
    if (argc < 4) {
        fprintf(stderr, "usage: sim_standin --install|--install-copy DIR NAME...\n");
        return 2;
    }
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    std::string dir = argv[2];
    for (size_t i = 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
    for (int i = 3; i < argc; i++) {
        std::string link = dir + "/" + argv[i];
        unlink(link.c_str());
        if (copy ? !copy_file(self, link) : symlink(self, link.c_str()) != 0) {
            fprintf(stderr, "sim_standin: %s: %s\n", link.c_str(), strerror(errno));
            return 1;
        }
    }
    return 0;
}

// The status of this run of name: the n-th word of its status list (n counted in runs.NAME
// under a lock, so runs beside each other take successive words), the last word once the list
// is used up.
int next_status(const std::string &base, const std::string &name)
{
    std::string list = slurp(base + "/standin/status." + name);
    std::vector<int> statuses;
    for (char *p = list.data(), *end; *p != '\0';) {
        long v = strtol(p, &end, 10);
        if (end == p) break;
        statuses.push_back(int(v));
        p = end;
    }
    if (statuses.empty()) return 0;
    if (statuses.size() == 1) return statuses[0];
    int fd = open((base + "/standin/runs." + name).c_str(),
                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return statuses.back();
    flock(fd, LOCK_EX);
    char buf[32] = {0};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    size_t runs = n > 0 ? size_t(strtoul(buf, nullptr, 10)) : 0;
    std::string next = std::to_string(runs + 1) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, next.data(), next.size(), 0) < 0) {
        // not counted: the next run takes this word again, which a test reading the record sees
    }
    flock(fd, LOCK_UN);
    close(fd);
    return statuses[std::min(runs, statuses.size() - 1)];
}

// Writes this run's pid to path, whole: a reader sees the old file or the new one.
void pid_to(const std::string &path)
{
    std::string pid = std::to_string(getpid()) + "\n";
    std::string tmp = path + "." + pid.substr(0, pid.size() - 1);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    ssize_t w = write(fd, pid.data(), pid.size());
    close(fd);
    if (w != ssize_t(pid.size()) || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

// The seconds of standin/delay.NAME, read when the run starts (before it is recorded): a test
// that sees a run in the record and then slows the program slows only the runs after it.
double delay_of(const std::string &base, const std::string &name)
{
    return strtod(slurp(base + "/standin/delay." + name).c_str(), nullptr);
}

// Stays for seconds (none: returns at once), until SIGTERM; the pid goes to standin/pid.NAME
// first, so a test can end the wait, and to standin/ended.NAME after.
void delay(const std::string &base, const std::string &name, double seconds)
{
    if (!(seconds > 0)) return;
    struct sigaction sa = {};
    sa.sa_handler = on_term;  // no SA_RESTART: the sleep below ends on the signal
    sigaction(SIGTERM, &sa, nullptr);
    pid_to(base + "/standin/pid." + name);
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += time_t(seconds);
    end.tv_nsec += long((seconds - double(time_t(seconds))) * 1e9);
    if (end.tv_nsec >= 1000000000L) {
        end.tv_sec++;
        end.tv_nsec -= 1000000000L;
    }
    while (!g_terminated &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
    pid_to(base + "/standin/ended." + name);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "--install") == 0) return install(argc, argv, false);
    if (argc >= 2 && strcmp(argv[1], "--install-copy") == 0) return install(argc, argv, true);
    const char *slash = strrchr(argv[0], '/');
    std::string name = slash != nullptr ? slash + 1 : argv[0];
    const char *root = getenv("OVRA_SYSROOT");
    if (root == nullptr || root[0] == '\0' || name == "sim_standin") {
        fprintf(stderr, "sim_standin: run through a link under a system root (OVRA_SYSROOT)\n");
        return 2;
    }
    std::string line = "run name=" + escape(name) + " argc=" + std::to_string(argc - 1);
    for (int i = 1; i < argc; i++) line += " arg" + std::to_string(i) + "=" + escape(argv[i]);
    line += " stdin=" + hex(read_stdin()) + "\n";

    std::string base = root;
    // A list for this name and first argument ("pidof" of "sshd") comes before the name's own:
    // several modules ask the same program about different daemons.
    auto keyed = [&](const char *what) {
        if (argc >= 2 && argv[1][0] != '\0' && strchr(argv[1], '/') == nullptr) {
            std::string key = name + "." + argv[1];
            struct stat st;
            if (stat((base + "/standin/" + what + "." + key).c_str(), &st) == 0) return key;
        }
        return name;
    };
    const std::string delay_key = keyed("delay");
    const double seconds = delay_of(base, delay_key);
    // The record holds what programs were given on their input, secrets included: 0600.
    int fd = open((base + "/standin.record").c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        flock(fd, LOCK_EX);  // one whole line per run, whoever runs beside us
        ssize_t w = write(fd, line.data(), line.size());
        (void)w;
        flock(fd, LOCK_UN);
        close(fd);
    }
    std::string out = slurp(base + "/standin/stdout." + name);
    if (!out.empty()) fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
    std::string pidfile = slurp(base + "/standin/pidfile." + keyed("pidfile"));
    pidfile = pidfile.substr(0, pidfile.find('\n'));
    if (pidfile.size() > 1 && pidfile[0] == '/' && pidfile.find("/../") == std::string::npos)
        pid_to(base + pidfile);
    int status = next_status(base, keyed("status"));
    delay(base, delay_key, seconds);
    return status;
}
