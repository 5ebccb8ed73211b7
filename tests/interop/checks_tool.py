"""The dnsstub command against the real server: plain and --json output, the error
line and the exit status, for a few names."""

import json

from checks_lookup import ADDRESS_SLOTS, served
from interop_support import Failures, address_bytes
from knot_server import SERVER

Z = ".interop.test"
EXIT_FOUND = 0
EXIT_NOT_FOUND = 1
EXIT_TRY_AGAIN = 3
EXIT_OTHER = 4

FOUND = {"error": 0, "error_name": "NO_ERROR", "authoritative": True}


def found(name, addresses, aliases=(), family=2):
    return dict(FOUND, name=name, aliases=list(aliases), family=family,
                length=4 if family == 2 else 16, addresses=addresses)


def failed(code, code_name, message):
    # Knot sets AA on NXDOMAIN and NODATA; a refusal is not accepted and leaves the 1
    # that a fresh process starts with.
    return {"error": code, "error_name": code_name, "name": None, "family": None,
            "length": None, "addresses": [], "aliases": [], "authoritative": True,
            "message": message}


# (note, options, name, exit status, expected JSON object)
TOOL_ROWS = [
    ("an A name", [], "v4" + Z, EXIT_FOUND, found("v4" + Z, ["192.0.2.1"])),
    ("a CNAME chain", [], "alpha" + Z, EXIT_FOUND,
     found("gamma" + Z, ["192.0.2.3"], ["alpha" + Z, "beta" + Z])),
    ("the canonical name in the answer's letter case", [], "MiXeD.InterOp.TEST", EXIT_FOUND,
     found("MiXeD.InterOp.TEST", ["192.0.2.4"])),
    ("inet6 prefers AAAA", ["--inet6"], "both" + Z, EXIT_FOUND,
     found("both" + Z, ["2001:db8::2", "2001:db8:0:1::2"], family=24)),
    ("inet6 maps an A-only name", ["-6"], "v4" + Z, EXIT_FOUND,
     found("v4" + Z, ["::ffff:192.0.2.1"], family=24)),
    ("AAAA text forms", ["-6"], "v6forms" + Z, EXIT_FOUND,
     found("v6forms" + Z, None, family=24)),
    ("an absent name", [], "nothere" + Z, EXIT_NOT_FOUND,
     failed(11001, "WSAHOST_NOT_FOUND", "host not found")),
    ("no data", [], "textonly" + Z, EXIT_NOT_FOUND, failed(11004, "WSANO_DATA", "no data")),
    ("a refused name", [], "www.example.org", EXIT_TRY_AGAIN,
     failed(11002, "WSATRY_AGAIN", "try again")),
    ("a reply cut inside a record: the addresses before the cut", [], "many70" + Z,
     EXIT_FOUND, found("many70" + Z, None)),
]


def _check_plain(failures, note, text, expected):
    """The plain output of one found name. Addresses are compared as bytes: the tool
    writes IPv6 text in a form of its own choosing."""
    lines = text.splitlines()
    want = ["name: " + expected["name"]] + ["alias: " + a for a in expected["aliases"]]
    failures.equal(lines[:len(want)], want, note + ": plain name and alias lines")
    failures.equal(lines[-1:], ["authoritative: yes"], note + ": plain AA line")
    shown = [line[len("address: "):] for line in lines[len(want):-1]
             if line.startswith("address: ")]
    failures.equal(len(shown), len(lines) - len(want) - 1, note + ": plain address lines")
    failures.check(_same_addresses(shown, expected["addresses"]), note + ": plain addresses",
                   "got %r, expected %r" % (shown, expected["addresses"]))


def _same_addresses(actual, expected):
    try:
        return [address_bytes(a) for a in actual] == [address_bytes(a) for a in expected]
    except ValueError:
        return False


def _check_json(failures, note, text, expected):
    try:
        obj = json.loads(text)
    except ValueError as e:
        failures.append("%s: --json output is not one JSON object (%s): %r" % (note, e, text))
        return
    failures.equal(sorted(obj), sorted(k for k in expected if k != "message") + ["query"],
                   note + ": JSON keys")
    for key, value in expected.items():
        if key == "addresses":
            # Compared as address bytes; the text form is checked in the plain output.
            got = obj.get(key) or []
            failures.check(_same_addresses(got, value), note + ": JSON addresses",
                           "got %r, expected %r" % (got, value))
        elif key != "message":
            failures.equal(obj.get(key), value, "%s: JSON %s" % (note, key))


def run_tool(programs):
    if not programs.tool:
        return Failures(["the dnsstub command was not given (--tool)"])
    failures = Failures()
    started = programs.run_tool(["--version"])
    if not failures.check(started.status == 0, "dnsstub --version",
                          "exit status %d, stderr %r" % (started.status, started.stderr)):
        return failures
    for note, options, name, status, expected in TOOL_ROWS:
        if expected.get("addresses", []) is None:
            rdtype = "AAAA" if expected["family"] == 24 else "A"
            expected["addresses"] = served(name, rdtype)[:ADDRESS_SLOTS]
        base = ["-s", SERVER, "-t", "2"] + options
        plain = programs.run_tool(base + [name])
        failures.equal(plain.status, status, note + ": exit status")
        if status == EXIT_FOUND:
            _check_plain(failures, note, plain.stdout.decode("latin-1"), expected)
        else:
            failures.equal(plain.stderr.decode("latin-1").replace("\r\n", "\n"),
                           "dnsstub: %s: %s (%d)\n" % (name, expected["message"],
                                                       expected["error"]),
                           note + ": the error line")
        js = programs.run_tool(base + ["--json", name])
        failures.equal(js.status, status, note + ": exit status with --json")
        _check_json(failures, note, js.stdout.decode("latin-1"), expected)
    return failures
