#!/bin/sh
# Runs a command in a private network namespace with only loopback up, so tests can bind
# 127.0.0.N:53 without privileges and never touch the machine's own network.
exec unshare -rn sh -c 'ip link set lo up && exec "$@"' netns-run "$@"
