#!/usr/bin/env bash
# The packages as a user takes them: the README's install sequence from a clean clone of
# HEAD; the .tar.gz and the Debian packages unpacked into scratch folders, a C program
# built against each and run against the scripted server; the Win32 .zip of the release
# DLL unpacked, a mingw program built against it and run under Wine beside the server.
# lintian reads the Debian packages when it is there.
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
cp "$root/examples/consumer/lookup.c" "$work/clone/app.c"
(cd "$work/clone" && env -u LD_LIBRARY_PATH P="$work/prefix" bash -euo pipefail -c "$sequence") \
  >"$work/readme.out" 2>&1 || { cat "$work/readme.out"; exit 1; }
grep -qx 'name: localhost' "$work/readme.out"
for f in lib/libdnsstub.a lib/libdnsstub.so lib/pkgconfig/dnsstub-static.pc bin/dnsstub \
  include/dnsstub.h share/man/man3/gethostbyname_nt.3 share/man/man3/res_init.3dnsstub; do
  test -e "$work/prefix/$f" || { echo "not installed: $f"; exit 1; }
done
static_only "$work/clone/app-static"
grep -qx 'name localhost' <<<"$(env -u LD_LIBRARY_PATH "$work/clone/app" localhost)"
lookup_ok env -u LD_LIBRARY_PATH "$work/clone/app"
lookup_ok "$work/clone/app-static"
env -u LD_LIBRARY_PATH MANPATH="$work/prefix/share/man" man -w gethostbyname_nt >/dev/null
grep -q 'res_init.3dnsstub' <<<"$(MANPATH="$work/prefix/share/man" man -w 3dnsstub res_init)"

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
# Installed under /usr the tool needs no run path; unpacked elsewhere it is shown the way.
! grep -qE 'RUNPATH|RPATH' <<<"$(readelf -d "$work/deb/usr/bin/dnsstub")" ||
  { echo "the Debian tool carries a run path"; exit 1; }
consumer "$work/deb" with-library-path
if command -v lintian >/dev/null; then
  # Shown, not judged: the packages are built by CPack, not by Debian's tools.
  say "lintian"
  lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v 'root privileges' | sort | uniq -c || true
fi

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
for f in bin/dnsstub.dll bin/dnsstub.exe lib/libdnsstub.dll.a lib/dnsstub.lib lib/dnsstub.def \
  include/dnsstub.h share/doc/dnsstub/dnsstub.3.txt; do
  test -e "$top/$f" || { echo "not in the zip: $f"; exit 1; }
done
pc=$top/lib/pkgconfig
# -ldnsstub as pkg-config gives it, and the import library for Microsoft's linker by name.
i686-w64-mingw32-gcc -Wall -Werror -o "$top/bin/app.exe" "$root/examples/consumer/lookup.c" \
  $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs dnsstub)
grep -q 'DLL Name: dnsstub.dll' <<<"$(i686-w64-mingw32-objdump -p "$top/bin/app.exe")" ||
  { echo "app.exe does not load dnsstub.dll"; exit 1; }
i686-w64-mingw32-gcc -Wall -Werror -o "$top/bin/app-lib.exe" "$root/examples/consumer/lookup.c" \
  -I"$top/include" "$top/lib/dnsstub.lib" -lws2_32
# The CMake package with the project's own toolchain file: dnsstub::dnsstub brings ws2_32.
cmake -S "$root/examples/consumer" -B "$work/zip-cmake" -G Ninja \
  --toolchain "$root/cmake/mingw-i686.cmake" -DCMAKE_PREFIX_PATH="$top" >/dev/null
cmake --build "$work/zip-cmake" >/dev/null
cp "$work/zip-cmake/lookup.exe" "$top/bin/app-cmake.exe"
run=$builds/win32/wine-run.sh
lookup_ok "$run" "$top/bin/app-cmake.exe"
lookup_ok "$run" "$top/bin/app.exe"
lookup_ok "$run" "$top/bin/app-lib.exe"
out=$(timeout 120 "$netns" "$beside" "$server" 127.0.0.1 "$work/scenario" "$work/record" 20 \
  -- "$run" "$top/bin/dnsstub.exe" -s 127.0.0.1 www.package.test | tr -d '\r')
grep -qx 'address: 192.0.2.10' <<<"$out" || { echo "dnsstub.exe: $out"; exit 1; }
say "packages: all passed"
