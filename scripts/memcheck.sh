#!/bin/sh
# Runs the network test program once under valgrind memcheck, inside a private network
# namespace (tests/support/netns-run.sh), and then the unit test programs: any memory
# error or definite leak fails the run. The scripted DNS server the network tests start
# is a child process and is not traced.
#
#   scripts/memcheck.sh            builds build/memcheck (debug) first
#   BUILD_DIR=build/debug scripts/memcheck.sh    uses an existing debug build
#
# The programs run side by side, JOBS at a time (default: the number of cores).
# Needs valgrind, and unshare and ip (util-linux, iproute2) for the namespace.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/memcheck}
case $build in /*) ;; *) build=$root/$build ;; esac
jobs=${JOBS:-$(nproc)}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$build" -j "$jobs"

logs=$build/memcheck
mkdir -p "$logs"
status=0
report() {
    rc=$(cat "$logs/$1.rc" 2>/dev/null || echo 1)
    if [ "$rc" -eq 0 ]; then
        echo "memcheck $1: clean"
    else
        echo "memcheck $1: FAILED ($rc), see $logs/$1.log"
        grep -E 'ERROR SUMMARY|definitely lost|Invalid|uninitialised' "$logs/$1.log" | head -n 8
        status=1
    fi
}

# start NAME WRAP PROGRAM: runs PROGRAM under valgrind in the background; WRAP (or -)
# runs valgrind itself, so that it traces the program.
start() {
    name=$1 run_wrap=$2 program=$3
    [ "$run_wrap" = - ] && run_wrap=
    (
        rc=0
        DNSSTUB_BUILD_DIR=$build $run_wrap valgrind --tool=memcheck --error-exitcode=99 \
            --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite \
            --track-fds=no --log-file="$logs/$name.log" "$program" --gtest_brief=1 \
            >"$logs/$name.out" 2>&1 || rc=$?
        echo "$rc" >"$logs/$name.rc"
    ) &
}

names=
net=$build/tests/net/net_tests
rm -f "$logs"/*.rc
if [ -x "$net" ]; then
    # The longest run, beside all the others, in a private network namespace.
    start net_tests "$root/tests/support/netns-run.sh" "$net"
    names=net_tests
else
    echo "memcheck: $net not built" >&2
    status=1
fi
# The unit programs in batches of the cores left.
batch=$((jobs > 2 ? jobs - 1 : 1))
running=0
for unit in "$build"/tests/unit_*; do
    [ -x "$unit" ] || continue
    start "$(basename "$unit")" - "$unit"
    names="$names $(basename "$unit")"
    pids="${pids:-} $!"
    running=$((running + 1))
    if [ "$running" -ge "$batch" ]; then
        wait $pids
        pids= running=0
    fi
done
wait
for name in $names; do report "$name"; done
exit $status
