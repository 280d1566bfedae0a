#!/usr/bin/env bash
# Runs a program as a user runs it, alone: RUNS times in a row, each time through COMMAND (which
# makes a fresh prefix with the virtual bus and its adapters in place before the program starts,
# and nothing else that loads the library). Each run must end with status 0 and print EXPECTED as
# its last line (the runner's own set-up lines come first).
#   run_alone.sh RUNS EXPECTED COMMAND [ARGS...]
# A run that printed EXPECTED and was then ended by Wine itself at exit (137 or 139, see
# cmake/rerun-after-wine-exit-crash) is run again, at most twice. A run that printed anything else
# fails whatever its status: a program that ends before its first call has found the adapter is
# the fault this test is for, and Wine kills such a program at exit too.
set -u
runs=$1 expected=$2
shift 2
failed=0
for ((run = 1; run <= runs; run++)); do
  for attempt in 1 2 3; do
    out=$("$@")
    rc=$?
    out=$(tr -d '\r' <<<"$out" | tail -n 1)
    if [ "$out" != "$expected" ] || [ "$attempt" -eq 3 ]; then break; fi
    case $rc in
      137 | 139) echo "run $run: Wine ended the program itself (exit $rc); once more" >&2 ;;
      *) break ;;
    esac
  done
  if [ "$rc" -ne 0 ] || [ "$out" != "$expected" ]; then
    echo "run $run: exit $rc, printed: $out" >&2
    failed=$((failed + 1))
  fi
done
echo "$((runs - failed)) of $runs runs printed \"$expected\"" >&2
[ $failed -eq 0 ]
