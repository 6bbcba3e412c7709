// Control connections of the simulated peers: line reading, the common commands, waits on the
// record, and the record itself.
#include "tools/sim/common/sim_control.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace simcommon {

namespace {

// Runs the text commands that arrive on control connections and keeps the record they query.
// control_read buffers input, and pump cuts it into lines, runs each through execute and flushes
// the answers. A wait without a match parks its connection: later lines stay buffered until
// control_waits finds the text or the deadline has passed and pumps again. Record positions are
// absolute indexes, so they keep their meaning when old lines leave memory. While the loop runs, a
// finished connection is only marked closed, and control_sweep removes it.
constexpr size_t kRecordKeep = 65536;       // lines kept in memory; the file keeps them all
constexpr size_t kLineLimit = 1024 * 1024;  // hex of the largest message a test injects fits

const char kCommonHelp[] =
    "record [FROM]                   print the record from line FROM; ok <next line>\n"
    "mark                            later waits look only at lines recorded from now on\n"
    "wait MS TEXT                    wait up to MS ms for a record line containing TEXT\n"
    "flush                           flush the record file\n"
    "quit                            end the simulator\n";

// Returns true once the wait is answered, by a match or by a timeout. The record is searched
// before the deadline is tested, so a matching line wins even when the time is already up.
bool wait_check(control &ctl, ctl_conn &c, int64_t now)
{
    const record_log &r = *ctl.record;
    uint64_t end = r.end();
    // Lines below base are no longer in memory: with wait_scan 10 and base 25 the search starts at
    // index 25, which is lines[0].
    for (uint64_t i = std::max(c.wait_scan, r.base); i < end; i++) {
        const std::string &line = r.lines[i - r.base];
        if (line.find(c.wait_text) == line.npos) continue;
        c.out += line + "\nok\n";
        // The next wait starts after the matched line, so successive waits step through events in
        // order; a timeout leaves the cursor where it was.
        c.cursor = i + 1;
        c.waiting = false;
        return true;
    }
    // Later calls look only at lines added since, so repeated polling does not search the whole
    // record again.
    c.wait_scan = end;
    if (now < c.wait_deadline_ms) return false;
    c.out += "err timeout\n";
    c.waiting = false;
    return true;
}

// Runs one command; returns "" after writing its answer to c.out, else the error text. A wait
// leaves c.waiting set and answers later.
std::string execute(control &ctl, ctl_conn &c, std::string_view line)
{
    size_t sp = line.find_first_of(" \t");
    std::string_view cmd = line.substr(0, sp);
    std::string_view rest = sp == line.npos ? std::string_view{} : line.substr(sp + 1);
    record_log &r = *ctl.record;
    int64_t v = 0;

    if (cmd == "help") {
        c.out += ctl.help;
        c.out += kCommonHelp;
    } else if (cmd == "record") {
        command_args a = split_args(rest);
        // Without an argument v stays 0, and the loop below then starts at the oldest line in
        // memory.
        if (a.pos.size() > 1 || !a.opt.empty() ||
            (a.pos.size() == 1 && !parse_int(a.pos[0], 0, INT64_MAX, &v)))
            return "usage: record [FROM]";
        uint64_t end = r.end();
        for (uint64_t i = std::max(uint64_t(v), r.base); i < end; i++)
            c.out += r.lines[i - r.base] + "\n";
        // This index is one past the last line printed; given as the next FROM, it asks for newer
        // lines only.
        c.out += "ok " + std::to_string(end) + "\n";
        return {};
    } else if (cmd == "mark") {
        c.cursor = r.end();
        c.out += "ok " + std::to_string(c.cursor) + "\n";
        return {};
    } else if (cmd == "wait") {
        size_t ms_end = rest.find_first_of(" \t");
        std::string_view text = ms_end == rest.npos ? std::string_view{} : rest.substr(ms_end + 1);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        // The text is the whole rest of the line, inner blanks included, so a wait can match
        // several words.
        if (text.empty() || !parse_int(rest.substr(0, ms_end), 0, 3600000, &v))
            return "usage: wait MS TEXT";
        c.waiting = true;
        // Copied, because text points into a line that is gone when pump moves on.
        c.wait_text = std::string(text);
        c.wait_scan = c.cursor;
        c.wait_deadline_ms = now_ms() + v;
        // If the record already holds the text, waiting is false again on return and pump goes
        // straight on to the next command. wait_check writes the final answer line itself, so none
        // is added here.
        wait_check(ctl, c, now_ms() - 1);  // may answer at once; never times out here
        return {};
    } else if (cmd == "flush") {
        if (r.file) std::fflush(r.file);
    } else if (cmd == "quit") {
        *ctl.quit = true;
    } else {
        // Starts true, so a simulator's function has to touch it only for a command that is not
        // its own.
        bool known = true;
        std::string err = ctl.execute ? ctl.execute(c, cmd, rest, &known) : std::string();
        if (!ctl.execute || !known) return "unknown command " + std::string(cmd) + " (try help)";
        if (!err.empty()) return err;
    }
    // Reached by help, flush, quit and the simulator's own commands; the others write their last
    // line themselves and return earlier.
    c.out += "ok\n";
    return {};
}

// Runs the complete lines of c.in until a wait holds the rest back.
void pump(control &ctl, ctl_conn &c)
{
    while (!c.waiting && !c.closed) {
        size_t nl = c.in.find('\n');
        if (nl == c.in.npos) {
            if (c.in.size() > kLineLimit) {
                // The flush below still sends this message, as control_flush does not look at
                // closed.
                c.out += "err line too long\n";
                c.closed = true;
            }
            break;
        }
        // A copy, because the views made while the command runs point into it and c.in is erased
        // at once.
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines and lines that begin with # get no answer at all. A # after leading blanks
        // is not a comment and runs as a command.
        if (line.find_first_not_of(" \t") == line.npos || line[0] == '#') continue;
        std::string err = execute(ctl, c, line);
        if (!err.empty()) c.out += "err " + err + "\n";
    }
    control_flush(c);
}

}  // namespace

void record_log::add(std::string line)
{
    if (file) {
        std::fputs(line.c_str(), file);
        std::fputc('\n', file);
        std::fflush(file);
    }
    lines.push_back(std::move(line));
    if (lines.size() > kRecordKeep) {
        lines.pop_front();
        // Raising base with each dropped line keeps every remaining index the same: after 65537
        // adds, base is 1 and lines[0] is the second line recorded.
        base++;
    }
}

// The words are views into rest and must not outlive the caller's text.
command_args split_args(std::string_view rest)
{
    command_args a;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) i++;
        size_t start = i;
        while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') i++;
        if (i == start) break;
        std::string_view word = rest.substr(start, i - start);
        size_t eq = word.find('=');
        // Only the first = splits, so "a=b=c" gives key a the value "b=c", and "=x" is positional.
        // A repeated key keeps its last value.
        if (eq != word.npos && eq > 0)
            a.opt[word.substr(0, eq)] = word.substr(eq + 1);
        else
            a.pos.push_back(word);
    }
    return a;
}

bool parse_int(std::string_view text, int64_t lo, int64_t hi, int64_t *out)
{
    // strtoll needs a terminating NUL, which a view does not promise.
    std::string s(text);
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 0);
    // errno catches a value too large for long long, and *end catches trailing text such as "12x".
    // The caller's value is written only on success.
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool options_ok(const command_args &a, std::initializer_list<std::string_view> allowed,
                std::string *err)
{
    for (const auto &[key, value] : a.opt) {
        bool known = false;
        for (std::string_view k : allowed) known |= k == key;
        if (!known) {
            *err = "unknown option " + std::string(key);
            return false;
        }
    }
    return true;
}

void control_add(control &ctl, int fd)
{
    auto c = std::make_unique<ctl_conn>();
    c->in_fd = c->out_fd = fd;
    c->cursor = ctl.record->end();
    ctl.conns.push_back(std::move(c));
}

// Unlike control_add, this leaves the cursor at 0, so the operator's first wait also searches
// lines recorded earlier.
void control_add_stdio(control &ctl)
{
    auto c = std::make_unique<ctl_conn>();
    c->in_fd = 0;
    c->out_fd = 1;
    c->stdio = true;
    ctl.conns.push_back(std::move(c));
}

void control_read(control &ctl, ctl_conn &c)
{
    char buf[65536];
    ssize_t n = ::read(c.in_fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        // This drops a pending wait too, since control_waits skips closed connections.
        c.closed = true;
        if (c.stdio) *ctl.quit = true;  // end of the operator's input ends the session
        return;
    }
    c.in.append(buf, size_t(n));
    pump(ctl, c);
}

void control_flush(ctl_conn &c)
{
    while (!c.out.empty()) {
        // send works only on sockets, so the terminal or pipe behind standard output needs write.
        ssize_t n = c.stdio
                        ? ::write(c.out_fd, c.out.data(), c.out.size())
                        : ::send(c.out_fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            // Emptying the queue also ends the loop.
            c.out.clear();
            c.closed = true;
        }
    }
}

int control_waits(control &ctl, int64_t now)
{
    int64_t next = -1;
    for (auto &cp : ctl.conns) {
        ctl_conn &c = *cp;
        if (c.closed || !c.waiting) continue;
        if (wait_check(ctl, c, now)) pump(ctl, c);
        // pump may have run further lines and started a new wait, so waiting is tested again to
        // count the new deadline.
        if (c.waiting && (next < 0 || c.wait_deadline_ms < next)) next = c.wait_deadline_ms;
    }
    if (next < 0) return -1;
    // The cap keeps the value well within int. A wait of an hour just wakes poll early, and the
    // rest is computed again.
    return next <= now ? 0 : int(std::min<int64_t>(next - now, 1000000));
}

void control_sweep(control &ctl)
{
    std::erase_if(ctl.conns, [](const std::unique_ptr<ctl_conn> &c) {
        // Descriptors 0 and 1 belong to the process and stay open.
        if (c->closed && !c->stdio) close(c->in_fd);
        return c->closed;
    });
}

void control_close_all(control &ctl)
{
    for (auto &c : ctl.conns) {
        control_flush(*c);
        if (!c->stdio) close(c->in_fd);
    }
    ctl.conns.clear();
}

int64_t now_ms()
{
    struct timespec ts;
    // The monotonic clock keeps deadlines unaffected by changes to the wall clock.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace simcommon
