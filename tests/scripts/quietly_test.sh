#!/usr/bin/env bash
# tools/quietly, behind the build steps of tools/run and tools/dist: a step that succeeds shows
# nothing; one that fails shows everything it wrote, says which command failed, and passes its
# status on, so that a failed build never ends a script without a word.
#   quietly_test.sh REPO
set -uo pipefail
quietly=$1/tools/quietly
fail() { echo "$*"; exit 1; }

out=$("$quietly" sh -c 'echo progress; echo more progress >&2' 2>&1) || fail "a passing step failed"
[ -z "$out" ] || fail "a passing step showed: $out"

out=$("$quietly" sh -c 'echo compiling; echo "error: no such member" >&2; exit 3' 2>/dev/null)
status=$?
[ "$status" -eq 3 ] || fail "status $status instead of 3"
[ -z "$out" ] || fail "a failed step wrote to stdout: $out"
err=$("$quietly" sh -c 'echo compiling; echo "error: no such member" >&2; exit 3' 2>&1 >/dev/null)
for expected in compiling "error: no such member" "failed with status 3: sh -c"; do
  grep -qF -- "$expected" <<<"$err" || fail "the failed step's stderr lacks \"$expected\": $err"
done

# A real build that cannot run: CMake's own message reaches the user.
err=$("$quietly" cmake --build "$(mktemp -d)/no-build-here" 2>&1 >/dev/null) && fail "no build ran"
grep -qi "error" <<<"$err" || fail "cmake's message was lost: $err"
echo ok
