#!/usr/bin/env bash
# dnsstub.h and dnsstub_report.h compile alone and beside the system's socket and resolver
# headers, before and after them, as every C and C++ standard, with gcc and clang (and with the Win32
# cross compilers beside the Winsock headers), warnings as errors. The object's calls of
# res_init and inet_aton must still name dnsstub's exports.
#   check_header.sh INCLUDE_DIR...
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
includes=()
for dir in "$@"; do includes+=("-I$dir"); done
flags="-Wall -Wextra -pedantic -Werror"
c_standards="c89 c99 c11 c17"
cxx_standards="c++98 c++11 c++14 c++17 c++20 c++2b"

# One translation unit per include order: "before" headers, dnsstub.h, "after" headers.
# Its name records how to compile it; the list goes to jobs.txt.
: >"$work/jobs.txt"
unit=0
add_unit() { # SYMBOL_PREFIX COMPILER STANDARD "BEFORE..." "AFTER..."
  local prefix=$1 compiler=$2 standard=$3 before=$4 after=$5 file header
  unit=$((unit + 1))
  file=$work/unit$unit.$([[ $standard == c++* ]] && echo cpp || echo c)
  {
    echo "/* $compiler -std=$standard: [$before] dnsstub.h [$after] */"
    for header in $before; do echo "#include <$header>"; done
    echo "#include <dnsstub.h>"
    echo "#include <dnsstub_report.h>"
    for header in $after; do echo "#include <$header>"; done
    echo "int host_calls(void);"
    echo "int host_calls(void) {"
    echo "    struct in_addr a;"
    echo "    dnsstub_report r;"
    echo "    res_init();"
    echo "    if (dnsstub_lookup_report(&r, sizeof r) == 0) return -1;"
    echo "    if (dnsstub_cause_word(r.cause)[0] == 'u') return -2;"
    echo "    return inet_aton(\"192.0.2.1\", &a);"
    echo "}"
  } >"$file"
  printf '%s\t%s\t%s\t%s\n' "$file" "$compiler" "$standard" "$prefix" >>"$work/jobs.txt"
}

orders() { # SYMBOL_PREFIX C_COMPILER CXX_COMPILER HEADER...
  local prefix=$1 cc=$2 cxx=$3 standard header compiler
  shift 3
  for standard in $c_standards $cxx_standards; do
    compiler=$cc
    [[ $standard == c++* ]] && compiler=$cxx
    add_unit "$prefix" "$compiler" "$standard" "" ""
    for header in "$@"; do
      add_unit "$prefix" "$compiler" "$standard" "$header" ""
      add_unit "$prefix" "$compiler" "$standard" "" "$header"
    done
    add_unit "$prefix" "$compiler" "$standard" "$*" ""
    add_unit "$prefix" "$compiler" "$standard" "" "$*"
  done
}

posix_headers="arpa/inet.h netdb.h resolv.h sys/socket.h"
orders "" gcc g++ $posix_headers
orders "" clang clang++ $posix_headers
if command -v i686-w64-mingw32-gcc >/dev/null && command -v i686-w64-mingw32-g++ >/dev/null; then
  orders _ i686-w64-mingw32-gcc i686-w64-mingw32-g++ winsock2.h windows.h
else
  echo "no mingw-w64 compilers: the Win32 orders are not checked"
fi

# Compiles one unit and reads the names its object calls.
check_one() {
  local file=$1 compiler=$2 standard=$3 prefix=$4 log=$1.log undefined
  if ! "$compiler" -std="$standard" $flags "${includes[@]}" -c "$file" -o "$file.o" >"$log" 2>&1; then
    echo "FAIL compile: $(head -n 1 "$file")"; sed 's/^/    /' "$log" | head -n 8; return 1
  fi
  undefined=$(nm -u "$file.o" | awk '{print $2}')
  for name in res_init inet_aton dnsstub_lookup_report; do
    if ! grep -qx "$prefix$name" <<<"$undefined"; then
      echo "FAIL binding: $(head -n 1 "$file"): calls $(tr '\n' ' ' <<<"$undefined")"; return 1
    fi
  done
}
export -f check_one
export flags
export includes_text="${includes[*]}"

failed=0
while IFS=$'\t' read -r file compiler standard prefix; do
  printf '%s\0%s\0%s\0%s\0' "$file" "$compiler" "$standard" "$prefix"
done <"$work/jobs.txt" |
  xargs -0 -n 4 -P "${JOBS:-4}" bash -c 'includes=($includes_text); check_one "$@"' check_one \
    >"$work/results.txt" || failed=1
cat "$work/results.txt"
total=$(wc -l <"$work/jobs.txt")
bad=$(grep -c '^FAIL' "$work/results.txt" || true)
echo "header orders: $total compiled, $bad failed"
[ "$failed" -eq 0 ] && [ "$bad" -eq 0 ]
