#!/usr/bin/env bash
# Builds the virtual bus driver, its installer, the adapter host and the tests with MinGW-w64.
# Usage: sim/wine/build.sh [--tools] OUTDIR
# Produces OUTDIR/zorbelt_vbus.sys, vbus_install.exe, zorbelt_host.exe (x64 only) and the tests
# vbus_proof_{x64,x86}.exe (bus plumbing, loopback host) and vbus_adapter_{x64,x86}.exe (the
# simulated adapter behind the bus). --tools builds the three x64 tools only (CMake builds the
# test programs itself, for the architecture of its preset).
set -euo pipefail

tools_only=0
if [ "${1:-}" = --tools ]; then tools_only=1; shift; fi
[ $# -eq 1 ] || { echo "usage: $0 [--tools] OUTDIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
sim_adapter=$(cd "$here/../adapter" && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)

warn=(-Wall -Wextra -Werror)
cxxflags=(-std=c++20 -O2 "${warn[@]}" -Wpedantic -I"$here/include" -I"$here/client"
          -I"$sim_adapter/include")
# Static runtimes: the programs run in fresh prefixes that have no MinGW DLLs.
ldflags=(-static -static-libgcc -static-libstdc++)
cxx_x64=x86_64-w64-mingw32-g++-posix
cxx_x86=i686-w64-mingw32-g++-posix

# Compiles run side by side; `settle` waits for them and fails if any did.
pids=()
bg() { "$@" & pids+=($!); }
settle() {
  local rc=0
  for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
  pids=()
  return $rc
}

# Kernel side: freestanding, native subsystem, entry DriverEntry, ntoskrnl imports only. x64
# only: under Wine the 64-bit driver host serves 32-bit programs too.
bg x86_64-w64-mingw32-gcc -std=gnu11 -O2 "${warn[@]}" -I"$here/include" \
  -I/usr/share/mingw-w64/include/ddk -ffreestanding -fno-stack-protector -mno-stack-arg-probe \
  -nostdlib -nostartfiles -Wl,--subsystem,native -Wl,--entry,DriverEntry -Wl,--dynamicbase \
  -o "$out/zorbelt_vbus.sys" "$here"/driver/*.c -lntoskrnl -lhal -lgcc

bg x86_64-w64-mingw32-gcc -std=c11 -O2 "${warn[@]}" -I"$here/include" \
  -o "$out/vbus_install.exe" "$here/install/install.c" -static -static-libgcc -lsetupapi -ladvapi32

archs=(x64 x86)
[ $tools_only -eq 0 ] || archs=(x64)
# The adapter model, per architecture, as a static library.
for arch in "${archs[@]}"; do
  cxx=cxx_$arch
  mkdir -p "$out/obj-$arch"
  for src in "$sim_adapter"/src/*.cpp; do
    bg "${!cxx}" "${cxxflags[@]}" -c -o "$out/obj-$arch/$(basename "${src%.cpp}").o" "$src"
  done
done
settle
for arch in "${archs[@]}"; do
  cxx=cxx_$arch
  rm -f "$out/obj-$arch/libsim_adapter.a"
  "${!cxx%g++-posix}ar" rcs "$out/obj-$arch/libsim_adapter.a" "$out/obj-$arch"/*.o
done

client=("$here/client/vbus_client.cpp" "$here/client/sim_shared.cpp")
bg "$cxx_x64" "${cxxflags[@]}" -o "$out/zorbelt_host.exe" "$here"/host/*.cpp "${client[@]}" \
  -L"$out/obj-x64" -lsim_adapter "${ldflags[@]}"
[ $tools_only -eq 0 ] || archs=()
for arch in "${archs[@]}"; do
  cxx=cxx_$arch
  for t in vbus_proof vbus_adapter; do
    bg "${!cxx}" "${cxxflags[@]}" -o "$out/${t}_$arch.exe" "$here/tests/$t.cpp" "${client[@]}" \
      -L"$out/obj-$arch" -lsim_adapter "${ldflags[@]}" -lsetupapi -luser32
  done
done
settle
