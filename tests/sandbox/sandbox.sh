#!/bin/sh
# The login sandbox: runs one command where the PAM files of a scratch system root are this
# machine's, without changing this machine. Inside private mount, network and pid namespaces,
# tmpfs-backed overlays cover /etc (the root's etc/pam.d and etc/raddb, a test user) and /usr/lib
# (stand-in PAM modules); lo is up, and bridges vlan0.N exist on request (this kernel has no
# dummy links). Everything goes with the namespaces when the command ends.
#
#   sandbox.sh [--vlan N]... [--module FILE.so]... [--user NAME:PASSWORD] ROOT -- COMMAND [ARG]...
#   sandbox.sh --probe      0 when this machine gives the sandbox what it needs, else 1 and why
#
# The command runs with OVRA_SYSROOT=ROOT; its exit status is the launcher's. Needs root.
set -eu

if [ "${1:-}" = "--probe" ]; then
    [ "$(id -u)" = 0 ] || { echo "needs root (namespaces and mounts)"; exit 1; }
    # The same namespaces as below, and a mount kept inside them (a chroot, whose / is no mount
    # point, cannot make its mounts private: unshare refuses).
    out=$(unshare -m -n -p -f --mount-proc /bin/sh -c \
        'mount --make-rprivate / && mount -t tmpfs sandbox-probe /tmp' 2>&1) || {
        echo "no private mount, network and pid namespaces here: $(echo "$out" | head -n 1)"
        exit 1
    }
    exit 0
fi

usage() {
    echo "usage: sandbox.sh [--vlan N]... [--module FILE.so]... [--user NAME:PASSWORD] ROOT -- COMMAND..." >&2
    exit 2
}

if [ "${1:-}" != "--inside" ]; then
    [ "$(id -u)" = 0 ] || { echo "sandbox.sh: needs root (namespaces and mounts)" >&2; exit 2; }
    exec unshare -m -n -p -f --mount-proc /bin/sh "$0" --inside "$@"
fi
shift

VLANS=""
MODULES=""
USERSPEC="ovratest:ovra-secret"
while [ $# -gt 0 ]; do
    case "$1" in
    --vlan) [ $# -ge 2 ] || usage; VLANS="$VLANS $2"; shift 2 ;;
    --module) [ $# -ge 2 ] || usage; MODULES="$MODULES $2"; shift 2 ;;
    --user) [ $# -ge 2 ] || usage; USERSPEC=$2; shift 2 ;;
    --) usage ;;
    *) break ;;
    esac
done
[ $# -ge 3 ] && [ "$2" = "--" ] || usage
ROOT=$(cd "$1" && pwd)
shift 2

# Nothing mounted here reaches the machine's namespace.
mount --make-rprivate /

# Overlay upper layers live on a tmpfs (an overlay cannot sit on the container's own overlay).
STAGE="$ROOT/.sandbox"
mkdir -p "$STAGE"
mount -t tmpfs -o mode=0700 sandbox "$STAGE"
mkdir -p "$STAGE/etc.up" "$STAGE/etc.work" "$STAGE/lib.up" "$STAGE/lib.work"

# /etc: the root's PAM and RADIUS client folders, and the test user with its password.
if [ -d "$ROOT/etc/pam.d" ]; then
    mkdir -p "$STAGE/etc.up/pam.d"
    cp -a "$ROOT/etc/pam.d/." "$STAGE/etc.up/pam.d/"
fi
if [ -d "$ROOT/etc/raddb" ]; then
    mkdir -p "$STAGE/etc.up/raddb"
    cp -a "$ROOT/etc/raddb/." "$STAGE/etc.up/raddb/"
fi
TUSER=${USERSPEC%%:*}
TPASS=${USERSPEC#*:}
HASH=$(printf '%s\n' "$TPASS" | openssl passwd -6 -stdin)
cp -a /etc/passwd /etc/shadow /etc/group "$STAGE/etc.up/"
grep -q "^$TUSER:" /etc/passwd || {
    echo "$TUSER:x:4242:4242:sandbox user:/nonexistent:/bin/sh" >> "$STAGE/etc.up/passwd"
    echo "$TUSER:x:4242:" >> "$STAGE/etc.up/group"
    echo "$TUSER:$HASH:19000:0:99999:7:::" >> "$STAGE/etc.up/shadow"
}
mount -t overlay sandbox-etc -o "lowerdir=/etc,upperdir=$STAGE/etc.up,workdir=$STAGE/etc.work" /etc

# /usr/lib: stand-in modules in PAM's own module folder (found beside pam_unix.so) and in
# /usr/lib/security, where the written stacks name modules by full path.
MODDIR=""
for d in /usr/lib/*/security /usr/lib/security /lib/*/security; do
    [ -e "$d/pam_unix.so" ] && { MODDIR=$d; break; }
done
case "$MODDIR" in
/usr/lib/*) REL=${MODDIR#/usr/lib/} ;;
*) REL=security ;;
esac
mkdir -p "$STAGE/lib.up/$REL" "$STAGE/lib.up/security"
for m in $MODULES; do
    cp "$m" "$STAGE/lib.up/$REL/"
    cp "$m" "$STAGE/lib.up/security/"
done
mount -t overlay sandbox-lib -o "lowerdir=/usr/lib,upperdir=$STAGE/lib.up,workdir=$STAGE/lib.work" /usr/lib

ip link set lo up
for n in $VLANS; do
    ip link add "vlan0.$n" type bridge
    ip link set "vlan0.$n" up
done

export OVRA_SYSROOT="$ROOT"
"$@"
