#!/usr/bin/env bash
# The Wine test kit as a developer takes it: made by tools/wine-kit, unzipped into an empty
# folder, a program of the developer's own compiled against the kit's bus client and the zip's
# header and import library, and run with the kit's runner alone, from that folder.
# Usage: wine_kit_test.sh SOURCE_DIR VBUS_BIN_DIR BUILD_DIR TRIPLE
set -u
source=$1 bin=$2 build=$3 triple=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=/dev/null
source "$source/tests/scripts/named_checks.sh"

kit_zip=$("$source/tools/wine-kit" "$bin" "$scratch/made") || exit 1
mkdir "$scratch/empty"
cd "$scratch/empty" || exit 1
unzip -q "$kit_zip"
kit=$(echo "$scratch"/empty/zorbelt-wine-kit-*)
check "the kit holds the runner, the three tools, the bus client and its doc" \
  "[ -x '$kit/run-under-wine' ] && [ -f '$kit/bin/zorbelt_vbus.sys' ] &&
   [ -f '$kit/bin/vbus_install.exe' ] && [ -f '$kit/bin/zorbelt_host.exe' ] &&
   [ -f '$kit/client/zorbelt_bus.c' ] && grep -q '^MIT License' '$kit/LICENSE' &&
   grep -q 'run-under-wine' '$kit/README.md'"

# The program, beside the DLL and the import library as the zip gives them.
mkdir app
cp "$build/Zorbelt.dll" app/
"$triple-gcc" -std=c11 -Wall -Werror -I"$source/include" -I"$kit/client" -o app/kit_program.exe \
  "$source/tests/wine/kit/kit_program.c" "$kit/client/zorbelt_bus.c" "$build/libZorbelt.dll.a" \
  2>"$scratch/err"
check "a program compiles against the kit's bus client" "[ -f app/kit_program.exe ]"

# The kit's runner, with no --bin and no sources anywhere near it.
"$kit/run-under-wine" --plug ZBKIT001 "$scratch/run" app/kit_program.exe >"$scratch/out" \
  2>"$scratch/err"
rc=$?
check "the program runs against the kit's adapter and unplugs it (exit $rc)" \
  "[ $rc -eq 0 ] && grep -q 'JEDEC ID EF 40 18' '$scratch/out' && grep -q unplugged '$scratch/out'"
check "nothing was built: the kit's bin/ served" "[ ! -e '$scratch/run/bin' ]"

end_checks
