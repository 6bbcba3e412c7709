#!/bin/sh
# Fails when a C or C++ file of the tree differs from what clang-format makes of it with the
# root's .clang-format; prints the files and the first differences. Usage: check_format.sh SRC_DIR
set -u
. "$(dirname "$0")/../support/need_program.sh"
need_program clang-format
cd "$1" || exit 1
files=$(find lib platform mcdbd sysmd dpl_kmod tools tests bench fuzz \
    \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) -type f | sort)
bad=""
for f in $files; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
[ -z "$bad" ] && exit 0
echo "not formatted (run clang-format -i on them):"
for f in $bad; do
    echo "  $f"
done
for f in $bad; do
    clang-format --dry-run "$f" 2>&1 | head -6
done
exit 1
