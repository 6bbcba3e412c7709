#!/usr/bin/env python3
"""Test programs check: every program a test looks up (NEED_PROGRAM / need_program::path in
C++, need_program in the test scripts) is in tools/test-programs.list, every package of that list
is in the test command's package lists (tools/deps-run.list and tools/deps-test.list, which
tools/deps.sh test installs), and no test finds a program of this machine another way (a system
path such as "/usr/sbin/snmpd" names a program the file looks up, or one of Debian's essential
programs; no "command -v" or X_OK probe of a system path outside the helper).

Usage: check_test_programs.py [source root]   (exit 1 and one line per fault)
       check_test_programs.py --self-test     (the check must catch a missing entry)
"""
import os
import re
import sys
import tempfile
import source_check

# Programs of Debian's essential packages (present on every Debian 12 system, minbase too):
# tests may run them without a look-up.
ESSENTIAL = {
    "sh", "dash", "bash", "cat", "true", "false", "echo", "printf", "test", "sleep", "kill",
    "timeout", "env", "grep", "sed", "mkdir", "rm", "cp", "mv", "ln", "touch", "chmod", "tr",
    "unshare", "logger", "mktemp", "head", "tail", "wc", "sort", "find", "xargs",
}

LOOKUP_CXX = re.compile(r'(?:NEED_PROGRAM|need_program::path)\s*\(([^;]*)\)')
LOOKUP_SH = re.compile(r'^\s*need_program\s+("?)([^\s"]+)\1', re.M)
LITERAL = re.compile(r'"([^"\\]*)"')
SYSTEM_PATH = re.compile(r'"/(?:usr/)?s?bin/([A-Za-z0-9_.+-]+)"')
PROBE_SH = re.compile(r'\bcommand\s+-v\b')
PROBE_CXX = re.compile(r'X_OK')
HELPERS = {"tests/support/need_program.h", "tests/support/need_program.sh"}


def read_list(path, columns):
    """Non-comment lines of a list file, split into words (the first `columns` kept)."""
    rows = []
    with open(path) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if words:
                rows.append(words[:columns])
    return rows


def test_files(root):
    for base in ("tests", "fuzz"):
        for dirpath, _, names in os.walk(os.path.join(root, base)):
            for n in sorted(names):
                if n.endswith((".cpp", ".h", ".c", ".sh")):
                    full = os.path.join(dirpath, n)
                    yield os.path.relpath(full, root), full


def faults(root):
    out = []
    tools = os.path.join(root, "tools")
    programs = {}
    for row in read_list(os.path.join(tools, "test-programs.list"), 2):
        if len(row) != 2:
            out.append(f"tools/test-programs.list: '{row[0]}' names no package")
            continue
        programs[row[0]] = row[1]
    packages = set()
    for name in ("deps-run.list", "deps-test.list"):
        packages.update(r[0] for r in read_list(os.path.join(tools, name), 1))
    for prog, pkg in sorted(programs.items()):
        if pkg not in packages:
            out.append(f"tools/test-programs.list: {prog}'s package {pkg} is not in "
                       "tools/deps-test.list (the test command would not install it)")

    for rel, full in test_files(root):
        if rel in HELPERS:
            continue
        with open(full, errors="replace") as f:
            text = f.read()
        looked_up = set()
        if rel.endswith(".sh"):
            looked_up.update(m.group(2) for m in LOOKUP_SH.finditer(text))
        else:
            for m in LOOKUP_CXX.finditer(text):
                looked_up.update(LITERAL.findall(m.group(1)))
        for prog in sorted(looked_up):
            if "$" in prog:
                continue  # a shell variable: its value is looked up under its own name too
            if prog not in programs:
                out.append(f"{rel}: looks up {prog}, which tools/test-programs.list lacks")
        for no, line in enumerate(text.splitlines(), 1):
            if rel.endswith(".sh") and PROBE_SH.search(line):
                out.append(f"{rel}:{no}: finds a program with 'command -v': use need_program")
            if not rel.endswith(".sh") and PROBE_CXX.search(line) and SYSTEM_PATH.search(line):
                out.append(f"{rel}:{no}: probes a system program: use NEED_PROGRAM")
            for prog in SYSTEM_PATH.findall(line):
                if prog in ESSENTIAL or prog in looked_up:
                    continue
                out.append(f"{rel}:{no}: runs /…/{prog} without looking it up (NEED_PROGRAM)")
    return out


def self_test():
    """A copy with an unlisted program and an unlisted package must give both faults."""
    with tempfile.TemporaryDirectory() as d:
        os.makedirs(os.path.join(d, "tools"))
        os.makedirs(os.path.join(d, "tests", "x"))
        for name, text in (("test-programs.list", "judge judge-pkg\n"),
                           ("deps-run.list", "cmake\n"), ("deps-test.list", "other\n")):
            with open(os.path.join(d, "tools", name), "w") as f:
                f.write(text)
        with open(os.path.join(d, "tests", "x", "a_test.cpp"), "w") as f:
            f.write('NEED_PROGRAM("judge");\nNEED_PROGRAM("stranger");\n'
                    'spawn({"/usr/sbin/snmpd"});\n')
        with open(os.path.join(d, "tests", "x", "b.sh"), "w") as f:
            f.write('command -v qemu-mips\n')
        got = "\n".join(faults(d))
        want = ["judge's package judge-pkg", "looks up stranger", "runs /…/snmpd",
                "'command -v'"]
        missed = [w for w in want if w not in got]
        if missed:
            print("self-test: the check missed: " + ", ".join(missed))
            print(got)
            return 1
        print("self-test: every planted fault was caught")
        return 0


def main(argv):
    return source_check.run(
        argv, self_test, faults,
        lambda root: "every program the tests look up is listed, and every listed package installed")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
