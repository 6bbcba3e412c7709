"""What the source checks share: the start ("--self-test" runs the check's own test on planted
faults, else the check runs over the tree, argv[1] or the checkout that holds tools/, and prints
each fault; the exit status is 1 when it found any), the walk over the source files of a folder,
and the code of a file with its comments (and, if asked, its literals) blanked."""
import os
import re

SOURCE_EXT = (".c", ".cpp", ".h")

# Comments, then string and character literals (escapes inside them honoured).
NOISE = re.compile(r'//[^\n]*|/\*.*?(?:\*/|\Z)|"(?:\\.|[^"\\\n])*"?|\'(?:\\.|[^\'\\\n])*\'?', re.S)


def run(argv, self_test, faults_of, all_clear=None):
    if len(argv) > 1 and argv[1] == "--self-test":
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = faults_of(root)
    for line in found:
        print(line)
    if not found and all_clear:
        print(all_clear(root))
    return 1 if found else 0


def sources_under(root, top, ext=SOURCE_EXT):
    """(repository path, text) of every source file below the folder top, in name order."""
    for dirpath, _, names in sorted(os.walk(os.path.join(root, top))):
        for name in sorted(names):
            if name.endswith(ext):
                path = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    yield path, f.read()


def code_of(text, keep_literals=False):
    """text with every comment blanked, and every literal too unless keep_literals (then only
    the parentheses inside a literal are blanked, so no call is seen there); newlines stay, so
    lines still count."""
    def blank(m):
        t = m.group(0)
        if keep_literals and t[0] in "\"'":
            return t.replace("(", " ")
        return re.sub(r"[^\n]", " ", t)
    return NOISE.sub(blank, text)
