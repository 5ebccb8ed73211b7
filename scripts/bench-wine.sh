#!/bin/sh
# The Win32 DLL under Wine: serial lookups through gethostbyname_nt beside a raw Winsock
# loop (a fresh UDP socket per query), against the scripted server in a private network
# namespace, rounds interleaved. Needs a built Win32 tree (scripts/test-win32.sh makes
# build/win32 and the native server in build/win32-host).
#   scripts/bench-wine.sh [BUILD_DIR] [COUNT] [ROUNDS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/win32}
count=${2:-3000}
rounds=${3:-3}
server=$build-host/tests/dnsserver/dnsstub_test_server
cmake --build "$build" --target dnsstub_bench_wine >/dev/null
scenario=$(mktemp)
trap 'rm -f "$scenario" "$scenario.log"' EXIT
echo 'record www.bench.test 300 A 192.0.2.80' >"$scenario"
"$root/tests/support/netns-run.sh" "$root/tests/dnsserver/run-beside.sh" "$server" 127.0.0.2 \
  "$scenario" "$scenario.log" 600 -- sh -c '
  for i in $(seq "$3"); do
    for mode in dnsstub raw; do
      "$1/wine-run.sh" "$1/bench/dnsstub_bench_wine.exe" $mode 127.0.0.2 www.bench.test "$2"
    done
  done' bench "$build" "$count" "$rounds" | tr -d '\r'
