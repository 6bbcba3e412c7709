#!/usr/bin/env python3
"""A saved configuration of every service replayed into a fresh simulated switch, beside its floor.

The configuration is the system tests' saved configuration of every service
(tests/system/sim_switch_operator_test.cpp, kEveryService) as a switch prints it back: it is
replayed into one simulated switch (tools/sim_switch.sh) and both daemons' running
configurations are saved. Then, --runs times each, a fresh switch gets that saved text (and then
the test's text itself) replayed as at boot (session 0, configure mode) and the benchmark prints:
  - the time until the last line was answered, and until the last program it caused had run;
  - the programs started (the recording stand-ins' runs) and, per program, how often;
  - the fsyncs of sysmd and the files they synced (one more replay under strace, not timed);
beside the floor measured in the same round on the same root, right before the replay and right
after it (their mean is the round's floor): each program the replay ran started once through its
stand-in, and each file sysmd synced written once with its syncs. Each round's times are divided
by its own floor, so a machine whose load changes between rounds moves both alike; the ratios
are printed as their median and their range over the rounds.

Then the same for the test's configuration at scale: 63 more NTP servers (64, the most there may
be) and 1,000 SNMP users typed in configure mode (--no-scale skips it).

  bench/config_replay.py --build build/release [--runs 5] [--no-scale]
"""
import ast
import collections
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..")
sys.path.insert(0, HERE)
import benchlib  # noqa: E402
from benchlib import RELEASE, Ctl, parser, replay, wait_for  # noqa: E402

FIXTURE = os.path.join(SOURCE, "tests/system/sim_switch_operator_test.cpp")


def every_service():
    """kEveryService of the system test: its concatenated string literals."""
    text = open(FIXTURE).read()
    body = re.search(r"const char kEveryService\[\] =\s*(.*?);\n", text, re.S).group(1)
    return "".join(ast.literal_eval(lit) for lit in re.findall(r'"(?:[^"\\]|\\.)*"', body))


def at_scale(text):
    """text with 63 more NTP servers after its first and 1,000 SNMP users, typed in configure
    mode, before its end."""
    first = "ntp server 10.1.1.1 prefer key 10\n"
    servers = "".join(f"ntp server 10.2.{i // 250}.{i % 250 + 1} key 10\n" for i in range(63))
    users = "".join(f"snmp-server user su{i} network-admin auth sha authpass{i:04d}\n"
                    for i in range(1000))
    if first not in text or not text.endswith("end\n"):
        raise RuntimeError("the configuration of every service changed: mend at_scale")
    text = text.replace(first, first + servers, 1)
    return text[:-len("end\n")] + users + "end\n"


def show(root, daemon, line):
    return benchlib.show(os.path.join(root, f"tmp/.{daemon}_show"), line).replace("\0", "")


class Switch:
    """tools/sim_switch.sh in a root of its own; its shell waits on a pipe that is never written."""

    def __init__(self, build, work):
        self.root = tempfile.mkdtemp(prefix="replay_", dir=work)
        self.out = open(os.path.join(self.root, "..", os.path.basename(self.root) + ".out"), "w")
        self.p = subprocess.Popen(["sh", os.path.join(SOURCE, "tools/sim_switch.sh"), build],
                                  env=dict(os.environ, OVRA_SWITCH_ROOT=self.root),
                                  stdin=subprocess.PIPE, stdout=self.out, stderr=subprocess.STDOUT)
        wait_for(lambda: "simulated switch up" in open(self.out.name).read(), 60,
                 "the simulated switch did not come up")
        self.ctl = Ctl(os.path.join(self.root, "tmp/.sim_cfgm_ctl"))
        self.settle()

    def record(self):
        try:
            with open(os.path.join(self.root, "standin.record")) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def settle(self, quiet=0.5, limit=60):
        """Waits until the stand-ins' record stayed as it was for quiet seconds; the time it last
        grew (perf_counter)."""
        last_len, last_t = len(self.record()), time.perf_counter()
        end = time.time() + limit
        while time.perf_counter() - last_t < quiet and time.time() < end:
            time.sleep(0.005)
            n = len(self.record())
            if n != last_len:
                last_len, last_t = n, time.perf_counter()
        return last_t

    def sysmd_pid(self):
        want = ("OVRA_SYSROOT=" + self.root).encode()
        for pid in os.listdir("/proc"):
            try:
                if (pid.isdigit() and os.readlink(f"/proc/{pid}/exe").endswith("/sysmd/sysmd")
                        and want in open(f"/proc/{pid}/environ", "rb").read().split(b"\0")):
                    return int(pid)
            except OSError:
                pass
        raise RuntimeError("sysmd of the switch not found")

    def replay(self, text):
        """(seconds to the last answer, seconds to the last program, the programs' record lines,
        refused lines)."""
        before = len(self.record())
        t0 = time.perf_counter()
        done, answered = replay(self.ctl, os.path.join(self.root, "replay.conf"),
                                "session=0 mode=5 priv=16", text)
        failed = re.search(r" failed=(\d+)", done).group(1)
        # As at boot: the configuration daemon then says the start-up configuration was sent.
        r = self.ctl.cmd("config-done")
        if r[-1] != "ok":
            raise RuntimeError(f"config-done: {r}")
        last = self.settle()
        return answered, max(answered, last - t0), self.record()[before:], int(failed)

    def saved(self):
        text = ""
        for daemon in ("mcdb", "sysm"):
            for line in show(self.root, daemon, "show running-config").splitlines():
                if line not in ("Current configuration:", "end", ""):
                    text += line + "\n"
        return text + "end\n"

    def stop(self):
        self.p.stdin.close()
        try:
            self.p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.p.terminate()
            self.p.wait()
        self.out.close()
        shutil.rmtree(self.root, ignore_errors=True)


def program_names(lines):
    return [m.group(1) for m in (re.match(r"run name=(\S+)", l) for l in lines) if m]


def traced_syncs(build, work, saved):
    """One more replay with sysmd's fsyncs traced: (fsync count, {file: fsyncs}, the programs'
    names)."""
    sw = Switch(build, work)
    try:
        pid = sw.sysmd_pid()
        log = os.path.join(work, "fsync.trace")
        tr = subprocess.Popen(["strace", "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync",
                               "-o", log, "-p", str(pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # attached
        ran = sw.replay(saved)[2]
        tr.terminate()
        tr.wait()
        files = collections.Counter()
        for line in open(log):
            m = re.search(r"f(?:data)?sync\(\d+<([^>]*)>\)", line)
            if m:
                # A rewrite's temporary ("<dir>/.<name>.XXXXXX") counts as its file.
                name = re.sub(r"/\.([^/]+)\.[A-Za-z0-9]{6}$", r"/\1", m.group(1))
                files[name.replace(sw.root, "")] += 1
        return sum(files.values()), files, set(program_names(ran))
    finally:
        sw.stop()


def untimed_programs(build, work, text):
    """The programs' names of one replay that is not timed (what the first floor starts)."""
    sw = Switch(build, work)
    try:
        return set(program_names(sw.replay(text)[2]))
    finally:
        sw.stop()


def floor(sw, names, files):
    """Seconds to start each program once through sw's stand-in and to write each synced file
    once (a temporary, its fsync, the rename and the folder's fsync), in a scratch root beside
    sw's (so the stand-ins' state and record, which the replay reads, stay as they were)."""
    scratch = tempfile.mkdtemp(prefix="floor_", dir=os.path.dirname(sw.root))
    try:
        return floor_in(sw, scratch, names, files)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def floor_in(sw, scratch, names, files):
    env = dict(os.environ, OVRA_SYSROOT=scratch,
               PATH=os.path.join(sw.root, "standin-bin") + ":" + os.environ["PATH"])
    t0 = time.perf_counter()
    for name in sorted(set(names)):
        dirs = [os.path.join(sw.root, d) for d in STANDIN_DIRS]
        path = shutil.which(name, path=os.pathsep.join(dirs))
        if path is None:
            raise RuntimeError(f"no stand-in for {name}")
        subprocess.run([path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for i, f in enumerate(sorted(files)):
        if not f.startswith("/") or os.path.isdir(sw.root + f):
            continue  # a folder's sync comes with its file's write
        d = os.path.join(scratch, "floor", str(i))
        os.makedirs(d, exist_ok=True)
        tmp = os.path.join(d, ".f")
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, b"x" * 512)
        os.fsync(fd)
        os.close(fd)
        os.rename(tmp, os.path.join(d, "f"))
        dfd = os.open(d, os.O_RDONLY)
        os.fsync(dfd)
        os.close(dfd)
    return time.perf_counter() - t0


def spread(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}


def measure(build, work, text, runs, trace):
    """Per round, a fresh switch: the floor, the replay, the floor again; the medians of the
    times and the median and range of each round's ratios to its own floor."""
    syncs, files = None, {}
    if trace:
        syncs, files, names = traced_syncs(build, work, text)
    else:
        names = untimed_programs(build, work, text)
    answered, settled, floors, r_ans, r_all = [], [], [], [], []
    programs, refused = collections.Counter(), 0
    for _ in range(runs):
        sw = Switch(build, work)
        try:
            before = floor(sw, names, files.keys())
            t_ans, t_all, ran, refused = sw.replay(text)
            programs = collections.Counter(program_names(ran))
            names = set(programs)
            fl = (before + floor(sw, names, files.keys())) / 2
        finally:
            sw.stop()
        answered.append(t_ans)
        settled.append(t_all)
        floors.append(fl)
        r_ans.append(t_ans / fl)
        r_all.append(t_all / fl)
    return {"answered": statistics.median(answered), "settled": statistics.median(settled),
            "floor": spread(floors), "ratio_answered": spread(r_ans),
            "ratio_settled": spread(r_all), "programs": programs, "refused": refused,
            "syncs": syncs, "files": files, "runs": runs}


def report(name, text, m):
    lines = sum(1 for l in text.splitlines() if l.strip() not in ("", "!"))
    fl = m["floor"]
    print(f"{name}: {lines} lines, {m['refused']} refused, {m['runs']} rounds")
    print(f"  replay into a fresh switch: {m['answered'] * 1000:8.1f} ms to the last answer, "
          f"{m['settled'] * 1000:8.1f} ms to the last program (medians)")
    print(f"  floor (each program once, each synced file written once; before and after the "
          f"replay): {fl['median'] * 1000:8.1f} ms ({fl['min'] * 1000:.1f}-{fl['max'] * 1000:.1f})")
    ra, rs = m["ratio_answered"], m["ratio_settled"]
    print(f"  ratio to the round's floor: {ra['median']:5.2f} ({ra['min']:.2f}-{ra['max']:.2f}) "
          f"answered, {rs['median']:5.2f} ({rs['min']:.2f}-{rs['max']:.2f}) programs done")
    progs = m["programs"]
    print(f"  programs started: {sum(progs.values())}, floor {len(progs)}: " +
          ", ".join(f"{k} x{v}" for k, v in sorted(progs.items())))
    if m["syncs"] is not None:
        more = ", ".join(f"{k} x{v}" for k, v in sorted(m["files"].items()) if v > 1)
        print(f"  fsyncs of sysmd: {m['syncs']}, floor {len(m['files'])}"
              f"{' (more than once: ' + more + ')' if more else ''}")


def main():
    global BUILD
    ap = parser(runs=5, build=RELEASE)
    ap.add_argument("--no-strace", action="store_true", help="skip the fsync count")
    ap.add_argument("--no-scale", action="store_true",
                    help="skip the configuration with 64 NTP servers and 1,000 SNMP users")
    a = ap.parse_args()
    BUILD = os.path.abspath(a.build)
    trace = not a.no_strace and shutil.which("strace") is not None
    work = tempfile.mkdtemp(prefix="config_replay_")
    try:
        fixture = every_service()
        first = Switch(BUILD, work)
        try:
            first.replay(fixture)
            saved = first.saved()
        finally:
            first.stop()
        texts = [("the saved configuration as printed", saved),
                 ("the test's configuration of every service", fixture)]
        if not a.no_scale:
            texts.append(("the test's configuration with 64 NTP servers and 1,000 SNMP users",
                          at_scale(fixture)))
        for name, text in texts:
            report(name, text, measure(BUILD, work, text, a.runs, trace))
    finally:
        shutil.rmtree(work, ignore_errors=True)


BUILD = ""
# Where tools/sim_switch.sh installs the stand-ins.
STANDIN_DIRS = ("standin-bin", "usr/sbin", "etc/init.d", "sbin", "bin", "usr/share")

if __name__ == "__main__":
    main()
