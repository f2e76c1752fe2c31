#!/usr/bin/env bash
# Runs the built application's "--selftest" the ways CI relies on, each in a
# private D-Bus session with its own keyring and XDG folders:
#   a normal run, a second run on the same store, one with the secrets in the
#   keyring, one with German number formatting, one with "askBeforeReplacing"
#   off (two named failures), with a link at the fixed local test folder (not
#   followed), and the refusal without a test store.
# Usage: selftest-run.sh <velmora executable> <checks of a passing run>
set -euo pipefail
velmora=$1
checks=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ "${VELMORA_SELFTEST_SESSION:-}" != 1 ]; then
  export VELMORA_SELFTEST_SESSION=1
  # A session of its own even inside the test suite's: the settings and the
  # Trash of other tests running at the same time must not reach this one.
  exec env -u VELMORA_TEST_SESSION "$here/../../scripts/test-session.sh" "$0" "$@"
fi

# The self-test works in fixed folders in /tmp: one run at a time per machine.
exec 9>/tmp/velmora-selftest.lock
flock 9

work=$(mktemp -d /tmp/velmora-selftest-XXXXXX)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
unset APP_SEED APP_SNAPSHOT APP_SELFTEST_KEYCHAIN LANG LANGUAGE LC_ALL LC_MESSAGES LC_NUMERIC
for name in $(compgen -e APP_LIVE_ || true); do unset "$name"; done
store="$work/test.store"
failed=0

# run <label> <expected exit> <expected output file> [VAR=value...]
run() {
  local label=$1 want_exit=$2 want=$3; shift 3
  local out="$work/$label.out" err="$work/$label.err" status=0
  env "$@" "$velmora" --selftest >"$out" 2>"$err" || status=$?
  if [ "$status" != "$want_exit" ] || ! cmp -s "$out" "$want"; then
    echo "== $label: exit $status (expected $want_exit); output differs from the expected lines:"
    diff "$want" "$out" || true
    echo "-- standard error:"; tail -n 40 "$err"
    failed=1
  else
    echo "== $label: $(tail -n 1 "$out"), exit $status"
  fi
}

# A normal run: every line a PASS or the one SKIP line, then the summary. Its
# output is what the later runs must print, byte for byte, where they differ
# only in what is named below.
status=0
env APP_STORE="$store" "$velmora" --selftest >"$work/normal.out" 2>"$work/normal.err" || status=$?
summary="SELFTEST PASS $checks checks"
if [ "$status" != 0 ] || [ "$(tail -n 1 "$work/normal.out")" != "$summary" ] \
  || [ "$(grep -c '^PASS ' "$work/normal.out")" != "$checks" ] \
  || sed '$d' "$work/normal.out" | grep -qvE '^(PASS |SKIP keyring checks \(set APP_SELFTEST_KEYCHAIN=1\)$)'; then
  echo "== normal: exit $status (expected 0 and \"$summary\" after $checks PASS lines):"
  cat "$work/normal.out"; echo "-- standard error:"; tail -n 40 "$work/normal.err"
  exit 1
fi
echo "== normal: $summary, exit 0"
want="$work/normal.out"

run again 0 "$want" APP_STORE="$store"

sed -e 's/^SKIP keyring checks .*$/PASS S-001 the password is in the keyring/' \
    -e "s/^$summary\$/SELFTEST PASS $((checks + 1)) checks/" "$want" >"$work/keyring.want"
run keyring 0 "$work/keyring.want" APP_STORE="$store" APP_SELFTEST_KEYCHAIN=1

# German number formatting from a private locale; the interface stays English.
mkdir -p "$work/locale"
localedef -i de_DE -f UTF-8 "$work/locale/de_DE.UTF-8" >/dev/null 2>&1 || true
if [ "$(LOCPATH="$work/locale" LC_NUMERIC=de_DE.UTF-8 locale -k decimal_point 2>/dev/null)" != 'decimal_point=","' ]; then
  echo "== german: the de_DE.UTF-8 locale could not be made with localedef"; failed=1
else
  run german 0 "$want" APP_STORE="$store" LOCPATH="$work/locale" LC_NUMERIC=de_DE.UTF-8
fi

# Replacing without asking: the replace-or-skip checks fail, by name.
mkdir -p "$XDG_CONFIG_HOME/Velmora"
printf '[General]\naskBeforeReplacing=false\n' >"$XDG_CONFIG_HOME/Velmora/Velmora.conf"
sed -e 's/^PASS \(S-004 an existing file asks Replace \/ Skip\)$/FAIL \1/' \
    -e 's/^PASS \(S-004 Skip copies nothing\)$/FAIL \1/' \
    -e "s/^$summary\$/SELFTEST FAIL 2 of $checks checks/" "$want" >"$work/replacing.want"
run replacing 1 "$work/replacing.want" APP_STORE="$store"
rm -f "$XDG_CONFIG_HOME/Velmora/Velmora.conf"

# A link at the fixed local test folder is never followed: the two groups that
# work there fail every check, and what the link points at stays as it was.
fixed=/tmp/Velmora-selftest-local
if [ -L "$fixed" ] || { [ -e "$fixed" ] && [ ! -O "$fixed" ]; }; then
  echo "== link: skipped, $fixed is not this user's folder"
else
  [ -e "$fixed" ] && mv "$fixed" "$work/left-over-local"
  mkdir "$work/elsewhere" && echo keep >"$work/elsewhere/keep.txt"
  ln -s "$work/elsewhere" "$fixed"
  refused="$fixed isn’t a folder of this user"
  sed -E -e "s|^PASS (S-00[45] .*)\$|FAIL \1: $refused|" \
      -e "s/^$summary\$/SELFTEST FAIL 14 of $checks checks/" "$want" >"$work/link.want"
  run link 1 "$work/link.want" APP_STORE="$store"
  if [ "$(ls -A "$work/elsewhere")" != keep.txt ] || [ ! -L "$fixed" ]; then
    echo "== link: the link was followed"; failed=1
  fi
  rm -f "$fixed"
fi

echo "SELFTEST refused: set APP_STORE to a file in /tmp" >"$work/refused.want"
run refused 1 "$work/refused.want" APP_STORE=

exit $failed
