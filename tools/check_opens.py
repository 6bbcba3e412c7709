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
SOURCE_EXT = (".c", ".cpp", ".h")


def blank_comments_and_strings(text):
    """Comments become spaces and string contents are kept (the allow-list matches them), but
    a call named inside a string or a comment is not seen; newlines stay, so lines still count."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            # Keep the literal, but hide what looks like a call inside it.
            out.append(text[i:j].replace("(", " "))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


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
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith(SOURCE_EXT):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                if rel == OPENER:
                    continue
                with open(full, encoding="utf-8", errors="replace") as f:
                    code = blank_comments_and_strings(f.read())
                for m in CALL.finditer(code):
                    text = call_text(code, m.start())
                    if "O_DIRECTORY" in text:
                        continue
                    hit = [k for k in allowed if k[0] == rel and k[1] in text]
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
