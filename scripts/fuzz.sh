#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one for
# SECONDS_PER_TARGET seconds (default 60) on a scratch copy of its committed corpus,
# the targets side by side, at most JOBS at a time (default: the number of cores).
# Fails when any target reports a finding; prints the executions of every target.
#
#   scripts/fuzz.sh            CI: 60 s per target
#   scripts/fuzz.sh 30         a quicker pass
#   JOBS=9 scripts/fuzz.sh 14400   a release check: four hours per target, all at once
#
# Findings (crash-*, leak-*, timeout-* inputs) are kept in build/fuzz/findings/<target>;
# replay one with build/fuzz/fuzz/fuzz_<target> FILE, and add it to
# fuzz/corpus/<target>/ as a regression fixture once the fault is fixed.
# New coverage found during the run stays in build/fuzz/work/<target>; merge it into the
# committed corpus with: build/fuzz/fuzz/fuzz_<target> -merge=1 fuzz/corpus/<target> DIR
# Needs clang 14 with libclang-rt-14-dev (the fuzzer runtime).
set -eu

seconds=${1:-60}
case $seconds in '' | *[!0-9]*) echo "usage: $0 [SECONDS_PER_TARGET]" >&2; exit 2 ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${JOBS:-$(nproc)}
list=$root/fuzz/targets.txt
targets=$(sed -n 's/^\([a-z_]*\) .*/\1/p' "$list")

cmake --preset fuzz -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target fuzz_all -j "$jobs"

dict_of() { sed -n "s/^$1 //p" "$list"; }

run_one() {
    t=$1
    work=$build/work/$t findings=$build/findings/$t
    rm -rf "$work" && mkdir -p "$work" "$findings"
    cp "$root/fuzz/corpus/$t/"* "$work/"
    # Each target writes its own temporary files; the run gets its own TMPDIR.
    tmp=$build/tmp/$t && rm -rf "$tmp" && mkdir -p "$tmp"
    TMPDIR=$tmp UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=4096 -dict="$root/fuzz/$(dict_of "$t")" -artifact_prefix="$findings/" \
        -print_final_stats=1 "$work" >"$build/logs/$t.log" 2>&1
}

mkdir -p "$build/logs"
pids=""
running=0
for t in $targets; do
    (run_one "$t"; echo $? >"$build/logs/$t.rc") &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait
        running=0
    fi
done
wait

status=0
printf '%-14s %14s %10s  %s\n' target executions exec/s result
for t in $targets; do
    log=$build/logs/$t.log
    rc=$(cat "$build/logs/$t.rc" 2>/dev/null || echo 1)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    if [ "$rc" -eq 0 ] && ! ls "$build/findings/$t/" 2>/dev/null | grep -q .; then
        result=ok
    else
        result="FINDING (see $log)"
        status=1
    fi
    printf '%-14s %14s %10s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$result"
done
if [ "$status" -ne 0 ]; then
    for t in $targets; do
        if ls "$build/findings/$t/" 2>/dev/null | grep -q .; then
            echo "== $t"
            grep -E 'ERROR|check failed|SUMMARY' "$build/logs/$t.log" | head -n 5
            ls "$build/findings/$t/"
        fi
    done
fi
exit $status
