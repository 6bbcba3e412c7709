#!/usr/bin/env python3
"""Leftover check: once the tests of a build have ended, no process they started still runs.
CTest gives every test of the build OVRA_TEST_RUN=BUILD_DIR in its environment, which every
program a test starts inherits (the daemons, the peers, the judges, what the daemons start in
turn, re-parented or in a network namespace of the test's); a process whose environment holds
that entry is one of this build's tests', whoever else runs tests on the machine meanwhile.
Processes on their way out get the tests' one deadline (a minute, OVRA_TEST_TIME_SCALE) to end.

Usage: check_leftovers.py BUILD_DIR   (exit 1 and one line per process still running)
       check_leftovers.py --self-test (the check must catch a process left running)
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

MARK = "OVRA_TEST_RUN"


def deadline_s():
    try:
        scale = max(float(os.environ.get("OVRA_TEST_TIME_SCALE", "1")), 1.0)
    except ValueError:
        scale = 1.0
    return 60.0 * scale


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def running_with(entry):
    """The pids (not this process, not zombies) whose environment holds entry."""
    want = entry.encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        stat = read("/proc/%s/stat" % name)
        close = stat.rfind(b")")
        if close < 0 or stat[close + 2:close + 3] in (b"Z", b"X", b""):
            continue
        if want in read("/proc/%s/environ" % name).split(b"\0"):
            found.append(int(name))
    return found


def describe(pid):
    """One line on a process: pid, parent, network namespace, working folder, command line."""
    stat = read("/proc/%d/stat" % pid)
    fields = stat[stat.rfind(b")") + 2:].split()
    ppid = fields[1].decode() if len(fields) > 1 else "?"
    try:
        netns = os.readlink("/proc/%d/ns/net" % pid)
    except OSError:
        netns = "?"
    try:
        cwd = os.readlink("/proc/%d/cwd" % pid)
    except OSError:
        cwd = "?"
    argv = read("/proc/%d/cmdline" % pid).rstrip(b"\0").replace(b"\0", b" ").decode(errors="replace")
    return "pid %d ppid %s %s cwd %s: %s" % (pid, ppid, netns, cwd, argv)


def leftovers(entry, wait_s):
    """The processes that hold entry and still run after up to wait_s seconds."""
    end = time.monotonic() + wait_s
    while True:
        pids = running_with(entry)
        if not pids or time.monotonic() >= end:
            return pids
        time.sleep(0.1)


def check(build):
    pids = leftovers("%s=%s" % (MARK, build), deadline_s())
    for pid in pids:
        print("still running after the tests: " + describe(pid))
    return 1 if pids else 0


def self_test():
    # A program started under a run mark of its own (never this build's) and left running.
    with tempfile.TemporaryDirectory() as mark:
        entry = "%s=%s" % (MARK, mark)
        env = dict(os.environ)
        env[MARK] = mark
        left = subprocess.Popen(["sleep", "600"], env=env, cwd=mark)
        try:
            # Its environment shows a moment after the exec has closed Popen's pipe.
            end = time.monotonic() + deadline_s()
            found = leftovers(entry, 0)
            while found != [left.pid] and time.monotonic() < end:
                time.sleep(0.05)
                found = leftovers(entry, 0)
            if found != [left.pid]:
                print("self-test: the check found %s, not the process left running (%d)"
                      % (found, left.pid))
                return 1
        finally:
            left.send_signal(signal.SIGKILL)
            left.wait()
        if leftovers(entry, deadline_s()):
            print("self-test: the check still finds the ended process")
            return 1
    return 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    if len(sys.argv) != 2:
        print("usage: check_leftovers.py BUILD_DIR | --self-test", file=sys.stderr)
        return 2
    return check(sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())
