#!/bin/sh
# The shared library exports exactly the public names, and its own calls bind to its
# own code (-Bsymbolic), not to the C library's functions of the same names.
set -eu
lib=$1
allowed="GetLastError IsAuthoritativeAnswer SetLastError WSAGetLastError WSASetLastError
gethostbyname_nt inet_aton res_addnameserver res_config res_init"
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBVW]$/ {print $3}' | sort)
expected=$(printf '%s\n' $allowed | sort)
status=0
extra=$(printf '%s\n' "$actual" | grep -vxF "$expected" || true)
if [ -n "$extra" ]; then
  echo "exported but not public:"; printf '  %s\n' $extra; status=1
fi
# Only names that are implemented so far must be present; none may be missing once built.
for name in $allowed; do
  printf '%s\n' "$actual" | grep -qx "$name" || { echo "missing export: $name"; status=1; }
done
if ! readelf -d "$lib" | grep -q SYMBOLIC; then
  echo "not linked with -Bsymbolic"; status=1
fi
[ $status -eq 0 ] && echo "exports: $(printf '%s ' $actual)"
exit $status
