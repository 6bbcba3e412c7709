#!/usr/bin/env python3
"""mcdbd at switch scale, beside the Linux bridge, in one run:

1. per report over a burst of 1,000 queued reports (bench_igmp_engine BM_Burst*, --rounds runs
   interleaved, median with min-max): the engine's whole path (its stream read included) and its
   processing only (minus the stream alone, BM_StreamBurst), beside bench/bridge_snoop.py's
   bridge whole (veth send and bridge, fed in batches) and snooping only (minus the plain veth
   send); the ratios whole / whole and processing / snooping. The first report is measured twice:
   with the forwarding request counted where the engine hands it over, and with its database
   record and its 214 message sent and acknowledged by the simulated data-plane process; that
   case also pinned to one CPU and to two (taskset, both sides of the round trip), with the CPU
   time per report of the daemon's side and of the simulated data-plane process beside the wall
   time (the bridge's work runs inside the sending system call: its CPU time is its wall time);
2. IS_EX of 4 sources on 8 and on 48 ports (its cost must not grow with the ports), run apart
   from the cases of 1.;
3. heap bytes per (port, group) membership at 1,000, 50,000 and 200,000 memberships, of the
   engine alone and with the database; and the running mcdbd's RSS growth per membership at the
   same counts (IGMPv3 reports snooped on 48 ports of VLAN 10, each new membership one 214; the
   reading waits for the 214 of every port's last membership);
4. mcdbd started against the simulated peers with 4,094 VLANs on 48 ports: the time from exec,
   and from the last message of the interface daemon, to a show that lists the last VLAN with
   every port, and the daemon's CPU time and PSS then (--scale-only N: this row alone, N
   rounds); and idle (no topology): the time to the first answered show and the PSS after a
   second.

  sudo python3 bench/mcdbd_scale.py --build build/release [--rounds 3] [--skip-bridge]
                                    [--cpus A,B]
  sudo python3 bench/mcdbd_scale.py --build build/release --scale-only 5
"""
import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from benchlib import (controls, cpu_ms, parser, pss_kib, quiet, scratch_root, show, show_answered,  # noqa: E402
                      start_sims, stop_all, vmrss_kib)

CASES = (("v2 refresh", "BM_BurstRefreshV2/1000/"), ("v2 first report", "BM_BurstJoin/1000/"),
         ("v2 first + db/214", "BM_BurstJoinDb/1000/"), ("IS_EX 4 sources", "BM_BurstIsEx4/1000/"))


def engine_runs(build, pattern, rounds, all_values=None):
    """{benchmark name: median ns_per_report (or the counters)} over rounds runs; every value of
    each name goes to all_values when given."""
    seen = {}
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
            seen.setdefault(name, []).append(v)
    if all_values is not None:
        for k, v in seen.items():
            all_values.setdefault(k, []).extend(v)
    return {k: statistics.median(v) for k, v in seen.items()}


DB_CASE = "BM_BurstJoinDb/1000/"


def db_run(build, cpus):
    """(wall, daemon-side CPU, data-plane CPU) in us per report of one run of the first report
    with its database record and 214, under taskset -c cpus (None: unpinned), and its placement."""
    exe = os.path.join(build, "bench", "bench_igmp_engine")
    cmd = ([] if cpus is None else ["taskset", "-c", cpus]) + [
        exe, "--benchmark_filter=" + DB_CASE, "--benchmark_format=json",
        "--benchmark_min_time=0.3"]
    out = subprocess.run(cmd, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"bench_igmp_engine failed: {out.stderr[-400:]}")
    for b in json.loads(out.stdout)["benchmarks"]:
        wall = b["ns_per_report"]
        wall = wall * 1e9 if wall < 1e-3 else wall
        return ((wall / 1000.0, b["cpu_ns_per_report"] / 1000.0,
                 b["dpl_cpu_ns_per_report"] / 1000.0), b.get("label", ""))
    sys.exit("bench_igmp_engine: no figure for " + DB_CASE)


def two_cpus():
    """The first two CPUs this script may run on, as "A,B"."""
    mine = sorted(os.sched_getaffinity(0))
    return ",".join(str(c) for c in mine[:2])


def spread(values):
    return f"{min(values):.2f}-{max(values):.2f}" if values else "-"


def db_rows(db, placements, bridges):
    """The first report with its database record and 214 by placement: wall time, the CPU time
    of the daemon's side and of the simulated data plane, and their ratios to the bridge's whole
    path of the same round (db: {cpus: [(figures, label)]} in round order)."""
    bw = [b[("IGMPv2 report", "new group")][1] for b in bridges
          if ("IGMPv2 report", "new group") in b]
    print("v2 first + db/214 by placement (wall; CPU of the daemon's side + the simulated data "
          "plane; ratios to the bridge's whole path, per round)")
    for cpus, name in placements:
        runs = [r for r, _ in db[cpus]]
        walls = [r[0] for r in runs]
        cpu = [r[1] + r[2] for r in runs]
        line = (f"  {name:9s} wall {statistics.median(walls):6.2f} us [{spread(walls)}]  CPU "
                f"{statistics.median(r[1] for r in runs):5.2f} + "
                f"{statistics.median(r[2] for r in runs):5.2f} = {statistics.median(cpu):5.2f} us "
                f"[{spread(cpu)}]")
        if bw:
            wr = [w / b for w, b in zip(walls, bw)]
            cr = [c / b for c, b in zip(cpu, bw)]
            line += (f"  x bridge: wall {statistics.median(wr):.2f} [{spread(wr)}], CPU "
                     f"{statistics.median(cr):.2f} [{spread(cr)}]")
        print(line + f"  ({db[cpus][-1][1]})")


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


def start_daemon(build, topology, peers=("ifmd", "dpl", "mrib")):
    """(root, daemon, sims, t0) with the peers up and mcdbd just started."""
    root, env = scratch_root("mcdbd_scale_")
    sims = start_sims(build, root, env, peers, topology)
    t0 = time.perf_counter()
    p = quiet([os.path.join(build, "mcdbd", "mcdbd")], env)
    return root, p, sims, t0


def snooping_on(ctl, vid=10):
    """Snooping switched on in the VLAN through the simulated configuration daemon; waits for
    the 216 at the data plane."""
    ctl["cfgm"].command("wait 10000 greeting conn=1 module=46")
    for mode, text in ((5, f"interface vlan {vid}"), (16, "igmp snooping"), (16, "end")):
        r = ctl["cfgm"].command(f"exec to=mcdbd session=1 mode={mode} priv=15 {text}")
        ctl["cfgm"].command(f"wait 10000 reply conn=1 module=46 name=mcdbd {r[0]} ")
    ctl["dpl"].command("wait 10000 type=216")


def group_text(i):
    return f"238.{1 + (i >> 16)}.{(i >> 8) & 0xFF}.{i & 0xFF}"


def memberships_rss(build, counts, ports=48):
    """{count: RSS growth per membership in bytes} of a running mcdbd: snooping on in VLAN 10 of
    `ports` ports, then IGMPv3 IS_EX {} reports snooped until count memberships (membership k:
    port k % ports, group k // ports) are held, each waited for by its 214 at the data plane."""
    from mcdbd_v3_report import v3_exclude_report
    topo = "bridge 0\nvlan 0 10\n" + "".join(
        f"port ge{i} ifindex={5000 + i} bridge=0 vlans=10\n" for i in range(1, ports + 1))
    root, p, sims, _ = start_daemon(build, topo, ("ifmd", "dpl", "mrib", "cfgm"))
    out = {}
    try:
        ctl = controls(root, ("dpl", "cfgm"))
        snooping_on(ctl)
        time.sleep(1.0)
        base = vmrss_kib(p.pid)
        held = 0
        for n in sorted(counts):
            done = True
            for port in range(ports):
                # The port holds the groups g with g * ports + port below the count.
                first = max(0, (held - port + ports - 1) // ports)
                last = max(0, (n - port + ports - 1) // ports)
                for at in range(first, last, 4000):
                    cnt = min(4000, last - at)
                    ctl["dpl"].command(f"snoop {5001 + port} 10 {v3_exclude_report(cnt, at)}")
                # The port's last membership, waited for before the next port's reports: the
                # simulator keeps the last 65,536 record lines for its waits, fewer than the
                # 150,000 memberships of one step, so a wait after every port's reports could
                # look for a line already dropped.
                if last > first:
                    r = ctl["dpl"].command(f"wait 600000 grp={group_text(last - 1)} mode=0 "
                                           f"vlan=10 ports={5001 + port} ")
                    done = done and bool(r) and r[-1].startswith("ok")
            if not done:
                break
            held = n
            time.sleep(0.5)
            out[n] = (vmrss_kib(p.pid) - base) * 1024.0 / n
    finally:
        stop_all(root, p, sims)
    return out


def startup_at_scale(build, vlans, ports):
    """(from exec, from the interface daemon's last message, PSS KiB): the times (s) until a show
    lists the last VLAN with every port; the last message is when the simulated interface daemon
    wrote the last byte of the topology mcdbd had to make room for (None when it never had to)."""
    topo = f"bridge 1\nvlan 1 1-{vlans}\n" + "".join(
        f"port ge{i} ifindex={5000 + i} bridge=1 vlans=1-{vlans}\n" for i in range(1, ports + 1))
    root, p, sims, t0 = start_daemon(build, topo)
    want = f"[VID:{vlans}][IFP:vlan1.{vlans}][INST:0][NAME:vlan1.{vlans}][Ports:{ports}]"
    path = os.path.join(root, "tmp/.mcdb_show")
    served = from_last = None
    deadline = time.time() + 120
    while time.time() < deadline:
        if want in show(path, f"show mcdbd details"):
            served_ms = time.monotonic() * 1000
            served = time.perf_counter() - t0
            break
        time.sleep(0.01)
    pss = pss_kib(p.pid)
    cpu = cpu_ms(p.pid) / 1000
    if served is not None:
        ifmd = controls(root, ["ifmd"])["ifmd"]
        end = int(ifmd.command("mark")[-1].split()[1])
        recent = ifmd.command(f"record {max(0, end - 100)}")
        drained = [l for l in recent if l.startswith("drained")]
        if drained:
            at = int(re.search(r"at_ms=(\d+)", drained[-1]).group(1))
            from_last = (served_ms - at) / 1000
    stop_all(root, p, sims)
    return served, from_last, pss, cpu


def scale_rows(build, vlans, ports, rounds):
    """The topology row alone, several rounds: each round's figures and the medians."""
    rows = [startup_at_scale(build, vlans, ports) for _ in range(rounds)]
    for served, from_last, pss, cpu in rows:
        print(f"{vlans} VLANs x {ports} ports: served {served * 1000:.0f} ms from exec, "
              + (f"{from_last * 1000:.0f} ms from the last interface-daemon message"
                 if from_last is not None else "no backed-up interface-daemon output")
              + f", mcdbd's CPU {cpu * 1000:.0f} ms, PSS {pss / 1024:.1f} MiB"
              if served else "topology not served in time")
    ok = [r for r in rows if r[0] is not None]
    if len(ok) > 1:
        lasts = [r[1] * 1000 for r in ok if r[1] is not None]
        print(f"median of {len(ok)}: {statistics.median(r[0] * 1000 for r in ok):.0f} ms from exec"
              + (f", {statistics.median(lasts):.0f} ms [{spread(lasts)}] from the last message"
                 if lasts else "")
              + f", mcdbd's CPU {statistics.median(r[3] for r in ok) * 1000:.0f} ms"
              + f", PSS {statistics.median(r[2] for r in ok) / 1024:.1f} MiB")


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
        stop_all(root, p, sims)
    return statistics.median(times), statistics.median(psss)


def main():
    ap = parser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--packets", type=int, default=200000)
    ap.add_argument("--skip-bridge", action="store_true")
    ap.add_argument("--vlans", type=int, default=4094)
    ap.add_argument("--ports", type=int, default=48)
    ap.add_argument("--scale-only", type=int, metavar="ROUNDS", default=0,
                    help="only the topology row (4.), this many rounds")
    ap.add_argument("--cpus", default=two_cpus(),
                    help="two CPUs A,B: the first report with its 214 runs on A, then on A and B")
    a = ap.parse_args()
    if a.scale_only:
        scale_rows(a.build, a.vlans, a.ports, a.scale_only)
        return

    # Interleaved rounds: the engine's run, then the bridge's, a.rounds times; medians with the
    # spread of the rounds, the ratios per round.
    allv, bridges = {}, []
    placements = [(a.cpus.split(",")[0], "one CPU"), (a.cpus, "two CPUs"), (None, "unpinned")]
    db = {p: [] for p, _ in placements}
    for _ in range(a.rounds):
        engine_runs(a.build, "BM_StreamBurst|BM_Burst.*/1000/", 1, allv)
        for cpus, _ in placements:
            db[cpus].append(db_run(a.build, cpus))
        if not a.skip_bridge:
            bridges.append(bridge_figures(a.packets))
    # The port cases in processes of their own: after the larger worlds above are torn down the
    # allocator hands their records out scattered, and the case with more records rotated (48
    # ports x 64 groups) would measure that layout rather than the number of ports.
    eng = {k: statistics.median(v) for k, v in allv.items()}
    eng.update(engine_runs(a.build, "BM_IsExPorts", a.rounds))
    stream_all = [x / 1000.0 for x in allv.get("BM_StreamBurst/real_time", [0.0])]
    stream = statistics.median(stream_all)
    keys = {"v2 refresh": ("IGMPv2 report", "refresh"),
            "v2 first report": ("IGMPv2 report", "new group"),
            "v2 first + db/214": ("IGMPv2 report", "new group"),
            "IS_EX 4 sources": ("IGMPv3 IS_EX, 4 sources", "refresh")}
    print(f"Per report over a burst of 1,000 queued reports (median of {a.rounds} interleaved "
          f"rounds, min-max in brackets); engine stream alone {stream:.2f} us")
    print(f"{'':18s} {'engine whole':>13s} {'engine proc.':>13s} {'bridge whole':>13s} "
          f"{'bridge snoop':>13s} {'ratio whole':>12s} {'ratio proc.':>12s}")
    for label, bench in CASES:
        wholes = [x / 1000.0 for x in allv.get(bench + "real_time", [])]
        if not wholes:
            print(f"{label:18s} -")
            continue
        whole = statistics.median(wholes)
        proc = whole - stream
        bs = [b[keys[label]] for b in bridges if keys[label] in b]
        if bs:
            bw = statistics.median(x[1] for x in bs)
            bsn = statistics.median(x[2] for x in bs)
            rounds_ratio = [w / b[1] for w, b in zip(wholes, bs)]
            print(f"{label:18s} {whole:10.2f} us {proc:10.2f} us {bw:10.2f} us {bsn:10.2f} us "
                  f"{whole / bw:11.2f}x {proc / bsn if bsn > 0 else float('nan'):11.2f}x  "
                  f"[engine {spread(wholes)} us, whole ratio {spread(rounds_ratio)}]")
        else:
            print(f"{label:18s} {whole:10.2f} us {proc:10.2f} us {'-':>13s} {'-':>13s}  "
                  f"[engine {spread(wholes)} us]")
    db_rows(db, placements, bridges)
    for ports in (8, 48):
        v = eng.get(f"BM_IsExPorts/{ports}/real_time")
        if v is not None:
            print(f"IS_EX 4 sources on {ports:2d} ports: {v / 1000.0:.2f} us per report")

    # Each memory case in a process of its own: a case after another reuses the free records
    # the last one left in its pools' part-used slabs, and would count less than it holds.
    mem = {}
    for n in (1000, 50000, 200000):
        for with_db in (0, 1):
            mem.update(engine_runs(a.build, f"BM_MemoryPerMembership/{n}/{with_db}/", 1))
    rss = memberships_rss(a.build, (1000, 50000, 200000))
    for n in (1000, 50000, 200000):
        e = mem.get(f"BM_MemoryPerMembership/{n}/0/iterations:1")
        d = mem.get(f"BM_MemoryPerMembership/{n}/1/iterations:1")
        r = rss.get(n)
        print(f"bytes per membership at {n:7d}: engine heap "
              + (f"{e:.0f}" if e is not None else "-") + ", engine and database heap "
              + (f"{d:.0f}" if d is not None else "-") + ", running mcdbd's RSS growth "
              + (f"{r:.0f}" if r is not None else "-"))

    scale_rows(a.build, a.vlans, a.ports, 1)
    t, pss = idle_startup(a.build, 5)
    print(f"idle: first show answered after {t:.2f} ms (median of 5), PSS {pss / 1024:.2f} MiB")


if __name__ == "__main__":
    main()
