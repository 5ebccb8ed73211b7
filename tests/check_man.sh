#!/bin/sh
# A man page renders, and man has nothing to warn about.
set -eu
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)
[ -z "$warnings" ] || { printf '%s\n' "$warnings"; exit 1; }
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$1" | grep -q 'NAME'
