#!/usr/bin/env bash
# A plug-in host's life: the library loaded, an adapter opened and closed, the library unloaded,
# 2000 times in one process whose descriptor limit is low. Each unload gives back what its load
# took, so the rounds never run out and the counts stay flat.
#   unload_rounds_test.sh UNLOAD_ROUNDS LIBRARY ZORBELT_SIM
set -euo pipefail
program=$(realpath "$1") library=$(realpath "$2") sim=$(realpath "$3")
work=$(mktemp -d)
export ZORBELT_HOST_NAMESPACE=unload-rounds-$$
trap '"$sim" remove-namespace; rm -rf "$work"' EXIT
"$sim" plug ROUNDS01
cd "$work"  # the library writes its log in the current directory
ulimit -n 40
"$program" "$library" 2000
