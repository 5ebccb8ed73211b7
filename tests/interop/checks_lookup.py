"""Host lookups through the exports against the real server: the host entry, the
last-error code and IsAuthoritativeAnswer of every name, with inet6 off and on, with
two servers, and with the hosts-file fallback."""

import os
import tempfile

import dns.message

import knot_server
from interop_support import (Failures, check_run, compare_result, entry, failure,
                             mapped)
from knot_server import ABSENT, SERVER

WSAHOST_NOT_FOUND = 11001
WSATRY_AGAIN = 11002
WSANO_DATA = 11004
AF_INET6 = 24
# The host entry holds at most this many addresses.
ADDRESS_SLOTS = 34
Z = ".interop.test"


def served(name, rdtype):
    """The addresses of the server's answer in reply order, as dnspython reads them."""
    udp, tcp = knot_server.fetch(name, rdtype)
    msg = dns.message.from_wire(tcp or udp, one_rr_per_rrset=True)
    return [rrset[0].address for rrset in msg.answer if rrset.rdtype == msg.question[0].rdtype]


def _run_rows(failures, programs, rows, **run_args):
    """Looks every row's name up in one process, in order: IsAuthoritativeAnswer after a
    failed exchange depends on the replies accepted before it."""
    run = programs.run_lookup([row[1] for row in rows], **run_args)
    if not check_run(failures, "lookup run of %s" % rows[0][0], run, len(rows)):
        return
    for (note, name, expected, aa), result in zip(rows, run.results):
        compare_result(failures, "%s (%s)" % (note, name), result, expected, aa)


def ipv4_rows():
    many60 = served("many60" + Z, "A")[:ADDRESS_SLOTS]
    record_end = served("many70-record-end" + Z, "A")[:ADDRESS_SLOTS]
    owner_cut = served("many70-owner-cut" + Z, "A")[:ADDRESS_SLOTS]
    fields_cut = served("many70" + Z, "A")[:ADDRESS_SLOTS]
    return [
        ("an A name", "v4" + Z, entry("v4" + Z, ["192.0.2.1"]), 1),
        ("one trailing dot is dropped", "v4" + Z + ".", entry("v4" + Z, ["192.0.2.1"]), 1),
        ("a referral: accepted without AA, no answer", "host.sub" + Z, failure(WSANO_DATA), 0),
        ("REFUSED over UDP is not accepted: AA stays as the referral left it",
         "www.example.org", failure(WSATRY_AGAIN), 0),
        ("an AAAA-only name has no A data", "v6" + Z, failure(WSANO_DATA), 1),
        ("a name with both: its A address", "both" + Z, entry("both" + Z, ["192.0.2.2"]), 1),
        ("CNAME chain alpha -> beta -> gamma", "alpha" + Z,
         entry("gamma" + Z, ["192.0.2.3"], aliases=["alpha" + Z, "beta" + Z]), 1),
        ("the canonical name keeps the letter case of the answer's owner",
         "MiXeD.InterOp.TEST", entry("MiXeD.InterOp.TEST", ["192.0.2.4"]), 1),
        ("a TXT-only name: NOERROR without answers", "textonly" + Z, failure(WSANO_DATA), 1),
        ("an MX-only name has no A data", "mx" + Z, failure(WSANO_DATA), 1),
        ("an absent name: NXDOMAIN", "nothere" + Z, failure(WSAHOST_NOT_FOUND), 1),
        ("REFUSED after an AA reply: AA stays 1", "www.example.org", failure(WSATRY_AGAIN), 1),
        ("60 A records, truncated over UDP, whole over TCP: 34 kept", "many60" + Z,
         entry("many60" + Z, many60), 1),
        ("70 A records cut to 1024 bytes at a record boundary", "many70-record-end" + Z,
         entry("many70-record-end" + Z, record_end), 1),
        ("70 A records cut to 1024 bytes inside an owner name", "many70-owner-cut" + Z,
         entry("many70-owner-cut" + Z, owner_cut), 1),
        ("70 A records cut to 1024 bytes inside a record's fixed fields", "many70" + Z,
         entry("many70" + Z, fields_cut), 1),
        ("numeric IPv4 text is answered without a query", "192.0.2.200",
         entry("192.0.2.200", ["192.0.2.200"]), 1),
        ("IPv6 text without inet6", "2001:db8::1", failure(WSAHOST_NOT_FOUND), 1),
    ]


def _hosts_dir(directory):
    """A windir whose hosts file lists two names."""
    etc = os.path.join(directory, "SYSTEM32", "DRIVERS", "ETC")
    os.makedirs(etc)
    with open(os.path.join(etc, "HOSTS"), "w") as f:
        f.write("# fallback entries\n192.0.2.77\tfallback.example fb-alias\n"
                "192.0.2.78 www.example.org\n")
    return directory


def _check_servers_and_fallback(failures, programs):
    _run_rows(failures, programs, [
        ("real server first, absent second", "v4" + Z, entry("v4" + Z, ["192.0.2.1"]), 1),
        ("REFUSED marks the real server bad; the absent one gives nothing",
         "www.example.org", failure(WSATRY_AGAIN), 1),
    ], servers=(SERVER, ABSENT))
    # Without ICMP reports (Wine) the absent server is silent and its wait runs out.
    _run_rows(failures, programs, [
        ("absent server first, real second", "both" + Z, entry("both" + Z, ["192.0.2.2"]), 1),
    ], servers=(ABSENT, SERVER), timeout=1)
    with tempfile.TemporaryDirectory() as directory:
        env = {"windir": _hosts_dir(directory)}
        fallback = entry("fallback.example", ["192.0.2.77"], aliases=["fb-alias"]) \
            if programs.icmp else failure(WSATRY_AGAIN)
        _run_rows(failures, programs, [
            ("no server reached: the hosts file answers", "fallback.example", fallback, 1),
        ], servers=(ABSENT,), env=env, timeout=1)
        _run_rows(failures, programs, [
            ("a server that refused was reached: no hosts-file fallback", "www.example.org",
             failure(WSATRY_AGAIN), 1),
        ], env=env)
    with tempfile.NamedTemporaryFile("w", suffix=".aliases") as aliases:
        aliases.write("shortname v4%s\ncasefold gamma%s\n" % (Z, Z))
        aliases.flush()
        _run_rows(failures, programs, [
            ("a dotless name replaced through HOSTALIASES", "shortname",
             entry("v4" + Z, ["192.0.2.1"]), 1),
            ("aliases compare without letter case", "CaseFold",
             entry("gamma" + Z, ["192.0.2.3"]), 1),
        ], env={"HOSTALIASES": aliases.name})


def run_ipv4(programs):
    failures = Failures()
    _run_rows(failures, programs, ipv4_rows())
    _check_servers_and_fallback(failures, programs)
    return failures


def inet6_rows():
    def v6(name, addresses, aliases=()):
        return entry(name, addresses, aliases, family=AF_INET6)

    # Numeric text asks no server, so IsAuthoritativeAnswer is not looked at there.
    return [
        ("an AAAA-only name", "v6" + Z, v6("v6" + Z, ["2001:db8::6"]), 1),
        ("an A-only name comes back IPv4-mapped", "v4" + Z,
         v6("v4" + Z, [mapped("192.0.2.1")]), 1),
        ("a name with both: AAAA addresses only", "both" + Z,
         v6("both" + Z, served("both" + Z, "AAAA")), 1),
        ("AAAA forms with zero runs and IPv4 tails", "v6forms" + Z,
         v6("v6forms" + Z, served("v6forms" + Z, "AAAA")), 1),
        ("CNAME chain without AAAA: the A lookup, mapped", "alpha" + Z,
         v6("gamma" + Z, [mapped("192.0.2.3")], ["alpha" + Z, "beta" + Z]), 1),
        ("60 A records, mapped: 34 kept", "many60" + Z,
         v6("many60" + Z, [mapped(a) for a in served("many60" + Z, "A")[:ADDRESS_SLOTS]]), 1),
        ("a TXT-only name: the A lookup's code", "textonly" + Z, failure(WSANO_DATA), 1),
        ("an absent name", "nothere" + Z, failure(WSAHOST_NOT_FOUND), 1),
        ("numeric IPv4 text, mapped", "192.0.2.200",
         v6("192.0.2.200", [mapped("192.0.2.200")]), None),
        ("numeric IPv6 text", "2001:db8::99", v6("2001:db8::99", ["2001:db8::99"]), None),
    ]


def run_inet6(programs):
    failures = Failures()
    _run_rows(failures, programs, inet6_rows(), env={"RES_OPTIONS": "inet6"})
    return failures
