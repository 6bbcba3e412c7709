#!/usr/bin/env python3
"""Name check: every name in tools/names.list (the names of records, constants, tables and
operations that the system's design fixes and that code moved into jobs or shared helpers once
lost) is defined or used as an identifier in the sources of lib/, platform/, mcdbd/, sysmd/ and
dpl_kmod/. A name that stands only in a comment or inside a string (a log text) does not count.

Usage: check_names.py [source root]      (exit 1 and one line per missing name)
       check_names.py --self-test        (the check must catch a name left only in a log text)
"""
import os
import re
import sys
import tempfile
import source_check

SOURCE_DIRS = ["lib", "platform", "mcdbd", "sysmd", "dpl_kmod"]
LIST = os.path.join("tools", "names.list")

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def read_list(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.append(line)
    return names


def identifiers(root):
    """Every identifier of the sources, outside comments and literals."""
    seen = set()
    for d in SOURCE_DIRS:
        for _, text in source_check.sources_under(root, d):
            seen.update(IDENT.findall(source_check.code_of(text)))
    return seen


def check(root, names):
    seen = identifiers(root)
    return [n for n in names if n not in seen]


def self_test():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "lib", "x"))
        with open(os.path.join(root, "lib", "x", "a.cpp"), "w", encoding="utf-8") as f:
            f.write('int kept_name(int);\n'
                    '// comment_only_name\n'
                    'void f() { log("log_only_name: failed"); kept_name(1); }\n')
        missing = check(root, ["kept_name", "log_only_name", "comment_only_name"])
    if missing != ["log_only_name", "comment_only_name"]:
        print("self-test: expected the log-only and comment-only names, got %s" % missing)
        return 1
    return 0


def main(argv):
    return source_check.run(
        argv, self_test,
        lambda root: ["%s: no identifier of this name in %s" % (n, ", ".join(SOURCE_DIRS))
                      for n in check(root, read_list(os.path.join(root, LIST)))],
        lambda root: "names ok: %d names" % len(read_list(os.path.join(root, LIST))))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
