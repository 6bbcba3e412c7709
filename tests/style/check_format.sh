#!/bin/sh
# Fails when a C or C++ file of the tree differs from what clang-format makes of it with the
# root's .clang-format; prints the files and the first differences. Usage: check_format.sh SRC_DIR
# clang-format reads the files in a few large batches: one start per file costs minutes.
set -u
. "$(dirname "$0")/../support/need_program.sh"
need_program clang-format
cd "$1" || exit 1
report=$(find lib platform mcdbd sysmd dpl_kmod tools tests bench fuzz \
    \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) -type f | sort |
    xargs -n 200 clang-format --dry-run -Werror 2>&1)
bad=$(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*clang-format-violations.*/\1/p' | sort -u)
if [ -z "$bad" ]; then
    # Anything printed without a violation is clang-format failing on its own.
    [ -z "$report" ] && exit 0
    printf '%s\n' "$report" | head -20
    exit 1
fi
echo "not formatted (run clang-format -i on them):"
for f in $bad; do
    echo "  $f"
done
printf '%s\n' "$report" | head -30
exit 1
