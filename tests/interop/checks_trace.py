"""The message dumps of the debug trace against dnspython's reading of the same
replies: the library's own exchanges (RES_OPTIONS=debug) and, for record types no
lookup brings back, print_message run on the bytes dnspython received."""

import difflib

import dns.message

import dump_format
import knot_server
from interop_support import Failures, check_run

Z = ".interop.test"
REPLY_BUFFER_SIZE = 1024
TC_BIT = 0x0200
HEADER_SIZE = 12

# (note, name looked up, how the exchange goes)
#   udp: one datagram accepted; tcp: truncated over UDP, whole over TCP;
#   cut: over TCP longer than the reply buffer; rejected: REFUSED over UDP.
TRACE_ROWS = [
    ("an A answer", "v4" + Z, "udp"),
    ("a CNAME chain", "alpha" + Z, "udp"),
    ("a question in mixed letter case", "MiXeD.InterOp.TEST", "udp"),
    ("NXDOMAIN with the SOA in the authority section", "nothere" + Z, "udp"),
    ("NOERROR without answers", "textonly" + Z, "udp"),
    ("a referral: NS in authority, glue in additional", "host.sub" + Z, "udp"),
    ("60 A records", "many60" + Z, "tcp"),
    ("70 A records cut at a record boundary", "many70-record-end" + Z, "cut"),
    ("70 A records cut inside an owner name", "many70-owner-cut" + Z, "cut"),
    ("70 A records cut inside a record", "many70" + Z, "cut"),
    ("REFUSED", "www.example.org", "rejected"),
]

# Questions whose replies print_message gets straight from dnspython's bytes.
DUMP_QUESTIONS = [
    ("interop.test.", "SOA"), ("interop.test.", "NS"), ("mx" + Z, "MX"),
    ("_sip._tcp" + Z, "SRV"), ("txt" + Z, "TXT"), ("textonly" + Z, "TXT"),
    ("hinfo" + Z, "HINFO"), ("hinfo-noos" + Z, "HINFO"), ("naptr" + Z, "NAPTR"),
    ("loc" + Z, "LOC"), ("rp" + Z, "RP"), ("afsdb" + Z, "AFSDB"), ("rt" + Z, "RT"),
    ("minfo" + Z, "MINFO"), ("ptr" + Z, "PTR"), ("x25" + Z, "X25"), ("isdn" + Z, "ISDN"),
    ("px" + Z, "PX"), ("nsap" + Z, "NSAP"), ("unknown" + Z, "TYPE65000"),
    ("v6forms" + Z, "AAAA"), ("both" + Z, "AAAA"), ("alpha" + Z, "A"),
    ("MiXeD.InterOp.TEST", "A"), ("nothere" + Z, "A"), ("host.sub" + Z, "A"),
    ("www.example.org", "A"), ("many70" + Z, "A"), ("mx" + Z, "A"),
    ("wks" + Z, "WKS"), ("key" + Z, "TYPE25"), ("sig" + Z, "TYPE24"),
    ("uinfo" + Z, "TYPE100"), ("uid" + Z, "TYPE101"), ("gid" + Z, "TYPE102"),
    ("null" + Z, "NULL"), ("md" + Z, "TYPE3"), ("mb" + Z, "TYPE7"),
]

QUERY_MARK = b";; res_send()\n"
SERVER_LINE = b";; Querying server (# 1) address = %s\n" % knot_server.SERVER.encode()
GOT_ANSWER = b";; got answer:\n"
REJECTED = b"server rejected query:\n"
UDP_TRUNCATED = b";; truncated answer\n"
TCP_CUT = b";; response truncated\n"
TOO_MANY = b"Too many addresses (35)\n"
MALFORMED = b"\n;; ...malformed\n"


def diff(actual, expected):
    lines = difflib.unified_diff(expected.decode("latin-1").splitlines(),
                                 actual.decode("latin-1").splitlines(),
                                 "dnspython", "library", lineterm="", n=2)
    return "\n" + "\n".join(list(lines)[:40])


def with_id(wire, msg_id):
    return msg_id.to_bytes(2, "big") + wire[2:]


def cut_dump_prefix(wire):
    """What the dump of the first 1024 bytes, TC set, must begin with: every answer
    record that ends inside the buffer; the record across the end is not looked at."""
    msg = dump_format.parse(wire)
    flags = (wire[2] << 8 | wire[3]) | TC_BIT
    fitting = sum(1 for _, end in dump_format.record_spans(wire) if end <= REPLY_BUFFER_SIZE)
    lines = dump_format.section_blocks(msg, wire)[0][1][:fitting]
    return dump_format.header_lines(wire, flags) + dump_format.question_block(msg) + \
        b";; ANSWERS:\n" + b"".join(lines), fitting


class Trace:
    """Steps through one lookup's trace, expecting texts in order."""

    def __init__(self, failures, note, text):
        self.failures, self.note, self.text, self.pos = failures, note, text, 0

    def expect(self, piece, what):
        found = self.text.find(piece, self.pos)
        if self.failures.check(found >= 0, "%s: %s" % (self.note, what),
                               "not in the trace after offset %d:\n%s" %
                               (self.pos, self.text[self.pos:self.pos + 1500].decode("latin-1"))):
            self.pos = found + len(piece)
        return found >= 0

    def expect_dump(self, mark, expected, what):
        if not self.expect(mark, what + " mark"):
            return
        actual = self.text[self.pos:self.pos + len(expected)]
        if self.failures.check(actual == expected, "%s: %s" % (self.note, what),
                               diff(self.text[self.pos:], expected)):
            self.pos += len(expected)

    def query_id(self):
        header = b";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: "
        start = self.text.find(header, self.pos)
        if start < 0:
            return None
        start += len(header)
        return int(self.text[start:self.text.index(b"\n", start)])


def _check_trace(failures, note, name, how, trace):
    t = Trace(failures, note, trace)
    msg_id = t.query_id()
    if not failures.check(msg_id is not None, note + ": query dump", trace.decode("latin-1")):
        return
    query = dns.message.make_query(name.rstrip("."), "A", use_edns=False)
    query.id = msg_id
    t.expect_dump(QUERY_MARK, dump_format.dump(query.to_wire()), "the query's dump")
    t.expect(SERVER_LINE, "the server line")
    udp, tcp = knot_server.fetch(name.rstrip(".") + ".", "A")
    if how == "udp":
        t.expect_dump(GOT_ANSWER, dump_format.dump(with_id(udp, msg_id)), "the reply's dump")
    elif how == "rejected":
        t.expect_dump(REJECTED, dump_format.dump(with_id(udp, msg_id)), "the refusal's dump")
    else:
        failures.check(tcp is not None, note, "the server's UDP reply was not truncated")
        if tcp is None:
            return
        t.expect(UDP_TRUNCATED, "the truncated UDP reply")
        t.expect(SERVER_LINE, "the server line of the TCP attempt")
        if how == "tcp":
            t.expect_dump(GOT_ANSWER, dump_format.dump(with_id(tcp, msg_id)),
                          "the TCP reply's dump")
        else:
            prefix, fitting = cut_dump_prefix(with_id(tcp, msg_id))
            t.expect(TCP_CUT, "the TCP reply announced longer than the buffer")
            t.expect_dump(GOT_ANSWER, prefix, "the cut reply's dump (%d records)" % fitting)
            rest = trace[t.pos:]
            end = rest.find(MALFORMED)
            failures.check(end >= 0 and rest[:end].count(b"\n") <= 1, note +
                           ": the record across the cut ends the dump as malformed",
                           rest[:600].decode("latin-1"))
    # Every many* name brings more A records than the entry holds, before any cut.
    failures.equal(trace.count(TOO_MANY), 1 if name.startswith("many") else 0,
                   note + ": the too-many-addresses line")


def run_trace(programs):
    failures = Failures()
    run = programs.run_lookup([row[1] for row in TRACE_ROWS], env={"RES_OPTIONS": "debug"})
    if check_run(failures, "debug lookup run", run, len(TRACE_ROWS)):
        for (note, name, how), trace in zip(TRACE_ROWS, run.traces):
            _check_trace(failures, note, name, how, trace)
    return failures


def run_dumps(programs):
    failures = Failures()
    cases = []
    for name, rdtype in DUMP_QUESTIONS:
        query = dns.message.make_query(name, rdtype, use_edns=False)
        udp, tcp = knot_server.fetch(name, rdtype)
        cases.append(("%s %s: the query" % (name, rdtype), query.to_wire()))
        cases.append(("%s %s: the UDP reply" % (name, rdtype), udp))
        if tcp is not None:
            cases.append(("%s %s: the TCP reply" % (name, rdtype), tcp))
    run, dumps = programs.run_print([wire for _, wire in cases])
    failures.check(run.status == 0, "printer run", "exit status %d, stderr %r" %
                   (run.status, run.stderr[-2000:]))
    if failures.equal(len(dumps), len(cases), "number of dumps"):
        for (note, wire), actual in zip(cases, dumps):
            expected = dump_format.dump(wire)
            failures.check(actual == expected, note, diff(actual, expected))
    return failures
