// ovra_shell: the operator shell of the simulated switch. It reads command lines from a terminal
// or a script, sends configuration lines through the simulated configuration daemon and show
// lines to the daemons' show sockets, and prints the answers.
#include <getopt.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/peer_cred.h"
#include "platform/sysroot.h"

namespace {

const char kUsage[] =
    "usage: ovra_shell [--root DIR] [--to all|mcdbd|sysmd] [--vr N] [--sim PATH] [FILE]\n"
    "Reads command lines from FILE, else from standard input (with a prompt on a terminal), and\n"
    "prints the answers. Blank lines and lines starting with '!' or '#' are skipped.\n"
    "  Show lines (\"show ...\" and \"write terminal\", abbreviated too: \"sh run\", \"wr t\") go "
    "to\n"
    "  the show socket of each target daemon (/tmp/.mcdb_show, /tmp/.sysm_show under the root):\n"
    "  the VR id in host byte order and the line (at most 255 bytes); the answer is everything\n"
    "  the daemon writes until it closes the connection.\n"
    "  Every other line goes through the simulated configuration daemon (its shell socket\n"
    "  /tmp/.sim_cfgm_shell) as a line of this shell's session (the session id is this\n"
    "  process's pid) to the target daemons, and their replies are printed: a reply that only\n"
    "  echoes the line is a success with nothing to say, and \"% No such command\" is printed "
    "only\n"
    "  when no daemon knew the line.\n"
    "  The configuration daemon follows the session's mode (\"configure terminal\", \"interface\n"
    "  ...\", \"vlan ...\", \"exit\", \"end\"); the prompt shows it. \"exit\" in exec mode and the "
    "end\n"
    "  of the input end the shell.\n"
    "Which daemon gets a line: each daemon owns the commands of its module (module bitmap:\n"
    "mcdbd 46, sysmd 7). For now every line goes to each daemon whose greeting reached the\n"
    "configuration daemon (--to all, the default), or only to the daemon named with --to.\n"
    "  --root DIR  system root (sets OVRA_SYSROOT)\n"
    "  --to T      all, mcdbd or sysmd\n"
    "  --vr N      VR id of the session and of show requests (default 0)\n"
    "  --sim PATH  shell socket of the configuration daemon, under the root (default\n"
    "              /tmp/.sim_cfgm_shell)\n"
    "Exit status: 0, or 1 when some line could not be delivered; 2 for a usage error.\n";

constexpr int kAnswerTimeoutMs = 10000;
constexpr size_t kShowTextMax = 255;  // the request's 256 bytes hold the line and its NUL

// The daemons this shell knows: module id, name, show socket.
struct daemon_info {
    int module;
    const char *name;
    const char *show_path;
};
constexpr daemon_info kDaemons[] = {
    {46, "mcdbd", "/tmp/.mcdb_show"},
    {7, "sysmd", "/tmp/.sysm_show"},
};

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A peer-checked connection to a Unix socket under the system root, or -1.
int connect_unix(const char *abs_path)
{
    std::string path = pal_sysroot(abs_path);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) return -1;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 ||
        !pal_peer_cred_check(fd, nullptr, nullptr)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool abbrev(std::string_view word, std::string_view keyword, size_t min_len)
{
    return word.size() >= min_len && word.size() <= keyword.size() &&
           keyword.substr(0, word.size()) == word;
}

// "show ..." (from "sh" on) and "write terminal" run on the show sockets.
bool is_show_line(std::string_view line)
{
    std::vector<std::string_view> w = words_of(line);
    if (w.empty()) return false;
    if (abbrev(w[0], "show", 2)) return true;
    return w.size() == 2 && abbrev(w[0], "write", 2) && abbrev(w[1], "terminal", 1);
}

std::string unescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        char c = text[++i];
        if (c == 'n') {
            out.push_back('\n');
        } else if (c == 't') {
            out.push_back('\t');
        } else if (c == 'r') {
            out.push_back('\r');
        } else if (c == 'x' && i + 2 < text.size()) {
            out.push_back(
                char(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The value of " key=" in a record-style line ("text=" runs to the end of the line).
std::string field(std::string_view line, std::string_view key)
{
    std::string pat(1, ' ');
    pat.append(key).push_back('=');
    size_t at = line.find(pat);
    if (at == line.npos) return {};
    std::string_view v = line.substr(at + pat.size());
    return std::string(key == "text" ? v : v.substr(0, v.find(' ')));
}

class shell {
public:
    shell(std::string to, uint32_t vr, std::string sim_path)
        : to_(std::move(to)), vr_(vr), sim_path_(std::move(sim_path))
    {
    }
    ~shell()
    {
        if (sim_ >= 0) close(sim_);
    }

    // Runs one input line; false once the session has ended.
    bool run(const std::string &line)
    {
        if (is_show_line(line)) {
            show(line);
            return true;
        }
        return configure(line);
    }

    std::string prompt() const
    {
        std::string p = "switch";
        if (mode_ == 5) {
            p += "(config)";
        } else if (mode_ == 16) {
            p += "(config-if)";
        } else if (mode_ == 196) {
            p += "(config-vlan)";
        } else if (mode_ != 4) {
            p += "(mode-" + std::to_string(mode_) + ")";
        }
        return p + "# ";
    }

    bool failed() const { return failed_; }

private:
    void fail(const std::string &message)
    {
        std::printf("%% %s\n", message.c_str());
        failed_ = true;
    }

    // One line of the answer from the configuration daemon; false on time-out or loss.
    bool sim_line(std::string *line)
    {
        int64_t deadline = now_ms() + kAnswerTimeoutMs;
        for (;;) {
            size_t nl = in_.find('\n');
            if (nl != in_.npos) {
                *line = in_.substr(0, nl);
                in_.erase(0, nl + 1);
                return true;
            }
            struct pollfd p = {sim_, POLLIN, 0};
            int64_t left = deadline - now_ms();
            if (left <= 0 || poll(&p, 1, int(left)) <= 0) return false;
            char buf[4096];
            ssize_t n = read(sim_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            in_.append(buf, size_t(n));
        }
    }

    bool sim_open()
    {
        if (sim_ >= 0) return true;
        sim_ = connect_unix(sim_path_.c_str());
        in_.clear();
        return sim_ >= 0;
    }

    void sim_drop()
    {
        if (sim_ >= 0) close(sim_);
        sim_ = -1;
    }

    // The daemons to ask for show lines: the target, or each one the configuration daemon has.
    std::vector<const daemon_info *> show_targets()
    {
        std::vector<const daemon_info *> out;
        for (const daemon_info &d : kDaemons)
            if (to_ == d.name) out.push_back(&d);
        if (to_ != "all") return out;
        std::string line;
        if (sim_open() && write_all(sim_, "daemons\n")) {
            while (sim_line(&line) && line.rfind("daemon ", 0) == 0)
                for (const daemon_info &d : kDaemons)
                    if (field(line, "name") == d.name) out.push_back(&d);
            if (line == "done") return out;
            sim_drop();
        }
        out.clear();  // no configuration daemon: every show socket that answers
        for (const daemon_info &d : kDaemons) out.push_back(&d);
        return out;
    }

    void show(const std::string &line)
    {
        if (line.size() > kShowTextMax) {
            fail("line too long for a show request (at most 255 bytes)");
            return;
        }
        std::string request(reinterpret_cast<const char *>(&vr_), sizeof vr_);  // host order
        request += line;
        request.push_back('\0');
        bool answered = false;
        for (const daemon_info *d : show_targets()) {
            int fd = connect_unix(d->show_path);
            if (fd < 0) continue;
            answered = true;
            if (!write_all(fd, request)) {
                close(fd);
                continue;
            }
            std::string text;
            int64_t deadline = now_ms() + kAnswerTimeoutMs;
            for (;;) {
                struct pollfd p = {fd, POLLIN, 0};
                int64_t left = deadline - now_ms();
                if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
                char buf[8192];
                ssize_t n = read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                text.append(buf, size_t(n));
            }
            close(fd);
            std::fputs(text.c_str(), stdout);
        }
        if (!answered) fail("no show socket answered");
    }

    bool configure(const std::string &line)
    {
        if (!sim_open()) {
            fail("the configuration daemon is not reachable");
            return true;
        }
        std::string request = "exec to=" + to_ + " vr=" + std::to_string(vr_) + " " + line + "\n";
        if (!write_all(sim_, request)) {
            sim_drop();
            fail("the configuration daemon is not reachable");
            return true;
        }
        std::vector<std::string> replies;
        std::string answer;
        for (;;) {
            if (!sim_line(&answer)) {
                sim_drop();
                fail("no answer from the configuration daemon");
                return true;
            }
            if (answer.rfind("reply ", 0) == 0) {
                replies.push_back(answer);
                continue;
            }
            break;
        }
        if (answer.rfind("err ", 0) == 0) {
            fail(answer.substr(4));
            return true;
        }
        print_replies(line, replies);
        std::string mode = field(answer, "mode");
        if (mode == "close") return false;
        mode_ = uint32_t(std::strtoul(mode.c_str(), nullptr, 10));
        return true;
    }

    // Prints what the daemons replied, each text once.
    void print_replies(const std::string &line, const std::vector<std::string> &replies)
    {
        const std::string no_such = "% No such command\n";
        bool known = false;
        for (const std::string &r : replies)
            known |= unescape(field(r, "text")) != no_such || field(r, "code") == "0";
        std::vector<std::string> printed;
        for (const std::string &r : replies) {
            std::string text = unescape(field(r, "text"));
            bool ok = field(r, "code") == "0";
            if (known && text == no_such && !ok) continue;
            if (text == line) {
                if (ok) continue;  // nothing printed by the command
                text = "% Incomplete or ambiguous command\n";
            }
            bool seen = false;
            for (const std::string &p : printed) seen |= p == text;
            if (seen || text.empty()) continue;
            printed.push_back(text);
            std::fputs(text.c_str(), stdout);
            if (text.back() != '\n') std::fputc('\n', stdout);
        }
        if (replies.empty()) fail("no daemon replied");
    }

    std::string to_;
    uint32_t vr_;
    std::string sim_path_;
    int sim_ = -1;
    std::string in_;
    uint32_t mode_ = 4;
    bool failed_ = false;
};

}  // namespace

int main(int argc, char **argv)
{
    static const struct option longopts[] = {
        {"root", required_argument, nullptr, 'r'}, {"to", required_argument, nullptr, 't'},
        {"vr", required_argument, nullptr, 'v'},   {"sim", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},       {nullptr, 0, nullptr, 0}};
    std::string to = "all", sim_path = "/tmp/.sim_cfgm_shell";
    uint32_t vr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "r:t:v:s:h", longopts, nullptr)) != -1) {
        switch (opt) {
            case 'r':
                setenv("OVRA_SYSROOT", optarg, 1);
                break;
            case 't':
                to = optarg;
                if (to != "all" && to != "mcdbd" && to != "sysmd") {
                    std::fputs(kUsage, stderr);
                    return 2;
                }
                break;
            case 'v': {
                char *end = nullptr;
                unsigned long v = std::strtoul(optarg, &end, 10);
                if (*optarg == '\0' || *end != '\0' || v > UINT32_MAX) {
                    std::fputs(kUsage, stderr);
                    return 2;
                }
                vr = uint32_t(v);
                break;
            }
            case 's':
                sim_path = optarg;
                break;
            case 'h':
                std::fputs(kUsage, stdout);
                return 0;
            default:
                std::fputs(kUsage, stderr);
                return 2;
        }
    }
    if (argc - optind > 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::ifstream file;
    if (optind < argc) {
        file.open(argv[optind]);
        if (!file) {
            std::fprintf(stderr, "ovra_shell: cannot read %s\n", argv[optind]);
            return 2;
        }
    }
    std::istream &in = optind < argc ? static_cast<std::istream &>(file) : std::cin;
    bool interactive = optind == argc && isatty(0);

    shell sh(to, vr, sim_path);
    std::string line;
    for (;;) {
        if (interactive) {
            std::fputs(sh.prompt().c_str(), stdout);
            std::fflush(stdout);
        }
        if (!std::getline(in, line)) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == line.npos || line[first] == '!' || line[first] == '#') continue;
        bool more = sh.run(line);
        std::fflush(stdout);
        if (!more) break;
    }
    if (interactive) std::fputc('\n', stdout);
    return sh.failed() ? 1 : 0;
}
