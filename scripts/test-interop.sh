#!/bin/sh
# The interop tests on their own: installs Knot DNS and dnspython when missing, builds
# the debug preset (or the preset named as $1, e.g. asan or win32) and runs every
# interop test. Each test starts its own knotd in a private network namespace.
set -eu
cd "$(dirname "$0")/.."
preset=${1:-debug}
build=build/interop-$preset
tests/interop/install-deps.sh
cmake --preset "$preset" -B "$build" >/dev/null
cmake --build "$build" --target interop_lookup interop_print
cmake --build "$build" --target dnsstub_tool || echo "test-interop: dnsstub command not built" >&2
ctest --test-dir "$build" -R '^interop\.' --output-on-failure
