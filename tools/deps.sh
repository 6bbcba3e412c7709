#!/bin/sh
# Installs the Debian 12 packages the build and the tests need, when any is missing.
set -eu
PKGS="cmake ninja-build g++ pkg-config libedit-dev libgtest-dev libgmock-dev libbenchmark-dev libevent-dev \
libssl-dev libfastjson-dev libcrypt-dev openssl tshark iptables snmpd snmp snmptrapd syslog-ng-core \
libsnmp-dev \
linux-headers-amd64 linux-image-amd64 qemu-system-x86 gcc-mips-linux-gnu libc6-dev-mips-cross \
qemu-user ntpsec"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    apt-get update
    # tshark asks whether non-root users may capture: answered no, without a prompt.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi
