#!/usr/bin/env python3
"""The Linux bridge's IGMP snooping beside bench_igmp_engine: microseconds per IGMPv2 report
and per IGMPv3 IS_EX report with 4 sources sent through veths into a bridge set up as mcdbd's
benchmark VLAN is (48 ports, snooping with a querier, fast leave on every port), minus the same
sends on a veth pair without a bridge. Frames go out in batches (sendmmsg), each batch on the
next of the 48 ports, as the engine's bursts spread their groups over the ports.

Runs as root in a network namespace of its own (unshare -n); without one it says why and ends
with status 0. Usage: sudo python3 bench/bridge_snoop.py [--packets N] [--groups G] [--rounds R] [--batch B]
"""
import argparse
import ctypes
import os
import socket
import struct
import subprocess
import sys
import time

NS_MARK = "OVRA_BRIDGE_SNOOP_NS"


def skip(why):
    print(f"bridge_snoop: skipped: {why}")
    sys.exit(0)


def ip_cmd(*args):
    subprocess.run(["ip", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def csum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def addr(text):
    return socket.inet_aton(text)


def frame(src_mac, src, dst, igmp):
    """Ethernet + IPv4 (Router Alert, TTL 1, protocol 2) + IGMP, checksums filled."""
    igmp = igmp[:2] + struct.pack("!H", csum(igmp)) + igmp[4:]
    total = 24 + len(igmp)
    hdr = struct.pack("!BBHHHBBH4s4s", 0x46, 0xC0, total, 0, 0, 1, 2, 0, addr(src), addr(dst))
    hdr += b"\x94\x04\x00\x00"
    hdr = hdr[:10] + struct.pack("!H", csum(hdr)) + hdr[12:]
    d = addr(dst)
    dst_mac = bytes([0x01, 0x00, 0x5E, d[1] & 0x7F, d[2], d[3]])
    return dst_mac + src_mac + b"\x08\x00" + hdr + igmp


def v2_report(group):
    return struct.pack("!BBH4s", 0x16, 0, 0, addr(group))


def v3_is_ex(group, nsrc):
    rec = struct.pack("!BBH4s", 2, 0, nsrc, addr(group))
    rec += b"".join(addr(f"10.1.0.{i + 1}") for i in range(nsrc))
    return struct.pack("!BBHHH", 0x22, 0, 0, 0, 1) + rec


def groups(n, first):
    return [f"{first}.{(i >> 16) & 255}.{(i >> 8) & 255}.{i & 255}" for i in range(1, n + 1)]


def frames_of(kind, n_groups, fresh=None):
    """The reports of n_groups groups; fresh = k: a set of groups of its own (k < 5), new to
    the bridge."""
    mac = bytes([0x02, 0, 0, 0, 0, 0x09])
    if kind == "v2":
        first = 239 if fresh is None else 230 + fresh
        return [frame(mac, "10.0.1.1", g, v2_report(g)) for g in groups(n_groups, first)]
    first = 238 if fresh is None else 225 + fresh
    return [frame(mac, "10.0.1.1", "224.0.0.22", v3_is_ex(g, 4)) for g in groups(n_groups, first)]


class _iovec(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("len", ctypes.c_size_t)]


class _msghdr(ctypes.Structure):
    _fields_ = [("name", ctypes.c_void_p), ("namelen", ctypes.c_uint32),
                ("iov", ctypes.POINTER(_iovec)), ("iovlen", ctypes.c_size_t),
                ("control", ctypes.c_void_p), ("controllen", ctypes.c_size_t),
                ("flags", ctypes.c_int)]


class _mmsghdr(ctypes.Structure):
    _fields_ = [("hdr", _msghdr), ("len", ctypes.c_uint)]


_libc = ctypes.CDLL(None, use_errno=True)


def batches_of(frames, packets, batch):
    """The frames of a run as sendmmsg vectors of `batch` frames (built before timing)."""
    bufs = [ctypes.create_string_buffer(f, len(f)) for f in frames]
    out = []
    n = len(frames)
    for start in range(0, packets, batch):
        k = min(batch, packets - start)
        iov = (_iovec * k)()
        msgs = (_mmsghdr * k)()
        for j in range(k):
            b = bufs[(start + j) % n]
            iov[j].base = ctypes.cast(b, ctypes.c_void_p)
            iov[j].len = len(frames[(start + j) % n])
            msgs[j].hdr.iov = ctypes.pointer(iov[j])
            msgs[j].hdr.iovlen = 1
        out.append((msgs, k, iov))
    return out, bufs


def send_cost(ifnames, frames, packets, rounds, batch=1):
    """Best of `rounds` runs: nanoseconds per frame sent, `batch` frames per call (sendmmsg when
    above 1), each call on the next interface of ifnames."""
    socks = []
    for name in ifnames:
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
        s.bind((name, 0))
        socks.append(s)
    best = None
    n = len(frames)
    vectors = batches_of(frames, packets, batch) if batch > 1 else None
    for _ in range(rounds):
        t0 = time.perf_counter_ns()
        if vectors:
            for b, (msgs, k, _iov) in enumerate(vectors[0]):
                fd = socks[b % len(socks)].fileno()
                sent = 0
                while sent < k:
                    r = _libc.sendmmsg(fd, ctypes.byref(msgs, sent * ctypes.sizeof(_mmsghdr)),
                                       k - sent, 0)
                    if r <= 0:
                        raise OSError(ctypes.get_errno(), "sendmmsg")
                    sent += r
        else:
            for i in range(packets):
                socks[i % len(socks)].send(frames[i % n])
        dt = (time.perf_counter_ns() - t0) / packets
        best = dt if best is None else min(best, dt)
    for s in socks:
        s.close()
    return best


PORTS = 48


def bridge_senders():
    """The sending ends of the bridge's 48 ports."""
    return [f"pb{i}s" for i in range(PORTS)]


def setup():
    ip_cmd("link", "set", "lo", "up")
    # Plain pair: the baseline.
    ip_cmd("link", "add", "pa0", "type", "veth", "peer", "name", "pa1")
    # The snooping bridge of the engine's VLAN: IGMPv3 snooping with the bridge as querier (it
    # sends its general queries, as the VLAN's querier does) and room for every group and source
    # entry (the default table holds 4,096).
    ip_cmd("link", "add", "br0", "type", "bridge", "mcast_snooping", "1", "mcast_igmp_version", "3",
           "mcast_querier", "1", "mcast_hash_max", "65536")
    devs = ["pa0", "pa1", "br0"]
    # 48 ports, each a veth whose bridge end leaves a group at once on a leave (fast leave).
    for i in range(PORTS):
        ip_cmd("link", "add", f"pb{i}s", "type", "veth", "peer", "name", f"pb{i}")
        ip_cmd("link", "set", f"pb{i}", "master", "br0")
        ip_cmd("link", "set", f"pb{i}", "type", "bridge_slave", "fastleave", "on")
        devs += [f"pb{i}s", f"pb{i}"]
    for dev in devs:
        ip_cmd("link", "set", dev, "up")
    time.sleep(0.2)


def mdb_count():
    out = subprocess.run(["bridge", "mdb", "show", "dev", "br0"], capture_output=True, text=True)
    return sum(1 for line in out.stdout.splitlines() if " grp " in line)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--packets", type=int, default=200000)
    ap.add_argument("--groups", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--batch", type=int, default=64, help="frames per sendmmsg call (1: send)")
    a = ap.parse_args()

    if os.environ.get(NS_MARK) != "1":
        if os.geteuid() != 0:
            skip("needs root to create a network namespace")
        env = dict(os.environ, **{NS_MARK: "1"})
        try:
            r = subprocess.run(["unshare", "-n", sys.executable, *sys.argv], env=env)
        except OSError as e:
            skip(f"unshare failed: {e}")
        sys.exit(r.returncode)

    try:
        setup()
    except (subprocess.CalledProcessError, OSError) as e:
        msg = e.stderr.decode().strip() if getattr(e, "stderr", None) else str(e)
        skip(f"cannot build the veth pair and bridge: {msg}")

    print(f"bridge_snoop: {a.packets} packets per run, {a.groups} groups, best of {a.rounds}, "
          f"{a.batch} frames per call, bridge of {PORTS} ports with querier and fast leave")
    for kind, label in (("v2", "IGMPv2 report"), ("v3", "IGMPv3 IS_EX, 4 sources")):
        frames = frames_of(kind, a.groups)
        # The first report of each group creates its entries (a join): best of the rounds, each
        # on groups of its own; later ones refresh them, as in the engine's refresh and IS_EX
        # figures.
        base = first = None
        for r in range(min(a.rounds, 5)):
            fresh = frames_of(kind, a.groups, r)
            b = send_cost(["pa0"], fresh, len(fresh), 1, a.batch)
            f = send_cost(bridge_senders(), fresh, len(fresh), 1, a.batch)
            base = b if base is None else min(base, b)
            first = f if first is None else min(first, f)
        print(f"{label + ', new group':38s} veth {base / 1000:7.2f} us  bridge "
              f"{first / 1000:7.2f} us  snooping cost {(first - base) / 1000:7.2f} us per report")
        base = send_cost(["pa0"], frames, a.packets, a.rounds, a.batch)
        snoop = send_cost(bridge_senders(), frames, a.packets, a.rounds, a.batch)
        print(f"{label + ', refresh':38s} veth {base / 1000:7.2f} us  bridge {snoop / 1000:7.2f} us"
              f"  snooping cost {(snoop - base) / 1000:7.2f} us per report")
    print(f"bridge_snoop: mdb entries on br0: {mdb_count()}")


if __name__ == "__main__":
    main()
