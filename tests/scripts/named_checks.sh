# Named checks for the test scripts: `check NAME CONDITION` prints "ok" or "FAIL" with NAME,
# and on a failure the last lines of "$scratch/err", which the caller's steps write;
# `end_checks` prints the count and gives the script's status. Sourced, not run.
failures=0
check() {
  if eval "$2"; then echo "ok   $1"; return; fi
  echo "FAIL $1"
  failures=$((failures + 1))
  [ ! -s "$scratch/err" ] || sed 's/^/     /' "$scratch/err" | tail -n 12
}
end_checks() {
  echo "$failures failure(s)"
  [ "$failures" -eq 0 ]
}
