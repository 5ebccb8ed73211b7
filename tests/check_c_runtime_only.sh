#!/bin/sh
# The static library asks nothing of the C++ runtime: every name its objects leave
# undefined, once the archive's own definitions are taken away, is a C name.
set -eu
lib=$1
defined=$(nm --defined-only "$lib" 2>/dev/null | awk 'NF == 3 {print $3}' | sort -u)
undefined=$(nm -u "$lib" 2>/dev/null | awk '$1 == "U" {print $2}' | sort -u)
external=$(printf '%s\n' "$undefined" | grep -vxF "$defined" || true)
cxx=$(printf '%s\n' "$external" | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_|__dynamic_cast)' || true)
if [ -n "$cxx" ]; then
  echo "needs the C++ runtime:"; printf '  %s\n' $cxx
  exit 1
fi
echo "external names: $(printf '%s ' $external)"
