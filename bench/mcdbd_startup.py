#!/usr/bin/env python3
"""mcdbd start-up time and idle memory.

Starts the built mcdbd in a fresh scratch system root (no peers, or the simulated interface
daemon, data-plane process and MRIB server with --peers), measures the time from exec to the
first answered show-socket request ("show version") and the CPU time the daemon spent to get
there, then its resident and proportional memory (VmRSS, PSS) after it has idled for a second,
and ends it with SIGINT. Prints the median and range over --runs.

  bench/mcdbd_startup.py --build build/release [--runs 20] [--peers]
"""
import argparse
import os
import signal
import statistics
import subprocess
import tempfile
import time

from mcdbd_probe import cpu_ms, pss_kib, show_answered, vmrss_kib


# Per daemon: binary under the build tree, show socket, simulated peers of --peers.
DAEMONS = {
    "mcdbd": ("mcdbd/mcdbd", "tmp/.mcdb_show", ("ifmd", "dpl", "mrib")),
    "sysmd": ("sysmd/sysmd", "tmp/.sysm_show", ("ifmd", "dpl")),
}


def one_run(build, peers, daemon="mcdbd"):
    binary, show_path, peer_names = DAEMONS[daemon]
    root = tempfile.mkdtemp(prefix=daemon + "_bench_")
    for d in ("tmp", "var/run", "var/log", "mnt/flash1"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    env = dict(os.environ, OVRA_SYSROOT=root)
    sims = []
    if peers:
        for name in peer_names:
            sims.append(subprocess.Popen([os.path.join(build, "tools", "sim_" + name), "--root", root],
                                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            ctl = os.path.join(root, f"tmp/.sim_{name}_ctl")
            while not os.path.exists(ctl):
                time.sleep(0.002)
    show = os.path.join(root, show_path)
    t0 = time.perf_counter()
    p = subprocess.Popen([os.path.join(build, binary)], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not show_answered(show):
        time.sleep(0.0005)
    startup = time.perf_counter() - t0
    cpu = cpu_ms(p.pid)
    time.sleep(1.0)
    rss = vmrss_kib(p.pid)
    pss = pss_kib(p.pid)
    p.send_signal(signal.SIGINT)
    p.wait(timeout=5)
    for s in sims:
        s.terminate()
        s.wait()
    subprocess.run(["rm", "-rf", root])
    return startup, cpu, rss, pss


def main(daemon="mcdbd"):
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--peers", action="store_true")
    a = ap.parse_args()
    times, cpus, rss, pss = [], [], [], []
    for _ in range(a.runs):
        t, c, r, p = one_run(a.build, a.peers, daemon)
        times.append(t * 1000)
        cpus.append(c)
        rss.append(r)
        pss.append(p)
    print(f"start-up to served show socket: median {statistics.median(times):.2f} ms "
          f"(min {min(times):.2f}, max {max(times):.2f}) over {a.runs} runs"
          f"{' with peers' if a.peers else ''}")
    print(f"CPU time to it: median {statistics.median(cpus):.0f} ms (min {min(cpus):.0f}, "
          f"max {max(cpus):.0f})")
    print(f"idle VmRSS: median {statistics.median(rss)} KiB (min {min(rss)}, max {max(rss)})")
    print(f"idle PSS: median {statistics.median(pss)} KiB (min {min(pss)}, max {max(pss)})")


if __name__ == "__main__":
    main()
