#!/bin/sh
# The simulated switch: a scratch system root, the simulated peers (interface daemon with a
# small topology, data-plane process, configuration daemon, MRIB server, log server), the board
# files, the recording stand-ins of the programs that would change the machine, mcdbd and sysmd,
# and the operator shell. Usage: tools/sim_switch.sh [BUILD_DIR] [SHELL_SCRIPT]
# OVRA_SWITCH_ROOT names an empty folder to use as the root and keep afterwards (for tests that
# read the records); by default a fresh one under /tmp is removed at the end. With
# OVRA_SWITCH_ROOT_ONLY=1 as well, the root is laid out and nothing is started (a benchmark
# starts the programs itself).
set -eu
BUILD=${1:-build/run}
SCRIPT=${2:-}
if [ -n "${OVRA_SWITCH_ROOT:-}" ]; then
    ROOT=$OVRA_SWITCH_ROOT
    KEEP_ROOT=1
    mkdir -p "$ROOT"
else
    ROOT=$(mktemp -d /tmp/ovra-switch-XXXXXX)
    KEEP_ROOT=0
fi
export OVRA_SYSROOT="$ROOT"
# The folders the board has and the daemons write into.
for d in tmp var/run var/log var/lib/dhclient var/agentx mnt/flash mnt/flash1 etc/init.d \
    etc/ntp etc/sysmd etc/syslog-ng/conf.d usr/share/zoneinfo usr/local/sbin usr/local/etc \
    proc/sys/kernel sys/rtk_hw_info standin; do
    mkdir -p "$ROOT/$d"
done
: > "$ROOT/usr/share/zoneinfo/UTC"
# The RADIUS client files' folders (pam_radius_auth's and radiusclient's).
mkdir -p "$ROOT/etc/raddb" "$ROOT/etc/radiusclient"

# Board files and the /proc files sysmd reads at start-up.
echo 115200 > "$ROOT/sys/rtk_hw_info/baudrate"
cat > "$ROOT/proc/cpuinfo" <<'CPU'
system type		: KESTA switch
machine			: KESTA-24G
processor		: 0
cpu model		: MIPS 34Kc V5.8
BogoMIPS		: 498.89
CPU
cat > "$ROOT/proc/stat" <<'STAT'
cpu  4705 150 1120 16250 520 0 45 0 0 0
STAT

# The PAM files of the system image, which sysmd's AAA module edits.
mkdir -p "$ROOT/etc/pam.d" "$ROOT/etc/ssh"
cp "$(dirname "$0")/../platform/pam.d/"* "$ROOT/etc/pam.d/"
# The image's sshd settings, whose Port and MaxAuthTries lines the SSH commands rewrite.
cat > "$ROOT/etc/ssh/sshd_config" <<'SSHD'
#Port 22
#MaxAuthTries 6
PermitRootLogin no
UsePAM yes
Subsystem sftp /usr/lib/openssh/sftp-server
SSHD
# The image's host key pairs ("feature ssh" makes them only when none exist, with ssh-keygen,
# which is a stand-in here): files that stand for an RSA and an ECDSA pair.
mkdir -p "$ROOT/etc/ssh/ssh_keys"
for k in rsa ecdsa; do
    echo "simulated $k host key" > "$ROOT/etc/ssh/ssh_keys/ssh_host_${k}_key"
    echo "ssh-$k AAAAsimulated host@switch" > "$ROOT/etc/ssh/ssh_keys/ssh_host_${k}_key.pub"
done
chmod 600 "$ROOT"/etc/ssh/ssh_keys/ssh_host_*_key

# Every program the daemons may start, stop or signal something with: the recording stand-in
# answers under its name, first on PATH and at the fixed paths the daemons run, and records each
# run in $ROOT/standin.record. Under the root the runner refuses any program outside it, so a
# program missing here fails with a line naming it instead of reaching this machine.
STANDINS="start-stop-daemon pidof killall pkill kill reboot halt poweroff shutdown
 ntpd ntpdate ntpq ntpdc sntp sshd ssh-keygen telnetd netstat iptables ip6tables iptables-restore
 ip6tables-restore ip useradd userdel usermod groupadd chpasswd passwd dhcpd dhcrelay dhcprelay
 dhclient udhcpc snmpd snmptrapd syslog-ng syslog-ng-ctl hwclock date logger
 pam_tally2 radiusclient tacc
 chown rm"
"$BUILD/tools/sim_standin" --install "$ROOT/standin-bin" $STANDINS
"$BUILD/tools/sim_standin" --install "$ROOT/etc/init.d" S01syslog-ng ntp ntpd
"$BUILD/tools/sim_standin" --install "$ROOT/etc/init.d" S80dhcp-server
"$BUILD/tools/sim_standin" --install "$ROOT/usr/sbin" dhcpd dhcrelay
"$BUILD/tools/sim_standin" --install "$ROOT/usr/share" set_custom_tz.sh
"$BUILD/tools/sim_standin" --install "$ROOT/usr/sbin" snmpd snmptrapd
# Provisioning: the DHCP client and the firmware tool at their fixed paths, the transfer
# programs, and a file standing in for the bootrom's MTD device.
"$BUILD/tools/sim_standin" --install "$ROOT/sbin" udhcpc
"$BUILD/tools/sim_standin" --install "$ROOT/bin" fwtool
"$BUILD/tools/sim_standin" --install "$ROOT/standin-bin" curl cp
mkdir -p "$ROOT/dev" && head -c 1048576 /dev/zero > "$ROOT/dev/mtdchar0"
echo 1 > "$ROOT/standin/status.pidof"  # no daemon of the machine's is seen running
export PATH="$ROOT/standin-bin:$PATH"

cat > "$ROOT/topology" <<'TOPO'
# bridge "0": "interface vlan N" names vlan0.N
bridge 0
vlan 0 1,10,20
port ge1 ifindex=5001 bridge=0 vlans=1,10
port ge2 ifindex=5002 bridge=0 vlans=1,10,20
port ge3 ifindex=5003 bridge=0 vlans=20
port ge4 ifindex=5004 bridge=0 vlans=1
TOPO

[ "${OVRA_SWITCH_ROOT_ONLY:-}" = 1 ] && [ "$KEEP_ROOT" = 1 ] && exit 0

PIDS=""
# The clean-up runs this machine's programs by their full path (kill and wait are the shell's
# own): the stand-ins come first on PATH now, and a stand-in rm would only record the removal.
cleanup() {
    for p in $PIDS; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    # A daemon callback that held its loop too long is told before the root goes.
    /bin/grep -h "callback .* ran [0-9]* ms" "$ROOT"/*.out "$ROOT"/var/log/* "$ROOT"/mnt/flash1/* \
        2>/dev/null >&2 || true
    [ "$KEEP_ROOT" = 1 ] || /bin/rm -rf "$ROOT"
}
trap cleanup EXIT INT TERM

# How many 50 ms looks a start-up step gets: 30 s (more on a machine shared with heavy work,
# through the tests' OVRA_TEST_TIME_SCALE).
LOOKS=$((600 * ${OVRA_TEST_TIME_SCALE:-1}))
wait_for() {  # a socket path under the root
    i=0
    while [ ! -S "$ROOT$1" ] && [ $i -lt $LOOKS ]; do sleep 0.05; i=$((i + 1)); done
    [ -S "$ROOT$1" ] || { echo "sim_switch: $1 did not appear" >&2; exit 1; }
}
wait_greeting() {  # a daemon's module number: its greeting to the configuration daemon
    i=0
    while ! grep -q "greeting .*module=$1 " "$ROOT/cfgm.record" 2>/dev/null && [ $i -lt $LOOKS ]; do
        sleep 0.05; i=$((i + 1))
    done
}

"$BUILD/tools/sim_logserv" --out "$ROOT/logserv.record" & PIDS="$PIDS $!"
"$BUILD/tools/sim_ifmd" --root "$ROOT" --topology "$ROOT/topology" --record "$ROOT/ifmd.record" & PIDS="$PIDS $!"
"$BUILD/tools/sim_dpl" --root "$ROOT" --record "$ROOT/dpl.record" --model KESTA-24G \
    --platform KESTA & PIDS="$PIDS $!"
"$BUILD/tools/sim_cfgm" --root "$ROOT" --record "$ROOT/cfgm.record" & PIDS="$PIDS $!"
"$BUILD/tools/sim_mrib" --root "$ROOT" --record "$ROOT/mrib.record" & PIDS="$PIDS $!"
for s in /tmp/.sim_ifmd_ctl /tmp/.sim_dpl_ctl /tmp/.sim_cfgm_ctl /tmp/.sim_mrib_ctl /tmp/.vlogserv; do
    wait_for "$s"
done

"$BUILD/mcdbd/mcdbd" > "$ROOT/mcdbd.out" 2>&1 & PIDS="$PIDS $!"
wait_for /tmp/.mcdb_show
wait_greeting 46

"$BUILD/sysmd/sysmd" > "$ROOT/sysmd.out" 2>&1 & PIDS="$PIDS $!"
wait_for /tmp/.sysm_show
wait_greeting 7

echo "simulated switch up in $ROOT (records: *.record); type commands, 'exit' to leave"
if [ -n "$SCRIPT" ]; then
    "$BUILD/tools/ovra_shell" --root "$ROOT" "$SCRIPT"
else
    "$BUILD/tools/ovra_shell" --root "$ROOT"
fi
