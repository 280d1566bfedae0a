#!/usr/bin/env bash
# Builds the virtual bus driver, its installer, the adapter host and the proof test with MinGW-w64.
# Usage: sim/wine/build.sh OUTDIR
# Produces OUTDIR/zorbelt_vbus.sys, vbus_install.exe, zorbelt_host.exe (x64 only) and the tests
# vbus_proof_{x64,x86}.exe (bus plumbing, loopback host) and vbus_adapter_{x64,x86}.exe (the
# simulated adapter behind the bus).
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)

warn=(-Wall -Wextra -Werror)
cxxflags=(-std=c++20 -O2 "${warn[@]}" -Wpedantic -I"$here/include" -I"$here/client")
# Static runtimes: the programs run in fresh prefixes that have no MinGW DLLs.
ldflags=(-static -static-libgcc -static-libstdc++)

# Kernel side: freestanding, native subsystem, entry DriverEntry, ntoskrnl imports only. x64
# only: under Wine the 64-bit driver host serves 32-bit programs too.
x86_64-w64-mingw32-gcc -std=gnu11 -O2 "${warn[@]}" -I"$here/include" \
  -I/usr/share/mingw-w64/include/ddk -ffreestanding -fno-stack-protector -mno-stack-arg-probe \
  -nostdlib -nostartfiles -Wl,--subsystem,native -Wl,--entry,DriverEntry -Wl,--dynamicbase \
  -o "$out/zorbelt_vbus.sys" "$here"/driver/*.c -lntoskrnl -lhal -lgcc

x86_64-w64-mingw32-gcc -std=c11 -O2 "${warn[@]}" -I"$here/include" \
  -o "$out/vbus_install.exe" "$here/install/install.c" "${ldflags[@]:0:2}" -lsetupapi -ladvapi32

# The adapter model, per architecture, as a static library.
sim_adapter=$(cd "$here/../adapter" && pwd)
cxxflags+=(-I"$sim_adapter/include")
model_lib() {  # ARCH CXX
  local obj=$out/obj-$1
  mkdir -p "$obj"
  local objs=()
  for src in "$sim_adapter"/src/*.cpp; do
    local o=$obj/$(basename "${src%.cpp}").o
    "$2" "${cxxflags[@]}" -c -o "$o" "$src"
    objs+=("$o")
  done
  rm -f "$obj/libsim_adapter.a"
  "${2%g++-posix}ar" rcs "$obj/libsim_adapter.a" "${objs[@]}"
}

for arch in x64 x86; do
  cxx=x86_64-w64-mingw32-g++-posix
  [ "$arch" = x86 ] && cxx=i686-w64-mingw32-g++-posix
  model_lib "$arch" "$cxx"
  client=("$here/client/vbus_client.cpp" "$here/client/sim_shared.cpp")
  if [ "$arch" = x64 ]; then
    "$cxx" "${cxxflags[@]}" -o "$out/zorbelt_host.exe" "$here"/host/*.cpp "${client[@]}" \
      -L"$out/obj-$arch" -lsim_adapter "${ldflags[@]}"
  fi
  for t in vbus_proof vbus_adapter; do
    "$cxx" "${cxxflags[@]}" -o "$out/${t}_$arch.exe" "$here/tests/$t.cpp" "${client[@]}" \
      -L"$out/obj-$arch" -lsim_adapter "${ldflags[@]}" -lsetupapi -luser32
  done
done
