#!/bin/sh
# Builds the kernel module with kbuild against the installed Debian kernel headers
# (linux-headers-amd64), warnings counted as failures. Exit 77 (skipped) without headers,
# unless CI=true, where missing headers fail.
# Usage: kbuild_module.sh <source root> <scratch folder>
set -eu
src=$1
out=$2
OVRA_SOURCE_DIR=$src
. "$src/tests/support/need_program.sh"
need_program make
need_program gcc
kdir=""
for d in /lib/modules/"$(uname -r)"/build $(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V -r); do
    if [ -f "$d/Makefile" ]; then kdir=$d; break; fi
done
if [ -z "$kdir" ]; then
    echo "no kernel headers (linux-headers-amd64)"
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
fi
# A copy, so that kbuild's objects stay out of the source tree.
rm -rf "$out"
mkdir -p "$out/dpl_kmod/ks" "$out/lib/base"
cp "$src"/dpl_kmod/Kbuild "$src"/dpl_kmod/*.c "$src"/dpl_kmod/*.h "$out/dpl_kmod/"
cp "$src"/dpl_kmod/ks/ks.h "$src"/dpl_kmod/ks/ks_kernel.c "$out/dpl_kmod/ks/"
cp "$src"/lib/base/ovra_error_codes.h "$out/lib/base/"
echo "kernel headers: $kdir"
make -C "$kdir" M="$out/dpl_kmod" modules > "$out/build.log" 2>&1 || { cat "$out/build.log"; exit 1; }
cat "$out/build.log"
if grep -q "warning:" "$out/build.log"; then echo "kbuild reported warnings"; exit 1; fi
test -f "$out/dpl_kmod/dpl_kmod.ko"
# The module must carry its entry points and need nothing the kernel does not export.
if grep -q "undefined!" "$out/build.log"; then echo "unresolved symbols"; exit 1; fi
echo "built $out/dpl_kmod/dpl_kmod.ko"
