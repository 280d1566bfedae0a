#!/usr/bin/env bash
# What another user, or a stale file, can do to a user's shared memory: names another user made
# in advance do not keep the user from the library (when run as root, another user makes them
# for real), and a segment that is not as it must be makes the calls that need it fail with a
# line naming the file and why, never an abort.
#   shm_other_user_test.sh ZORBELT ZORBELT_SIM
set -euo pipefail
zorbelt=$(realpath "$1") sim=$(realpath "$2")
status=0
fail() { echo "FAIL: $*"; status=1; }
uid=$(id -u)
# A shared root of our own that stands for /dev/shm: anyone may create in it, nobody may remove
# another's files.
export ZORBELT_SHM_DIR=$(mktemp -d -p /dev/shm)
chmod 1777 "$ZORBELT_SHM_DIR"
export ZORBELT_HOST_NAMESPACE=other-user-$$
ns=${ZORBELT_HOST_NAMESPACE_PREFIX:-}$ZORBELT_HOST_NAMESPACE  # as the files are named
work=$(mktemp -d)
trap 'rm -rf "$ZORBELT_SHM_DIR" "$work"' EXIT
cd "$work"  # the library writes its log in the current directory

listed() {  # SERIAL: zorbelt list shows it, and nothing aborted
  local out rc=0
  out=$("$zorbelt" list 2>&1) || rc=$?
  [ $rc -eq 0 ] || fail "zorbelt list ended $rc: $out"
  grep -q "$1" <<<"$out" || fail "zorbelt list does not show $1: $out"
}

if [ "$uid" -eq 0 ] && command -v setpriv >/dev/null; then
  other() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  # Before the user's first use, the other user takes the user's names: a file, a directory
  # anyone may write in, a link to a directory of the other user's, the names the library once
  # had.
  other touch "$ZORBELT_SHM_DIR/zorbelt-$uid"
  other mkdir -m 0777 "$ZORBELT_SHM_DIR/zorbelt-$uid.1"
  other mkdir -m 0700 "$ZORBELT_SHM_DIR/theirs"
  other ln -s "$ZORBELT_SHM_DIR/theirs" "$ZORBELT_SHM_DIR/zorbelt-$uid.2"
  other touch "$ZORBELT_SHM_DIR/zorbelt.root.$ns.section-dlldata.lock"
  "$sim" plug SQUAT001 || fail "zorbelt-sim plug failed"
  listed SQUAT001
  mine=$ZORBELT_SHM_DIR/zorbelt-$uid.3
  [ "$(stat -c '%u %a' "$mine" 2>/dev/null)" = "$uid 700" ] || fail "$mine is not the user's, mode 700"
  [ -z "$(ls -A "$ZORBELT_SHM_DIR/zorbelt-$uid.1")" ] || fail "something was made in the other user's directory"
  other touch "$mine/$ns.section-dlldata" 2>/dev/null &&
    fail "the other user could make a file in $mine"
  # The other user frees a name below: later processes still meet in the same directory.
  other rmdir "$ZORBELT_SHM_DIR/zorbelt-$uid.1"
  listed SQUAT001
  [ ! -e "$ZORBELT_SHM_DIR/zorbelt-$uid.1" ] || fail "a second directory was made"
  "$sim" remove-namespace
else
  echo "not root: the other user's part is left out"
fi

# A segment of the user's that others could read: refused, with a line, and the calls that need
# it fail; no abort.
"$sim" plug WIDE0001
directory=$(dirname "$(find "$ZORBELT_SHM_DIR" -name "$ns.bus")")
for kind in bus section-dlldata; do
  file=$directory/$ns.$kind
  [ -e "$file" ] || : >"$file"
  chmod 0644 "$file"
  rc=0
  out=$("$zorbelt" list 2>&1) || rc=$?
  [ $rc -ne 134 ] && [ $rc -lt 128 ] || fail "zorbelt list ended $rc with $kind refused: $out"
  grep -qF "$file: refused: owned by uid $uid with mode 644" <<<"$out" ||
    fail "no line names $file and why: $out"
  grep -qE "^[0-9] +present +WIDE0001" <<<"$out" && fail "zorbelt list used the refused $kind: $out"
  if [ "$kind" = section-dlldata ]; then
    # The system still lists the adapter; the table was refused, not full.
    grep -q "1 adapter is not in the device table, which has free slots" <<<"$out" ||
      fail "zorbelt list did not say the table left the adapter out: $out"
    grep -q "beyond the 10 slots" <<<"$out" && fail "zorbelt list took a refused table for a full one: $out"
  fi
  if [ "$kind" = bus ]; then
    # No bus, no device events: a watch says so and ends instead of waiting for ever.
    rc=0
    out=$(timeout 30 "$zorbelt" watch --count 1 2>&1) || rc=$?
    [ $rc -eq 1 ] || fail "zorbelt watch ended $rc without device events: $out"
    grep -q "no hot-plug events reach this process" <<<"$out" || fail "zorbelt watch did not say why: $out"
    log=$(grep -o '[^ ]*Zorbelt\.log' <<<"$out" | tail -n 1)
    grep -q "Zorbelt_SetUSBNotify: no device events reach this process" "$log" 2>/dev/null ||
      fail "the library's log $log does not tell the callback's user"
  fi
  chmod 0600 "$file"
done
listed WIDE0001
"$sim" remove-namespace
exit $status
