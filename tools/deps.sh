#!/bin/sh
# Installs the Debian 12 packages a command needs, when any is missing:
#   tools/deps.sh run    building and running the simulated switch (tools/deps-run.list)
#   tools/deps.sh test   that, and everything the tests build with and call (tools/deps-test.list)
set -eu
dir=$(dirname "$0")
case "${1:-test}" in
run) lists="$dir/deps-run.list" ;;
test) lists="$dir/deps-run.list $dir/deps-test.list" ;;
*)
    echo "usage: tools/deps.sh run|test" >&2
    exit 2
    ;;
esac
PKGS=$(cat $lists | sed 's/#.*//')
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    apt-get update
    # tshark asks whether non-root users may capture: answered no, without a prompt.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
    # Packages that bring a daemon (openssh-server) start no service on this machine: the
    # tests run their own copies in a sandbox.
    policy=/usr/sbin/policy-rc.d
    made_policy=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' > "$policy" && chmod 755 "$policy" && made_policy=1
    fi
    # The kernel image is there for the module's VM check, which boots it with an initramfs of
    # its own: on a machine that boots no Debian kernel (a container, a chroot) making the
    # image's initramfs is minutes of work for nothing, and the kernel's hook skips it.
    initrd=""
    ls /boot/vmlinuz-* >/dev/null 2>&1 || initrd=No
    rc=0
    INITRD=$initrd DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing || rc=$?
    [ "$made_policy" = 1 ] && rm -f "$policy"
    [ "$rc" = 0 ] || exit "$rc"
fi
