#!/usr/bin/env bash
# tools/shm-segments remove-new: a run removes the segments it made, and only those.
#   shm_segments_test.sh REPO
set -euo pipefail
tool=$1/tools/shm-segments
export ZORBELT_SHM_DIR=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$ZORBELT_SHM_DIR"' EXIT
user=$(id -un)
seg() { echo "$ZORBELT_SHM_DIR/zorbelt.$user.$1"; }
make() { head -c 4096 /dev/zero >"$(seg "$1")"; }

make demo.table                # a namespace a user works in, there before the run
before=$ZORBELT_SHM_DIR/before
"$tool" list >"$before"
make run-a.table               # made by the run, nobody maps it: goes
make run-b.bus                 # made by the run, another program still maps it: stays
make default.table             # the default namespace: stays
head -c 4096 /dev/zero >"$ZORBELT_SHM_DIR/other.segment"   # not ours: stays

python3 - "$(seg run-b.bus)" <<'PY' &
import mmap, sys, time
with open(sys.argv[1], "r+b") as f:
    m = mmap.mmap(f.fileno(), 4096)
    time.sleep(120)
PY
holder=$!
for _ in $(seq 100); do grep -qF "$(seg run-b.bus)" "/proc/$holder/maps" 2>/dev/null && break; sleep 0.05; done

"$tool" remove-new "$before"

status=0
expect() {  # present|absent name
  if [ -e "$ZORBELT_SHM_DIR/$2" ]; then got=present; else got=absent; fi
  [ "$got" = "$1" ] || { echo "FAIL: $2 is $got, expected $1"; status=1; }
}
expect present "zorbelt.$user.demo.table"
expect absent "zorbelt.$user.run-a.table"
expect present "zorbelt.$user.run-b.bus"
expect present "zorbelt.$user.default.table"
expect present other.segment
exit $status
