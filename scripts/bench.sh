#!/usr/bin/env bash
# Builds and runs the benchmarks: serial lookups against Knot DNS in a private network
# namespace (dnsstub, the bare-socket limits, c-ares), the same from 8 threads at once,
# the micro benchmarks beside c-ares, callgrind instruction counts, then the report and
# the round-trip plot.
#
#   scripts/bench.sh [--smoke] [--tool] [--build DIR] [--out DIR] [--rounds N] [--count N]
#                    [--against REV]
#
# --smoke builds everything and runs each benchmark once with a tiny count, judging no
# time, so they cannot rot. --against REV then builds commit REV (from git archive, in
# BUILD-REV) and runs the same benchmarks on it with this tree's driver and report, into
# OUT-REV: the figures of a change beside those of the commit before it, taken on the
# same machine one after the other. --tool runs only the dnsstub command's benchmark: 10,000
# distinct names from a file, -j 1 against -j 8, beside the library's serial loop, and
# the command's peak memory for 1,000,000 numeric names at -j 1 and -j 8 (no server
# needed). Needs: libbenchmark-dev libc-ares-dev knot valgrind strace gnuplot-nox python3
# util-linux iproute2 time (scripts/install-deps.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
smoke=0
tool_only=0
source=$root
build=$root/build/bench
out=
against=
rounds=7
count=20000
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) smoke=1 ;;
    --tool) tool_only=1 ;;
    --build) build=$2; shift ;;
    --out) out=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --count) count=$2; shift ;;
    --against) against=$2; shift ;;
    # The tree to build, when it is not this one (--against).
    --source) source=$2; shift ;;
    *) echo "usage: $0 [--smoke] [--tool] [--build DIR] [--out DIR] [--rounds N] [--count N] [--against REV]" >&2; exit 2 ;;
  esac
  shift
done
out=${out:-$build/results}

cmake -S "$source" --preset release -B "$build" -DDNSSTUB_TESTS=OFF -DDNSSTUB_TOOLS=ON -DDNSSTUB_BENCH=ON >/dev/null
cmake --build "$build" ${JOBS:+-j "$JOBS"} --target dnsstub_bench_lookup dnsstub_bench_threads dnsstub_bench_micro \
  dnsstub_tool
tool=$build/tools/dnsstub/dnsstub
lookup=$build/bench/dnsstub_bench_lookup
threads=$build/bench/dnsstub_bench_threads
micro=$build/bench/dnsstub_bench_micro
if [ ! -x "$lookup" ] || [ ! -x "$threads" ] || [ ! -x "$micro" ]; then
  echo "benchmarks not built: Google Benchmark or c-ares missing (scripts/install-deps.sh)" >&2
  exit 1
fi
rm -rf "$out"
mkdir -p "$out"

if [ $smoke -eq 1 ]; then
  rounds=1
  count=5
  threads_rounds=1
  threads_count=5
  micro_args=(--benchmark_min_time=0.0001)
  callgrind_count=5
  strace_count=5
  tool_rounds=1
  tool_count=20
  memory_count=1000
else
  memory_count=1000000
  tool_rounds=3
  tool_count=10000
  micro_args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
  callgrind_count=2000
  strace_count=2000
  threads_rounds=5
  threads_count=10000
fi

tool_args=(--tool "$tool" --tool-rounds "$tool_rounds" --tool-count "$tool_count")

# Peak resident memory of the command over a long list: numeric names, answered without
# a server, so the window of pending results is all that could grow.
batch_memory() {
  local names=$out/batch-names.txt
  /usr/bin/python3 -c "
import sys
with open(sys.argv[1], 'w') as f:
    for i in range(int(sys.argv[2])):
        f.write('10.%d.%d.%d\\n' % (i >> 16, (i >> 8) & 255, i & 255))" "$names" "$memory_count"
  echo "== the dnsstub command's peak memory: $memory_count numeric names from a file"
  for jobs in 1 8; do
    DNSSTUB_RESOLV_CONF=/dev/null /usr/bin/time -f "-j $jobs: max RSS %M KB, %e s" \
      "$tool" -j "$jobs" -f "$names" 2>&1 >/dev/null | tee -a "$out/batch_memory.txt"
  done
  rm -f "$names"
}

if [ $tool_only -eq 1 ]; then
  batch_memory
  echo "== the dnsstub command: a list of names, -j 1 and -j 8 (private network namespace)"
  timeout 900 "$root/tests/support/netns-run.sh" /usr/bin/python3 "$root/bench/lookup_driver.py" \
    --lookup "$lookup" --out "$out" --threads-lookup "$threads" --threads 8 --only-tool \
    "${tool_args[@]}"
  exit 0
fi

batch_memory

echo "== micro benchmarks"
"$micro" "${micro_args[@]}" --benchmark_out="$out/micro.json" --benchmark_out_format=json

echo "== serial lookups against knotd, then from 8 threads (private network namespace)"
timeout 900 "$root/tests/support/netns-run.sh" /usr/bin/python3 "$root/bench/lookup_driver.py" \
  --lookup "$lookup" --out "$out" --rounds "$rounds" --count "$count" \
  --callgrind-count "$callgrind_count" --strace-count "$strace_count" \
  --threads-lookup "$threads" --threads 8 --threads-rounds "$threads_rounds" \
  --threads-count "$threads_count" "${tool_args[@]}"

echo "== report"
/usr/bin/python3 "$root/bench/report.py" "$out" >/dev/null
if command -v gnuplot >/dev/null; then
  gnuplot -e "dir='$out'; out='$out/rtt.png'" "$root/bench/rtt.gnuplot"
fi
echo "report: $out/report.md   plot: $out/rtt.png"

if [ -n "$against" ]; then
  base=$build-$against
  rm -rf "$base/src"
  mkdir -p "$base/src"
  git -C "$root" archive "$against" | tar -x -C "$base/src"
  echo "== the same on $against"
  again=(--source "$base/src" --build "$base/build" --out "$out-$against")
  if [ $smoke -eq 1 ]; then again+=(--smoke); else again+=(--rounds "$rounds" --count "$count"); fi
  "$0" "${again[@]}"
fi
