#!/bin/sh
# The Python package as users install it, offline, each into a fresh venv:
#   1. a wheel carrying the host library (built from an installed tree, as tools/dist does),
#      used without ZORBELT_LIBRARY from another directory;
#   2. `pip install ./python` from the source, build isolation on, no index.
# usage: python_wheel_check.sh BUILD_DIR SOURCE_DIR PYTHON WORK
set -eu
build=$1 source=$2 python=$3 work=$4
rm -rf "$work"
mkdir -p "$work/run"
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1
unset ZORBELT_LIBRARY

cmake --install "$build" --prefix "$work/prefix" >/dev/null
lib=$(ls "$work"/prefix/lib*/libzorbelt.so "$work"/prefix/lib/*/libzorbelt.so 2>/dev/null | head -n1)
libdir=$(dirname "$lib")
ZORBELT_WHEEL_LIBRARY=$lib ZORBELT_WHEEL_PLATFORM=linux_x86_64 \
ZORBELT_WHEEL_EXTRA="$libdir/libzorbelt_win32.so:$libdir/libzorbelt_sim.so" \
  "$python" -m pip wheel -q --no-deps -w "$work/wheels" "$source/python"
wheel=$(ls "$work"/wheels/zorbelt-*-py3-none-linux_x86_64.whl)

"$python" -m venv "$work/wheel-venv"
"$work/wheel-venv/bin/pip" install -q "$wheel"
cd "$work/run"
"$work/wheel-venv/bin/python" - "$work/wheel-venv" <<'PY'
import os, sys
import zorbelt
from zorbelt import _native
venv = os.path.realpath(sys.argv[1])
assert os.path.realpath(_native.library_path()).startswith(venv), _native.library_path()
assert zorbelt.library_version().startswith("Zorbelt_DLL_V02;"), zorbelt.library_version()
print("wheel:", os.path.basename(_native.library_path()), zorbelt.library_version())
PY

"$python" -m venv "$work/source-venv"
"$work/source-venv/bin/pip" install -q "$source/python"
ZORBELT_LIBRARY=$lib "$work/source-venv/bin/python" -c \
  'import zorbelt; assert zorbelt.library_version().startswith("Zorbelt_DLL_V02;"); print("source: ok")'
