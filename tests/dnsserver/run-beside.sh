#!/bin/sh
# Runs a command beside a scripted server (e.g. a Win32 test program under Wine), inside
# the caller's network namespace: starts the server, waits until it is bound (at most
# 5 s), runs the command, stops the server and exits with the command's status.
#   run-beside.sh SERVER_BINARY ADDRESS SCENARIO RECORD DEADLINE -- COMMAND [ARGS...]
set -u
if [ $# -lt 7 ] || [ "$6" != "--" ]; then
    echo "usage: $0 SERVER ADDRESS SCENARIO RECORD DEADLINE -- COMMAND [ARGS...]" >&2
    exit 2
fi
server=$1 address=$2 scenario=$3 record=$4 deadline=$5
shift 6
ready=$(mktemp -u /tmp/dnsstub-ready-XXXXXX)
"$server" --address "$address" --scenario "$scenario" --record "$record" \
    --ready "$ready" --deadline "$deadline" >/dev/null &
pid=$!
tries=0
while [ ! -e "$ready" ]; do
    if ! kill -0 "$pid" 2>/dev/null || [ $tries -ge 500 ]; then
        echo "$0: the server did not come up" >&2
        kill "$pid" 2>/dev/null
        exit 3
    fi
    sleep 0.01
    tries=$((tries + 1))
done
rm -f "$ready"
"$@"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $status
