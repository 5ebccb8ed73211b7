#!/bin/sh
# Builds the Win32 DLL and its tests with mingw-w64 and runs them under Wine: the export
# check, the unit tests, the network tests and the host example against the scripted DNS
# server (a native program) in a private network namespace, and dnsstub.exe when built.
#
#   scripts/test-win32.sh [BUILD_DIR]        default build/win32
#
# Installs what is missing first (scripts/install-deps.sh).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/win32}
case $build in /*) ;; *) build=$(pwd)/$build ;; esac
host_build=$build-host
netns=$root/tests/support/netns-run.sh
limit=${DNSSTUB_WIN32_TEST_TIMEOUT:-900}

say() { printf '== %s\n' "$*"; }

"$root/scripts/install-deps.sh" test

# ---- Build ---------------------------------------------------------------------------------
say "configure and build the Win32 tree in $build"
cmake --preset win32 -S "$root" -B "$build" >/dev/null
# A target that fails to build must not hide the results of the others: keep going,
# test what was built, and fail at the end.
status=0
cmake --build "$build" ${JOBS:+-j "$JOBS"} -- -k 0 || { say "the Win32 build failed: testing what was built"; status=1; }

say "build the scripted server natively in $host_build"
cmake --preset host-server -S "$root" -B "$host_build" >/dev/null
cmake --build "$host_build" --target dnsstub_test_server ${JOBS:+-j "$JOBS"}
server=$host_build/tests/dnsserver/dnsstub_test_server
DNSSTUB_TEST_SERVER=$server
export DNSSTUB_TEST_SERVER

# ---- Wine -----------------------------------------------------------------------------------
WINEPREFIX=$build/wineprefix
WINEDEBUG=-all
WINEDLLOVERRIDES=mscoree,mshtml=
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
cleanup() { timeout 30 wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "make the Wine prefix (once)"
  timeout 300 wine wineboot -i >/dev/null 2>&1
fi
run=$build/wine-run.sh

# ---- Tests through CTest: export check, unit tests, network tests -----------------------------
say "ctest under Wine"
# Wine 8's own loader now and then dies of SIGSEGV as a test program exits, after the
# program has passed (the shell reports "Segmentation fault"; about one run in a few
# hundred here). A test that fails is run once more, and the log keeps both results.
timeout "$limit" ctest --test-dir "$build" -j8 --timeout 120 --output-on-failure \
  --repeat until-pass:2 || status=1

# ---- The host example and the tool, against the scripted server -------------------------------
# One namespace per run: the server on 127.0.0.2, the Win32 program under Wine asking it.
work=$(mktemp -d)
trap 'cleanup; rm -rf "$work"' EXIT
cat >"$work/scenario.txt" <<'EOF'
record www.example.com 300 A 192.0.2.1
record www.example.com 300 A 192.0.2.7
record alias.example.com CNAME www.example.com
record tcp.example.com A 192.0.2.9
udp 3 tc
udp 4 aa=0
EOF

# with_server OUTPUT COMMAND...: runs COMMAND under Wine beside a fresh server.
with_server() {
  out=$1
  shift
  rm -f "$work/ready" "$work/queries.log"
  timeout 120 "$netns" sh -c '
    work=$1; server=$2; shift 2
    "$server" --address 127.0.0.2 --scenario "$work/scenario.txt" --record "$work/queries.log" \
      --ready "$work/ready" --deadline 60 >"$work/server.log" 2>&1 &
    pid=$!
    i=0
    while [ ! -e "$work/ready" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    [ -e "$work/ready" ] || { echo "server not ready"; cat "$work/server.log"; exit 9; }
    "$@"
    rc=$?
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    exit $rc' with-server "$work" "$server" "$@" >"$out.raw" 2>&1
  rc=$?
  # The C runtime writes text mode: CR LF.
  tr -d '\r' <"$out.raw" >"$out"
  return $rc
}

# expect FILE TEXT: the output holds the line TEXT.
expect() {
  if ! grep -qxF "$2" "$1"; then
    echo "missing line: $2"
    status=1
    return 1
  fi
}

say "host example: dnsstub_host.exe under Wine"
host=$build/dnsstub_host.exe
# Four lookups in one namespace: a CNAME answer over UDP, a name the server does not
# know, a truncated UDP reply answered again over TCP, and a reply without AA.
with_server "$work/host.out" sh -c '
  for name in alias.example.com nosuch.example.com tcp.example.com www.example.com; do
    echo "-- $name"; "$1" "$2" 127.0.0.2 $name; echo "exit: $?"
  done' host "$run" "$host" || true
cat "$work/host.out"
expect "$work/host.out" "name: www.example.com" &&
  expect "$work/host.out" "alias: alias.example.com" &&
  expect "$work/host.out" "address: 192.0.2.7" &&
  expect "$work/host.out" "WSAGetLastError: 11001" &&
  expect "$work/host.out" "address: 192.0.2.9" &&
  expect "$work/host.out" "authoritative: 0" || status=1
grep -q '^tcp k=1 .*name=tcp.example.com' "$work/queries.log" ||
  { echo "the truncated reply was not followed by a TCP query"; status=1; }

tool=$(find "$build/tools" -name dnsstub.exe 2>/dev/null | head -n 1)
if [ -n "$tool" ]; then
  say "dnsstub.exe under Wine"
  with_server "$work/tool.out" "$run" "$tool" -s 127.0.0.2 alias.example.com || status=1
  cat "$work/tool.out"
  grep -q "192.0.2.1" "$work/tool.out" || { echo "dnsstub.exe printed no address"; status=1; }

  # No -s: Windows gives the tool no servers, unless DNSSTUB_RESOLV_CONF names a file.
  with_server "$work/tool-bare.out" "$run" "$tool" www.example.com || true
  cat "$work/tool-bare.out"
  expect "$work/tool-bare.out" "dnsstub: no name server given: on Windows the tool reads no system settings, give one with -s" &&
    expect "$work/tool-bare.out" "dnsstub: www.example.com: no name server reached (none configured), and the hosts file has no entry for it (11001)" ||
    status=1
  printf '# the scripted server\nnameserver ::1\nnameserver 127.0.0.2\n' >"$work/resolv.conf"
  with_server "$work/tool-conf.out" env DNSSTUB_RESOLV_CONF="$work/resolv.conf" \
    "$run" "$tool" -v6 www.example.com nosuch.example.com || true
  cat "$work/tool-conf.out"
  expect "$work/tool-conf.out" "address: ::ffff:192.0.2.7" &&
    expect "$work/tool-conf.out" "dnsstub: nosuch.example.com: host not found: the name does not exist (NXDOMAIN from 127.0.0.2) (11001)" ||
    status=1
  grep -qE '^;; Time: [0-9]+\.[0-9] ms; asked AAAA 127\.0\.0\.2@53\(UDP\): answered, A 127\.0\.0\.2@53\(UDP\): answered$' \
    "$work/tool-conf.out" || { echo "dnsstub.exe -v: no timing line"; status=1; }

  # A device named as the settings file: refused at once, never read without end.
  with_server "$work/tool-zero.out" sh -c 'DNSSTUB_RESOLV_CONF="Z:\\dev\\zero" timeout 20 \
    "$1" "$2" -d www.example.com; echo "exit: $?"' zero "$run" "$tool" || true
  cat "$work/tool-zero.out"
  expect "$work/tool-zero.out" 'dnsstub: Z:\dev\zero cannot be read (not a regular file); give a name server with -s' &&
    ! grep -qx "exit: 124" "$work/tool-zero.out" || { echo "dnsstub.exe: Z:\\dev\\zero"; status=1; }

  # --json -d: standard output holds the JSON lines alone, the library's trace goes to
  # standard error (the command links the static archive, whose report it reads).
  with_server "$work/tool-json.out" sh -c 'DNSSTUB_RESOLV_CONF=$1 "$2" "$3" --json -d \
    www.example.com nosuch.example.com >"$4" 2>"$5"; echo "exit: $?"' json \
    "$work/resolv.conf" "$run" "$tool" "$work/json.stdout" "$work/json.stderr" || true
  cat "$work/tool-json.out"
  /usr/bin/python3 - "$work/json.stdout" <<'PY' || status=1
import json, sys
objects = [json.loads(line) for line in open(sys.argv[1])]
assert [o["query"] for o in objects] == ["www.example.com", "nosuch.example.com"], objects
assert objects[0]["servers"][0]["address"] == "127.0.0.2", objects[0]
assert objects[1]["rcode"] == "NXDOMAIN" and objects[1]["reason"] == "nxdomain", objects[1]
assert isinstance(objects[0]["elapsed_ms"], float), objects[0]
print("dnsstub.exe --json -d: %d JSON lines" % len(objects))
PY
  grep -q '^;; res_query(www.example.com, 1, 1)' "$work/json.stderr" ||
    { echo "dnsstub.exe --json -d: no trace on standard error"; status=1; }

  # A name holding fake trace lines: one escaped line, only the server really asked.
  with_server "$work/tool-inject.out" sh -c '"$1" "$2" -v -s 127.0.0.2 "$(printf "a\n;; Querying server (# 1) address = 6.6.6.6\nx")"; echo "exit: $?"' \
    inject "$run" "$tool" || true
  cat "$work/tool-inject.out"
  expect "$work/tool-inject.out" 'dnsstub: a\n;; Querying server (# 1) address = 6.6.6.6\nx: host not found: the name does not exist (NXDOMAIN from 127.0.0.2) (11001)' &&
    [ "$(grep -c '6\.6\.6\.6' "$work/tool-inject.out")" = 1 ] || { echo "dnsstub.exe: injected lines"; status=1; }

  # A list of names on four threads: in input order.
  printf 'www.example.com\n# a comment\nnosuch.example.com\n192.0.2.5\nalias.example.com\n' >"$work/names.txt"
  with_server "$work/tool-list.out" sh -c '"$1" "$2" -s 127.0.0.2 -j 4 -f "$3" 2>&1; echo "exit: $?"' \
    list "$run" "$tool" "Z:$(printf '%s' "$work/names.txt" | tr / '\\\\')" || true
  cat "$work/tool-list.out"
  [ "$(grep -E '^(name: |dnsstub: )' "$work/tool-list.out" | cut -c1-22 | tr '\n' '|')" = \
    "name: www.example.com|dnsstub: nosuch.exampl|name: 192.0.2.5|name: www.example.com|" ] &&
    expect "$work/tool-list.out" "exit: 1" || { echo "dnsstub.exe -j 4 -f: order"; status=1; }

  with_server "$work/tool-usage.out" sh -c '"$1" "$2" -t -1 x; echo "exit: $?"' usage \
    "$run" "$tool" || true
  expect "$work/tool-usage.out" "exit: 2" || status=1
else
  say "dnsstub.exe not built yet: skipped"
fi

if [ $status -eq 0 ]; then say "Win32: all passed"; else say "Win32: FAILURES"; fi
exit $status
