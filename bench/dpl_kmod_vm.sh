#!/bin/sh
# The kernel module's frame paths in a VM beside a TAP device of the same kernel: 9009
# injection against TAP writes, and 9010 reception against TAP reads, UDP frames of 64 and
# 1,500 bytes, OVRA_VM_RUNS runs (3 by default) of 5 s each, module and TAP in turn
# (dpl_kmod_vm_bench.c). Prints min/median frames per second, the ratio of the medians and the
# median of the ratios of each module run to the TAP run beside it (steadier on a loaded
# machine). Under software emulation (the default, as the VM test) only the ratios mean
# anything; OVRA_VM_ACCEL=kvm for real figures. OVRA_VM_PROFILE=1 adds perf (linux-perf, the
# kernel's version) to the VM and runs each measurement once under it, sampling every CPU; the
# symbols taking the most samples, self and inclusive, go to <scratch folder>/profile.txt.
# Usage: bench/dpl_kmod_vm.sh [scratch folder]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-/tmp/dpl_kmod_vm_bench}
mkdir -p "$out"
sh "$src/tests/dpl_kmod/kbuild_module.sh" "$src" "$out/kbuild" > "$out/kbuild.log"
ko="$out/kbuild/dpl_kmod/dpl_kmod.ko"
ver=$(strings "$ko" | sed -n 's/^vermagic=\([^ ]*\).*/\1/p' | head -n 1)
kernel=${OVRA_VM_KERNEL:-/boot/vmlinuz-$ver}
kmods=/lib/modules/$ver/kernel/drivers/net
bbox=""
for dir in $(echo "$PATH" | tr ':' ' '); do
    [ -x "$dir/busybox" ] && { bbox=$dir/busybox; break; }
done
[ -n "$bbox" ] || { echo "no busybox (busybox-static)"; exit 1; }
cc -static -O2 -Wall -Wextra -Werror -o "$out/init" "$src/bench/dpl_kmod_vm_bench.c"
append="console=ttyS0 panic=-1 quiet runs=${OVRA_VM_RUNS:-3}"
mem=512
perf=""
if [ "${OVRA_VM_PROFILE:-0}" = 1 ]; then
    perf=$(command -v perf) || { echo "no perf (linux-perf)"; exit 1; }
    append="$append profile"
    mem=1536
fi
python3 - "$out" "$ko" "$kmods/tun.ko" "$bbox" "$perf" <<'PY'
import os, subprocess, sys
out, ko, tun, bbox, perf = sys.argv[1:]
ino = [1]
def entry(name, mode, data=b"", rdev=(0, 0)):
    hdr = "070701" + "".join("%08x" % v for v in (
        ino[0], mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name) + 1, 0))
    ino[0] += 1
    b = hdr.encode() + name.encode() + b"\0"
    b += b"\0" * (-len(b) % 4) + data
    return b + b"\0" * (-len(b) % 4)
arc = entry("dev", 0o40755) + entry("dev/console", 0o20600, rdev=(5, 1))
arc += entry("dev/net", 0o40755) + entry("dev/net/tun", 0o20666, rdev=(10, 200))
arc += entry("proc", 0o40755)
for name, path in (("init", os.path.join(out, "init")), ("busybox", bbox)):
    arc += entry(name, 0o100755, open(path, "rb").read())
for name, path in (("dpl_kmod.ko", ko), ("tun.ko", tun)):
    arc += entry(name, 0o100644, open(path, "rb").read())
if perf:
    # perf and the libraries it loads, at the paths the loader looks for them.
    arc += entry("perf", 0o100755, open(perf, "rb").read())
    libs = [l.split()[-2] if "=>" in l else l.split()[0]
            for l in subprocess.run(["ldd", perf], capture_output=True, text=True).stdout.splitlines()
            if "/" in l]
    dirs = set()
    for lib in libs:
        d = os.path.dirname(lib).strip("/")
        parts = d.split("/")
        for i in range(1, len(parts) + 1):
            sub = "/".join(parts[:i])
            if sub not in dirs:
                dirs.add(sub)
                arc += entry(sub, 0o40755)
        arc += entry(lib.strip("/"), 0o100755, open(os.path.realpath(lib), "rb").read())
arc += entry("TRAILER!!!", 0)
open(os.path.join(out, "initrd.cpio"), "wb").write(arc)
PY
accel=${OVRA_VM_ACCEL:-tcg}
timeout 1800 qemu-system-x86_64 -machine accel=$accel -smp 2 -m $mem -nographic -no-reboot \
    -nic none -kernel "$kernel" -initrd "$out/initrd.cpio" \
    -append "$append" > "$out/console.log" 2>&1 || true
grep -q "^BENCH done" "$out/console.log" || { cat "$out/console.log"; exit 1; }
if [ -n "$perf" ]; then
    grep "^PROF " "$out/console.log" | tr -d '\r' > "$out/profile.txt"
    echo "profile: $out/profile.txt"
fi
python3 - "$out/console.log" "$accel" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1], errors="replace"):
    w = line[max(line.find("BENCH "), 0):].split()  # the first may follow the console's escapes
    if len(w) == 5 and w[0] == "BENCH":
        runs.setdefault((w[1], int(w[2])), []).append(float(w[4]))
n = len(runs[("rx9009", 64)])
print(f"frames/s under {sys.argv[2]}, {n} runs of 5 s: min / median")
for size in (64, 1500):
    for mod, tap, what in (("rx9009", "rxtap", "into the stack: 9009 vs TAP write"),
                           ("tx9010", "txtap", "out of the stack: 9010 vs TAP read")):
        m, t = runs[(mod, size)], runs[(tap, size)]
        mm, tm = statistics.median(m), statistics.median(t)
        pairs = statistics.median(a / b for a, b in zip(m, t) if b)
        print(f"{size:5d} B {what}: module {min(m):9.0f} / {mm:9.0f}   TAP {min(t):9.0f} / "
              f"{tm:9.0f}   ratio (medians) {mm / tm if tm else float('nan'):.2f}x"
              f"   (runs) {pairs:.2f}x")
PY
