"""The dnsstub command against the real server: plain and --json output, the error
line and the exit status, for a few names; and the servers of a resolv.conf when no -s
is given."""

import json
import os
import re
import tempfile

from checks_lookup import ADDRESS_SLOTS, served
from interop_support import Failures, address_bytes
from knot_server import ABSENT, SERVER

Z = ".interop.test"
LONG_NAME = "long-" + "x" * 57 + Z  # 75 characters
EXIT_FOUND = 0
EXIT_NOT_FOUND = 1
EXIT_TRY_AGAIN = 3
EXIT_OTHER = 4

FOUND = {"error": 0, "error_name": "NO_ERROR", "authoritative": True, "source": "dns",
         "rcode": "NOERROR", "reason": None}


def found(name, addresses, aliases=(), family=2, cut=False):
    return dict(FOUND, name=name, aliases=list(aliases), family=family,
                length=4 if family == 2 else 16, addresses=addresses, cut=cut)


def failed(code, code_name, message, reason, rcode):
    # Knot sets AA on NXDOMAIN and NODATA; a refusal is not accepted: no reply, no AA bit.
    taken = rcode is not None and reason != "rejected"
    return {"error": code, "error_name": code_name, "name": None, "family": None,
            "length": None, "addresses": [], "aliases": [],
            "authoritative": True if taken else None, "source": None, "cut": False,
            "reason": reason, "rcode": rcode, "message": message}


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
     failed(11001, "WSAHOST_NOT_FOUND",
            "host not found: the name does not exist (NXDOMAIN from %s)" % SERVER, "nxdomain",
            "NXDOMAIN")),
    ("no data", [], "textonly" + Z, EXIT_NOT_FOUND,
     failed(11004, "WSANO_DATA", "no data of this type: the name exists but has no A record",
            "no_data", "NOERROR")),
    ("a refused name", [], "www.example.org", EXIT_TRY_AGAIN,
     failed(11002, "WSATRY_AGAIN",
            "no server took the query (%s: rejected the query (REFUSED))" % SERVER, "rejected",
            "REFUSED")),
    ("a reply cut inside a record: the addresses before the cut", [], "many70" + Z,
     EXIT_FOUND, found("many70" + Z, None, cut=True)),
    ("a name too long for a host entry", [], LONG_NAME, EXIT_OTHER,
     failed(11003, "WSANO_RECOVERY",
            "no recovery: the reply from %s holds a name of 63 characters or more, which a host "
            "entry cannot take" % SERVER, "long_name", "NOERROR")),
]


def _check_plain(failures, note, text, expected):
    """The plain output of one found name. Addresses are compared as bytes: the tool
    writes IPv6 text in a form of its own choosing."""
    lines = text.splitlines()
    want = ["name: " + expected["name"]] + ["alias: " + a for a in expected["aliases"]]
    failures.equal(lines[:len(want)], want, note + ": plain name and alias lines")
    if expected["cut"]:
        # The line that tells the dropped addresses follows the entry.
        failures.check(lines and re.fullmatch(r"\d+ of \d+ addresses kept: .*", lines[-1]),
                       note + ": the line of addresses dropped", repr(lines[-1:]))
        lines = lines[:-1]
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
    failures.equal(sorted(obj), sorted([k for k in expected if k != "message"] +
                                       ["query", "servers", "elapsed_ms", "addresses_found"]),
                   note + ": JSON keys")
    failures.check(isinstance(obj.get("elapsed_ms"), float), note + ": JSON elapsed_ms",
                   repr(obj.get("elapsed_ms")))
    asked = obj.get("servers") or []
    failures.check(asked and all(s.get("address") == SERVER for s in asked),
                   note + ": JSON servers", repr(asked))
    for key, value in expected.items():
        if key == "addresses":
            # Compared as address bytes; the text form is checked in the plain output.
            got = obj.get(key) or []
            failures.check(_same_addresses(got, value), note + ": JSON addresses",
                           "got %r, expected %r" % (got, value))
        elif key == "cut" and not value:
            failures.equal(obj.get("addresses_found"), len(obj.get("addresses") or []),
                           note + ": JSON addresses_found")
            failures.equal(obj.get(key), value, "%s: JSON %s" % (note, key))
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
    run_resolv_conf(programs, failures)
    return failures


def _conf_path(programs, path):
    """The file as the program names it: a Win32 program under Wine sees drive Z:."""
    return "Z:" + path.replace("/", "\\") if programs.launcher else path


def _text(data):
    return data.decode("latin-1").replace("\r\n", "\n")


def run_resolv_conf(programs, failures):
    """No -s: the servers of the file that DNSSTUB_RESOLV_CONF names, in order."""
    directory = tempfile.mkdtemp(prefix="dnsstub-interop-conf-")
    files = {}
    for key, text in (("one", "nameserver %s\n" % SERVER),
                      ("two", "# nothing at the first\nnameserver %s\nnameserver %s\n"
                              % (ABSENT, SERVER)),
                      ("none", "nameserver ::1\n")):
        files[key] = os.path.join(directory, key + ".conf")
        with open(files[key], "w") as f:
            f.write(text)
    env = lambda key: {"DNSSTUB_RESOLV_CONF": _conf_path(programs, files[key])}
    try:
        plain = programs.run_tool(["-t", "2", "-v", "alpha" + Z], env("one"))
        failures.equal(plain.status, EXIT_FOUND, "resolv.conf: exit status")
        lines = _text(plain.stdout).splitlines()
        failures.equal(lines[:3], ["name: gamma" + Z, "alias: alpha" + Z, "alias: beta" + Z],
                       "resolv.conf: the entry")
        failures.check(re.fullmatch(r";; Time: \d+\.\d ms; asked %s@53\(UDP\): answered"
                                    % re.escape(SERVER), lines[-1] if lines else ""),
                       "resolv.conf: the -v line", repr(lines[-1:]))
        failures.equal(_text(plain.stderr), "", "resolv.conf: nothing on standard error")

        js = programs.run_tool(["-t", "2", "--json", "-d", "v4" + Z, "nothere" + Z], env("two"))
        failures.equal(js.status, EXIT_NOT_FOUND, "resolv.conf, two servers: exit status")
        try:
            # Every line is an object: -d writes the library's trace on standard error.
            objects = [json.loads(line) for line in _text(js.stdout).splitlines()]
        except ValueError as e:
            failures.append("resolv.conf, --json -d: standard output is not JSON lines (%s): "
                            "%r" % (e, js.stdout))
            objects = []
        first_end = "nothing_listening" if programs.icmp else "timed_out"
        for obj in objects:
            failures.equal([(s["address"], s["transport"], s["outcome"]) for s in obj["servers"]],
                           [(ABSENT, "UDP", first_end), (SERVER, "UDP", "answered")],
                           "resolv.conf, two servers: asked in file order (%s)" % obj["query"])
        failures.equal([o.get("addresses") for o in objects], [["192.0.2.1"], []],
                       "resolv.conf, two servers: the answers")
        err = _text(js.stderr)
        out = _text(js.stdout)
        failures.check(";; res_query(v4%s, 1, 1)\n" % Z in err and
                       ";; Querying server (# 2) address = %s\n" % SERVER in err,
                       "resolv.conf, --json -d: the trace on standard error", err[-2000:])
        failures.check("dnsstub: nothere%s: host not found: the name does not exist "
                       "(NXDOMAIN from %s) (11001)\n" % (Z, SERVER) in err,
                       "resolv.conf, --json -d: the failure line", err[-2000:])

        none = programs.run_tool(["v4" + Z], env("none"))
        failures.equal(_text(none.stderr).splitlines()[:1],
                       ["dnsstub: no name server in %s; give one with -s"
                        % _conf_path(programs, files["none"])],
                       "resolv.conf without an IPv4 server: the one line")
        if programs.launcher:
            bare = programs.run_tool(["v4" + Z])
            failures.equal(_text(bare.stderr).splitlines()[:1],
                           ["dnsstub: no name server given: on Windows the tool reads no "
                            "system settings, give one with -s"],
                           "Windows, no -s: the one line")
    finally:
        for path in files.values():
            os.unlink(path)
        os.rmdir(directory)
