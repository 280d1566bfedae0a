#!/usr/bin/env bash
# Runs a program as a user runs it, alone: RUNS times in a row, each time through COMMAND (which
# makes a fresh prefix with the virtual bus and its adapters in place before the program starts,
# and nothing else that loads the library). Each run must end with status 0 and print EXPECTED as
# its last line (the runner's own set-up lines come first).
#   run_alone.sh RUNS EXPECTED COMMAND [ARGS...]
set -u
runs=$1 expected=$2
shift 2
failed=0
for ((run = 1; run <= runs; run++)); do
  out=$("$@")
  rc=$?
  out=$(tr -d '\r' <<<"$out" | tail -n 1)
  if [ $rc -ne 0 ] || [ "$out" != "$expected" ]; then
    echo "run $run: exit $rc, printed: $out" >&2
    failed=$((failed + 1))
  fi
done
echo "$((runs - failed)) of $runs runs printed \"$expected\"" >&2
[ $failed -eq 0 ]
