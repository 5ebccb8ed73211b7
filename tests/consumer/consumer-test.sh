#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, builds examples/consumer against it
# with find_package and with pkg-config, and runs both programs: against the hosts file
# and against the scripted DNS server in a private network namespace.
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

# With the CMake package.
cmake -S "$source/examples/consumer" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$work/cmake-build" >/dev/null

# With pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -Wall -Werror -o "$work/lookup-pc" "$source/examples/consumer/lookup.c" \
  $(pkg-config --cflags --libs dnsstub) -Wl,-rpath,"$libdir"
test "$(pkg-config --modversion dnsstub)" = "$(sed -n 's/#define DNSSTUB_VERSION "\(.*\)"/\1/p' \
  "$prefix/include/dnsstub_version.h")"

# A hosts file of our own, so the result does not depend on the machine's.
mkdir -p "$work/win/SYSTEM32/DRIVERS/ETC"
printf '127.0.0.1\tlocalhost\n192.0.2.7\tconsumer-host alias-host\n' \
  >"$work/win/SYSTEM32/DRIVERS/ETC/HOSTS"
cat >"$work/scenario" <<'SCENARIO'
record www.consumer.test 300 A 192.0.2.10
record www.consumer.test 300 A 192.0.2.11
SCENARIO

for program in "$work/cmake-build/lookup" "$work/lookup-pc"; do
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
echo "consumer builds with find_package and pkg-config and looks names up"
