#!/bin/sh
# The static archive defines, at global scope, exactly the public names, the report call
# among them: every other name it defines lies in namespace dnsstub, or is an inline
# function of the C++ standard library's headers that the compiler emitted weak (any
# host's copy is the same);
# AddressSanitizer adds an ODR indicator per global, named after the namespaced name.
set -eu
lib=$1
public="GetLastError IsAuthoritativeAnswer SetLastError WSAGetLastError WSASetLastError
dnsstub_lookup_report gethostbyname_nt inet_aton res_addnameserver res_config res_init"
defined=$(nm -g -C --defined-only "$lib" | awk 'NF >= 3 { $1 = ""; sub(/^ /, ""); print }')
stray=$(printf '%s\n' "$defined" | awk '
  /^[TDBR] / { name = substr($0, 3)
              if (name !~ /^(dnsstub::|__odr_asan\._ZN7dnsstub)/) print; next }
  /^[WVu] / { name = substr($0, 3)
              if (name !~ /^(dnsstub::|std::|operator new\(|guard variable for dnsstub::)/) print }')
exports=$(printf '%s\n' "$defined" | awk '/^T / && $2 !~ /::/ { print $2 }' | sort -u)
expected=$(printf '%s\n' $public | sort)
status=0
unexpected=$(printf '%s\n' "$stray" | awk -v list="$public" '
  BEGIN { n = split(list, names); for (i = 1; i <= n; ++i) ok["T " names[i]] = 1 }
  NF && !($0 in ok)')
if [ -n "$unexpected" ]; then
  echo "global names outside namespace dnsstub:"
  printf '%s\n' "$unexpected"
  status=1
fi
if [ "$exports" != "$expected" ]; then
  echo "public names defined: $(printf '%s ' $exports)"
  status=1
fi
[ $status -eq 0 ] && echo "archive globals: $(printf '%s ' $public)and namespace dnsstub"
exit $status
