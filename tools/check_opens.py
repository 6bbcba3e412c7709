#!/usr/bin/env python3
"""Open check: daemon code (lib/, platform/, mcdbd/, sysmd/) opens a file by name only through
the regular-file opener (platform/file_read.cpp: pal_file_open_regular, pal_file_open_device,
pal_file_fopen_regular, pal_file_read_regular), whose open never waits on a FIFO or device
planted at the name. Anywhere else, a call of open, openat, fopen, freopen or creat, or a
std::ifstream, std::ofstream or std::fstream, is a fault reported as file:line.

Two kinds of call are not a planted name and pass without an entry:
  - an open whose flags carry O_DIRECTORY: the kernel refuses anything but a folder before it
    opens, so a FIFO at the name fails at once (ENOTDIR);
  - temporaries made by mkstemp/mkostemp (O_CREAT|O_EXCL on a new random name) and folders
    read with opendir (O_DIRECTORY): not calls this check looks for. Temporaries a daemon
    names itself go through the opener like every other file (O_CREAT|O_EXCL there as well).
ALLOWED lists the few other opens, each with its reason; an entry that no longer matches any
call fails too, so the list stays exact.

Usage: check_opens.py [source root]   (exit 1 and one line per fault when one is found)
       check_opens.py --self-test     (the check must catch a blocking open)
"""
import os
import re
import sys
import tempfile
import source_check

DAEMON_DIRS = ["lib", "platform", "mcdbd", "sysmd"]
OPENER = "platform/file_read.cpp"

# (file, text in the call) -> why the name cannot be planted.
ALLOWED = {
    ("platform/runner.cpp", '"/dev/null"'):
        "the machine's null device by its real path, never under the system root",
    ("platform/daemon.cpp", '"/dev/null"'):
        "the machine's null device by its real path, never under the system root",
    ("lib/msg/show_server.cpp", '"/dev/null"'):
        "a spare descriptor on the machine's null device (real path, never under the system root)",
}

CALL = re.compile(r"(?<![\w.>])(?:::|std::)?((?:open|openat|fopen|freopen|creat)(?:64)?)\s*\(")
STREAM = re.compile(r"(?<![\w<])(?:std::)?(?:basic_)?(ifstream|ofstream|fstream)\b")


def call_text(code, start):
    """The call from its name to the closing parenthesis (or the end of the file)."""
    depth, i = 0, code.index("(", start)
    while i < len(code):
        if code[i] == "(":
            depth += 1
        elif code[i] == ")":
            depth -= 1
            if depth == 0:
                return code[start:i + 1]
        i += 1
    return code[start:]


def check(root, allowed=None):
    allowed = ALLOWED if allowed is None else allowed
    faults, used = [], set()
    for top in DAEMON_DIRS:
        for rel, text in source_check.sources_under(root, top):
            if rel == OPENER:
                continue
            # The allow-list matches the literals' text; a call named in one is not seen.
            code = source_check.code_of(text, keep_literals=True)
            for m in CALL.finditer(code):
                call = call_text(code, m.start())
                if "O_DIRECTORY" in call:
                    continue
                hit = [k for k in allowed if k[0] == rel and k[1] in call]
                if hit:
                    used.update(hit)
                    continue
                line = code.count("\n", 0, m.start()) + 1
                faults.append(f"{rel}:{line}: {m.group(1)}() of a name outside the "
                              f"regular-file opener ({OPENER})")
            for m in STREAM.finditer(code):
                line = code.count("\n", 0, m.start()) + 1
                faults.append(f"{rel}:{line}: std::{m.group(1)} opens a name outside the "
                              f"regular-file opener ({OPENER})")
    for k in sorted(set(allowed) - used):
        faults.append(f"{k[0]}: allowed open {k[1]} no longer found: remove its entry")
    return faults


def self_test():
    """A clean little tree passes; a blocking open, a stream and a stale entry are reported."""
    files = {
        OPENER: 'int pal_file_open_regular() { return openat(d, p, f); }\n',
        "platform/ok.cpp": ('// open(path) in a comment\n'
                            'int a = open(dir.c_str(), O_RDONLY | O_DIRECTORY);\n'
                            'const char *s = "fopen(x)";\n'
                            'int b = pal_file_open_regular(AT_FDCWD, p);\n'
                            'int c = open("/dev/null", O_RDONLY);\n'),
        "sysmd/bad.cpp": ('int x;\n'
                          'FILE *f = fopen(path.c_str(),\n "re");\n'
                          'int g = ::open(p,\n O_WRONLY | O_APPEND);\n'
                          'std::ifstream in(p);\n'
                          '#include <fstream>\n'
                          'int h = open64(p, O_RDONLY);\n'),
    }
    allowed = {("platform/ok.cpp", '"/dev/null"'): "test", ("lib/gone.cpp", "x"): "test"}
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        faults = check(root, allowed)
    want = ["sysmd/bad.cpp:2:", "sysmd/bad.cpp:4:", "sysmd/bad.cpp:6:", "sysmd/bad.cpp:8:",
            "lib/gone.cpp:"]
    ok = len(faults) == len(want) and all(
        any(f.startswith(w) for f in faults) for w in want)
    if not ok:
        print("self-test: expected faults at " + ", ".join(want) + "; got:")
        for f in faults:
            print("  " + f)
        return 1
    return 0


def main(argv):
    return source_check.run(argv, self_test, check)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
