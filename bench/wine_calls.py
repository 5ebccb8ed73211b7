"""Counts what one lookup of the Win32 DLL asks of the system under Wine: the Winsock
calls and the random-source call (RtlGenRandom, exported as SystemFunction036) that
dnsstub_bench_wine.exe makes through the DLL, from a WINEDEBUG=+relay trace, beside the
raw Winsock loop. A run of 2 * COUNT lookups less a run of COUNT, so that start-up drops
out. Run inside a private network namespace (tests/support/netns-run.sh) with a Win32
build that has dnsstub_bench_wine:

    tests/support/netns-run.sh /usr/bin/python3 bench/wine_calls.py BUILD_DIR [COUNT]"""

import collections
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lookup_driver  # noqa: E402  (the Knot server of the serial benchmark)

# The calls that reach the kernel or wineserver; the error-slot calls stay in user space.
# A relay line starts with the calling thread's id; Wine's own services trace too.
SYSTEM = re.compile(r"^([0-9a-f]+):Call (ws2_32|advapi32|cryptbase)\.(\w+)\(")
USER_ONLY = {"WSAGetLastError", "WSASetLastError", "htons", "ntohs", "htonl", "ntohl",
             "inet_addr", "inet_ntoa"}


def calls(build, mode, count):
    env = dict(os.environ, WINEDEBUG="+relay")
    done = subprocess.run([os.path.join(build, "wine-run.sh"),
                           os.path.join(build, "bench", "dnsstub_bench_wine.exe"), mode,
                           lookup_driver.SERVER, lookup_driver.NAME, str(count)],
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          timeout=600)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (mode, done.stderr[-2000:].decode(errors="replace")))
    found = [m for m in map(SYSTEM.match, done.stderr.decode(errors="replace").splitlines())
             if m and m.group(3) not in USER_ONLY]
    # The program's lookups run on the thread that opens the sockets.
    lookup_thread = next(m.group(1) for m in found if m.group(3) == "socket")
    return collections.Counter(m.group(3) for m in found if m.group(1) == lookup_thread)


def main():
    build = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    with lookup_driver.Knot():
        for mode in ("dnsstub", "raw"):
            short, long_ = calls(build, mode, count), calls(build, mode, 2 * count)
            per = {name: (long_[name] - short[name]) / count for name in long_}
            per = {name: v for name, v in per.items() if v > 0}
            print("%s: %.3f calls per lookup: %s" % (mode, sum(per.values()), ", ".join(
                "%s %.3f" % kv for kv in sorted(per.items(), key=lambda kv: -kv[1]))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
