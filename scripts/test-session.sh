#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked Secret Service
# (gnome-keyring), so keychain tests never touch the user's own keyring.
set -euo pipefail
if [ "${VELMORA_TEST_SESSION:-}" = 1 ]; then
  exec "$@"
fi
export VELMORA_TEST_SESSION=1
tmp=$(mktemp -d /tmp/velmora-session-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Not exec: the shell must stay to remove the folder, then leave with the command's status.
status=0
dbus-run-session -- bash -c '
  printf "%s" velmora-test | gnome-keyring-daemon --replace --unlock --components=secrets --daemonize >/dev/null 2>&1 || true
  exec "$@"' bash "$@" || status=$?
exit "$status"
