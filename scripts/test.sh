#!/usr/bin/env bash
# The test command: installs what the tests need when it is missing, builds the presets
# and runs every test, then prints one summary line.
#   DNSSTUB_STAGES  space-separated stages to run (default: all of them)
#   FUZZ_SECONDS    seconds per fuzz target (default 30)
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh test || { echo "could not install the test dependencies"; exit 1; }

stages=${DNSSTUB_STAGES:-"debug asan tsan release win32 package fuzz memcheck bench"}
passed=0
failed=0
failed_stages=()

run_stage() {
  local name=$1
  shift
  echo
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    echo "=== $name: passed ($((SECONDS - start)) s)"
    passed=$((passed + 1))
  else
    echo "=== $name: FAILED ($((SECONDS - start)) s)"
    failed=$((failed + 1))
    failed_stages+=("$name")
  fi
}

preset_tests() {
  local preset=$1
  # Tests on, whatever an earlier configure of the same folder chose.
  cmake --preset "$preset" -DDNSSTUB_TESTS=ON >/dev/null &&
    cmake --build --preset "$preset" -j "$jobs" &&
    ctest --preset "$preset" -j "$jobs" --no-tests=error
}

for stage in $stages; do
  case $stage in
  debug | asan | tsan) run_stage "$stage" preset_tests "$stage" ;;
  release)
    # Built and run once so the benchmarks and the consumer test cannot rot.
    run_stage release preset_tests release ;;
  # A stage whose script is missing fails like one whose script fails.
  win32) run_stage win32 scripts/test-win32.sh ;;
  # The release packages and the release DLL, as a user unpacks and links them.
  package) run_stage package env JOBS="$jobs" scripts/test-packages.sh ;;
  fuzz) run_stage fuzz scripts/fuzz.sh "${FUZZ_SECONDS:-30}" ;;
  memcheck) run_stage memcheck scripts/memcheck.sh ;;
  # Benchmarks are not tests: each runs once with a tiny count, judging no time.
  bench) run_stage bench scripts/bench.sh --smoke ;;
  *) echo "unknown stage: $stage"; failed=$((failed + 1)); failed_stages+=("$stage") ;;
  esac
done

echo
[ ${#failed_stages[@]} -gt 0 ] && echo "failed stages: ${failed_stages[*]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
