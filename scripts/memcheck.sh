#!/bin/sh
# Runs the network test program once under valgrind memcheck, inside a private network
# namespace (tests/support/netns-run.sh), and then the unit test programs: any memory
# error or definite leak fails the run. The scripted DNS server the network tests start
# is a child process and is not traced.
#
#   scripts/memcheck.sh            builds build/memcheck (debug) first
#   BUILD_DIR=build/debug scripts/memcheck.sh    uses an existing debug build
#
# Needs valgrind, and unshare and ip (util-linux, iproute2) for the namespace.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/memcheck}
case $build in /*) ;; *) build=$root/$build ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$build"

logs=$build/memcheck
mkdir -p "$logs"
valgrind_run() {
    name=$1
    shift
    $wrap valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=definite --show-leak-kinds=definite --track-fds=no \
        --log-file="$logs/$name.log" "$@"
}

status=0
wrap=
report() {
    if [ "$2" -eq 0 ]; then
        echo "memcheck $1: clean"
    else
        echo "memcheck $1: FAILED ($2), see $logs/$1.log"
        grep -E 'ERROR SUMMARY|definitely lost|Invalid|uninitialised' "$logs/$1.log" | head -n 8
        status=1
    fi
}

net=$build/tests/net/net_tests
if [ -x "$net" ]; then
    rc=0
    # valgrind itself runs inside the namespace, so that it traces the test program.
    wrap=$root/tests/support/netns-run.sh
    DNSSTUB_BUILD_DIR=$build valgrind_run net_tests "$net" --gtest_brief=1 \
        >"$logs/net_tests.out" 2>&1 || rc=$?
    wrap=
    report net_tests "$rc"
else
    echo "memcheck: $net not built" >&2
    status=1
fi

for unit in "$build"/tests/unit_*; do
    [ -x "$unit" ] || continue
    name=$(basename "$unit")
    rc=0
    DNSSTUB_BUILD_DIR=$build valgrind_run "$name" "$unit" --gtest_brief=1 \
        >"$logs/$name.out" 2>&1 || rc=$?
    report "$name" "$rc"
done
exit $status
