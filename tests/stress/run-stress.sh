#!/bin/sh
# Runs the stress program beside two scripted servers, in the caller's network namespace
# (tests/support/netns-run.sh): 127.0.0.2 answers every name but quiet.stress.test, which
# only 127.0.0.3 answers. The program gets the two addresses and the OPTIONS words.
#   run-stress.sh SERVER_BINARY OPTIONS -- COMMAND [ARGS...]      OPTIONS e.g. "inet6"
set -u
if [ $# -lt 4 ] || [ "$3" != "--" ]; then
    echo "usage: $0 SERVER_BINARY OPTIONS -- COMMAND [ARGS...]" >&2
    exit 2
fi
server=$1 options=$2
shift 3
work=$(mktemp -d /tmp/dnsstub-stress-XXXXXX)
pids=
stop() {
    for pid in $pids; do kill "$pid" 2>/dev/null; done
    for pid in $pids; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap stop EXIT

{
    echo "record www.stress.test 300 A 192.0.2.1"
    echo "record www.stress.test 300 A 192.0.2.2"
    echo "record alias.stress.test CNAME www.stress.test"
    echo "record dual.stress.test A 192.0.2.3"
    echo "record dual.stress.test AAAA 2001:db8::3"
    echo "record quiet.stress.test A 192.0.2.4"
    i=1
    while [ $i -le 33 ]; do
        echo "record big.stress.test A 198.51.100.$i"
        i=$((i + 1))
    done
} >"$work/records"
cp "$work/records" "$work/first"
echo "udp name=quiet.stress.test silent" >>"$work/first"
cp "$work/records" "$work/second"

for n in 2 3; do
    scenario=$work/first
    [ $n = 3 ] && scenario=$work/second
    "$server" --address 127.0.0.$n --scenario "$scenario" --ready "$work/ready.$n" \
        --deadline 300 >"$work/server.$n.log" 2>&1 &
    pids="$pids $!"
done
tries=0
while [ ! -e "$work/ready.2" ] || [ ! -e "$work/ready.3" ]; do
    if [ $tries -ge 500 ]; then
        echo "$0: the servers did not come up" >&2
        cat "$work"/server.*.log >&2
        exit 3
    fi
    sleep 0.01
    tries=$((tries + 1))
done

# The trace of "debug" goes to a file: it only has to be there.
case " $options " in
*" debug "*)
    # shellcheck disable=SC2086 # the options are words
    "$@" 127.0.0.2 127.0.0.3 $options >"$work/trace"
    status=$?
    if ! grep -q '^;; got answer:' "$work/trace"; then
        echo "$0: no trace of the lookups on standard output" >&2
        status=1
    fi
    exit $status
    ;;
esac
# shellcheck disable=SC2086
"$@" 127.0.0.2 127.0.0.3 $options
