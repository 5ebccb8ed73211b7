#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, builds examples/consumer (a C-only
# project) against it with find_package and with pkg-config, for the shared and for the
# static library, and runs each program: against the hosts file and against the scripted
# DNS server in a private network namespace. C and C++ hosts that define the library's
# internal names themselves link the static library. The installed tool runs from its prefix.
#   consumer-test.sh BUILD_DIR SOURCE_DIR TEST_SERVER
set -euo pipefail
build=$1
source=$2
server=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
libdir=$(dirname "$(find "$prefix" -name 'libdnsstub.so.0' | head -n 1)")
test -L "$libdir/libdnsstub.so" && test -f "$libdir/libdnsstub.a"
test -f "$prefix/include/dnsstub.h"

# With the CMake package: the shared library, and the static one.
cmake -S "$source/examples/consumer" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
cmake -S "$source/examples/consumer" -B "$work/cmake-static" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DLOOKUP_STATIC=ON >/dev/null
cmake --build "$work/cmake-static" >/dev/null

# With pkg-config: the shared library, and the static one with the flags --static gives.
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -Wall -Werror -o "$work/lookup-pc" "$source/examples/consumer/lookup.c" \
  $(pkg-config --cflags --libs dnsstub) -Wl,-rpath,"$libdir"
cc -Wall -Werror -o "$work/lookup-pc-static" "$source/examples/consumer/lookup.c" \
  $(pkg-config --cflags dnsstub) -Wl,-Bstatic $(pkg-config --static --libs dnsstub) -Wl,-Bdynamic

# Hosts whose own global names are the library's internal ones link the archive beside
# them, from C and from C++, and still look a name up.
static_flags="$(pkg-config --cflags dnsstub) -Wl,-Bstatic $(pkg-config --static --libs dnsstub) -Wl,-Bdynamic"
cc -Wall -Werror -o "$work/clash-c" "$source/tests/consumer/name_clash_host.c" $static_flags
c++ -Wall -Werror -o "$work/clash-cxx" "$source/tests/consumer/name_clash_host.cpp" $static_flags
grep -qx 'c host 3 7 host' <<<"$("$work/clash-c")"
grep -qx 'c++ host 4 7' <<<"$("$work/clash-cxx")"

# A static link holds the library itself and needs no C++ runtime.
for program in "$work/cmake-static/lookup" "$work/lookup-pc-static"; do
  if readelf -d "$program" | grep -E 'NEEDED.*(libdnsstub|libstdc\+\+|libgcc_s)'; then
    echo "$program needs a shared library it should not"; exit 1
  fi
done
test "$(pkg-config --modversion dnsstub)" = "$(sed -n 's/#define DNSSTUB_VERSION "\(.*\)"/\1/p' \
  "$prefix/include/dnsstub_version.h")"

# A C89 host of the report header, linked with the shared library and with the archive.
printf 'udp * rcode=5\n' >"$work/refusing"
cc -std=c89 -pedantic -Wall -Werror -o "$work/report-pc" "$source/tests/consumer/report_client.c" \
  $(pkg-config --cflags --libs dnsstub) -Wl,-rpath,"$libdir"
cc -std=c89 -pedantic -Wall -Werror -o "$work/report-static" \
  "$source/tests/consumer/report_client.c" $static_flags
for program in "$work/report-pc" "$work/report-static"; do
  out=$("$source/tests/support/netns-run.sh" "$source/tests/dnsserver/run-beside.sh" \
    "$server" 127.0.0.1 "$work/refusing" "$work/record" 20 -- "$program" www.consumer.test 127.0.0.1)
  [ "$out" = "$(printf 'cause rejected 11002\n  rejected REFUSED')" ] ||
    { echo "$program read: $out"; exit 1; }
done

# A hosts file of our own, so the result does not depend on the machine's.
mkdir -p "$work/win/SYSTEM32/DRIVERS/ETC"
printf '127.0.0.1\tlocalhost\n192.0.2.7\tconsumer-host alias-host\n' \
  >"$work/win/SYSTEM32/DRIVERS/ETC/HOSTS"
cat >"$work/scenario" <<'SCENARIO'
record www.consumer.test 300 A 192.0.2.10
record www.consumer.test 300 A 192.0.2.11
SCENARIO

for program in "$work/cmake-build/lookup" "$work/lookup-pc" "$work/cmake-static/lookup" \
  "$work/lookup-pc-static"; do
  out=$(windir=$work/win "$program" alias-host)
  grep -qx 'name consumer-host' <<<"$out"
  grep -qx '  address 192.0.2.7' <<<"$out"
  out=$("$source/tests/support/netns-run.sh" "$source/tests/dnsserver/run-beside.sh" \
    "$server" 127.0.0.1 "$work/scenario" "$work/record" 20 -- "$program" www.consumer.test 127.0.0.1)
  grep -qx 'name www.consumer.test' <<<"$out"
  grep -qx '  address 192.0.2.10' <<<"$out"
  grep -qx '  address 192.0.2.11' <<<"$out"
  grep -qx 'authoritative 1' <<<"$out"
done

# The installed tool is a client of the installed shared library, found through its
# relative run path, also after the prefix has moved, with no LD_LIBRARY_PATH. No resolv.conf: the hosts file answers, and
# nothing leaves the machine.
readelf -d "$prefix/bin/dnsstub" | grep -E 'RUNPATH|RPATH' | grep -qF '[$ORIGIN/'
readelf -d "$prefix/bin/dnsstub" | grep -q 'NEEDED.*\[libdnsstub\.so\.0\]' ||
  { echo "the installed tool does not use the shared library"; exit 1; }
mv "$prefix" "$work/moved"
ldd "$work/moved/bin/dnsstub" | grep -qF "libdnsstub.so.0 => $work/moved/" ||
  { echo "the installed tool loads another library:"; ldd "$work/moved/bin/dnsstub"; exit 1; }
out=$(env -u LD_LIBRARY_PATH windir=$work/win DNSSTUB_RESOLV_CONF=/dev/null \
  "$work/moved/bin/dnsstub" localhost)
grep -qx 'name: localhost' <<<"$out"
grep -qx 'address: 127.0.0.1' <<<"$out"
echo "consumer builds with find_package and pkg-config, shared and static, and looks names" \
  "up; hosts with the internal names link the archive; a C89 host reads the report;" \
  "the installed tool runs on the installed shared library from its prefix"
