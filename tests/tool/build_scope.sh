#!/bin/sh
# A release build with the tests off links the library and the tool, nothing else.
#   build_scope.sh SOURCE_DIR VERSION
set -eu
src=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$src" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDNSSTUB_TESTS=OFF >/dev/null
linked=$(ninja -C "$work" -t targets all | sed -n 's/^\([^ :]*\): [A-Z_]*_LINKER__.*/\1/p' |
  sort | tr '\n' ' ')
expected="libdnsstub.a libdnsstub.so.$version tools/dnsstub/dnsstub "
if [ "$linked" != "$expected" ]; then
  echo "linked: $linked"
  echo "expected: $expected"
  exit 1
fi
