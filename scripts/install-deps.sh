#!/usr/bin/env bash
# Installs what building and testing dnsstub needs, from Debian's archive, when missing.
# Usage: scripts/install-deps.sh [build|test]   (default: test, which includes build)
set -euo pipefail
what=${1:-test}

build_packages=(cmake ninja-build g++ make)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev googletest valgrind strace clang
  libclang-rt-14-dev python3 python3-dnspython knot knot-dnsutils iproute2 util-linux
  libc-ares-dev gnuplot-nox g++-mingw-w64-i686 wine wine32:i386 man-db groff-base
  pkg-config procps lintian dpkg-dev unzip zip time llvm lld)

packages=("${build_packages[@]}")
[ "$what" = test ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q \
  "${missing[@]}"
