#!/usr/bin/env python3
"""How long mcdbd's loop is held by one large IGMPv3 report.

Starts the built mcdbd against the simulated interface daemon, data-plane process, MRIB server and
configuration daemon in a scratch system root, turns snooping on in VLAN 10 (ports ge1, ge2)
and snoops one report of --records MODE_IS_EXCLUDE records on ge1: each new group is one
synchronous forwarding request to the data plane (--close-cmd: the command channel is closed
first, each request then fails at once, so the figure is the engine's and the database's work
alone). Meanwhile a client asks "show version" on the show socket back to
back: the longest wait for an answer is how long the loop was held. Prints that, the median
answer and the time until every group was learnt; the median over --runs. With --table, more
reports then fill the VLAN to that many groups and the same client times its answers while the
VLAN's group table is shown.

  bench/mcdbd_v3_report.py --build build/release [--records 8000] [--runs 3] [--close-cmd]
                                 [--table 100000]
"""
import os
import statistics
import threading
import time

from benchlib import answer_seconds, controls, parser, show, stop_all
from mcdbd_scale import snooping_on, start_daemon


def igmp_packet(dst, igmp):
    def csum(b):
        s = 0
        for i in range(0, len(b), 2):
            s += (b[i] << 8) | (b[i + 1] if i + 1 < len(b) else 0)
        while s >> 16:
            s = (s & 0xFFFF) + (s >> 16)
        return ~s & 0xFFFF

    igmp = bytearray(igmp)
    c = csum(igmp)
    igmp[2:4] = bytes([c >> 8, c & 0xFF])
    total = 24 + len(igmp)
    ip = bytearray([0x46, 0xC0, total >> 8, total & 0xFF, 0, 0, 0, 0, 1, 2, 0, 0, 10, 0, 0, 2])
    ip += dst.to_bytes(4, "big") + bytes([0x94, 0x04, 0, 0])
    h = csum(ip)
    ip[10:12] = bytes([h >> 8, h & 0xFF])
    return (ip + igmp).hex()


def v3_exclude_report(count, first=0):
    m = bytearray([0x22, 0, 0, 0, 0, 0, count >> 8, count & 0xFF])
    for i in range(first, first + count):
        m += bytes([2, 0, 0, 0, 238, 1 + (i >> 16), (i >> 8) & 0xFF, i & 0xFF])
    return igmp_packet(0xE0000016, m)


def groups_learnt(path):
    text = show(path, "show igmp snooping interface vlan 10")
    at = text.find(" Number of Groups: ")
    return int(text[at + 19:].split()[0]) if at >= 0 else 0


def one_run(build, records, close_cmd, table):
    topo = ("bridge 0\nvlan 0 10\nport ge1 ifindex=5001 bridge=0 vlans=10\n"
            "port ge2 ifindex=5002 bridge=0 vlans=10\n")
    root, p, sims, _ = start_daemon(build, topo, ("ifmd", "dpl", "mrib", "cfgm"))
    show_path = os.path.join(root, "tmp/.mcdb_show")
    try:
        ctl = controls(root, ("dpl", "cfgm"))
        snooping_on(ctl)
        if close_cmd:
            ctl["dpl"].command("close cmd")
        waits, stop = [], threading.Event()

        def asker():
            while not stop.is_set():
                waits.append(answer_seconds(show_path, "show version"))

        t = threading.Thread(target=asker)
        t.start()
        time.sleep(0.2)
        t0 = time.perf_counter()
        ctl["dpl"].command(f"snoop 5001 10 {v3_exclude_report(records)}")
        learnt_s = None
        while time.perf_counter() - t0 < 60:
            if groups_learnt(show_path) >= records:
                learnt_s = time.perf_counter() - t0
                break
            time.sleep(0.005)
        time.sleep(0.2)
        stop.set()
        t.join()
        report = (max(waits), statistics.median(waits), learnt_s)
        vlan_show = None
        if table > records:
            # More groups in further reports, then the one VLAN's table beside the asker.
            for first in range(records, table, records):
                n = min(records, table - first)
                ctl["dpl"].command(f"snoop 5001 10 {v3_exclude_report(n, first)}")
            while groups_learnt(show_path) < table:
                time.sleep(0.05)
            time.sleep(0.5)
            stop = threading.Event()
            waits.clear()
            t = threading.Thread(target=asker)
            t.start()
            time.sleep(0.1)
            took = answer_seconds(show_path, "show igmp snooping groups vlan 10")
            stop.set()
            t.join()
            vlan_show = (took, max(waits))
        return report + (vlan_show,)
    finally:
        stop_all(root, p, sims)


def main():
    ap = parser(runs=3)
    ap.add_argument("--records", type=int, default=8000)
    ap.add_argument("--close-cmd", action="store_true")
    ap.add_argument("--table", type=int, default=0,
                    help="then learn this many groups and time the VLAN's group show")
    a = ap.parse_args()
    rows = [one_run(a.build, a.records, a.close_cmd, a.table) for _ in range(a.runs)]
    longest = statistics.median(r[0] for r in rows) * 1000
    typical = statistics.median(r[1] for r in rows) * 1000
    learnt = [r[2] for r in rows if r[2] is not None]
    print(f"one v3 report of {a.records} records"
          f"{' (command channel closed)' if a.close_cmd else ''}, median of {a.runs}: longest show answer "
          f"{longest:.1f} ms, median answer {typical:.2f} ms, every group learnt after "
          + (f"{statistics.median(learnt) * 1000:.0f} ms" if learnt else "- (not in time)"))
    shows = [r[3] for r in rows if r[3] is not None]
    if shows:
        print(f'"show igmp snooping groups vlan 10" at {a.table} groups: answered in '
              f"{statistics.median(x[0] for x in shows) * 1000:.0f} ms, longest show answer "
              f"meanwhile {statistics.median(x[1] for x in shows) * 1000:.1f} ms")


if __name__ == "__main__":
    main()
