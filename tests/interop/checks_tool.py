"""The dnsstub command against the real server: plain and --json output, and the exit
status, for a few names."""

import json

from interop_support import Failures, address_bytes, mapped
from knot_server import SERVER

Z = ".interop.test"
EXIT_OK = 0
EXIT_NOT_FOUND = 1
EXIT_TRY_AGAIN = 3
EXIT_OTHER = 4

# (note, options, name, exit status, JSON fields expected)
TOOL_ROWS = [
    ("an A name", [], "v4" + Z, EXIT_OK,
     {"name": "v4" + Z, "aliases": [], "family": 2, "length": 4,
      "addresses": ["192.0.2.1"], "authoritative": True}),
    ("a CNAME chain", [], "alpha" + Z, EXIT_OK,
     {"name": "gamma" + Z, "aliases": ["alpha" + Z, "beta" + Z], "addresses": ["192.0.2.3"]}),
    ("inet6 prefers AAAA", ["--inet6"], "both" + Z, EXIT_OK,
     {"family": 24, "length": 16, "addresses": ["2001:db8::2", "2001:db8:0:1::2"]}),
    ("inet6 maps an A-only name", ["-6"], "v4" + Z, EXIT_OK,
     {"family": 24, "addresses": ["::ffff:192.0.2.1"]}),
    ("an absent name", [], "nothere" + Z, EXIT_NOT_FOUND, {}),
    ("a refused name", [], "www.example.org", EXIT_TRY_AGAIN, {}),
    ("no data", [], "textonly" + Z, EXIT_OTHER, {}),
]
CODES = {EXIT_NOT_FOUND: 11001, EXIT_TRY_AGAIN: 11002, EXIT_OTHER: 11004}


def _same_addresses(actual, expected):
    try:
        return [address_bytes(a) for a in actual] == [address_bytes(a) for a in expected]
    except (TypeError, ValueError):
        return False


def _check_json(failures, note, text, expected, status):
    try:
        obj = json.loads(text)
    except ValueError as e:
        failures.append("%s: --json output is not JSON (%s): %r" % (note, e, text[:400]))
        return
    if isinstance(obj, list):
        failures.equal(len(obj), 1, note + ": one object per name")
        obj = obj[0] if obj else {}
    for key, value in expected.items():
        if key == "addresses":
            failures.check(_same_addresses(obj.get(key, []), value), note + ": addresses",
                           "got %r, expected %r" % (obj.get(key), value))
        else:
            failures.equal(obj.get(key), value, "%s: %s" % (note, key))
    if status != EXIT_OK:
        failures.check(str(CODES[status]) in json.dumps(obj), note + ": the error code",
                       repr(obj))


def run_tool(programs):
    failures = Failures()
    if not programs.tool:
        return Failures(["the dnsstub command was not given (--tool)"])
    for note, options, name, status, expected in TOOL_ROWS:
        base = ["-s", SERVER, "-t", "2"] + options
        plain = programs.run_tool(base + [name])
        failures.equal(plain.status, status, note + ": exit status")
        if status == EXIT_OK:
            out = plain.stdout.decode("latin-1")
            for value in [expected.get("name")] + expected.get("aliases", []):
                if value:
                    failures.check(value in out, note + ": plain output names " + value, out)
            for a in expected.get("addresses", []):
                failures.check(a in out, note + ": plain output shows " + a, out)
        else:
            err = plain.stderr.decode("latin-1")
            failures.check(("dnsstub: %s: " % name) in err and str(CODES[status]) in err,
                           note + ": the error line", err)
        js = programs.run_tool(base + ["--json", name])
        failures.equal(js.status, status, note + ": exit status with --json")
        _check_json(failures, note, js.stdout.decode("latin-1"), expected, status)
    return failures
