"""What the benchmark scripts of bench/ share: their command line, a scratch system root with the
simulated peers and the daemon under test, the show and control sockets they speak, what /proc
tells of a running daemon, waits, and the median rows they print."""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
RELEASE = os.path.join(SOURCE, "build", "release")
# The folders of a system root the daemons write to.
ROOT_DIRS = ("tmp", "var/run", "var/log", "mnt/flash1")


# ---- command line ----

def parser(runs=None, build=None):
    """The command line every script starts from: --build, the build tree (required unless a
    default is given), and --runs with its default when runs is given."""
    ap = argparse.ArgumentParser()
    if build is None:
        ap.add_argument("--build", required=True)
    else:
        ap.add_argument("--build", default=build)
    if runs is not None:
        ap.add_argument("--runs", type=int, default=runs)
    return ap


# ---- waits ----

def wait_for(pred, timeout=30.0, what="timed out", pause=0.02):
    """Polls pred every pause seconds until it holds; RuntimeError(what) after timeout."""
    end = time.perf_counter() + timeout
    while not pred():
        if time.perf_counter() > end:
            raise RuntimeError(what)
        time.sleep(pause)


# ---- the daemons' show socket ----

def ask(path, line, timeout=10.0):
    """(answer bytes, whether the daemon answered and closed) of one request on the show socket
    at path."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    data = b""
    try:
        s.connect(path)
        s.sendall(b"\0\0\0\0" + line.encode() + b"\0")
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data, True
            data += chunk
    except OSError:
        return data, False
    finally:
        s.close()


def show(path, line, timeout=10.0):
    """The answer text; "" when the socket could not be asked or did not finish in time."""
    data, done = ask(path, line, timeout)
    return data.decode(errors="replace") if done else ""


def show_answered(path, timeout=1.0):
    """True when "show version" on the show socket at path gets a non-empty answer in time."""
    data, done = ask(path, "show version", timeout)
    return done and len(data) > 0


def answer_seconds(path, line, timeout=30.0):
    """Seconds until the show socket at path answered line (or gave up)."""
    t0 = time.perf_counter()
    ask(path, line, timeout)
    return time.perf_counter() - t0


# ---- the simulators' control sockets ----

class Ctl:
    """The line protocol of a simulator's control socket, over one connection so that waits see
    every line: each command's answer lines end with one starting "ok" or "err"."""

    def __init__(self, path, appear=5.0):
        wait_for(lambda: os.path.exists(path), appear, f"{path} did not appear", pause=0.002)
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.connect(path)
        self.buf = b""

    def cmd(self, line, timeout=120.0):
        """The answer lines of one command ("err closed" last when the simulator hung up)."""
        self.s.settimeout(timeout)
        self.s.sendall(line.encode() + b"\n")
        lines = []
        while True:
            while b"\n" in self.buf:
                one, self.buf = self.buf.split(b"\n", 1)
                lines.append(one.decode(errors="replace"))
                if lines[-1].startswith(("ok", "err")):
                    return lines
            chunk = self.s.recv(65536)
            if not chunk:
                return lines + ["err closed"]
            self.buf += chunk

    command = cmd

    def pipeline(self, lines, timeout=None):
        """Sends every command at once; the last answer line of each."""
        self.s.settimeout(timeout)
        self.s.sendall("".join(one + "\n" for one in lines).encode())
        ends = []
        while len(ends) < len(lines):
            while b"\n" in self.buf and len(ends) < len(lines):
                one, self.buf = self.buf.split(b"\n", 1)
                if one.startswith((b"ok", b"err")):
                    ends.append(one.decode(errors="replace"))
            if len(ends) < len(lines):
                chunk = self.s.recv(65536)
                if not chunk:
                    break
                self.buf += chunk
        return ends


def controls(root, names):
    """The simulators' control connections by name."""
    return {n: Ctl(os.path.join(root, f"tmp/.sim_{n}_ctl")) for n in names}


# ---- a scratch root, the simulated peers and the daemon ----

def scratch_root(prefix):
    """A fresh system root with the daemons' folders: (root, environment naming it)."""
    root = tempfile.mkdtemp(prefix=prefix)
    for d in ROOT_DIRS:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    return root, dict(os.environ, OVRA_SYSROOT=root)


def quiet(cmd, env):
    """cmd started with its output thrown away."""
    return subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_sims(build, root, env, names, topology=None):
    """The simulated peers of names started in root (ifmd with the topology text when given),
    each waited for until its control socket is there."""
    sims = []
    for name in names:
        args = [os.path.join(build, "tools", "sim_" + name), "--root", root]
        if name == "ifmd" and topology:
            with open(os.path.join(root, "topology"), "w") as f:
                f.write(topology)
            args += ["--topology", os.path.join(root, "topology")]
        sims.append(quiet(args, env))
        ctl = os.path.join(root, f"tmp/.sim_{name}_ctl")
        while not os.path.exists(ctl):
            time.sleep(0.002)
    return sims


def stop(p, timeout=5.0):
    """Ends a helper process: SIGTERM, then SIGKILL after timeout."""
    if p is not None and p.poll() is None:
        p.terminate()
        try:
            p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def stop_all(root, p, sims, timeout=30.0):
    """The daemon stopped as its init script does (SIGINT; SIGKILL after timeout), the peers
    ended, and the root removed."""
    p.send_signal(signal.SIGINT)
    try:
        p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
    for s in sims:
        s.terminate()
        s.wait()
    subprocess.run(["rm", "-rf", root])


# ---- what /proc tells ----

def vmrss_kib(pid):
    """Resident memory of the process in KiB, -1 when /proc does not tell."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def pss_kib(pid):
    """Proportional set size of the process in KiB (its share of shared pages), -1 when /proc
    does not tell."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def memory_kib(pid):
    """(VmRSS, Pss) of the process in KiB."""
    return vmrss_kib(pid), pss_kib(pid)


def cpu_ms(pid):
    """CPU time every thread of the process has used so far, in milliseconds (the scheduler's
    nanosecond figures, not the clock ticks of /proc/PID/stat)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e6


# ---- printed figures ----

def median_row(values, fmt=".2f", unit=" ms", width=""):
    """"median V ms (min V, max V)" of the runs' values (the median padded to width)."""
    return (f"median {statistics.median(values):{width}{fmt}}{unit} (min {min(values):{fmt}}, "
            f"max {max(values):{fmt}})")


def replay(ctl, path, args, text=None, what="replay"):
    """Has the configuration simulator replay the file at path (text written to it first, when
    given) with args (session, mode, privilege, target): (its replay-done line, seconds from the
    request to it)."""
    if text is not None:
        with open(path, "w") as f:
            f.write(text)
    t0 = time.perf_counter()
    r = ctl.cmd(f"replay {path} {args}")
    if r[-1] != "ok":
        raise RuntimeError(f"{what}: {r}")
    done = ctl.cmd(f"wait 300000 replay-done {r[0]} ")
    secs = time.perf_counter() - t0
    if done[-1] != "ok":
        raise RuntimeError(f"{what}: {done}")
    return done[0], secs
