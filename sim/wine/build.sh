#!/usr/bin/env bash
# Builds the virtual bus driver, its installer, the adapter host and the proof test with MinGW-w64.
# Usage: sim/wine/build.sh OUTDIR
# Produces OUTDIR/zorbelt_vbus.sys, vbus_install.exe, zorbelt_host.exe (x64) and
# vbus_proof_x64.exe, vbus_proof_x86.exe.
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

x86_64-w64-mingw32-g++-posix "${cxxflags[@]}" -o "$out/zorbelt_host.exe" \
  "$here"/host/*.cpp "$here/client/vbus_client.cpp" "${ldflags[@]}"

for arch in x64 x86; do
  cxx=x86_64-w64-mingw32-g++-posix
  [ "$arch" = x86 ] && cxx=i686-w64-mingw32-g++-posix
  "$cxx" "${cxxflags[@]}" -o "$out/vbus_proof_$arch.exe" "$here/tests/vbus_proof.cpp" \
    "$here/client/vbus_client.cpp" "${ldflags[@]}" -lsetupapi -luser32
done
