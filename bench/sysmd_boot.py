#!/usr/bin/env python3
"""sysmd's boot on the simulated switch, beside a bare server on the same show socket.

Each run lays out a fresh root of the simulated switch (tools/sim_switch.sh with
OVRA_SWITCH_ROOT_ONLY=1: board files, stock PAM files, the recording stand-ins of every program),
starts the simulated log server, interface daemon, data-plane process and configuration daemon
in it, and then times from exec to the first answered "show version" on /tmp/.sysm_show: first a
bare server that only binds that socket and answers (bench_bare_show_server), then the built
sysmd. For sysmd it also times the end of its start-up work (the last "SysMgmt: ... module init
returned" line, logged once the start-up jobs behind the results are done) and counts the
programs the start-up ran (the stand-ins' record) before the first answer and in all. Prints the
medians and ranges over --runs and the ratio sysmd / bare (median of the per-run ratios), and
the CPU time each had used by its first answer (what a busy machine does not inflate).

  bench/sysmd_boot.py --build build/release [--runs 20]
"""
import os
import signal
import statistics
import subprocess
import tempfile
import time

from benchlib import cpu_ms, median_row, parser, quiet, show_answered, stop, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SHOW = "tmp/.sysm_show"
LAST_INIT = "SysMgmt: REMOTE MGMT module init returned"


def runs_recorded(root):
    try:
        with open(os.path.join(root, "standin.record"), errors="replace") as f:
            return sum(1 for line in f if line.startswith("run "))
    except OSError:
        return 0


def file_has(path, text):
    try:
        with open(path, errors="replace") as f:
            return text in f.read()
    except OSError:
        return False


def first_answer(cmd, env, show):
    """Starts cmd and returns (process, ms from exec to the first answered show request, its CPU
    ms by then)."""
    t0 = time.perf_counter()
    p = quiet(cmd, env)
    wait_for(lambda: show_answered(show), pause=0.0005)
    return p, (time.perf_counter() - t0) * 1000, cpu_ms(p.pid)


def one_run(build):
    root = tempfile.mkdtemp(prefix="sysmd_boot_")
    env = dict(os.environ, OVRA_SWITCH_ROOT=root, OVRA_SWITCH_ROOT_ONLY="1")
    subprocess.run([os.path.join(HERE, "..", "tools", "sim_switch.sh"), build], env=env,
                   check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, OVRA_SYSROOT=root,
               PATH=os.path.join(root, "standin-bin") + ":" + os.environ.get("PATH", ""))
    tools = os.path.join(build, "tools")
    sims = [
        ([os.path.join(tools, "sim_logserv"), "--out", os.path.join(root, "logserv.record")],
         "tmp/.vlogserv"),
        ([os.path.join(tools, "sim_ifmd"), "--root", root, "--topology",
          os.path.join(root, "topology"), "--record", os.path.join(root, "ifmd.record")],
         "tmp/.sim_ifmd_ctl"),
        ([os.path.join(tools, "sim_dpl"), "--root", root, "--record",
          os.path.join(root, "dpl.record"), "--model", "KESTA-24G", "--platform", "KESTA"],
         "tmp/.sim_dpl_ctl"),
        ([os.path.join(tools, "sim_cfgm"), "--root", root, "--record",
          os.path.join(root, "cfgm.record")], "tmp/.sim_cfgm_ctl"),
    ]
    procs = []
    show = os.path.join(root, SHOW)
    try:
        for cmd, ready in sims:
            procs.append(quiet(cmd, env))
            wait_for(lambda: os.path.exists(os.path.join(root, ready)), pause=0.0005)

        bare, bare_ms, bare_cpu = first_answer([os.path.join(build, "bench", "bench_bare_show_server"), show],
                                     env, show)
        stop(bare)
        os.unlink(show)

        t0 = time.perf_counter()
        sysmd, sysmd_ms, sysmd_cpu = first_answer([os.path.join(build, "sysmd", "sysmd")], env, show)
        programs_before = runs_recorded(root)
        record = os.path.join(root, "logserv.record")
        wait_for(lambda: file_has(record, LAST_INIT), pause=0.001)
        done_ms = (time.perf_counter() - t0) * 1000
        time.sleep(0.2)  # the last jobs' programs are recorded
        programs = runs_recorded(root)
        sysmd.send_signal(signal.SIGINT)
        sysmd.wait(timeout=10)
        procs.append(None)
        return bare_ms, sysmd_ms, done_ms, programs_before, programs, bare_cpu, sysmd_cpu
    finally:
        for p in procs:
            stop(p)
        subprocess.run(["rm", "-rf", root])


def main():
    a = parser(runs=20).parse_args()
    build = os.path.abspath(a.build)
    rows = [one_run(build) for _ in range(a.runs)]

    def summary(i):
        return median_row([r[i] for r in rows], width=7)

    ratios = [r[1] / r[0] for r in rows]
    print(f"exec to first show answer over {a.runs} runs on the simulated switch's root:")
    print(f"  bare show server       {summary(0)}")
    print(f"  sysmd                  {summary(1)}   "
          f"ratio {statistics.median(ratios):.2f}x (min {min(ratios):.2f}, max {max(ratios):.2f})")
    print(f"  CPU by the first answer: bare {summary(5)}")
    print(f"                           sysmd {summary(6)}")
    print(f"  sysmd start-up done    {summary(2)}   (last module init line logged)")
    print(f"  programs run by the first answer: median {statistics.median(r[3] for r in rows)}, "
          f"in all: median {statistics.median(r[4] for r in rows)}")


if __name__ == "__main__":
    main()
