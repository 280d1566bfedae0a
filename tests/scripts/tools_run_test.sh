#!/usr/bin/env bash
# tools/run, the README's first command, over a build that is already there: the tour runs to its
# end and the library's log it shows is the one the tool wrote.
#   tools_run_test.sh REPO BUILD
set -euo pipefail
out=$(ZORBELT_BUILD=$2 "$1/tools/run" 2>&1) || { echo "$out"; echo "tools/run failed"; exit 1; }
for expected in Adapters Versions Device "Zorbelt_CloseDevice" \
                "--- the end of the library's log, Zorbelt.log" "-----------      End       -----------"; do
  grep -qF -- "$expected" <<<"$out" || { echo "$out"; echo "tools/run did not show: $expected"; exit 1; }
done
tail -n 1 <<<"$out" | grep -qF -- "-----------      End       -----------" ||
  { echo "$out"; echo "tools/run did not end with the log's last line"; exit 1; }
