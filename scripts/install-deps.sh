#!/usr/bin/env bash
# Installs the Debian packages that building and running Velmora need, and
# with --tests also those of the tests and benchmarks. No package of either
# set starts, enables, replaces or removes a system service: the test servers
# are only fetched as .deb files, which the tests unpack into a folder of
# their own and run from there (tests/net/support/ServerHarness.cpp).
# Quick when everything is present: apt-get runs only for missing packages.
# Usage: scripts/install-deps.sh [--tests]
set -euo pipefail

tests=0
[ "${1:-}" = "--tests" ] && tests=1

PKGS=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-svg-dev libqt6sql6-sqlite qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
  # Qt's own texts in German
  qt6-translations-l10n
  qcoro-qt6-dev libsecret-1-dev libssh-dev libcurl4-openssl-dev libssl-dev
  # running the application: a font, and a virtual display where there is
  # none (scripts/run.sh)
  fonts-dejavu-core xvfb xauth
  # the MIME database: a file's default application when editing it
  shared-mime-info
  # the certificate authorities a server's certificate is checked against
  ca-certificates
)
TEST_PKGS=(
  libgtest-dev libgmock-dev
  # Noto Sans Mono becomes the desktop's monospace font and lacks the
  # fixed-pitch flag, which the widget tests must survive
  fonts-noto-mono
  # a real pointer drag under Xvfb with a window manager (sidebar drag test)
  xdotool openbox
  # secret-service tests in a private session bus: dbus-x11 stands for the
  # session bus gnome-keyring asks for, where apt would otherwise choose
  # dbus-user-session and with it systemd and the system bus's service
  dbus-daemon dbus-bin dbus-session-bus-common dbus-x11 gnome-keyring libsecret-tools
  # the self-test's run under German number formatting (localedef's sources)
  locales
  # real-server tests: clients and tools (the servers are fetched below)
  openssh-client apache2-utils libnss-wrapper openssl curl iproute2 util-linux
  # SSH accounts as real hosts have them: other login shells, BusyBox's tools
  fish tcsh zsh ksh csh busybox
  # the libraries of the unpacked servers that nothing above brings: sshd's
  # and vsftpd's (libwrap0, libcap2), Apache's (libapr1, libaprutil1, and
  # the MIME types its mod_mime reads), nginx's dav-ext module's (libxml2),
  # Dropbear's (libtomcrypt1, libtommath1), ProFTPD's and Pure-FTPd's
  libwrap0 libcap2 libapr1 libaprutil1 media-types libxml2 libtomcrypt1 libtommath1
  libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libacl1 libsodium23
  # pyftpdlib's FTP server and its TLS (pure Python, run by the tests from
  # a script of their own, no service)
  python3-pyftpdlib python3-openssl
  # the FTPS benchmark's reference client
  lftp
  # the SSH benchmark's reference client over a long round trip
  rclone
  # the listing benchmark's measure of its reference tools' memory
  time
  # the edit records' test sees their sync to disk in the system calls
  strace
  # the fuzz targets (README): clang and its libFuzzer runtime
  clang libclang-rt-14-dev
)
[ $tests = 1 ] && PKGS+=("${TEST_PKGS[@]}")

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || missing+=("$p")
done
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# The test servers' packages, by the folder of /var/cache/velmora-tests the
# harness unpacks them from. Installed, they would run as system services
# (and vsftpd, ProFTPD and Pure-FTPd conflict with one another).
debs=/var/cache/velmora-tests
fetch_debs() { # folder, packages...
  local folder=$debs/$1; shift
  local missing_debs=()
  for p in "$@"; do ls "$folder/${p}_"*.deb >/dev/null 2>&1 || missing_debs+=("$p"); done
  [ ${#missing_debs[@]} -eq 0 ] && return 0
  $SUDO mkdir -p "$folder"
  # As root apt-get warns that _apt cannot write here, which is harmless.
  (cd "$folder" && $SUDO apt-get -o DPkg::Lock::Timeout=600 download -qq "${missing_debs[@]}" 2>&1 |
    grep -v unsandboxed || true)
  for p in "$@"; do ls "$folder/${p}_"*.deb >/dev/null || return 1; done
}
fetch_servers() {
  [ $tests = 1 ] || return 0
  fetch_debs openssh openssh-server openssh-sftp-server &&
    fetch_debs vsftpd vsftpd &&
    fetch_debs apache2 apache2-bin apache2 &&
    fetch_debs nginx nginx libnginx-mod-http-dav-ext &&
    fetch_debs dropbear dropbear-bin &&
    fetch_debs proftpd proftpd-core proftpd-mod-crypto &&
    fetch_debs pure-ftpd pure-ftpd &&
    fetch_debs gesftpserver gesftpserver
}

if [ ${#missing[@]} -eq 0 ]; then
  fetch_servers || { $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq && fetch_servers; }
  exit 0
fi
echo "install-deps: installing ${missing[*]}" >&2
# Should a dependency bring a service after all, its package scripts must not
# start it.
made=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
  made=1
fi
rc=0
{ $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq &&
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends --no-remove "${missing[@]}"; } || rc=$?
[ $made = 1 ] && $SUDO rm -f /usr/sbin/policy-rc.d
[ $rc = 0 ] && { fetch_servers || rc=$?; }
# A CI machine is used once and its disk may be short: the downloaded
# packages (about 1.5 GB) are not needed again.
[ "${CI:-}" = true ] && $SUDO apt-get clean
exit $rc
