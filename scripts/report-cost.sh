#!/usr/bin/env bash
# What recording the lookup report costs: the serial benchmark's dnsstub loop under
# callgrind (2000 lookups against Knot DNS in a private network namespace), built as the
# release preset with line tables (-g changes no code), and the instructions that ran on
# the report's own lines (src/frame/lookup_report.h, inlined where they are called) and on
# the lines that call it.
#   scripts/report-cost.sh [BUILD_DIR]        default build/report-cost
# Needs: knot valgrind python3 util-linux iproute2, as scripts/bench.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/report-cost}
cmake --preset release -S "$root" -B "$build" -DDNSSTUB_TESTS=OFF -DDNSSTUB_TOOLS=OFF \
  -DDNSSTUB_BENCH=ON -DCMAKE_CXX_FLAGS=-g >/dev/null
cmake --build "$build" --target dnsstub_bench_lookup >/dev/null
out=$build/results
mkdir -p "$out"
count=2000
timeout 600 "$root/tests/support/netns-run.sh" /usr/bin/python3 - "$root" \
  "$build/bench/dnsstub_bench_lookup" "$out" "$count" <<'PY'
import sys
sys.path.insert(0, sys.argv[1] + "/bench")
import lookup_driver as d
with d.Knot():
    n = d.run_callgrind(sys.argv[2], "dnsstub", int(sys.argv[4]), sys.argv[3])
print("instructions per lookup: %.0f" % n)
PY
callgrind_annotate --auto=yes --show-percs=no "$out/callgrind.dnsstub.out" >"$out/annotated.txt"
awk -v count="$count" '
  /-- Auto-annotated source: / { file = $NF; next }
  !/^ *[0-9,]+ / || /=>/ { next }
  { n = $1; gsub(",", "", n) }
  file ~ /lookup_report\.h$/ { own += n; next }
  /report_|search\.(sent|heard|exchange_code|cause) =|s\.cause =/ { calls += n }
  END { printf "the report: %.0f on its own lines, %.0f on the lines that call it, %.0f per lookup\n",
               own / count, calls / count, (own + calls) / count }' "$out/annotated.txt"
