#!/usr/bin/env bash
# Builds and runs the benchmarks: serial lookups against Knot DNS in a private network
# namespace (dnsstub, the bare-socket limits, c-ares), the same from 8 threads at once,
# the micro benchmarks beside c-ares, callgrind instruction counts, then the report and
# the round-trip plot.
#
#   scripts/bench.sh [--smoke] [--build DIR] [--out DIR] [--rounds N] [--count N]
#
# --smoke builds everything and runs each benchmark once with a tiny count, judging no
# time, so they cannot rot. Needs: libbenchmark-dev libc-ares-dev knot valgrind
# gnuplot-nox python3 util-linux iproute2 (scripts/install-deps.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
smoke=0
build=$root/build/bench
out=
rounds=11
count=20000
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) smoke=1 ;;
    --build) build=$2; shift ;;
    --out) out=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --count) count=$2; shift ;;
    *) echo "usage: $0 [--smoke] [--build DIR] [--out DIR] [--rounds N] [--count N]" >&2; exit 2 ;;
  esac
  shift
done
out=${out:-$build/results}

cmake --preset release -B "$build" -DDNSSTUB_TESTS=OFF -DDNSSTUB_TOOLS=OFF -DDNSSTUB_BENCH=ON >/dev/null
cmake --build "$build" --target dnsstub_bench_lookup dnsstub_bench_threads dnsstub_bench_micro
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
else
  micro_args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
  callgrind_count=2000
  threads_rounds=5
  threads_count=10000
fi

echo "== micro benchmarks"
"$micro" "${micro_args[@]}" --benchmark_out="$out/micro.json" --benchmark_out_format=json

echo "== serial lookups against knotd, then from 8 threads (private network namespace)"
timeout 900 "$root/tests/support/netns-run.sh" /usr/bin/python3 "$root/bench/lookup_driver.py" \
  --lookup "$lookup" --out "$out" --rounds "$rounds" --count "$count" \
  --callgrind-count "$callgrind_count" \
  --threads-lookup "$threads" --threads 8 --threads-rounds "$threads_rounds" \
  --threads-count "$threads_count"

echo "== report"
/usr/bin/python3 "$root/bench/report.py" "$out" >/dev/null
if command -v gnuplot >/dev/null; then
  gnuplot -e "dir='$out'; out='$out/rtt.png'" "$root/bench/rtt.gnuplot"
fi
echo "report: $out/report.md   plot: $out/rtt.png"
