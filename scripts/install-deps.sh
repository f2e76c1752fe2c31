#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
# Quick when everything is present: apt-get runs only for missing packages.
set -euo pipefail

PKGS=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-svg-dev libqt6sql6-sqlite qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
  # Qt's own texts in German
  qt6-translations-l10n
  qcoro-qt6-dev libsecret-1-dev libssh-dev libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev
  # running the application and its widget tests; Noto Sans Mono becomes the
  # desktop's monospace font and lacks the fixed-pitch flag, which tests must survive
  fonts-dejavu-core fonts-noto-mono xvfb xauth
  # a real pointer drag under Xvfb with a window manager (sidebar drag test)
  xdotool openbox
  # secret-service tests
  dbus dbus-bin gnome-keyring libsecret-tools
  # the self-test's run under German number formatting (localedef's sources)
  locales
  # real-server tests
  openssh-server openssh-client vsftpd apache2 apache2-utils libnss-wrapper openssl curl iproute2 util-linux
  # SSH accounts as real hosts have them: other login shells, BusyBox's tools, Dropbear
  fish tcsh zsh ksh csh busybox dropbear-bin
  # ProFTPD's and Pure-FTPd's libraries (the daemons are unpacked by the live tests, below)
  libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libcap2 libacl1 libsodium23
  # WebDAV as nginx serves it
  nginx libnginx-mod-http-dav-ext
  # the MIME database: a file's default application (editor launcher tests)
  shared-mime-info
  # the FTPS benchmark's reference client
  lftp
  # the SSH benchmark's reference client over a long round trip
  rclone
  # the listing benchmark's measure of its reference tools' memory
  time
  # the edit records' test sees their sync to disk in the system calls
  strace
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || missing+=("$p")
done
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# The live tests run ProFTPD and Pure-FTPd, whose packages conflict with
# vsftpd (all are ftp-server): only their .deb files are fetched here, and the
# test harness unpacks them into a folder of its own.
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
  fetch_debs proftpd proftpd-core proftpd-mod-crypto && fetch_debs pure-ftpd pure-ftpd
}

if [ ${#missing[@]} -eq 0 ]; then
  fetch_servers || { $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq && fetch_servers; }
  exit 0
fi
echo "install-deps: installing ${missing[*]}" >&2
# keep package scripts from starting system-wide services (sshd, vsftpd, apache2)
made=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
  made=1
fi
rc=0
{ $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq &&
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}"; } || rc=$?
[ $made = 1 ] && $SUDO rm -f /usr/sbin/policy-rc.d
[ $rc = 0 ] && { fetch_servers || rc=$?; }
# A CI machine is used once and its disk may be short: the downloaded
# packages (about 1.5 GB) are not needed again.
[ "${CI:-}" = true ] && $SUDO apt-get clean
exit $rc
