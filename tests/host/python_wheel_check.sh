#!/bin/sh
# The Python package as users install it, offline, each into a fresh venv:
#   1. a wheel carrying the host library (built from an installed tree, as tools/dist does),
#      used without ZORBELT_LIBRARY from another directory (tools/python-wheel);
#   2. `pip install ./python` from the source, build isolation on, no index.
# usage: python_wheel_check.sh BUILD_DIR SOURCE_DIR PYTHON WORK
set -eu
build=$1 source=$2 python=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1
unset ZORBELT_LIBRARY

cmake --install "$build" --prefix "$work/prefix" >/dev/null
lib=$(ls "$work"/prefix/lib*/libzorbelt.so "$work"/prefix/lib/*/libzorbelt.so 2>/dev/null | head -n1)
libdir=$(dirname "$lib")
wheel=$(PYTHON=$python "$source/tools/python-wheel" "$lib" linux_x86_64 "$work/wheels" \
          "$libdir/libzorbelt_win32.so" "$libdir/libzorbelt_sim.so")
echo "wheel: $(basename "$wheel")"

"$python" -m venv "$work/source-venv"
"$work/source-venv/bin/pip" install -q "$source/python"
ZORBELT_LIBRARY=$lib "$work/source-venv/bin/python" -c \
  'import zorbelt; assert zorbelt.library_version().startswith("Zorbelt_DLL_V02;"); print("source: ok")'
