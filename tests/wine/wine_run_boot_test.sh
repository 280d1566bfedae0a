#!/usr/bin/env bash
# cmake/wine-run's prefix: a boot that fails (here files are limited to 200 KiB, as a full disk
# would cut them) ends with 125 and a line, and leaves nothing marked ready; the next run boots
# the prefix anew and runs its program.
# Usage: wine_run_boot_test.sh WINE_RUN LOADER PROGRAM.exe   (PROGRAM: the runner's probe)
set -u
wine_run=$1 loader=$2 program=$3
scratch=$(mktemp -d)
trap 'WINEPREFIX=$scratch/prefix /usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$scratch"' EXIT
# shellcheck source=/dev/null
source "$(dirname "$0")/../scripts/named_checks.sh"

(ulimit -f 200; "$wine_run" "$loader" "$scratch/prefix" "$program" print x) >/dev/null \
  2>"$scratch/err"
rc=$?
check "a failed boot: 125 and a line, nothing marked ready" \
  "[ $rc -eq 125 ] && grep -q 'booting the Wine prefix .* failed' '$scratch/err' &&
   [ ! -e '$scratch/prefix/.zorbelt-ready' ] && [ ! -e '$scratch/prefix.new' ]"
"$wine_run" "$loader" "$scratch/prefix" "$program" print again >"$scratch/out" 2>"$scratch/err"
rc=$?
check "the next run boots the prefix anew and runs the program" \
  "[ $rc -eq 0 ] && grep -q again '$scratch/out'"
end_checks
