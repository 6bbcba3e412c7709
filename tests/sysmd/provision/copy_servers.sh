#!/bin/bash
# Inside the login sandbox (private mount and network namespaces, the test user in /etc): a
# tmpfs on /srv shared by an SSH, an FTP and a TFTP server on 127.0.0.1, then the command given
# (the copy table of the test program). The servers end with the namespaces.
#
#   copy_servers.sh WORKDIR SSHD VSFTPD TFTPD COMMAND [ARG]...   (servers by absolute path)
set -eu
WORK=$1
SSHD=$2
VSFTPD=$3
TFTPD=$4
shift 4
mount -t tmpfs -o mode=1777 srv /srv
mount -t tmpfs -o mode=0755 run /run
mkdir -p /run/sshd /run/vsftpd/empty
# The FTP server changes into the user's home before its root: /srv (the overlay on /etc is the
# sandbox's).
sed -i 's|^\(ovratest:[^:]*:[^:]*:[^:]*:[^:]*:\)/nonexistent:|\1/srv:|' /etc/passwd
ssh-keygen -q -t ed25519 -N '' -f "$WORK/hostkey"
"$SSHD" -f /dev/null -h "$WORK/hostkey" -o ListenAddress=127.0.0.1 \
    -o PasswordAuthentication=yes -o UsePAM=no -o Subsystem="sftp internal-sftp" \
    -o PidFile=/run/sshd.pid -E "$WORK/sshd.log"
cat > "$WORK/vsftpd.conf" <<CONF
listen=YES
listen_address=127.0.0.1
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_root=/
seccomp_sandbox=NO
secure_chroot_dir=/run/vsftpd/empty
pam_service_name=vsftpd
background=YES
CONF
"$VSFTPD" "$WORK/vsftpd.conf"
"$TFTPD" -l -c -u root -s /
for port in 22 21; do
    i=0
    while ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && [ $i -lt 100 ]; do
        sleep 0.05
        i=$((i + 1))
    done
done
"$@"
