#!/bin/sh
# The shared library defines exactly the public names: the six exports and the four
# error-slot names under the version node DNSSTUB_0 (so references bound to the C
# library's versions of the same names keep finding the C library), the report call
# under DNSSTUB_REPORT_0 beside it; and its own calls bind to its own code (-Bsymbolic).
set -eu
lib=$1
node=DNSSTUB_0
public="GetLastError IsAuthoritativeAnswer SetLastError WSAGetLastError WSASetLastError
gethostbyname_nt inet_aton res_addnameserver res_config res_init"
report_node=DNSSTUB_REPORT_0
report="dnsstub_lookup_report"
actual=$(nm -D --with-symbol-versions --defined-only "$lib" | awk '{print $2, $3}' | sort)
expected=$({ echo "A $node"; echo "A $report_node"
             for name in $public; do echo "T $name@@$node"; done
             for name in $report; do echo "T $name@@$report_node"; done; } | sort)
status=0
if [ "$actual" != "$expected" ]; then
  echo "dynamic symbols differ from the public list (- expected, + actual):"
  listed=$(mktemp)
  printf '%s\n' "$expected" >"$listed"
  printf '%s\n' "$actual" | diff -u "$listed" - | tail -n +3 || true
  rm -f "$listed"
  status=1
fi
if ! readelf -d "$lib" | grep -q SYMBOLIC; then
  echo "not linked with -Bsymbolic"; status=1
fi
[ $status -eq 0 ] && echo "exports: $(printf '%s ' $public)(version $node), $report (version $report_node)"
exit $status
