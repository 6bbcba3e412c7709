#!/usr/bin/env python3
"""The SNMP agent module at work: a start-up configuration and walks of the private MIB.

1. sysmd with the simulated siblings in a scratch root whose snmpd, snmptrapd, pidof,
   start-stop-daemon and iptables are the recording stand-in. A saved configuration of 50 SNMP
   lines (the "snmp-server configuration" block) is replayed through the simulated configuration
   daemon: the wall time until the last line is answered and the snmpd starts it caused, beside
   one refresh alone ("snmp-server configuration", "exit") and beside the same 48 lines given one
   by one in configure mode (each applied at once).
2. In a private network namespace, this machine's snmpd is the AgentX master and the built sysmd
   the sub-agent: snmpwalk of the private MIB (one prefix) against snmpwalk of snmpd's own
   objects, microseconds per value (median of --runs), and their ratio.

  sudo bench/snmp_agent.py --build build/release [--runs 5]

Needs root for part 2 (the namespace) and snmpd/snmp (tools/deps.sh); what is missing is said
and that part skipped.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from agentx_walk import Snmpd, enter_netns, snmp  # noqa: E402
from benchlib import RELEASE, Ctl, parser, replay, stop, wait_for  # noqa: E402

PRIVATE = "1.3.6.1.4.1.38273.7.100.1"
STANDINS = ["pidof", "start-stop-daemon", "iptables", "ip6tables", "snmpd", "snmptrapd",
            "useradd", "userdel", "usermod", "chpasswd", "sshd", "ssh-keygen", "telnetd", "pkill",
            "killall", "ntpq", "netstat", "reboot"]


def config_block(p="a", net=0):
    lines = ["snmp-server configuration"]
    for i in range(10):
        lines.append(f"  snmp-server view {p}v{i} 1.3.6.1.{i} included")
    for i in range(10):
        lines.append(f"  snmp-server community {p}c{i} view {p}v{i} version v2c ro")
    for i in range(10):
        lines.append(f"  snmp-server user {p}u{i} network-admin auth sha authpass{i:02d}")
    for i in range(10):
        lines.append(f"  snmp-server host 10.{net}.0.{i + 1} traps version 2c {p}c{i} "
                     f"udp-port {1162 + i}")
    for i in range(5):
        lines.append(f"  snmp-server host 10.{net}.1.{i + 1} traps version 3 auth {p}u{i}")
    lines += ["  snmp-server contact ops@example.net", "  snmp-server location rack 7",
              "  snmp-server enable traps snmp authentication"]
    lines.append("exit")
    assert len(lines) == 50, len(lines)
    return lines


class Sysmd:
    def __init__(self, build, work):
        self.root = tempfile.mkdtemp(prefix="sysmd_", dir=work)
        for d in ("tmp", "var/run", "var/log", "mnt/flash1", "mnt/flash", "standin", "usr/sbin",
                  "etc/snmp", "var/lib/snmp", "sys/rtk_hw_info", "proc/sys/kernel"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        standin = os.path.join(build, "tools", "sim_standin")
        subprocess.run([standin, "--install", os.path.join(self.root, "standin-bin")] + STANDINS,
                       check=True)
        subprocess.run([standin, "--install", os.path.join(self.root, "usr/sbin"), "snmpd",
                        "snmptrapd"], check=True)
        with open(os.path.join(self.root, "standin/status.pidof"), "w") as f:
            f.write("1\n")
        env = dict(os.environ, OVRA_SYSROOT=self.root,
                   PATH=os.path.join(self.root, "standin-bin") + ":" + os.environ["PATH"])
        self.procs = []
        self.ctl = None
        for name in ("ifmd", "dpl", "cfgm"):
            self.procs.append(subprocess.Popen(
                [os.path.join(build, "tools", "sim_" + name), "--root", self.root], env=env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            c = Ctl(os.path.join(self.root, f"tmp/.sim_{name}_ctl"))
            if name == "cfgm":
                self.ctl = c
        self.daemon = subprocess.Popen([os.path.join(build, "sysmd", "sysmd")], env=env,
                                       stdout=open(os.path.join(self.root, "sysmd.out"), "w"),
                                       stderr=subprocess.STDOUT)
        self.procs.append(self.daemon)
        if self.ctl.cmd("wait 8000 greeting conn=1 module=7")[-1] != "ok":
            raise RuntimeError("sysmd did not greet the configuration daemon")
        # The module's own start-up starts snmpd twice; measure after it.
        wait_for(lambda: self.snmpd_starts() >= 2 and self.quiet(), 30, "start-up did not settle")

    def snmpd_starts(self):
        try:
            with open(os.path.join(self.root, "standin.record")) as f:
                return sum(1 for l in f if l.startswith("run name=snmpd "))
        except OSError:
            return 0

    def replay(self, lines, mode=5):
        before = self.snmpd_starts()
        done, secs = replay(self.ctl, os.path.join(self.root, "replay.conf"),
                            f"to=sysmd session=7 mode={mode} priv=16", "\n".join(lines) + "\n")
        if " failed=0 " not in done:
            raise RuntimeError(f"replay: {done}")
        # The refresh may still be running after the last line was answered in configure mode.
        wait_for(lambda: self.quiet(), 30, "snmpd starts did not settle")
        return secs, self.snmpd_starts() - before

    def programs(self):
        try:
            with open(os.path.join(self.root, "standin.record")) as f:
                return sum(1 for _ in f)
        except OSError:
            return 0

    def quiet(self):
        # Any program, not only snmpd: the refresh after a burst starts snmptrapd first.
        n = self.programs()
        time.sleep(0.5)
        return self.programs() == n

    def stop(self):
        for p in reversed(self.procs):
            if p is self.daemon and p.poll() is None:
                p.send_signal(2)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    pass
            stop(p)


def part1(build, work, runs):
    block = config_block()
    res = {"block": [], "one": [], "each": []}
    starts = {}
    for _ in range(runs):
        s = Sysmd(build, work)
        try:
            secs, n = s.replay(["snmp-server configuration", "exit"])
            res["one"].append(secs)
            starts["one"] = n
            secs, n = s.replay(block)
            res["block"].append(secs)
            starts["block"] = n
            # Lines of the same kinds in configure mode, each applied at once.
            each = [l.strip() for l in config_block("e", 1)[1:-1]]
            secs, n = s.replay(each)
            res["each"].append(secs)
            starts["each"] = n
        finally:
            s.stop()
    one = statistics.median(res["one"])
    blk = statistics.median(res["block"])
    each = statistics.median(res["each"])
    print(f"start-up block of 50 lines: {blk * 1000:.1f} ms, {starts['block']} snmpd start(s)")
    print(f"one refresh alone:          {one * 1000:.1f} ms, {starts['one']} snmpd start(s)")
    print(f"ratio block / one refresh:  {blk / one:.2f}")
    print(f"48 lines in configure mode: {each * 1000:.1f} ms, {starts['each']} snmpd start(s)")


def part2(build, work, runs):
    snmpd = Snmpd(work)
    s = None
    try:
        s = Sysmd(build, work)
        wait_for(lambda: "startup.conf" in snmp("snmpget", PRIVATE + ".15.0").stdout, 30,
                 "the private MIB did not answer")

        def per_value(oid):
            us = []
            n = 0
            for _ in range(runs):
                t0 = time.perf_counter()
                r = snmp("snmpwalk", oid)
                t1 = time.perf_counter()
                n = sum(1 for line in r.stdout.splitlines() if " = " in line)
                if n == 0:
                    raise RuntimeError(f"walk of {oid}: nothing")
                us.append((t1 - t0) * 1e6 / n)
            return statistics.median(us), n

        ours, n_ours = per_value(PRIVATE)
        theirs, n_theirs = per_value("1.3.6.1.2.1.1")
        print(f"private MIB walk:   {ours:.0f} us per value ({n_ours} values)")
        print(f"snmpd's own walk:   {theirs:.0f} us per value ({n_theirs} values, system group)")
        print(f"ratio:              {ours / theirs:.2f}")
    finally:
        if s is not None:
            s.stop()
        snmpd.stop()


def main():
    ap = parser(runs=5, build=RELEASE)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    for p in ("sysmd/sysmd", "tools/sim_standin", "tools/sim_cfgm"):
        if not os.access(os.path.join(build, p), os.X_OK):
            print(f"snmp_agent: {p} missing in {build}; not run")
            return 0
    work = tempfile.mkdtemp(prefix="snmp_agent_")
    try:
        part1(build, work, a.runs)
        missing = [t for t in ("/usr/sbin/snmpd", "/usr/bin/snmpwalk", "ip") if shutil.which(t) is None]
        if os.geteuid() != 0 or missing:
            print("snmp_agent: walk part needs root and " + ", ".join(missing or ["snmpd"]) +
                  "; not run")
            return 0
        why = enter_netns()
        if why:
            print(f"snmp_agent: no private network namespace ({why}); walk part not run")
            return 0
        part2(build, work, a.runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
