#!/usr/bin/python3
"""Interop checks against a real authoritative server: starts Knot DNS (knot_server),
runs one group of checks, stops the server. Run it inside a private network namespace:

  tests/support/netns-run.sh /usr/bin/python3 run_interop.py CHECK --lookup PROGRAM ...

CHECK is lookups, inet6, trace, dumps or tool. --launcher runs the programs through
another command (for the Win32 build: --launcher wine --no-icmp)."""

import argparse
import os
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import knot_server  # noqa: E402
import checks_lookup  # noqa: E402
import checks_trace  # noqa: E402
import checks_tool  # noqa: E402
from interop_support import Programs  # noqa: E402

CHECKS = {
    "lookups": checks_lookup.run_ipv4,
    "inet6": checks_lookup.run_inet6,
    "trace": checks_trace.run_trace,
    "dumps": checks_trace.run_dumps,
    "tool": checks_tool.run_tool,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("--lookup", help="the lookup program (tests/interop/lookup.cpp)")
    parser.add_argument("--print", dest="printer", help="the message printer program")
    parser.add_argument("--tool", help="the dnsstub command")
    parser.add_argument("--launcher", default="", help="command that runs the programs")
    parser.add_argument("--dll-dir", help="where the library's DLL is (with --launcher)")
    parser.add_argument("--no-icmp", action="store_true",
                        help="the platform does not report port-unreachable (Wine)")
    args = parser.parse_args()
    programs = Programs(lookup=args.lookup, printer=args.printer, tool=args.tool,
                        launcher=shlex.split(args.launcher), icmp=not args.no_icmp,
                        dll_dir=args.dll_dir)
    with knot_server.KnotServer() as server:
        failures = CHECKS[args.check](programs)
        if failures:
            print("--- knotd log ---\n" + server.log_text())
    for note in failures:
        print("FAIL: " + note)
    print("%s: %s" % (args.check, "%d failure(s)" % len(failures) if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
