#!/bin/sh
# Runs a command in a private mount namespace whose /dev is an empty tmpfs, so a test can
# listen on /dev/log without touching the machine's own system log. The variable tells
# the test it is inside.
exec unshare -rm sh -c 'mount -t tmpfs devns /dev && DNSSTUB_PRIVATE_DEV=1 exec "$@"' \
  devns-run "$@"
