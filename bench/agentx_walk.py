#!/usr/bin/env python3
"""Walks of an AgentX sub-agent's table through net-snmp's snmpd: ours beside net-snmp's own.

Two sub-agents serve the same table of --rows rows under 1.3.6.1.4.1.61183.7.100.99.1 (column 1
the INTEGER index i, column 2 "row-<i>", column 3 i x 10): bench/netsnmp_subagent.c on net-snmp's
agent library (table_container helper, built here with gcc) and agentx_bench_subagent on
lib/agentx. For each in turn a fresh snmpd master is started in a private network namespace, and
once the table answers, `snmpbulkwalk -v2c -Cr25` and `snmpwalk -v2c` of it are timed (median of
--runs; every value must come back) with the CPU time snmpd and the sub-agent spent during each
walk. snmpd turns a GetBulk into GetNexts towards a sub-agent, so both walks measure GetNext
handling. Then mcdbd, with the simulated siblings, gets 79 access lists of 128 entries by
replayed configuration lines and its access-list entry table is walked the same way.

  sudo bench/agentx_walk.py --build build/release [--rows 10000] [--runs 3] [--skip-mcdbd]

Needs root (for the namespace), snmpd, snmp, gcc and libsnmp-dev (tools/deps.sh); without them
it says what is missing and exits 0.
"""
import ctypes
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import HERE, RELEASE, Ctl, parser, replay, start_sims, stop, wait_for

TABLE = "1.3.6.1.4.1.61183.7.100.99.1"
ACL_ENTRY = "1.3.6.1.4.1.61183.7.100.20.2.1"
SNMP_PORT = 16161
CLONE_NEWNET = 0x40000000
TOOLS = ["/usr/sbin/snmpd", "/usr/bin/snmpwalk", "/usr/bin/snmpbulkwalk", "/usr/bin/snmpget",
         "gcc", "net-snmp-config", "ip"]


def enter_netns():
    """A private network namespace with lo up; the reason when that is not possible."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return "unshare(CLONE_NEWNET): " + os.strerror(ctypes.get_errno())
    r = subprocess.run(["ip", "link", "set", "lo", "up"], capture_output=True, text=True)
    return None if r.returncode == 0 else "lo up: " + r.stderr.strip()


def cpu_ns(pid):
    """On-CPU time of the process so far in ns (its main thread; the programs are single-threaded)."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0])
    except OSError:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 10**9 // os.sysconf("SC_CLK_TCK")


def listening(port):
    s = socket.socket()
    try:
        s.connect(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def snmp(tool, *args, timeout=60):
    cmd = [f"/usr/bin/{tool}", "-m", "", "-v2c", "-c", "public", "-On", "-t", "5", "-r", "0",
           f"127.0.0.1:{SNMP_PORT}", *args]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, MIBS=""))


class Snmpd:
    def __init__(self, work):
        self.dir = tempfile.mkdtemp(prefix="snmpd_", dir=work)
        os.makedirs(os.path.join(self.dir, "persist"))
        conf = os.path.join(self.dir, "snmpd.conf")
        with open(conf, "w") as f:
            f.write("master agentx\nagentXSocket tcp:127.0.0.1:705\nagentXTimeout 5\n"
                    f"agentaddress udp:127.0.0.1:{SNMP_PORT}\nrocommunity public 127.0.0.1\n")
        env = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(self.dir, "persist"), MIBS="")
        self.p = subprocess.Popen(["/usr/sbin/snmpd", "-f", "-Lf", os.path.join(self.dir, "log"),
                                   "-C", "-c", conf, "-p", os.path.join(self.dir, "pid")],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: listening(705), 5, "snmpd did not listen on 705")

    def stop(self):
        stop(self.p)


def time_walks(snmpd_pid, agent_pid, oid, expect, runs):
    """{walk: (seconds, snmpd cpu s, agent cpu s)} as medians over runs; raises on a short walk."""
    out = {}
    for name, tool, extra in (("bulkwalk", "snmpbulkwalk", ["-Cr25"]), ("walk", "snmpwalk", [])):
        secs, scpu, acpu = [], [], []
        for _ in range(runs):
            s0, a0 = cpu_ns(snmpd_pid), cpu_ns(agent_pid)
            t0 = time.perf_counter()
            r = snmp(tool, *extra, oid, timeout=600)
            t1 = time.perf_counter()
            s1, a1 = cpu_ns(snmpd_pid), cpu_ns(agent_pid)
            n = sum(1 for line in r.stdout.splitlines() if " = " in line)
            if n != expect or r.returncode != 0:
                raise RuntimeError(f"{tool} of {oid}: {n} values of {expect} (rc {r.returncode}) "
                                   f"{r.stderr.strip()[:200]}")
            secs.append(t1 - t0)
            scpu.append((s1 - s0) / 1e9)
            acpu.append((a1 - a0) / 1e9)
        out[name] = (statistics.median(secs), statistics.median(scpu), statistics.median(acpu))
    return out


def subagent_run(work, cmd, rows, runs):
    snmpd = Snmpd(work)
    agent = None
    try:
        agent = subprocess.Popen(cmd + ["--rows", str(rows)], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        last = f"{TABLE}.1.3.{rows}"
        wait_for(lambda: f"INTEGER: {rows * 10}" in snmp("snmpget", last).stdout, 30,
                 f"{cmd[0]}: the table did not answer")
        return time_walks(snmpd.p.pid, agent.pid, TABLE, 3 * rows, runs)
    finally:
        stop(agent)
        snmpd.stop()


def mcdbd_run(work, build, runs):
    lists, per_list = 79, 128
    root = tempfile.mkdtemp(prefix="mcdbd_", dir=work)
    for d in ("tmp", "var/run", "var/log", "mnt/flash1"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    conf = os.path.join(root, "acl.conf")
    with open(conf, "w") as f:
        for l in range(lists):
            for s in range(1, per_list + 1):
                f.write(f"access-list {6000 + l} {s} permit ip any 239.{l}.{s}.0 0.0.0.255\n")
    env = dict(os.environ, OVRA_SYSROOT=root)
    snmpd = Snmpd(work)
    procs = []
    try:
        procs += start_sims(build, root, env, ("ifmd", "dpl", "mrib", "cfgm"))
        ctl = Ctl(os.path.join(root, "tmp/.sim_cfgm_ctl"))
        daemon = subprocess.Popen([os.path.join(build, "mcdbd", "mcdbd")], env=env,
                                  stdout=open(os.path.join(root, "mcdbd.out"), "w"),
                                  stderr=subprocess.STDOUT)
        procs.append(daemon)
        if ctl.cmd("wait 8000 greeting conn=1 module=46")[-1] != "ok":
            raise RuntimeError("mcdbd did not greet the configuration daemon")
        done, replay_s = replay(ctl, conf, "to=mcdbd session=7 mode=5 priv=16")
        if " failed=0 " not in done:
            raise RuntimeError(f"replay: {done}")
        entries = lists * per_list
        wait_for(lambda: "INTEGER" in snmp("snmpget", f"{ACL_ENTRY}.1.{6000 + lists - 1}.{per_list}").stdout,
                 30, "mcdbd's entry table did not answer")
        res = time_walks(snmpd.p.pid, daemon.pid, ACL_ENTRY, 5 * entries, runs)
        return entries, replay_s, res
    finally:
        for p in reversed(procs):
            if p is procs[-1] and p.poll() is None:
                p.send_signal(2)  # SIGINT: mcdbd's orderly stop
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    pass
            stop(p)
        snmpd.stop()


def main():
    ap = parser(runs=3, build=RELEASE)
    ap.add_argument("--rows", type=int, default=10000)
    ap.add_argument("--skip-mcdbd", action="store_true")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    if os.geteuid() != 0:
        print("agentx_walk: needs root for a private network namespace; not run")
        return 0
    missing = [t for t in TOOLS if shutil.which(t) is None]
    ours = os.path.join(build, "bench", "agentx_bench_subagent")
    for p in [ours] + ([] if a.skip_mcdbd else [os.path.join(build, "mcdbd", "mcdbd")]):
        if not os.access(p, os.X_OK):
            missing.append(p)
    if missing:
        print("agentx_walk: missing " + ", ".join(missing) + " (tools/deps.sh, the build); not run")
        return 0
    why = enter_netns()
    if why:
        print(f"agentx_walk: cannot make a private network namespace ({why}); not run")
        return 0
    work = tempfile.mkdtemp(prefix="agentx_walk_")
    try:
        ref = os.path.join(work, "netsnmp_subagent")
        flags = subprocess.run(["net-snmp-config", "--cflags"], capture_output=True, text=True).stdout.split()
        libs = subprocess.run(["net-snmp-config", "--agent-libs"], capture_output=True, text=True).stdout.split()
        subprocess.run(["gcc", "-O2", "-o", ref, os.path.join(HERE, "netsnmp_subagent.c")] + flags + libs,
                       check=True)
        results = {}
        for name, cmd in (("net-snmp", [ref]), ("lib/agentx", [ours])):
            results[name] = subagent_run(work, cmd, a.rows, a.runs)
        values = 3 * a.rows
        print(f"table of {a.rows} rows x 3 columns ({values} values), median of {a.runs} walks")
        print(f"{'sub-agent':<12} {'walk':<9} {'values/s':>10} {'ratio':>6} {'agent us/value':>15} "
              f"{'snmpd us/value':>15} {'agent cpu s':>12} {'snmpd cpu s':>12}")
        for walk in ("bulkwalk", "walk"):
            base = values / results["net-snmp"][walk][0]
            for name in ("net-snmp", "lib/agentx"):
                secs, scpu, acpu = results[name][walk]
                rate = values / secs
                print(f"{name:<12} {walk:<9} {rate:>10.0f} {rate / base:>6.2f} "
                      f"{acpu * 1e6 / values:>15.2f} {scpu * 1e6 / values:>15.2f} "
                      f"{acpu:>12.3f} {scpu:>12.3f}")
        if not a.skip_mcdbd:
            entries, replay_s, res = mcdbd_run(work, build, a.runs)
            values = 5 * entries
            print(f"mcdbd access-list entry table: {entries} entries x 5 columns ({values} values), "
                  f"replayed in {replay_s:.1f} s")
            for walk in ("bulkwalk", "walk"):
                secs, scpu, acpu = res[walk]
                print(f"{'mcdbd':<12} {walk:<9} {values / secs:>10.0f} {'':>6} "
                      f"{acpu * 1e6 / values:>15.2f} {scpu * 1e6 / values:>15.2f} "
                      f"{acpu:>12.3f} {scpu:>12.3f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
