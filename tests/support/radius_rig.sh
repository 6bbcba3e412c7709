#!/bin/sh
# A real RADIUS server for tests: freeradius on a scratch copy of Debian's configuration, in a
# network namespace of its own at 10.0.0.5/24 (fd00:5::5/64), joined by a veth pair to the
# namespace this script runs in (10.0.0.1/24, fd00:5::1/64), where it then runs the command.
#
#   radius_rig.sh SCRATCH SECRET USERS_FILE -- COMMAND ...
#
# RADIUS_RIG_LINK names this side's end of the pair (default v0; "vlan0.20" makes its address
# the switch's management address). The server logs each authentication ("Login OK: [name]",
# "Login incorrect") with the user name as it arrived.
#
# Run it in a namespace made for the test (unshare -n -p -f --mount-proc, or the sandbox):
# loopback and the switch's own addresses are refused as server hosts, hence the second
# namespace. USERS_FILE is the freeradius "users" text. The server's output goes to
# SCRATCH/freeradius.log. Exit status: the command's; 77 (1 under CI=true) when freeradius is
# missing; 70 when the rig itself could not be set up.
set -u
scratch=$1
secret=$2
users=$3
shift 3
[ "${1:-}" = "--" ] && shift

. "$(dirname "$0")/need_program.sh"
need_program freeradius
need_program ip
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
conf_src=/etc/freeradius/3.0

rig=$scratch/freeradius
rm -rf "$rig"
mkdir -p "$rig/run" "$rig/log" || exit 70
cp -a "$conf_src" "$rig/raddb" || exit 70
# The copy runs as root with its own folders; the service's user and group lines go.
sed -i -e '/^[[:space:]]*user = /d' -e '/^[[:space:]]*group = /d' \
    -e "s|^raddbdir = .*|raddbdir = $rig/raddb|" \
    -e "s|^run_dir = .*|run_dir = $rig/run|" \
    -e "s|^logdir = .*|logdir = $rig/log|" \
    -e "s|^\([[:space:]]*reject_delay = \).*|\10|" \
    -e "s|^\([[:space:]]*auth = \)no|\1yes|" "$rig/raddb/radiusd.conf" || exit 70
cat > "$rig/raddb/clients.conf" <<EOF
client switch4 {
	ipaddr = 10.0.0.0/24
	secret = $secret
}
client switch6 {
	ipv6addr = fd00:5::/64
	secret = $secret
}
EOF
rm -f "$rig/raddb/users"
cp "$users" "$rig/raddb/mods-config/files/authorize" || exit 70

ip link set lo up || exit 70
log=$scratch/freeradius.log
: > "$log"
# The server's namespace: waits for its end of the pair, addresses it, then becomes freeradius.
unshare -n sh -c "echo \$\$ > '$rig/inner.pid'
    i=0
    while ! ip link show v1 >/dev/null 2>&1; do
        i=\$((i + 1)); [ \$i -gt 200 ] && exit 70; sleep 0.05
    done
    ip link set lo up
    ip addr add 10.0.0.5/24 dev v1
    ip -6 addr add fd00:5::5/64 dev v1 nodad
    ip link set v1 up
    exec freeradius -f -l stdout -d '$rig/raddb'" >> "$log" 2>&1 &
inner=$!
i=0
while [ ! -s "$rig/inner.pid" ]; do
    i=$((i + 1))
    [ $i -gt 200 ] && { kill $inner 2>/dev/null; exit 70; }
    sleep 0.05
done
link=${RADIUS_RIG_LINK:-v0}
ip link add "$link" type veth peer name v1 netns "$(cat "$rig/inner.pid")" ||
    { kill $inner; exit 70; }
ip addr add 10.0.0.1/24 dev "$link"
ip -6 addr add fd00:5::1/64 dev "$link" nodad
ip link set "$link" up
i=0
until grep -q 'Ready to process requests' "$log"; do
    i=$((i + 1))
    if [ $i -gt 300 ] || ! kill -0 $inner 2>/dev/null; then
        echo "freeradius did not start:" >&2
        tail -20 "$log" >&2
        kill $inner 2>/dev/null
        exit 70
    fi
    sleep 0.05
done

"$@"
rc=$?
kill $inner 2>/dev/null
wait $inner 2>/dev/null
exit $rc
