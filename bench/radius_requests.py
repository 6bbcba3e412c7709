#!/usr/bin/env python3
"""RADIUS checks of the interface daemon through sysmd, beside radclient.

Runs in a network namespace of its own (re-executes itself under `unshare -n`; needs root):
freeradius (tests/support/radius_rig.sh) sits behind a veth whose switch end is vlan0.20
(10.0.0.1, the NAS address). This script plays the interface daemon on sysmd's socket: it sends
IGMP access requests (message 392) keeping 1, 32 and 128 outstanding, and times each from the
request written to the answer read; sysmd runs the radiusclient stand-in (pyrad) for each. The
same requests then go straight from `radclient -p 128` (freeradius-utils) to the server, and the
stand-in alone is timed one run at a time (its share of each check's latency). During
the 128 run a client asks "show clock" on sysmd's show socket in a loop: the show latency in a
burst, beside the same idle.

  bench/radius_requests.py --build build/release [--requests 400] [--nice 19]
"""
import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

from benchlib import RELEASE, SOURCE, Ctl

RIG = os.path.join(SOURCE, "tests/support/radius_rig.sh")
RADIUSCLIENT = os.path.join(SOURCE, "tools/sim/radiusclient/radiusclient")
SECRET = "abc"
GROUP = "225.1.1.1"
# Every host is accepted with the group as its password (PAP), as the IGMP checks send it.
USERS = 'DEFAULT Cleartext-Password := "%s", NAS-IP-Address == 10.0.0.1\n' % GROUP

HEADER = struct.Struct(">IIHHI")  # VR, VRF, type, length (header included), message id
SERVICE_REQUEST, SERVICE_REPLY = 0, 1
IGMP_ACCESS, DEVICE_NAME, DOT1X_MODE = 392, 395, 400


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))] if s else float("nan")


def show(path, command):
    """One request on a show socket; the seconds until the daemon closed it."""
    t0 = time.perf_counter()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect(path)
        s.sendall(struct.pack("=I", 0) + command.encode() + b"\0")
        while s.recv(65536):
            pass
    return time.perf_counter() - t0


class FakeIfmd:
    """The interface daemon's side of sysmd's link: the service reply, the synchronous answers,
    and IGMP requests timed to their answers."""

    def __init__(self, path):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(1)
        self.conn = None
        self.inbuf = b""
        self.next_id = 1
        self.answers = []  # (message type, body)

    def send(self, mtype, body, mid=None):
        if mid is None:
            mid, self.next_id = self.next_id, self.next_id + 1
        self.conn.sendall(HEADER.pack(0, 0, mtype, HEADER.size + len(body), mid) + body)

    def accept(self, timeout):
        self.listener.settimeout(timeout)
        self.conn, _ = self.listener.accept()
        self.conn.setblocking(True)

    def pump(self, timeout):
        """Reads what arrived within timeout; answers requests; returns the new answers."""
        self.conn.settimeout(timeout)
        try:
            chunk = self.conn.recv(65536)
        except socket.timeout:
            return []
        if not chunk:
            raise RuntimeError("sysmd closed the interface-daemon link")
        self.inbuf += chunk
        got = []
        while len(self.inbuf) >= HEADER.size:
            _, _, mtype, length, mid = HEADER.unpack_from(self.inbuf)
            if length < HEADER.size or len(self.inbuf) < length:
                break
            body = self.inbuf[HEADER.size:length]
            self.inbuf = self.inbuf[length:]
            if mtype == SERVICE_REQUEST:
                proto, client, services = struct.unpack_from(">III", body, 4)
                self.send(SERVICE_REPLY, struct.pack(">HHIIIB", 1, 0, proto, client or 1,
                                                     services, 0), mid)
            elif mtype == DEVICE_NAME:
                self.send(DEVICE_NAME, b"switch".ljust(64, b"\0"), mid)
            elif mtype == DOT1X_MODE:
                self.send(DOT1X_MODE, body[:1] + b"\0", mid)
            elif mtype == IGMP_ACCESS:
                got.append(body)
        return got


def igmp_request(n):
    """Request n: operation 0, ifindex 5001, MAC 02:00:00:NN:NN:NN, group, VLAN 20."""
    mac = b"\x02\x00\x00" + n.to_bytes(3, "big")
    return mac, struct.pack(">II", 0, 5001) + mac + socket.inet_aton(GROUP) + struct.pack(">H", 20)


def run_load(ifmd, count, outstanding, first):
    """count requests keeping outstanding in flight: (seconds, latencies, results)."""
    pending = {}
    latencies, results = [], {}
    sent = 0
    t0 = time.perf_counter()
    while len(latencies) < count:
        while sent < count and len(pending) < outstanding:
            mac, body = igmp_request(first + sent)
            pending[mac] = time.perf_counter()
            ifmd.send(IGMP_ACCESS, body)
            sent += 1
        for body in ifmd.pump(60):
            mac, result = body[8:14], body[18]
            start = pending.pop(mac, None)
            if start is None:
                continue
            latencies.append(time.perf_counter() - start)
            results[result] = results.get(result, 0) + 1
    return time.perf_counter() - t0, latencies, results


def standin_alone(root, count):
    """The radiusclient stand-in run directly, one at a time, with sysmd's IGMP arguments: the
    program's own share of each check."""
    env = dict(os.environ, OVRA_SYSROOT=root)
    times = []
    for n in range(count):
        mac, _ = igmp_request(n)
        t0 = time.perf_counter()
        subprocess.run([RADIUSCLIENT, "-p", "1", "-f", "/etc/radiusclient/radiusclient_igmp.conf",
                        "User-Name=" + mac.hex().upper(), "Password=" + GROUP,
                        "NAS-IP-Address=10.0.0.1", "Framed-IP-Address=" + GROUP,
                        "NAS-Port-Type=5", "Service-Type=2", "NAS-Identifier=switch"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    return times


def radclient_run(count):
    """The same requests from radclient -p 128: seconds and its summary."""
    lines = []
    for n in range(count):
        mac, _ = igmp_request(n)
        lines.append('User-Name = "%s"\nUser-Password = "%s"\nNAS-IP-Address = 10.0.0.1\n'
                     'Framed-IP-Address = %s\nNAS-Port-Type = 5\nService-Type = 2\n'
                     'NAS-Identifier = "switch"\n' % (mac.hex().upper(), GROUP, GROUP))
    with tempfile.NamedTemporaryFile("w", delete=False) as f:
        f.write("\n".join(lines))
    t0 = time.perf_counter()
    out = subprocess.run(["radclient", "-q", "-s", "-p", "128", "-f", f.name, "10.0.0.5", "auth",
                          SECRET], capture_output=True, text=True)
    seconds = time.perf_counter() - t0
    os.unlink(f.name)
    return seconds, out.stdout + out.stderr


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=RELEASE)
    ap.add_argument("--requests", type=int, default=400, help="requests per run (1: a tenth)")
    ap.add_argument("--nice", type=int, default=0,
                    help="run the stand-in niced (tells the daemon's loop from the CPU the "
                    "Python processes take)")
    args = ap.parse_args()
    if os.environ.get("OVRA_BENCH_NETNS") != "1":
        env = dict(os.environ, OVRA_BENCH_NETNS="1")
        os.execvpe("unshare", ["unshare", "-n", sys.executable, os.path.abspath(__file__)]
                   + sys.argv[1:], env)
    build = os.path.abspath(args.build)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

    scratch = tempfile.mkdtemp(prefix="radius_bench_")
    root = os.path.join(scratch, "root")
    procs = []
    try:
        for d in ("tmp", "var/run", "var/log", "mnt/flash1", "bin", "usr/sbin", "standin",
                  "sys/rtk_hw_info"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        with open(os.path.join(root, "sys/rtk_hw_info/cpu_mac"), "w") as f:
            f.write("00:AA:BB:CC:DD:EE\n")
        if args.nice:
            with open(os.path.join(root, "bin/radiusclient"), "w") as f:
                f.write('#!/bin/sh\nexec nice -n %d %s "$@"\n' % (args.nice, RADIUSCLIENT))
            os.chmod(os.path.join(root, "bin/radiusclient"), 0o755)
        else:
            os.symlink(RADIUSCLIENT, os.path.join(root, "bin/radiusclient"))
        subprocess.run([os.path.join(build, "tools/sim_standin"), "--install",
                        os.path.join(root, "usr/sbin"), "snmpd", "snmptrapd"], check=True)
        with open(os.path.join(scratch, "users"), "w") as f:
            f.write(USERS)
        ready, stop = os.path.join(scratch, "ready"), os.path.join(scratch, "stop")
        rig = subprocess.Popen(
            ["sh", RIG, scratch, SECRET, os.path.join(scratch, "users"), "--", "sh", "-c",
             "touch %s; while [ ! -e %s ]; do sleep 0.1; done" % (ready, stop)],
            env=dict(os.environ, RADIUS_RIG_LINK="vlan0.20"), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while not os.path.exists(ready):
            if rig.poll() is not None or time.time() > deadline:
                sys.exit("freeradius did not start: see %s/freeradius.log" % scratch)
            time.sleep(0.05)

        env = dict(os.environ, OVRA_SYSROOT=root,
                   PATH=os.path.join(root, "bin") + ":" + os.environ["PATH"])
        cfgm = subprocess.Popen([os.path.join(build, "tools/sim_cfgm"), "--root", root], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(cfgm)
        cfgm_ctl = os.path.join(root, "tmp/.sim_cfgm_ctl")
        while not os.path.exists(cfgm_ctl):
            time.sleep(0.01)
        ctl = Ctl(cfgm_ctl)  # before sysmd starts: its greeting is in this one's view
        ifmd = FakeIfmd(os.path.join(root, "tmp/.ifmdserv"))
        sysmd = subprocess.Popen([os.path.join(build, "sysmd/sysmd")], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.insert(0, sysmd)
        ifmd.accept(10)
        show_path = os.path.join(root, "tmp/.sysm_show")
        while not os.path.exists(show_path):
            ifmd.pump(0.05)

        greeting = threading.Thread(target=lambda: ctl.cmd("wait 10000 greeting conn=1 module=7"))
        greeting.start()
        while greeting.is_alive():
            ifmd.pump(0.05)

        def configure(line):
            # The link's synchronous requests are answered while the line runs.
            done = []

            def run():
                req = ctl.cmd("exec to=sysmd session=2 priv=16 mode=5 " + line)[0]
                done.append(ctl.cmd("wait 10000 reply conn=1 module=7 name=sysmd %s " % req)[0])

            t = threading.Thread(target=run)
            t.start()
            while t.is_alive():
                ifmd.pump(0.05)
            if not done or " code=0 " not in done[0]:
                sys.exit("configuration line %r failed: %s" % (line, done))

        configure("radius-server host 10.0.0.5 key 0 %s timeout 5" % SECRET)
        configure("aaa authentication igmp group radius")

        idle = [show(show_path, "show clock") for _ in range(50)]
        print("show clock, idle: p50 %.2f ms, p99 %.2f ms" %
              (percentile(idle, 50) * 1e3, percentile(idle, 99) * 1e3))
        first = 0
        for outstanding in (1, 32, 128):
            count = max(args.requests // 10, 10) if outstanding == 1 else args.requests
            shows = []
            stop_show = threading.Event()

            def show_loop():
                while not stop_show.is_set():
                    shows.append(show(show_path, "show clock"))
                    time.sleep(0.01)

            shower = threading.Thread(target=show_loop) if outstanding == 128 else None
            if shower:
                shower.start()
            seconds, lat, results = run_load(ifmd, count, outstanding, first)
            if shower:
                stop_show.set()
                shower.join()
            first += count
            print("sysmd, %3d outstanding: %4d requests in %6.2f s = %7.1f req/s, "
                  "p50 %7.1f ms, p99 %7.1f ms, results %s" %
                  (outstanding, count, seconds, count / seconds, percentile(lat, 50) * 1e3,
                   percentile(lat, 99) * 1e3, dict(sorted(results.items()))))
            if shows:
                print("show clock during the 128 burst: %d requests, p50 %.2f ms, p99 %.2f ms, "
                      "max %.2f ms" % (len(shows), percentile(shows, 50) * 1e3,
                                       percentile(shows, 99) * 1e3, max(shows) * 1e3))
        # The scheduler logs every callback that held the loop past 500 ms.
        slow = []
        for log in ("var/log/ramlog", "mnt/flash1/log"):
            try:
                with open(os.path.join(root, log), errors="replace") as f:
                    slow += [l.strip() for l in f if re.search(r"callback .+ ran [0-9]+ ms", l)]
            except OSError:
                pass
        print("sysmd callbacks over 500 ms: %d%s" % (len(slow), "".join("\n  " + l for l in slow)))
        alone = standin_alone(root, max(args.requests // 10, 10))
        print("radiusclient stand-in alone, 1 at a time: p50 %.1f ms, p99 %.1f ms" %
              (percentile(alone, 50) * 1e3, percentile(alone, 99) * 1e3))
        seconds, summary = radclient_run(args.requests)
        print("radclient -p 128: %4d requests in %6.2f s = %7.1f req/s" %
              (args.requests, seconds, args.requests / seconds))
        tail = [l for l in summary.splitlines() if "Packets" in l or "Accepted" in l]
        if tail:
            print("  radclient: " + "; ".join(t.strip() for t in tail))
    finally:
        for p in procs:
            p.send_signal(signal.SIGINT if p is procs[0] else signal.SIGTERM)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if os.path.isdir(scratch):
            open(os.path.join(scratch, "stop"), "w").close()
            try:
                rig.wait(timeout=10)
            except (NameError, subprocess.TimeoutExpired):
                pass
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
