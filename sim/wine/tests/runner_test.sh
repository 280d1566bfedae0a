#!/usr/bin/env bash
# The runner's promises, with real runs under Wine: set-up failures end with 125 before anything
# slow; standard output is the program's alone; a second run in a directory in use fails at once
# (or waits with --wait) and leaves the first unharmed; a program that Wine is stopped under does
# not pass; --timeout ends the program and its children with 124; the stack is built once; the
# shared prefix template stays as it was booted; ZORBELT_HOST_VERBOSE=1 shows the bytes; a crash
# that Wine leaves hanging ends within seconds; a program whose DLL is missing or of the other
# architecture is named with its DLL; the tool's logs stay in the run directory.
# Usage: runner_test.sh RUNNER BIN_DIR PROBE.exe ZORBELT_CLI.exe LINKED.exe
# LINKED.exe imports Zorbelt.dll.
set -u
runner=$1 bin=$2 cli=$4 linked=$5
scratch=$(mktemp -d)
# A copy under a name of this run only, so that its processes can be told from anyone else's.
probe=$scratch/probe-$$.exe
cp "$3" "$probe"
# shellcheck source=/dev/null
source "$(dirname "$0")/../../../tests/scripts/named_checks.sh"
windows() { local p=${1//\//\\}; echo "Z:$p"; }
# Waits for a file the probe makes, guarding against a hang only.
await() { for _ in $(seq 1200); do [ -e "$1" ] && return 0; sleep 0.05; done; return 1; }
cleanup() { touch "$scratch"/go-* 2>/dev/null; wait; rm -rf "$scratch"; }
trap cleanup EXIT

# --help: the usage on standard output, success, nothing run.
"$runner" --help >"$scratch/out" 2>"$scratch/err"
check "--help: the usage on stdout, exit 0" \
  "[ $? -eq 0 ] && grep -q '^Usage: ' '$scratch/out' && grep -q -- '--plug SERIAL' '$scratch/out' &&
   [ ! -s '$scratch/err' ]"

# Set-up failures: 125, a message, and no prefix made.
d=$scratch/setup
while IFS='|' read -r what args; do
  # shellcheck disable=SC2086
  "$runner" $args >"$scratch/out" 2>"$scratch/err"
  rc=$?
  check "$what: 125 with a message, nothing made" \
    "[ $rc -eq 125 ] && grep -q '^run-under-wine: ' '$scratch/err' && [ ! -e '$d/prefix' ]"
done <<CASES
missing --bin|--bin $scratch/none $d $probe print x
missing program|--bin $bin $d $scratch/none.exe
serial of nine|--bin $bin --plug ZB0000001 $d $probe print x
timeout not a number|--bin $bin --timeout soon $d $probe print x
timeout negative|--bin $bin --timeout -1 $d $probe print x
CASES
"$runner" --bin "$bin" --plug "ZB 0001" "$d" "$probe" print x >/dev/null 2>"$scratch/err"
check "serial with a space: 125, not two adapters" \
  "[ $? -eq 125 ] && grep -q 'a serial is 1 to 8' '$scratch/err' && [ ! -e '$d/prefix' ]"

# Standard output holds what the program wrote, and nothing else.
d=$scratch/out-dir
"$runner" --bin "$bin" --plug ZB000001 "$d" "$probe" print hello >"$scratch/out" 2>/dev/null
rc=$?
check "stdout is the program's" "[ $rc -eq 0 ] && [ \"\$(cat '$scratch/out')\" = $'hello\r' ]"

# One run per directory.
d=$scratch/shared
"$runner" --bin "$bin" "$d" "$probe" wait-file "$(windows "$scratch/go-first")" \
  >/dev/null 2>&1 &
first=$!
check "first run started" "await '$scratch/go-first.started'"
"$runner" --bin "$bin" "$d" "$probe" print second >"$scratch/out" 2>"$scratch/err"
rc=$?
check "second run in the same directory: 125 at once" \
  "[ $rc -eq 125 ] && grep -q 'in use by another run' '$scratch/err' && [ ! -s '$scratch/out' ]"
"$runner" --bin "$bin" --wait "$d" "$probe" print waited >"$scratch/out-wait" 2>/dev/null &
waiter=$!
touch "$scratch/go-first"
wait $first
check "the first run unharmed" "[ $? -eq 0 ]"
wait $waiter
rc=$?
check "--wait runs once the first is done" "[ $rc -eq 0 ] && grep -q waited '$scratch/out-wait'"

# Wine stopped under the program: never a pass.
d=$scratch/stopped
"$runner" --bin "$bin" "$d" "$probe" wait-file "$(windows "$scratch/go-stopped")" \
  >/dev/null 2>"$scratch/err" &
run=$!
check "run to be stopped started" "await '$scratch/go-stopped.started'"
WINEPREFIX=$d/prefix /usr/lib/wine/wineserver -k
wait $run
rc=$?
check "a program Wine was stopped under fails with 125" \
  "[ $rc -eq 125 ] && grep -q 'Wine was stopped' '$scratch/err'"

# --timeout: 124, and neither the program nor its child is left. The clock starts with the
# program: the set-up before it (a display, Wine, the driver, the host) takes seconds, more on a
# busy machine, and a time-out shorter than it must not end a program that ran in time.
# A display that takes 4 s to come up stands for such a set-up.
d=$scratch/quick
mkdir -p "$scratch/slow-display"
printf '#!/bin/sh\nsleep 4\nexec %s "$@"\n' "$(command -v xvfb-run)" >"$scratch/slow-display/xvfb-run"
chmod +x "$scratch/slow-display/xvfb-run"
PATH=$scratch/slow-display:$PATH "$runner" --bin "$bin" --timeout 2 "$d" "$probe" print quick \
  >"$scratch/out" 2>"$scratch/err"
rc=$?
check "--timeout counts the program's time, not the set-up's" \
  "[ $rc -eq 0 ] && grep -q quick '$scratch/out'"
d=$scratch/timeout
"$runner" --bin "$bin" --timeout 10 "$d" "$probe" spawn-wait "$(windows "$scratch/never")" \
  >/dev/null 2>"$scratch/err"
rc=$?
check "--timeout ends the run with 124" \
  "[ $rc -eq 124 ] && grep -q 'did not end within 10 s' '$scratch/err'"
check "the child was started" "[ -e '$scratch/never.child.started' ]"
# A process that has ended but is not yet reaped (state Z) is not left running.
check "nothing of the run is left" "! pgrep -r R,S,D,T,t -f 'probe-$$.exe' >/dev/null"

# A TERM to the runner (as a CI job's cancel sends) ends the run with 143, stops what it started,
# and lets go of the caller's output at once: a time-out's watchdog must not hold it until it
# would have expired. `cat` reads the runner's output and makes its file once the last writer
# has gone.
d=$scratch/terminated
mkfifo "$scratch/terminated.out"
(cat "$scratch/terminated.out" >/dev/null; touch "$scratch/terminated.closed") &
"$runner" --bin "$bin" --timeout 300 "$d" "$probe" wait-file "$(windows "$scratch/go-term")" \
  >"$scratch/terminated.out" 2>&1 &
run=$!
check "run to be terminated started" "await '$scratch/go-term.started'"
kill -TERM $run
wait $run
rc=$?
check "a TERM ends the run with 143 and closes its output" \
  "[ $rc -eq 143 ] && await '$scratch/terminated.closed' &&
   ! pgrep -r R,S,D,T,t -f 'probe-$$.exe' >/dev/null"

# An unhandled exception in a program with two threads: Wine prints "starting debugger..." and
# would wait for ever; the run ends within seconds with 134 and says so.
d=$scratch/crash
start=$(date +%s)
"$runner" --bin "$bin" --timeout 120 "$d" "$probe" overflow >/dev/null 2>"$scratch/err"
rc=$?
took=$(($(date +%s) - start))
# Debian's 32-bit Wine ends this one by itself, with the exception's low byte (0xFD); the 64-bit
# one hangs.
if x86_64-w64-mingw32-objdump -f "$probe" | grep -q 'pei-i386'; then
  check "a stack overflow ends the run within seconds (took $took s, exit $rc)" \
    "[ $took -lt 30 ] && { [ $rc -eq 253 ] || [ $rc -eq 134 ]; }"
else
  check "a stack overflow ends the run with 134 within seconds (took $took s)" \
    "[ $rc -eq 134 ] && [ $took -lt 30 ] &&
     grep -q 'probe-$$.exe crashed (Unhandled stack overflow' '$scratch/err'"
fi
check "nothing of the crashed run is left" "! pgrep -r R,S,D,T,t -f 'probe-$$.exe' >/dev/null"

# A program that cannot start: the DLL it imports missing, or built for the other architecture.
mkdir -p "$scratch/no-dll" "$scratch/wrong-dll"
cp "$linked" "$scratch/no-dll/"
cp "$linked" "$scratch/wrong-dll/"
echo 'int zorbelt_other(void) { return 1; }' >"$scratch/other.c"
other_cc=i686-w64-mingw32-gcc
x86_64-w64-mingw32-objdump -f "$linked" | grep -q 'pei-i386' && other_cc=x86_64-w64-mingw32-gcc
$other_cc -shared -o "$scratch/wrong-dll/Zorbelt.dll" "$scratch/other.c"
# From a directory without a Zorbelt.dll: Windows looks in the current directory too.
while IFS='|' read -r what dir says; do
  program=$scratch/$dir/$(basename "$linked")
  (cd "$scratch" && "$runner" --bin "$bin" "$scratch/dll-run" "$program") >"$scratch/out" \
    2>"$scratch/err"
  rc=$?
  check "$what: 125 and a line naming Zorbelt.dll" \
    "[ $rc -eq 125 ] && grep -q 'could not start: Zorbelt.dll $says' '$scratch/err' &&
     [ ! -s '$scratch/out' ]"
done <<CASES
no Zorbelt.dll|no-dll|is not beside the program
a Zorbelt.dll of the other architecture|wrong-dll|was found but is built for another architecture
CASES

# Wine's own endings at exit, 137 and 139, make the run again (twice at most, each saying so);
# --no-rerun and any other status leave it at one.
while IFS='|' read -r what flags status runs; do
  : >"$scratch/runs"
  # shellcheck disable=SC2086
  "$runner" --bin "$bin" $flags "$scratch/rerun" "$probe" count-exit "$(windows "$scratch/runs")" \
    "$status" >/dev/null 2>"$scratch/err"
  rc=$?
  check "$what: exit $status, run $runs time(s)" \
    "[ $rc -eq $status ] && [ \$(wc -l <'$scratch/runs') -eq $runs ] &&
     [ \$(grep -c 'running it once more' '$scratch/err') -eq $((runs - 1)) ]"
done <<CASES
killed at exit||137|3
crashed at exit||139|3
--no-rerun|--no-rerun|137|1
the program's own failure||3|1
CASES

# The tool's logs are kept in the run directory, which outlives the prefix.
d=$scratch/tool-logs
"$runner" --bin "$bin" --plug ZB000001 "$d" "$cli" info >/dev/null 2>&1
rc=$?
check "zorbelt.exe keeps its log in DIR/logs" \
  "[ $rc -eq 0 ] && [ ! -e '$d/prefix' ] && ls '$d'/logs/run-*/Zorbelt.log >/dev/null 2>&1 &&
   grep -q 'Zorbelt_GetVersion' '$d'/logs/run-*/Zorbelt.log"

# The verbose host: each request's and each reply's bytes, here the tool reading the flash's ID.
ZORBELT_HOST_VERBOSE=1 "$runner" --bin "$bin" --plug ZB000001 "$scratch/verbose" "$cli" flash id \
  >/dev/null 2>"$scratch/err"
rc=$?
check "ZORBELT_HOST_VERBOSE=1 shows request and reply bytes" \
  "[ $rc -eq 0 ] && grep -Eq '^host:   in 000000: ([0-9a-f]{2} )+9f ' '$scratch/err' &&
   grep -Eq '^host:   out 000000: ef 40 18[[:space:]]?$' '$scratch/err'"

# Without --bin the stack is built once, and reused while its sources stay as they are.
d=$scratch/no-bin
"$runner" "$d" "$probe" print x >/dev/null 2>&1
built=$(stat -c %y "$d/bin/zorbelt_host.exe" 2>/dev/null)
"$runner" "$d" "$probe" print x >/dev/null 2>&1
rc=$?
check "without --bin, built once" \
  "[ $rc -eq 0 ] && [ -n '$built' ] && [ \"\$(stat -c %y '$d/bin/zorbelt_host.exe')\" = '$built' ]"

# The template (one of this test's own) stays as it was booted: a run rewrites copies of its
# own, and a run that writes into an image it shares has the template discarded.
export ZORBELT_WINE_CACHE=$scratch/cache
d=$scratch/template
"$runner" --bin "$bin" "$d" "$probe" append 'C:\windows\win.ini' '[changed]' >/dev/null 2>&1
rc=$?
template=$(find "$ZORBELT_WINE_CACHE" -mindepth 1 -maxdepth 1 -type d -name 'prefix-*')
check "a run rewrites its own win.ini, not the template's" \
  "[ $rc -eq 0 ] && [ -f '$template/drive_c/windows/win.ini' ] &&
   ! grep -q changed '$template/drive_c/windows/win.ini'"
# A run directory on another file system than the template gets symbolic links instead.
other=$(mktemp -d -p /dev/shm 2>/dev/null)
if [ -n "$other" ] && [ "$(stat -c %d "$other")" != "$(stat -c %d "$ZORBELT_WINE_CACHE")" ]; then
  "$runner" --bin "$bin" "$other/run" "$probe" append 'C:\windows\win.ini' '[changed]' \
    >/dev/null 2>"$scratch/err"
  rc=$?
  template=$(find "$ZORBELT_WINE_CACHE" -mindepth 1 -maxdepth 1 -type d -name 'prefix-*')
  check "across file systems too, the template stays as booted" \
    "[ $rc -eq 0 ] && ! grep -q changed '$template/drive_c/windows/win.ini' &&
     ! grep -q 'the run changed' '$scratch/err'"
else
  echo "skip across file systems: no /dev/shm on another one"
fi
[ -z "$other" ] || rm -rf "$other"
"$runner" --bin "$bin" "$d" "$probe" append 'C:\windows\notepad.exe' x >/dev/null 2>"$scratch/err"
rc=$?
check "a run that writes into a shared image: the template discarded" \
  "[ $rc -eq 0 ] && grep -q 'changed drive_c/windows/notepad.exe' '$scratch/err' &&
   [ ! -e '$template' ]"
unset ZORBELT_WINE_CACHE

end_checks
