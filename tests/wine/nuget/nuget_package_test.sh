#!/usr/bin/env bash
# The NuGet package as a .NET developer takes it: made by tools/nuget-package from this build's
# Zorbelt.dll, unpacked (a .nupkg is a zip), its metadata and native DLL checked, and a program
# compiled against its assembly with mcs and run under Mono.
# Usage: nuget_package_test.sh SOURCE_DIR DLL RID VERSION
set -u
source=$1 dll=$2 rid=$3 version=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=/dev/null
source "$source/tests/scripts/named_checks.sh"

package=$("$source/tools/nuget-package" "$scratch/made" "$rid=$dll" 2>"$scratch/err") || {
  cat "$scratch/err"
  exit 1
}
check "named Zorbelt.<version>.nupkg" "[ \"\$(basename '$package')\" = Zorbelt.$version.nupkg ]"
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && unzip -q "$package")
p=$scratch/unpacked
check "its .nuspec: id Zorbelt, version $version, the copyright, the MIT licence" \
  "grep -q '<id>Zorbelt</id>' '$p/Zorbelt.nuspec' && grep -q '<version>$version</version>' \
   '$p/Zorbelt.nuspec' && grep -q '<copyright>Copyright (c) ' '$p/Zorbelt.nuspec' &&
   grep -q '^MIT License' '$p/LICENSE.txt'"
check "runtimes/$rid/native/Zorbelt.dll is this build's" \
  "cmp -s '$dll' '$p/runtimes/$rid/native/Zorbelt.dll'"

mcs -nologo -warnaserror -r:"$p/lib/net45/Zorbelt.Net.dll" -out:"$scratch/NuGetConsumer.exe" \
  "$source/tests/wine/nuget/NuGetConsumer.cs" 2>"$scratch/err" >&2
check "a program compiles against the package's assembly" "[ -f '$scratch/NuGetConsumer.exe' ]"
cp "$p/lib/net45/Zorbelt.Net.dll" "$scratch/"
mono "$scratch/NuGetConsumer.exe" >"$scratch/out" 2>"$scratch/err"
check "it runs and reads the assembly's release $version and the native name" \
  "grep -qx 'version $version.0' '$scratch/out' && grep -qx 'native Zorbelt.dll' '$scratch/out' &&
   grep -q '^copyright Copyright (c) .*MIT License' '$scratch/out'"

end_checks
