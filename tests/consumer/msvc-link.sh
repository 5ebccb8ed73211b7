#!/bin/sh
# Builds a C host as Microsoft's toolchain does: clang for the MSVC ABI (objects marked
# safe for the x86 /SAFESEH check), lld-link with its defaults, dnsstub.lib by name. The C
# runtime and Winsock come from msvcrt.dll and ws2_32.dll through short-import libraries
# of the few functions used (msvc/), with a start-up of a few lines.
#   tests/consumer/msvc-link.sh OUT.exe SOURCE.c LIB_DIR INCLUDE_DIR...
#   tests/consumer/msvc-link.sh --check-build BUILD_DIR SOURCE_DIR
# The second form is the Win32 build's test: dnsstub.lib names no build path, and the
# example built this way looks a numeric name up under Wine.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "$1" = --check-build ]; then
  build=$2 src=$3
  ! grep -q "$build" "$build/dnsstub.lib" || { echo "dnsstub.lib names $build"; exit 1; }
  "$0" "$build/msvc_host.exe" "$src/examples/consumer/lookup.c" "$build" "$src/include" \
    "$build/include"
  out=$("$build/wine-run.sh" "$build/msvc_host.exe" 10.1.2.3 | tr -d '\r')
  [ "$(echo "$out" | grep -cx '  address 10.1.2.3')" = 1 ] || { echo "$out"; exit 1; }
  exit 0
fi
out=$1 source=$2 libdir=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
set -- -isystem /usr/share/mingw-w64/include $(printf -- '-I%s ' "$@")
# mingw's headers, read as GNU C for the 32-bit MSVC target, with msvcrt's own printf.
cc() { clang --target=i686-pc-windows-msvc -fgnuc-version=12 -D_X86_ -D__USE_MINGW_ANSI_STDIO=0 \
  -Wall -Werror "$@"; }
cc "$@" -c "$source" -o "$work/host.obj"
cc "$@" -c "$here/msvc/entry.c" -o "$work/entry.obj"
llvm-dlltool -m i386 -d "$here/msvc/msvcrt.def" -l "$work/msvcrt.lib"
llvm-dlltool -m i386 -k -d "$here/msvc/ws2_32.def" -l "$work/ws2_32.lib"
lld-link /nologo /out:"$out" /entry:mainCRTStartup /subsystem:console "$work/host.obj" \
  "$work/entry.obj" "$libdir/dnsstub.lib" "$work/msvcrt.lib" "$work/ws2_32.lib"
