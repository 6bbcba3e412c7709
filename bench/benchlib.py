"""What the mcdbd scripts of bench/ ask a running daemon: does its show socket answer, and how
much memory does it hold."""
import os
import socket


def show_answered(path, timeout=1.0):
    """True when "show version" on the show socket at path gets a non-empty answer in time."""
    try:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(timeout)
        s.connect(path)
        s.sendall(b"\0\0\0\0" + b"show version\0")
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        s.close()
        return len(data) > 0
    except OSError:
        return False


def vmrss_kib(pid):
    """Resident memory of the process in KiB, -1 when /proc does not tell."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def pss_kib(pid):
    """Proportional set size of the process in KiB (its share of shared pages), -1 when /proc
    does not tell."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def cpu_ms(pid):
    """User and system CPU time the process has used, in milliseconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")
