#!/usr/bin/env bash
# tools/shm-segments remove: a run removes the namespaces it marked, lock files included, and
# nothing else; with nothing to remove it succeeds.
#   shm_segments_test.sh REPO ZORBELT_SIM
set -euo pipefail
tool=$1/tools/shm-segments
sim=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

# In a directory of our own: what is removed, and what stays.
scratch=$(mktemp -d)
export ZORBELT_SHM_DIR=$scratch
other_ns=other-program-$$
trap 'rm -rf "$scratch"; env -u ZORBELT_HOST_NAMESPACE_PREFIX \
  ZORBELT_HOST_NAMESPACE=$other_ns "$sim" remove-namespace >/dev/null 2>&1 || true' EXIT
mark=$("$tool" new-mark)
[ "$mark" != "$("$tool" new-mark)" ] || fail "two runs got the same mark $mark"
mkdir -m 0700 "$scratch/zorbelt-$(id -u)"
seg() { echo "$ZORBELT_SHM_DIR/zorbelt-$(id -u)/$1"; }
make() { head -c 4096 /dev/zero >"$(seg "$1")"; }
make "${mark}a.bus"; make "${mark}a.bus.lock"        # the run's: go
make "${mark}default.section-dlldata"                 # the run's default namespace: goes
make demo.bus; make demo.bus.lock                     # a namespace a user works in: stays
make default.section-dlldata                          # the user's default namespace: stays
make "run-0123456789ab-a.bus"                         # another run's: stays
head -c 4096 /dev/zero >"$ZORBELT_SHM_DIR/other.segment"   # not ours: stays
"$tool" remove "$mark" || fail "remove ended $?"
for name in "${mark}a.bus" "${mark}a.bus.lock" "${mark}default.section-dlldata"; do
  [ ! -e "$(seg "$name")" ] || fail "$name is still there"
done
for name in demo.bus demo.bus.lock default.section-dlldata run-0123456789ab-a.bus; do
  [ -e "$(seg "$name")" ] || fail "$name was removed"
done
[ -e "$ZORBELT_SHM_DIR/other.segment" ] || fail "other.segment was removed"
"$tool" remove "$mark" || fail "remove with nothing to remove ended $?"
"$tool" remove "" 2>/dev/null && fail "remove with an empty mark removed everything"
unset ZORBELT_SHM_DIR

# For real: a run plugs adapters in its namespaces while another program, started outside the
# run, plugs one in a namespace of its own; the run's clean-up leaves that one working.
mark=${ZORBELT_HOST_NAMESPACE_PREFIX:-}$("$tool" new-mark)
ZORBELT_HOST_NAMESPACE_PREFIX=$mark ZORBELT_HOST_NAMESPACE=mine "$sim" plug RUN00001
ZORBELT_HOST_NAMESPACE_PREFIX=$mark "$sim" plug RUN00002
env -u ZORBELT_HOST_NAMESPACE_PREFIX ZORBELT_HOST_NAMESPACE=$other_ns "$sim" plug OTHER001
others=$("$tool" list | grep -F "/$other_ns.")
grep -q '\.lock$' <<<"$others" || fail "the other program's namespace has no lock file: $others"
[ -n "$("$tool" list | grep -F "$mark")" ] || fail "the run's namespaces are not marked"
"$tool" remove "$mark" || fail "remove ended $?"
[ -z "$("$tool" list | grep -F "$mark")" ] || fail "the run's segments stay: $("$tool" list | grep -F "$mark")"
[ "$("$tool" list | grep -F "/$other_ns.")" = "$others" ] ||
  fail "the other program's segments changed: $others"
listed=$(env -u ZORBELT_HOST_NAMESPACE_PREFIX ZORBELT_HOST_NAMESPACE=$other_ns "$sim" list)
grep -q OTHER001 <<<"$listed" || fail "the other program's adapter is gone: $listed"
exit $status
