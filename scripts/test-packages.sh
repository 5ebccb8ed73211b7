#!/usr/bin/env bash
# The packages as a user takes them: the README's install sequence from a clean clone of
# HEAD; the .tar.gz and the Debian packages unpacked into scratch folders, a C program
# built against each and run against the scripted server; the Win32 .zip of the release
# DLL unpacked, programs built from it alone (mingw with the import library, the static
# library and the CMake package; Microsoft's linker with dnsstub.lib; the run-time
# loading example) and run under Wine beside the server.
# lintian judges the Debian packages: any error but the missing copyright file (the
# licence is the owner's choice, not made yet) fails the stage.
#   scripts/test-packages.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=$root/build/packages
jobs=${JOBS:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
netns=$root/tests/support/netns-run.sh
beside=$root/tests/dnsserver/run-beside.sh
say() { printf '== %s\n' "$*"; }

say "the scripted server"
cmake --preset host-server -S "$root" -B "$builds/server" >/dev/null
cmake --build "$builds/server" --target dnsstub_test_server -j "$jobs" >/dev/null
server=$builds/server/tests/dnsserver/dnsstub_test_server
printf 'record www.package.test 300 A 192.0.2.10\nrecord www.package.test 300 A 192.0.2.11\n' \
  >"$work/scenario"

# lookup_ok COMMAND...: the program finds www.package.test through the scripted server.
lookup_ok() {
  local out
  out=$(timeout 120 "$netns" "$beside" "$server" 127.0.0.1 "$work/scenario" "$work/record" 20 \
    -- "$@" www.package.test 127.0.0.1 | tr -d '\r')
  grep -qx '  address 192.0.2.10' <<<"$out" && grep -qx '  address 192.0.2.11' <<<"$out" ||
    { echo "$*: no answer"; echo "$out"; return 1; }
}
# static_only PROGRAM: nothing of dnsstub is loaded at run time.
static_only() {
  ! grep -q 'NEEDED.*libdnsstub' <<<"$(readelf -d "$1")" || { echo "$1 needs libdnsstub.so"; return 1; }
}

say "the README's install sequence, from a clean clone"
git clone -q "$root" "$work/clone"
sequence=$(awk '/^## Install and link/ { on = 1 } on && /^```sh$/ { block = 1; next }
  block && /^```$/ { exit } block { print }' "$work/clone/README.md")
[ -n "$sequence" ] || { echo "README: no install sequence"; exit 1; }
# The block sets its own prefix, P=...; here it is a scratch folder.
grep -q '^P=' <<<"$sequence" || { echo "README: the install sequence sets no prefix P"; exit 1; }
sequence=$(sed "s|^P=.*|P='$work/prefix'|" <<<"$sequence")
cp "$root/examples/consumer/lookup.c" "$work/clone/app.c"
(cd "$work/clone" && env -u LD_LIBRARY_PATH -u P bash -euo pipefail -c "$sequence") \
  >"$work/readme.out" 2>&1 || { cat "$work/readme.out"; exit 1; }
grep -qx 'name: localhost' "$work/readme.out"
for f in lib/libdnsstub.a lib/libdnsstub.so lib/pkgconfig/dnsstub-static.pc bin/dnsstub \
  include/dnsstub.h share/man/man3/gethostbyname_nt.3.gz share/man/man3/res_init.3dnsstub.gz \
  share/man/man1/dnsstub.1.gz; do
  test -e "$work/prefix/$f" || { echo "not installed: $f"; exit 1; }
done
static_only "$work/clone/app-static"
grep -qx 'name localhost' <<<"$(env -u LD_LIBRARY_PATH "$work/clone/app" localhost)"
lookup_ok env -u LD_LIBRARY_PATH "$work/clone/app"
lookup_ok "$work/clone/app-static"
env -u LD_LIBRARY_PATH MANPATH="$work/prefix/share/man" man -w gethostbyname_nt >/dev/null
grep -q 'res_init.3dnsstub' <<<"$(MANPATH="$work/prefix/share/man" man -w 3dnsstub res_init)"
# The names the README gives: the command's page, and the library's in section 3.
grep -q 'man1/dnsstub.1' <<<"$(MANPATH="$work/prefix/share/man" man -w dnsstub)"
grep -q 'man3/dnsstub.3' <<<"$(MANPATH="$work/prefix/share/man" man -w 3 dnsstub)"

say "POSIX packages"
cmake -S "$root" -B "$builds/posix" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDNSSTUB_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$builds/posix" -j "$jobs" >/dev/null
rm -rf "$builds/posix/packages"
(cd "$builds/posix" && cpack >/dev/null)
# consumer ROOT [LD_LIBRARY_PATH for the tool]: builds the C program against an unpacked
# prefix, both ways, and runs it and the tool.
consumer() {
  local pc
  pc=$(dirname "$(find "$1" -name dnsstub.pc | head -n 1)")
  local libdir
  libdir=$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir dnsstub)
  PKG_CONFIG_PATH=$pc cc -Wall -Werror -o "$1/app" "$root/examples/consumer/lookup.c" \
    $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs dnsstub) -Wl,-rpath,"$libdir"
  PKG_CONFIG_PATH=$pc cc -Wall -Werror -o "$1/app-static" "$root/examples/consumer/lookup.c" \
    $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs dnsstub-static)
  static_only "$1/app-static"
  # find_package from the same prefix, wherever the libraries lie under it.
  cmake -S "$root/examples/consumer" -B "$1/cmake-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$(PKG_CONFIG_PATH=$pc pkg-config --variable=prefix dnsstub)" >/dev/null
  cmake --build "$1/cmake-build" >/dev/null
  lookup_ok env -u LD_LIBRARY_PATH "$1/cmake-build/lookup"
  lookup_ok env -u LD_LIBRARY_PATH "$1/app"
  lookup_ok "$1/app-static"
  grep -qx 'name: localhost' <<<"$(env -u LD_LIBRARY_PATH ${2:+LD_LIBRARY_PATH="$libdir"} \
    DNSSTUB_RESOLV_CONF=/dev/null "$(find "$1" -path '*/bin/dnsstub')" localhost)"
}
mkdir "$work/tgz"
tar -xzf "$builds/posix/packages/"*.tar.gz -C "$work/tgz"
consumer "$work/tgz"
mkdir "$work/deb"
debs=("$builds/posix/packages/"*.deb)
[ ${#debs[@]} -eq 3 ] || { echo "expected three Debian packages: ${debs[*]}"; exit 1; }
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/deb"; done
# The command is a client of the shared library, and its package depends on the library's.
dpkg-deb -f "$builds/posix/packages/"dnsstub_*.deb Depends | grep -q 'libdnsstub0' ||
  { echo "the dnsstub package does not depend on libdnsstub0"; exit 1; }
readelf -d "$work/deb/usr/bin/dnsstub" | grep -q 'NEEDED.*\[libdnsstub\.so\.0\]' ||
  { echo "the Debian tool does not use the shared library"; exit 1; }
# Installed under /usr the tool needs no run path; unpacked elsewhere it is shown the way.
! grep -qE 'RUNPATH|RPATH' <<<"$(readelf -d "$work/deb/usr/bin/dnsstub")" ||
  { echo "the Debian tool carries a run path"; exit 1; }
consumer "$work/deb" with-library-path
say "lintian"
command -v lintian >/dev/null || { echo "lintian is missing (scripts/install-deps.sh)"; exit 1; }
# Exit status 2 is errors found, judged below; 1, lintian itself failed.
rc=0
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" >"$work/lintian.out" 2>&1 || rc=$?
report=$(grep -v 'root privileges' "$work/lintian.out" | sort | uniq -c || true)
echo "$report"
[ "$rc" -eq 0 ] || [ "$rc" -eq 2 ] || { echo "lintian failed ($rc)"; exit 1; }
errors=$(grep -E '^ *[0-9]+ E: ' <<<"$report" | grep -vE ' E: [a-z0-9.+-]+: no-copyright-file$' || true)
[ -z "$errors" ] || { echo "lintian errors beside the missing copyright file:"; echo "$errors"; exit 1; }

say "Win32 zip of the release DLL"
cmake --preset win32-release -S "$root" -B "$builds/win32" \
  -DDNSSTUB_WINEPREFIX="$root/build/win32/wineprefix" >/dev/null
cmake --build "$builds/win32" -j "$jobs" >/dev/null
cmake -DDLL="$builds/win32/dnsstub.dll" -DOBJDUMP=i686-w64-mingw32-objdump \
  -P "$root/cmake/check_win32_dll.cmake" >/dev/null
rm -rf "$builds/win32/packages"
(cd "$builds/win32" && cpack >/dev/null)
mkdir "$work/zip"
unzip -q "$builds/win32/packages/"*.zip -d "$work/zip"
top=$(echo "$work/zip"/*)
for f in bin/dnsstub.dll bin/dnsstub.exe lib/libdnsstub.dll.a lib/libdnsstub_static.a \
  lib/dnsstub.lib lib/dnsstub.def include/dnsstub.h share/doc/dnsstub/dnsstub.3.txt \
  share/dnsstub/mingw-i686.cmake share/doc/dnsstub/examples/consumer/lookup.c \
  share/doc/dnsstub/examples/consumer/CMakeLists.txt share/doc/dnsstub/examples/win32/host.c; do
  test -e "$top/$f" || { echo "not in the zip: $f"; exit 1; }
done
! grep -q "$builds" "$top/lib/dnsstub.lib" || { echo "dnsstub.lib names the build path"; exit 1; }
for f in bin/dnsstub.dll bin/dnsstub.exe; do
  grep -q 'Type: VERSIONINFO' <<<"$(llvm-readobj --coff-resources "$top/$f")" ||
    { echo "$f: no version resource"; exit 1; }
done
[ "$(ls "$top/bin")" = "$(printf 'dnsstub.dll\ndnsstub.exe')" ] ||
  { echo "unexpected in the zip's bin:" $(ls "$top/bin"); exit 1; }
# Every Windows consumer is built from the unpacked .zip alone, as its README shows.
examples=$top/share/doc/dnsstub/examples
pc=$top/lib/pkgconfig
# mingw, -ldnsstub as pkg-config gives it: the DLL's import library.
i686-w64-mingw32-gcc -Wall -Werror -o "$top/bin/app.exe" "$examples/consumer/lookup.c" \
  $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs dnsstub)
grep -q 'DLL Name: dnsstub.dll' <<<"$(i686-w64-mingw32-objdump -p "$top/bin/app.exe")" ||
  { echo "app.exe does not load dnsstub.dll"; exit 1; }
# mingw, the static library: nothing of dnsstub is loaded at run time.
i686-w64-mingw32-gcc -Wall -Werror -static -o "$top/bin/app-static.exe" \
  "$examples/consumer/lookup.c" $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs dnsstub-static)
! grep -q 'DLL Name: dnsstub.dll' <<<"$(i686-w64-mingw32-objdump -p "$top/bin/app-static.exe")" ||
  { echo "app-static.exe loads dnsstub.dll"; exit 1; }
# Microsoft's linker with its defaults (the x86 /SAFESEH check on) and dnsstub.lib.
"$root/tests/consumer/msvc-link.sh" "$top/bin/app-msvc.exe" "$examples/consumer/lookup.c" \
  "$top/lib" "$top/include"
# The CMake package with the toolchain file of the zip: dnsstub::dnsstub brings ws2_32.
cmake -S "$examples/consumer" -B "$work/zip-cmake" -G Ninja \
  --toolchain "$top/share/dnsstub/mingw-i686.cmake" -DCMAKE_PREFIX_PATH="$top" >/dev/null
cmake --build "$work/zip-cmake" >/dev/null
cp "$work/zip-cmake/lookup.exe" "$top/bin/app-cmake.exe"
# The run-time road of the Windows example, LoadLibraryA beside the DLL.
i686-w64-mingw32-gcc -Wall -Werror -o "$top/bin/host.exe" "$examples/win32/host.c" \
  -I"$top/include" -lws2_32
run=$builds/win32/wine-run.sh
for app in app app-static app-msvc app-cmake; do
  lookup_ok "$run" "$top/bin/$app.exe"
done
out=$(timeout 120 "$netns" "$beside" "$server" 127.0.0.1 "$work/scenario" "$work/record" 20 \
  -- "$run" "$top/bin/host.exe" 127.0.0.1 www.package.test | tr -d '\r')
grep -q '192.0.2.10' <<<"$out" || { echo "host.exe: $out"; exit 1; }
out=$(timeout 120 "$netns" "$beside" "$server" 127.0.0.1 "$work/scenario" "$work/record" 20 \
  -- "$run" "$top/bin/dnsstub.exe" -s 127.0.0.1 www.package.test | tr -d '\r')
grep -qx 'address: 192.0.2.10' <<<"$out" || { echo "dnsstub.exe: $out"; exit 1; }
say "packages: all passed"
