#!/usr/bin/env python3
"""mcdbd while its siblings come and go.

Starts the simulated interface daemon, data-plane process, configuration daemon, MRIB server and
log server and the built mcdbd in a fresh scratch system root, lets it settle, and records its
descriptor count and resident memory. Then each simulator in turn is killed and restarted
--cycles times in a row (a short pause between cycles), and after its last restart the script
waits until mcdbd has connected again (a new Service Request or greeting in the simulator's
record). At the end mcdbd must still answer its show socket; its descriptors and memory are
compared with the start.

  bench/sibling_restart.py --build build/release [--cycles 100] [--pause 0.02]

The data-plane channels stay closed once their peer has gone (the daemon does not reconnect
them), so after the data-plane round the descriptor count drops by those channels.
"""
import os
import signal
import socket
import subprocess
import sys
import time

from benchlib import parser, quiet, scratch_root, show_answered, vmrss_kib, wait_for

TOPOLOGY = """bridge 0
vlan 0 1,10,20
port ge1 ifindex=5001 bridge=0 vlans=1,10
port ge2 ifindex=5002 bridge=0 vlans=1,10,20
"""

# simulator -> (extra arguments, record text that shows mcdbd connected to it again)
SIMS = {
    "ifmd": (["--topology", "{root}/topology"], "type=0 "),
    "mrib": ([], "open conn="),
    "cfgm": ([], "greeting"),
    "dpl": ([], None),
    "logserv": ([], None),  # reconnects every 5 s; judged by the descriptor count
}


def wait_path(path, timeout=5.0):
    wait_for(lambda: os.path.exists(path), timeout, f"{path} did not appear", pause=0.002)


def start_sim(build, root, env, name):
    extra = [a.format(root=root) for a in SIMS[name][0]]
    if name == "logserv":
        cmd = [os.path.join(build, "tools", "sim_logserv"), "--out", os.path.join(root, "logserv.out")]
        ready = os.path.join(root, "tmp/.vlogserv")
    else:
        cmd = [os.path.join(build, "tools", "sim_" + name), "--root", root] + extra
        ready = os.path.join(root, f"tmp/.sim_{name}_ctl")
    if os.path.exists(ready) and name != "logserv":
        os.unlink(ready)
    p = quiet(cmd, env)
    wait_path(ready)
    return p


def ctl_wait(root, name, text, ms):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(ms / 1000 + 2)
    s.connect(os.path.join(root, f"tmp/.sim_{name}_ctl"))
    # The wait looks at lines recorded from the connection on, so read the whole record first.
    s.sendall(b"record\n")
    data = b""
    while b"\nok" not in b"\n" + data and not data.startswith(b"ok"):
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    if text.encode() in data:
        s.close()
        return True
    s.sendall(f"wait {ms} {text}\n".encode())
    data = b""
    while not (data.endswith(b"\n") and (b"ok" in data or b"err" in data)):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    s.close()
    return data.startswith(b"ok") or b"\nok" in data


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def main():
    ap = parser()
    ap.add_argument("--cycles", type=int, default=100)
    ap.add_argument("--pause", type=float, default=0.02)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    root, env = scratch_root("mcdbd_restart_")
    os.makedirs(os.path.join(root, "etc"), exist_ok=True)
    with open(os.path.join(root, "topology"), "w") as f:
        f.write(TOPOLOGY)
    sims = {}
    daemon = None
    ok = True
    try:
        for name in SIMS:
            sims[name] = start_sim(build, root, env, name)
        daemon = subprocess.Popen([os.path.join(build, "mcdbd", "mcdbd")], env=env,
                                  stdout=open(os.path.join(root, "mcdbd.out"), "w"),
                                  stderr=subprocess.STDOUT)
        wait_path(os.path.join(root, "tmp/.mcdb_show"))
        for name, (_, text) in SIMS.items():
            if text and not ctl_wait(root, name, text, 8000):
                print(f"{name}: mcdbd did not connect at start")
        time.sleep(1.0)
        fds0, rss0 = fd_count(daemon.pid), vmrss_kib(daemon.pid)
        print(f"start: {fds0} descriptors, VmRSS {rss0} KiB")
        for name, (_, text) in SIMS.items():
            t0 = time.time()
            for _ in range(a.cycles):
                sims[name].send_signal(signal.SIGKILL)
                sims[name].wait()
                sims[name] = start_sim(build, root, env, name)
                time.sleep(a.pause)
            back = ctl_wait(root, name, text, 12000) if text else None
            if name == "logserv":
                time.sleep(6.0)  # the log link retries every 5 s and has no record to watch
            show = os.path.join(root, "tmp/.mcdb_show")
            alive = daemon.poll() is None and show_answered(show, timeout=2.0)
            time.sleep(0.5)
            fds, rss = fd_count(daemon.pid), vmrss_kib(daemon.pid)
            state = {None: "not reconnected by design", True: "reconnected", False: "NOT reconnected"}[back]
            print(f"{name}: {a.cycles} restarts in {time.time() - t0:.1f} s; mcdbd "
                  f"{'alive' if alive else 'DEAD'}, {state}; {fds} descriptors, VmRSS {rss} KiB")
            ok = ok and alive and back is not False
        fds1, rss1 = fd_count(daemon.pid), vmrss_kib(daemon.pid)
        print(f"end: {fds1} descriptors ({fds1 - fds0:+d}), VmRSS {rss1} KiB ({rss1 - rss0:+d})")
    finally:
        if daemon is not None and daemon.poll() is None:
            daemon.send_signal(signal.SIGINT)
            try:
                daemon.wait(timeout=5)
            except subprocess.TimeoutExpired:
                daemon.kill()
        for p in sims.values():
            p.kill()
            p.wait()
        subprocess.run(["rm", "-rf", root])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
