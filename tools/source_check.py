"""The start the source checks share: "--self-test" runs the check's own test on planted faults,
else the check runs over the tree (argv[1], or the checkout that holds tools/) and prints each
fault; the exit status is 1 when it found any."""
import os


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
