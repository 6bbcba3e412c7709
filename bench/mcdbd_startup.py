#!/usr/bin/env python3
"""mcdbd start-up time and idle memory.

Starts the built mcdbd in a fresh scratch system root (no peers, or the simulated interface
daemon, data-plane process and MRIB server with --peers), measures the time from exec to the
first answered show-socket request ("show version") and the CPU time the daemon spent to get
there, then its resident and proportional memory (VmRSS, PSS) after it has idled for a second,
and ends it with SIGINT. Prints the median and range over --runs.

  bench/mcdbd_startup.py --build build/release [--runs 20] [--peers]
"""
import os
import time

from benchlib import (cpu_ms, median_row, parser, pss_kib, quiet, scratch_root, show_answered,
                      start_sims, stop_all, vmrss_kib)


# Per daemon: binary under the build tree, show socket, simulated peers of --peers.
DAEMONS = {
    "mcdbd": ("mcdbd/mcdbd", "tmp/.mcdb_show", ("ifmd", "dpl", "mrib")),
    "sysmd": ("sysmd/sysmd", "tmp/.sysm_show", ("ifmd", "dpl")),
}


def one_run(build, peers, daemon="mcdbd"):
    binary, show_path, peer_names = DAEMONS[daemon]
    root, env = scratch_root(daemon + "_bench_")
    sims = start_sims(build, root, env, peer_names if peers else ())
    show = os.path.join(root, show_path)
    t0 = time.perf_counter()
    p = quiet([os.path.join(build, binary)], env)
    while not show_answered(show):
        time.sleep(0.0005)
    startup = time.perf_counter() - t0
    cpu = cpu_ms(p.pid)
    time.sleep(1.0)
    rss = vmrss_kib(p.pid)
    pss = pss_kib(p.pid)
    stop_all(root, p, sims, timeout=5)
    return startup, cpu, rss, pss


def main(daemon="mcdbd"):
    ap = parser(runs=20)
    ap.add_argument("--peers", action="store_true")
    a = ap.parse_args()
    times, cpus, rss, pss = [], [], [], []
    for _ in range(a.runs):
        t, c, r, p = one_run(a.build, a.peers, daemon)
        times.append(t * 1000)
        cpus.append(c)
        rss.append(r)
        pss.append(p)
    print(f"start-up to served show socket: {median_row(times)} over {a.runs} runs"
          f"{' with peers' if a.peers else ''}")
    print(f"CPU time to it: {median_row(cpus, '.0f')}")
    print(f"idle VmRSS: {median_row(rss, '', ' KiB')}")
    print(f"idle PSS: {median_row(pss, '', ' KiB')}")


if __name__ == "__main__":
    main()
