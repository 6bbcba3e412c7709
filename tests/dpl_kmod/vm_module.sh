#!/bin/sh
# Boots Debian's kernel (the version the module was built for) in qemu with a one-program
# initramfs that loads the kbuild-built module and checks family 48 and the L3 devices from user
# space (vm_init.c, vm_l3.c; dummy.ko and tun.ko of the same kernel package, busybox's ip);
# fails on a failed check, on an oops, BUG or warning on the console (slub_debug on), or when
# tshark does not read the kernel's ARP request out of its 9010 as one.
# Exit 77 (skipped) without qemu, the kernel image or the built module, unless CI=true.
# Usage: vm_module.sh <source root> <folder of the kbuild build> <scratch folder>
# OVRA_VM_KERNEL names a kernel image to use instead of /boot/vmlinuz-<version>.
# Under software emulation the kernel's own decompression is a good part of the boot: the image
# is unpacked here once (kept beside the scratch folder) and booted directly (PVH entry); an
# image that cannot be unpacked so boots as it is. OVRA_TEST_TIME_SCALE stretches the VM's limit.
set -eu
src=$1
kbuild=$2
out=$3
OVRA_SOURCE_DIR=$src
. "$src/tests/support/need_program.sh"
skip() {
    echo "$1"
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
}
ko="$kbuild/dpl_kmod/dpl_kmod.ko"
[ -f "$ko" ] || skip "no built module at $ko (the dpl_kmod.kbuild test builds it)"
need_program qemu-system-x86_64
need_program strings
need_program cc
need_program python3
need_program busybox
need_program tshark
bbox=""
for dir in $(echo "$PATH" | tr ':' ' '); do
    [ -x "$dir/busybox" ] && { bbox=$dir/busybox; break; }
done
# The initramfs has no libraries: busybox-static's.
if ldd "$bbox" >/dev/null 2>&1; then skip "$bbox is not static (busybox-static)"; fi
ver=$(strings "$ko" | sed -n 's/^vermagic=\([^ ]*\).*/\1/p' | head -n 1)
kernel=${OVRA_VM_KERNEL:-/boot/vmlinuz-$ver}
[ -r "$kernel" ] || skip "no kernel image $kernel (linux-image-amd64)"
kmods=/lib/modules/$ver/kernel/drivers/net
[ -r "$kmods/dummy.ko" ] && [ -r "$kmods/tun.ko" ] || skip "no dummy.ko and tun.ko in $kmods"
rm -rf "$out"
mkdir -p "$out"
cc -static -O1 -Wall -Wextra -Werror -o "$out/init" "$src/tests/dpl_kmod/vm_init.c" \
    "$src/tests/dpl_kmod/vm_l3.c"
cp "$ko" "$out/dpl_kmod.ko"
cp "$kmods/dummy.ko" "$kmods/tun.ko" "$bbox" "$out/"
# newc archive: /dev/console for the first program's output, /proc, /init, the module.
python3 - "$out" <<'PY'
import os, sys
out = sys.argv[1]
ino = [1]
def entry(name, mode, data=b"", rdev=(0, 0)):
    hdr = "070701" + "".join("%08x" % v for v in (
        ino[0], mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name) + 1, 0))
    ino[0] += 1
    b = hdr.encode() + name.encode() + b"\0"
    b += b"\0" * (-len(b) % 4) + data
    return b + b"\0" * (-len(b) % 4)
arc = entry("dev", 0o40755) + entry("dev/console", 0o20600, rdev=(5, 1)) + entry("proc", 0o40755)
arc += entry("init", 0o100755, open(os.path.join(out, "init"), "rb").read())
arc += entry("busybox", 0o100755, open(os.path.join(out, "busybox"), "rb").read())
for ko in ("dpl_kmod.ko", "dummy.ko", "tun.ko"):
    arc += entry(ko, 0o100644, open(os.path.join(out, ko), "rb").read())
arc += entry("TRAILER!!!", 0)
open(os.path.join(out, "initrd.cpio"), "wb").write(arc)
PY
# The kernel unpacked: an ELF with the PVH entry note, from the xz, zstd or gzip payload of the
# image (the cache is named after the image's size and time, so a new image is unpacked anew).
cache="$out.kernel"
boot="$cache/vmlinux-$ver-$(stat -c %s-%Y "$kernel")"
if [ ! -s "$boot" ]; then
    rm -rf "$cache"
    mkdir -p "$cache"
    python3 - "$kernel" "$boot.part" <<'PY' && mv "$boot.part" "$boot" || rm -f "$boot.part"
import lzma, struct, subprocess, sys, zlib
image = open(sys.argv[1], "rb").read()
def unpacked():
    for magic, unpack in ((b"\xfd7zXZ\x00", lambda d: lzma.LZMADecompressor().decompress(d)),
                          (b"\x28\xb5\x2f\xfd", None),
                          (b"\x1f\x8b\x08", lambda d: zlib.decompressobj(31).decompress(d))):
        at = image.find(magic)
        while at >= 0:
            try:
                if unpack is None:
                    out = subprocess.run(["zstd", "-dc"], input=image[at:],
                                         capture_output=True).stdout
                else:
                    out = unpack(image[at:])
                if out[:4] == b"\x7fELF":
                    return out
            except Exception:
                pass
            at = image.find(magic, at + 1)
    return None
def has_pvh_note(elf):
    # ELF64 program headers of type PT_NOTE holding a "Xen" note of type 18 (the PVH entry).
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    for i in range(phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", elf,
                                                                 phoff + i * phentsize)
        at, end = p_offset, p_offset + p_filesz
        while p_type == 4 and at + 12 <= end:
            namesz, descsz, ntype = struct.unpack_from("<III", elf, at)
            name = elf[at + 12:at + 12 + namesz].rstrip(b"\0")
            if name == b"Xen" and ntype == 18:
                return True
            at += 12 + (namesz + 3) // 4 * 4 + (descsz + 3) // 4 * 4
    return False
elf = unpacked()
if elf is None or elf[4] != 2 or not has_pvh_note(elf):
    sys.exit(1)
open(sys.argv[2], "wb").write(elf)
PY
fi
[ -s "$boot" ] || boot=$kernel
echo "booting $boot"
# Software emulation boots the small initrd in seconds and behaves the same everywhere; KVM under
# a nested hypervisor can stall before the kernel prints anything. OVRA_VM_ACCEL=kvm opts in.
accel=${OVRA_VM_ACCEL:-tcg}
limit=$(python3 -c 'import os, sys
try: s = max(1.0, float(os.environ.get("OVRA_TEST_TIME_SCALE", "1")))
except ValueError: s = 1.0
print(int(240 * s))')
timeout "$limit" qemu-system-x86_64 -machine accel=$accel -smp 1 -m 512 -nographic -no-reboot \
    -nic none -kernel "$boot" -initrd "$out/initrd.cpio" \
    -append "console=ttyS0 panic=-1 oops=panic ignore_loglevel slub_debug=FZPU" \
    > "$out/console.log" 2>&1 || true
cat "$out/console.log"
grep -q "^VMCHECK: [0-9]* passed, 0 failed" "$out/console.log" || { echo "VM checks failed"; exit 1; }
# A clean console: no oops, BUG, warning or call trace from the kernel.
if grep -E "Oops|BUG:|WARNING:|Call Trace|general protection|Kernel panic" "$out/console.log"; then
    echo "the kernel console is not clean"
    exit 1
fi
# The kernel's ARP request as the module handed it to the data-plane process, judged by tshark.
python3 - "$out" <<'PY'
import struct, sys, os
out = sys.argv[1]
hexes = [l.split()[1] for l in open(os.path.join(out, "console.log"), errors="replace")
         if l.startswith("FRAME9010 ")]
with open(os.path.join(out, "arp.pcap"), "wb") as f:
    f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1))
    for h in hexes[:1]:
        b = bytes.fromhex(h.strip())
        f.write(struct.pack("<IIII", 0, 0, len(b), len(b)) + b)
PY
arp=$(tshark -r "$out/arp.pcap" -T fields -e arp.opcode -e arp.src.proto_ipv4 \
    -e arp.dst.proto_ipv4 -e arp.src.hw_mac 2>"$out/tshark.err")
echo "tshark: $arp"
[ "$arp" = "$(printf '1\t192.0.2.1\t192.0.2.2\t02:00:00:00:00:0a')" ] || {
    cat "$out/tshark.err"
    echo "tshark does not read the 9010 frame as the kernel's ARP request"
    exit 1
}
echo "VM check passed on $ver"
