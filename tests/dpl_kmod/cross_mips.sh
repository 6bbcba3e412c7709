#!/bin/sh
# Builds the module's user-space back end and the byte tables as one static MIPS (big-endian)
# program and runs it under qemu-mips. Exit 77 (skipped) without the cross tools, unless
# CI=true, where their absence fails (tests/support/need_program.sh).
# Usage: cross_mips.sh <source root> <scratch folder>
set -eu
src=$1
out=$2
cc=mips-linux-gnu-gcc
OVRA_SOURCE_DIR=$src
. "$src/tests/support/need_program.sh"
need_program mips-linux-gnu-gcc
need_program qemu-mips
mkdir -p "$out"
$cc -std=gnu89 -O1 -Wall -Wextra -Wno-unused-parameter -Wdeclaration-after-statement -Werror \
    -static -I"$src" -o "$out/wire_check_mips" \
    "$src"/dpl_kmod/dpl_*.c "$src"/dpl_kmod/ks/ks_user.c \
    "$src"/tests/dpl_kmod/wire_check.c "$src"/tests/dpl_kmod/debug_check.c \
    "$src"/tests/dpl_kmod/wire_check_main.c -lpthread
qemu-mips "$out/wire_check_mips"
