#!/usr/bin/env python3
"""mcdbd at switch scale, beside the Linux bridge, in one run:

1. per report over a burst of 1,000 queued reports (bench_igmp_engine BM_Burst*, best of
   --rounds): the engine's whole path (its stream read included) and its processing only (minus
   the stream alone, BM_StreamBurst), beside bench/bridge_snoop.py's bridge whole (veth send and
   bridge) and snooping only (minus the plain veth send); the ratios whole / whole and
   processing / snooping;
2. IS_EX of 4 sources on 8 and on 48 ports (its cost must not grow with the ports), run apart
   from the cases of 1.;
3. heap bytes per (port, group) membership at 1,000, 50,000 and 200,000 memberships;
4. mcdbd started against the simulated peers with 4,094 VLANs on 48 ports: the time from exec to
   a show that lists the last VLAN with every port, and the daemon's PSS then; and idle (no
   topology): the time to the first answered show and the PSS after a second.

  sudo python3 bench/mcdbd_scale.py --build build/release [--rounds 3] [--skip-bridge]
"""
import argparse
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from mcdbd_probe import pss_kib, show_answered  # noqa: E402

CASES = (("v2 refresh", "BM_BurstRefreshV2/1000/"), ("v2 first report", "BM_BurstJoin/1000/"),
         ("IS_EX 4 sources", "BM_BurstIsEx4/1000/"))


def engine_runs(build, pattern, rounds):
    """{benchmark name: best ns_per_report (or the counters)} over rounds runs."""
    best = {}
    exe = os.path.join(build, "bench", "bench_igmp_engine")
    for _ in range(rounds):
        out = subprocess.run([exe, "--benchmark_filter=" + pattern, "--benchmark_format=json",
                              "--benchmark_min_time=0.3"], capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(f"bench_igmp_engine failed: {out.stderr[-400:]}")
        for b in json.loads(out.stdout)["benchmarks"]:
            name = b["name"]
            v = b.get("ns_per_report")
            if v is not None:
                v = v * 1e9 if v < 1e-3 else v  # a rate's inverse: seconds per report
            elif "bytes_per_membership" in b:
                v = b["bytes_per_membership"]
            else:
                v = b["real_time"]
            best[name] = v if name not in best else min(best[name], v)
    return best


def bridge_figures(packets):
    """{(kind, 'new'|'refresh'): (veth us, bridge us, snooping us)} from bridge_snoop.py."""
    out = subprocess.run([sys.executable, os.path.join(HERE, "bridge_snoop.py"), "--packets",
                          str(packets)], capture_output=True, text=True)
    figs = {}
    for line in out.stdout.splitlines():
        m = re.match(r"(IGMPv2 report|IGMPv3 IS_EX, 4 sources), (new group|refresh)\s+veth\s+"
                     r"([\d.-]+) us\s+bridge\s+([\d.-]+) us\s+snooping cost\s+([\d.-]+)", line)
        if m:
            figs[(m.group(1), m.group(2))] = tuple(float(x) for x in m.group(3, 4, 5))
    if not figs:
        print(out.stdout.strip() or out.stderr.strip())
    return figs


def show(path, line):
    import socket
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    try:
        s.connect(path)
        s.sendall(b"\0\0\0\0" + line.encode() + b"\0")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        return data.decode(errors="replace")
    except OSError:
        return ""
    finally:
        s.close()


def start_daemon(build, topology):
    """(root, daemon, sims, t0) with the peers up and mcdbd just started."""
    root = tempfile.mkdtemp(prefix="mcdbd_scale_")
    for d in ("tmp", "var/run", "var/log", "mnt/flash1"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    env = dict(os.environ, OVRA_SYSROOT=root)
    sims = []
    for name in ("ifmd", "dpl", "mrib"):
        args = [os.path.join(build, "tools", "sim_" + name), "--root", root]
        if name == "ifmd" and topology:
            with open(os.path.join(root, "topology"), "w") as f:
                f.write(topology)
            args += ["--topology", os.path.join(root, "topology")]
        sims.append(subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL))
        ctl = os.path.join(root, f"tmp/.sim_{name}_ctl")
        while not os.path.exists(ctl):
            time.sleep(0.002)
    t0 = time.perf_counter()
    p = subprocess.Popen([os.path.join(build, "mcdbd", "mcdbd")], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return root, p, sims, t0


def stop_daemon(root, p, sims):
    p.send_signal(signal.SIGINT)
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
    for s in sims:
        s.terminate()
        s.wait()
    subprocess.run(["rm", "-rf", root])


def startup_at_scale(build, vlans, ports):
    topo = f"bridge 1\nvlan 1 1-{vlans}\n" + "".join(
        f"port ge{i} ifindex={5000 + i} bridge=1 vlans=1-{vlans}\n" for i in range(1, ports + 1))
    root, p, sims, t0 = start_daemon(build, topo)
    want = f"[VID:{vlans}][IFP:vlan1.{vlans}][INST:0][NAME:vlan1.{vlans}][Ports:{ports}]"
    path = os.path.join(root, "tmp/.mcdb_show")
    served = None
    deadline = time.time() + 120
    while time.time() < deadline:
        if want in show(path, f"show mcdbd details"):
            served = time.perf_counter() - t0
            break
        time.sleep(0.01)
    pss = pss_kib(p.pid)
    stop_daemon(root, p, sims)
    return served, pss


def idle_startup(build, runs):
    times, psss = [], []
    for _ in range(runs):
        root, p, sims, t0 = start_daemon(build, None)
        path = os.path.join(root, "tmp/.mcdb_show")
        while not show_answered(path):
            time.sleep(0.0005)
        times.append((time.perf_counter() - t0) * 1000)
        time.sleep(1.0)
        psss.append(pss_kib(p.pid))
        stop_daemon(root, p, sims)
    return statistics.median(times), statistics.median(psss)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--packets", type=int, default=200000)
    ap.add_argument("--skip-bridge", action="store_true")
    ap.add_argument("--vlans", type=int, default=4094)
    ap.add_argument("--ports", type=int, default=48)
    a = ap.parse_args()

    eng = engine_runs(a.build, "BM_StreamBurst|BM_Burst.*/1000/", a.rounds)
    # The port cases in processes of their own: after the larger worlds above are torn down the
    # allocator hands their records out scattered, and the case with more records rotated (48
    # ports x 64 groups) would measure that layout rather than the number of ports.
    eng.update(engine_runs(a.build, "BM_IsExPorts", a.rounds))
    stream = eng.get("BM_StreamBurst/real_time", 0.0) / 1000.0
    bridge = {} if a.skip_bridge else bridge_figures(a.packets)
    keys = {"v2 refresh": ("IGMPv2 report", "refresh"),
            "v2 first report": ("IGMPv2 report", "new group"),
            "IS_EX 4 sources": ("IGMPv3 IS_EX, 4 sources", "refresh")}
    print(f"Per report over a burst of 1,000 queued reports (best of {a.rounds}); "
          f"engine stream alone {stream:.2f} us")
    print(f"{'':18s} {'engine whole':>13s} {'engine proc.':>13s} {'bridge whole':>13s} "
          f"{'bridge snoop':>13s} {'ratio whole':>12s} {'ratio proc.':>12s}")
    for label, bench in CASES:
        whole = eng.get(bench + "real_time", float("nan")) / 1000.0
        proc = whole - stream
        b = bridge.get(keys[label])
        if b:
            print(f"{label:18s} {whole:10.2f} us {proc:10.2f} us {b[1]:10.2f} us {b[2]:10.2f} us "
                  f"{whole / b[1]:11.2f}x {proc / b[2] if b[2] > 0 else float('nan'):11.2f}x")
        else:
            print(f"{label:18s} {whole:10.2f} us {proc:10.2f} us {'-':>13s} {'-':>13s}")
    for ports in (8, 48):
        v = eng.get(f"BM_IsExPorts/{ports}/real_time")
        if v is not None:
            print(f"IS_EX 4 sources on {ports:2d} ports: {v / 1000.0:.2f} us per report")

    mem = engine_runs(a.build, "BM_MemoryPerMembership", 1)
    for n in (1000, 50000, 200000):
        v = mem.get(f"BM_MemoryPerMembership/{n}/iterations:1")
        print(f"bytes per membership at {n:7d}: {v:.0f}" if v is not None else f"{n}: -")

    served, pss = startup_at_scale(a.build, a.vlans, a.ports)
    print(f"{a.vlans} VLANs x {a.ports} ports: served in "
          f"{served * 1000:.0f} ms" if served else "topology not served in time", end="")
    print(f", PSS {pss / 1024:.1f} MiB")
    t, pss = idle_startup(a.build, 5)
    print(f"idle: first show answered after {t:.2f} ms (median of 5), PSS {pss / 1024:.2f} MiB")


if __name__ == "__main__":
    main()
