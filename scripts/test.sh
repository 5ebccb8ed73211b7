#!/usr/bin/env bash
# The test command: installs what the tests need when it is missing, builds the presets
# and runs every test, then prints one summary line.
#   DNSSTUB_STAGES  space-separated stages to run (default: all of them)
#   DNSSTUB_JOBS    cores to use (default: all of them)
#   FUZZ_SECONDS    seconds per fuzz target (default 30)
# With four cores or more, independent stages run side by side, each logging to
# build/stages/<stage>.log, printed whole when the stage ends; with fewer, one at a time.
set -uo pipefail
cd "$(dirname "$0")/.."
cores=${DNSSTUB_JOBS:-$(nproc)}

scripts/install-deps.sh test || { echo "could not install the test dependencies"; exit 1; }

stages=${DNSSTUB_STAGES:-"debug asan tsan release win32 package fuzz memcheck bench"}

# Stages that may run side by side, and the cores each gets.
if [ "$cores" -ge 12 ]; then
  lanes=4
elif [ "$cores" -ge 4 ]; then
  lanes=2
else
  lanes=1
fi
jobs=$(((cores + lanes - 1) / lanes))
[ "$jobs" -lt 2 ] && jobs=2
# Every stage's script builds and runs with this many jobs.
export JOBS=$jobs

preset_tests() {
  local preset=$1
  # Tests on, whatever an earlier configure of the same folder chose.
  cmake --preset "$preset" -DDNSSTUB_TESTS=ON >/dev/null &&
    cmake --build --preset "$preset" -j "$jobs" &&
    ctest --preset "$preset" -j "$jobs" --no-tests=error
}

stage_command() {
  case $1 in
  debug | asan | tsan) preset_tests "$1" ;;
  # Built and run once so the benchmarks and the consumer test cannot rot.
  release) preset_tests release ;;
  win32) scripts/test-win32.sh ;;
  # The release packages and the release DLL, as a user unpacks and links them.
  package) scripts/test-packages.sh ;;
  fuzz) scripts/fuzz.sh "${FUZZ_SECONDS:-30}" ;;
  memcheck) scripts/memcheck.sh ;;
  # Benchmarks are not tests: each runs once with a tiny count, judging no time.
  bench) scripts/bench.sh --smoke ;;
  *) echo "unknown stage: $1"; return 1 ;;
  esac
}

logs=build/stages
mkdir -p "$logs"

# run_stage NAME: runs one stage and records its result and seconds in $logs/NAME.result.
run_stage() {
  local name=$1 start=$SECONDS rc=0
  stage_command "$name" || rc=$?
  echo "$rc $((SECONDS - start))" >"$logs/$name.result"
}

report_stage() {
  local name=$1 rc seconds
  read -r rc seconds <"$logs/$name.result" 2>/dev/null || { rc=1; seconds=?; }
  if [ "$rc" -eq 0 ]; then
    echo "=== $name: passed ($seconds s)"
    passed=$((passed + 1))
  else
    echo "=== $name: FAILED ($seconds s)"
    failed=$((failed + 1))
    failed_stages+=("$name")
  fi
}

# Units run one after another inside: package uses the Wine prefix of the win32 tree, so
# the two never run at once. The longest units start first.
units=()
chain=""
for stage in $stages; do
  case $stage in win32 | package) chain="$chain $stage" ;; esac
done
[ -n "$chain" ] && units+=("$chain")
for first in tsan memcheck asan fuzz debug release bench; do
  for stage in $stages; do [ "$stage" = "$first" ] && units+=("$stage"); done
done
for stage in $stages; do
  case " ${units[*]} " in *" $stage "*) ;; *) units+=("$stage") ;; esac
done

passed=0
failed=0
failed_stages=()
rm -f "$logs"/*.result "$logs"/*.log

if [ "$lanes" -eq 1 ]; then
  for unit in "${units[@]}"; do
    for stage in $unit; do
      echo
      echo "=== $stage"
      run_stage "$stage"
      report_stage "$stage"
    done
  done
else
  echo "running up to $lanes stages at once, $jobs cores each; logs in $logs/"
  declare -A unit_of
  next=0
  running=0
  while [ "$next" -lt ${#units[@]} ] || [ "$running" -gt 0 ]; do
    while [ "$running" -lt "$lanes" ] && [ "$next" -lt ${#units[@]} ]; do
      unit=${units[$next]}
      next=$((next + 1))
      (for stage in $unit; do run_stage "$stage" >"$logs/$stage.log" 2>&1 </dev/null; done) &
      unit_of[$!]=$unit
      running=$((running + 1))
      echo "started:$unit"
    done
    wait -n -p done_pid
    running=$((running - 1))
    for stage in ${unit_of[$done_pid]}; do
      echo
      echo "=== $stage"
      cat "$logs/$stage.log"
      report_stage "$stage"
    done
  done
fi

echo
[ ${#failed_stages[@]} -gt 0 ] && echo "failed stages: ${failed_stages[*]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
