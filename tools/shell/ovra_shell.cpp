// ovra_shell: the operator shell of the simulated switch. It reads command lines from a terminal
// (line editing, history, '?' help and Tab completion through libedit) or a script, sends
// configuration lines through the simulated configuration daemon and show lines to the daemons'
// show sockets, and prints the answers.
#include <getopt.h>
#include <histedit.h>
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
#include <algorithm>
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
    "  ...\", \"vlan ...\", \"exit\", \"end\"); the prompt shows it after the system's host name.\n"
    "  \"exit\" in exec mode and the end of the input end the shell.\n"
    "  A line ending in '?' is not run: it lists the words the daemons accept there (after a\n"
    "  blank: every next word with its help; within a word: the words it may become). On a\n"
    "  terminal '?' does so at once, Tab completes a word, and the arrows recall history.\n"
    "  A show line that no daemon knows prints the daemons' \"% No such command\". Help, Tab and\n"
    "  that check ask each daemon's show socket \"show cli describe MODE .TEXT\".\n"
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

// The matcher's help for a text, merged over the daemons that answered.
struct help_answer {
    bool answered = false;   // some daemon described the text
    bool known = false;      // some daemon matches the whole text to a command
    bool ambiguous = false;  // some daemon matched it incompletely or ambiguously
    bool can_end = false;    // "<cr>": the line may end here
    struct word {
        std::string token, help;
        bool keyword;
    };
    std::vector<word> words;  // sorted by token (as the daemons sort), each token once
};

// The system's host name as the daemons set it (under a system root, their record of it).
std::string host_name()
{
    std::ifstream in(pal_sysroot("/proc/sys/kernel/hostname"));
    std::string name;
    std::getline(in, name);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
    return name.empty() ? "switch" : name;
}

// The last (unfinished) word of text, "" after a blank.
std::string_view last_word(std::string_view text)
{
    size_t at = text.find_last_of(" \t");
    return at == text.npos ? text : text.substr(at + 1);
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

    // Runs one input line; false once the session has ended. A line ending in '?' asks for
    // help on the text before it instead.
    bool run(const std::string &line)
    {
        if (!line.empty() && line.back() == '?') {
            print_help(help_for(line.substr(0, line.size() - 1)));
            return true;
        }
        if (is_show_line(line)) {
            show(line);
            return true;
        }
        return configure(line);
    }

    std::string prompt() const
    {
        std::string p = host_name();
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

    // What the line typed so far may take next, in the session's mode; show lines also in exec
    // mode, where the show sockets run them first.
    help_answer help_for(const std::string &text)
    {
        help_answer h = describe(mode_, text);
        if (mode_ == 4 || !is_show_line(text)) return h;
        help_answer e = describe(4, text);
        h.answered |= e.answered;
        h.known |= e.known;
        h.ambiguous |= e.ambiguous;
        h.can_end |= e.can_end;
        for (auto &w : e.words) add_word(h, std::move(w));
        sort_words(h);
        return h;
    }

    // Asks each target daemon's show socket what the matcher accepts after text in mode.
    help_answer describe(uint32_t mode, const std::string &text)
    {
        help_answer h;
        std::string request = "show cli describe " + std::to_string(mode) + " ." + text;
        if (request.size() > kShowTextMax) return h;
        for (const daemon_info *d : show_targets()) {
            bool reached = false;
            std::string answer = show_one(*d, request, &reached);
            size_t at = 0;
            while (at < answer.size()) {
                size_t nl = answer.find('\n', at);
                if (nl == answer.npos) nl = answer.size();
                std::string_view l(answer.data() + at, nl - at);
                at = nl + 1;
                if (l.rfind("parse ", 0) == 0) {
                    int code = std::atoi(std::string(l.substr(6)).c_str());
                    h.answered = true;
                    h.known |= code == 0;
                    h.ambiguous |= code == 1 || code == 4;
                } else if (l == "cr") {
                    h.can_end = true;
                } else if (l.rfind("word ", 0) == 0) {
                    std::string_view rest = l.substr(5);
                    size_t sp = rest.find(' '), tab = rest.find('\t');
                    if (sp == rest.npos || tab == rest.npos || tab < sp) continue;
                    add_word(h, {std::string(rest.substr(sp + 1, tab - sp - 1)),
                                 std::string(rest.substr(tab + 1)), rest.substr(0, sp) == "14"});
                }
            }
        }
        sort_words(h);
        return h;
    }

    // The help list: each word with its help, then "<cr>" when the line may end here.
    void print_help(const help_answer &h)
    {
        size_t width = h.can_end ? 4 : 0;
        for (const auto &w : h.words) width = std::max(width, w.token.size());
        for (const auto &w : h.words)
            std::printf("  %-*s  %s\n", int(width), w.token.c_str(), w.help.c_str());
        if (h.can_end) std::printf("  <cr>\n");
        std::fflush(stdout);
    }

private:
    static void add_word(help_answer &h, help_answer::word w)
    {
        for (const auto &o : h.words)
            if (o.token == w.token) return;
        h.words.push_back(std::move(w));
    }

    // One list in the daemons' own order (token text, byte order).
    static void sort_words(help_answer &h)
    {
        std::stable_sort(h.words.begin(), h.words.end(),
                         [](const auto &a, const auto &b) { return a.token < b.token; });
    }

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

    // One show request to one daemon: everything it wrote until it closed the connection.
    std::string show_one(const daemon_info &d, const std::string &line, bool *reached)
    {
        std::string request(reinterpret_cast<const char *>(&vr_), sizeof vr_);  // host order
        request += line;
        request.push_back('\0');
        int fd = connect_unix(d.show_path);
        *reached = fd >= 0;
        if (fd < 0) return {};
        std::string text;
        if (!write_all(fd, request)) {
            close(fd);
            return text;
        }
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
        return text;
    }

    void show(const std::string &line)
    {
        if (line.size() > kShowTextMax) {
            fail("line too long for a show request (at most 255 bytes)");
            return;
        }
        bool answered = false, printed = false;
        for (const daemon_info *d : show_targets()) {
            bool reached = false;
            std::string text = show_one(*d, line, &reached);
            answered |= reached;
            printed |= !text.empty();
            std::fputs(text.c_str(), stdout);
        }
        if (!answered) {
            fail("no show socket answered");
            return;
        }
        // A show socket closes without a word on a line it cannot run: ask the matchers why
        // (show sockets try exec mode, then the session's mode).
        if (printed) return;
        help_answer h = describe(4, line);
        if (!h.known && mode_ != 4) {
            help_answer m = describe(mode_, line);
            h.known = m.known;
            h.ambiguous |= m.ambiguous;
        }
        if (h.known || !h.answered) return;
        std::fputs(h.ambiguous ? "% Incomplete or ambiguous command\n" : "% No such command\n",
                   stdout);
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

// ---- the terminal: libedit with history, '?' and Tab ----

shell *editor_shell(EditLine *el)
{
    void *sh = nullptr;
    el_get(el, EL_CLIENTDATA, &sh);
    return static_cast<shell *>(sh);
}

std::string line_before_cursor(EditLine *el)
{
    const LineInfo *li = el_line(el);
    return std::string(li->buffer, size_t(li->cursor - li->buffer));
}

char *editor_prompt(EditLine *el)
{
    static std::string text;
    text = editor_shell(el)->prompt();
    return text.data();
}

// '?': the help list under the line, which is then drawn again as it was.
unsigned char editor_help(EditLine *el, int)
{
    shell *sh = editor_shell(el);
    help_answer h = sh->help_for(line_before_cursor(el));
    std::fputc('\n', stdout);
    sh->print_help(h);
    return CC_REDISPLAY;
}

// Tab: the one keyword the word being typed can become, else as much as the candidates share;
// when that adds nothing, the help list.
unsigned char editor_complete(EditLine *el, int)
{
    shell *sh = editor_shell(el);
    std::string text = line_before_cursor(el);
    help_answer h = sh->help_for(text);
    std::string_view word = last_word(text);
    std::vector<std::string> keywords;
    for (const auto &w : h.words)
        if (w.keyword && w.token.size() >= word.size()) keywords.push_back(w.token);
    if (!word.empty() && !keywords.empty()) {
        std::string common = keywords[0];
        for (const std::string &k : keywords) {
            size_t n = 0;
            while (n < common.size() && n < k.size() && common[n] == k[n]) n++;
            common.resize(n);
        }
        if (keywords.size() == 1) common += ' ';
        if (common.size() > word.size()) {
            std::string add = common.substr(word.size());
            el_insertstr(el, add.c_str());
            return CC_REFRESH;
        }
    }
    if (h.words.empty() && !h.can_end) return CC_REFRESH_BEEP;
    std::fputc('\n', stdout);
    sh->print_help(h);
    return CC_REDISPLAY;
}

// Reads lines from the terminal until "exit" in exec mode or end of input.
void run_terminal(shell &sh)
{
    EditLine *el = el_init("ovra_shell", stdin, stdout, stderr);
    History *hist = history_init();
    HistEvent ev;
    history(hist, &ev, H_SETSIZE, 500);
    el_set(el, EL_CLIENTDATA, &sh);
    el_set(el, EL_EDITOR, "emacs");
    el_set(el, EL_SIGNAL, 1);
    el_set(el, EL_PROMPT, editor_prompt);
    el_set(el, EL_HIST, history, hist);
    el_set(el, EL_ADDFN, "ovra-help", "List the words the line may take here", editor_help);
    el_set(el, EL_ADDFN, "ovra-complete", "Complete the word being typed", editor_complete);
    el_set(el, EL_BIND, "?", "ovra-help", nullptr);
    el_set(el, EL_BIND, "^I", "ovra-complete", nullptr);
    for (;;) {
        int count = 0;
        const char *got = el_gets(el, &count);
        if (got == nullptr || count <= 0) break;
        std::string line(got);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == line.npos) continue;
        history(hist, &ev, H_ENTER, line.c_str());
        if (line[first] == '!' || line[first] == '#') continue;
        bool more = sh.run(line);
        std::fflush(stdout);
        if (!more) break;
    }
    history_end(hist);
    el_end(el);
}

}  // namespace

// libedit keeps a few of its own wide-character copies of the history until the process ends;
// the leak checker of the sanitizer builds is told so (the function is unused elsewhere).
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:wcsdup\nleak:libedit.so\n";
}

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
    shell sh(to, vr, sim_path);
    if (optind == argc && isatty(0)) {
        run_terminal(sh);
        std::fputc('\n', stdout);
        return sh.failed() ? 1 : 0;
    }

    std::istream &in = optind < argc ? static_cast<std::istream &>(file) : std::cin;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == line.npos || line[first] == '!' || line[first] == '#') continue;
        bool more = sh.run(line);
        std::fflush(stdout);
        if (!more) break;
    }
    return sh.failed() ? 1 : 0;
}
