#!/usr/bin/env python3
"""The operator shell on a terminal: the simulated switch started on a pseudo-terminal, then the
prompt with the host name, Tab completion, '?' help and the history, as an operator types them,
and the scratch root removed once it ends.
Usage: shell_terminal.py SOURCE_DIR BUILD_DIR. Exit status 0 when every step showed what it
should; else the transcript goes to standard error."""
import os
import pty
import select
import sys
import time

src, build = sys.argv[1], sys.argv[2]
pid, fd = pty.fork()
if pid == 0:
    os.environ["TERM"] = "xterm"
    os.execv("/bin/sh", ["sh", src + "/tools/sim_switch.sh", build])

seen = b""  # everything the terminal showed
mark = 0    # where the next expectation starts looking


def expect(text, timeout=30.0):
    global seen, mark
    want = text.encode()
    end = time.monotonic() + timeout
    while True:
        at = seen.find(want, mark)
        if at >= 0:
            mark = at + len(want)
            return
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            chunk = b""
        if not chunk:
            break
        seen += chunk
    sys.stderr.write("expected %r after:\n%s\n" % (text, seen[mark:].decode(errors="replace")))
    sys.stderr.write("--- transcript ---\n%s\n" % seen.decode(errors="replace"))
    os.kill(pid, 15)
    sys.exit(1)


def send(text):
    os.write(fd, text.encode())


expect("simulated switch up")
expect("switch# ")
# Tab completes each keyword; the line runs as typed in full.
send("conf\tt\t\r")
expect("switch(config)# ")
# The prompt follows the host name.
send("hostname sw1\r")
expect("sw1(config)# ")
send("end\r")
expect("sw1# ")
# '?': every next word with its help; the line stays as it was, ready to go on.
send("show ?")
expect("running-config")
expect("Current operating configuration")
expect("sw1# show ")
# Partial help of an unfinished word.
send("ver?")
expect("version")
send("\x15")  # kill the line
# History: the previous line comes back (Ctrl-P) and runs again.
send("\x10")
expect("end")
send("\r")
expect("sw1# ")
send("exit\r")
end = time.monotonic() + 20
while time.monotonic() < end:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0:
            # The switch's clean-up removed the scratch root it printed.
            root = seen.split(b"simulated switch up in ", 1)[1].split(b" ", 1)[0].decode()
            if not os.path.exists(root):
                sys.exit(0)
            sys.stderr.write("the root %s was left behind\n" % root)
            sys.exit(3)
        sys.stderr.write("exit status %d\n%s\n" % (status, seen.decode(errors="replace")))
        sys.exit(2)
    try:
        if select.select([fd], [], [], 0.1)[0]:
            seen += os.read(fd, 4096)
    except OSError:
        pass
sys.stderr.write("the shell did not end on exit\n%s\n" % seen.decode(errors="replace"))
os.kill(pid, 15)
sys.exit(1)
