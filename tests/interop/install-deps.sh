#!/bin/sh
# What the interop tests need: Knot DNS (knotd, kdig) and dnspython for /usr/bin/python3.
# Installs them from Debian when missing and we are root; otherwise says what is missing.
set -eu
missing=""
command -v knotd >/dev/null 2>&1 || missing="$missing knot"
command -v kdig >/dev/null 2>&1 || missing="$missing knot-dnsutils"
/usr/bin/python3 -c 'import dns.message' >/dev/null 2>&1 || missing="$missing python3-dnspython"
command -v unshare >/dev/null 2>&1 || missing="$missing util-linux"
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "interop tests need:$missing (apt-get install -y$missing)" >&2
  exit 1
fi
# A fresh machine may never have fetched the package lists.
apt-get install -y $missing || { apt-get update && apt-get install -y $missing; }
