#!/usr/bin/python3
"""Writes crosscheck_cases.inc: DNS messages built and then read back by dnspython, each
with the dump text expected from dnspython's own reading of the wire bytes.

Run with Debian's python3 and python3-dnspython:
    /usr/bin/python3 tests/unit/debug/crosscheck_gen.py > tests/unit/debug/crosscheck_cases.inc
The seed is fixed, so the output only changes when this script does.
"""

import random
import sys

import dns.flags
import dns.ipv4
import dns.ipv6
import dns.message
import dns.name
import dns.rdataclass
import dns.rdatatype
import dns.rdtypes.ANY.CNAME
import dns.rdtypes.ANY.MX
import dns.rdtypes.ANY.NS
import dns.rdtypes.ANY.PTR
import dns.rdtypes.ANY.SOA
import dns.rdtypes.ANY.TXT
import dns.rdtypes.IN.A
import dns.rdtypes.IN.AAAA
import dns.rdtypes.IN.SRV
import dns.rrset

IN = dns.rdataclass.IN
T = dns.rdatatype

OPCODES = ["QUERY", "IQUERY", "CQUERYM", "CQUERYU", "NOTIFY", "5", "6", "7", "8",
           "UPDATEA", "UPDATED", "UPDATEDA", "UPDATEM", "UPDATEMA", "ZONEINIT", "ZONEREF"]
RCODES = ["NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED"] + \
    [str(n) for n in range(6, 15)] + ["NOCHANGE"]
FLAG_BITS = [(0x8000, "qr"), (0x0400, "aa"), (0x0200, "tc"), (0x0100, "rd"),
             (0x0080, "ra"), (0x0040, "UNUSED-BIT-ON"), (0x0020, "ad"), (0x0010, "cd")]
ESCAPED_BYTES = b'"$.;@\\'

rng = random.Random(20240611)


# ---- Expected text, from dnspython's parsed values -----------------------------------

def label_text(label):
    out = []
    for c in label:
        if c in ESCAPED_BYTES:
            out.append("\\" + chr(c))
        elif 0x21 <= c <= 0x7E:
            out.append(chr(c))
        else:
            out.append("\\%03d" % c)
    return "".join(out)


def name_text(name):
    """The name as the codec writes it, without a final dot; the root is empty."""
    return ".".join(label_text(l) for l in name.labels if l != b"")


def record_name(name):
    text = name_text(name)
    return text if text.endswith(".") else text + "."


def duration(seconds):
    if seconds == 0:
        return "0 secs"
    parts = [(seconds // 86400, "day"), (seconds % 86400 // 3600, "hour"),
             (seconds % 3600 // 60, "min"), (seconds % 60, "sec")]
    return " ".join("%d %s%s" % (n, unit, "" if n == 1 else "s") for n, unit in parts if n)


def char_string(data):
    out = bytearray(b'"')
    for c in data:
        if c in b'\n"\\\x00':
            out += b"\\"
        out.append(c)
    return bytes(out + b'"')


def rdata_text(rd):
    t = rd.rdtype
    if t in (T.A, T.AAAA):
        return rd.address.encode()
    if t in (T.NS, T.CNAME, T.PTR):
        return record_name(rd.target).encode()
    if t == T.MX:
        return ("%d %s" % (rd.preference, record_name(rd.exchange))).encode()
    if t == T.SRV:
        return ("%d %d %d %s" % (rd.priority, rd.weight, rd.port,
                                 record_name(rd.target))).encode()
    if t == T.TXT:
        return b" ".join(char_string(s) for s in rd.strings)
    if t == T.SOA:
        return ("%s %s (\n"
                "\t\t\t%d\t; serial\n"
                "\t\t\t%d\t; refresh (%s)\n"
                "\t\t\t%d\t; retry (%s)\n"
                "\t\t\t%d\t; expire (%s)\n"
                "\t\t\t%d )\t; minimum (%s)" % (
                    record_name(rd.mname), record_name(rd.rname), rd.serial,
                    rd.refresh, duration(rd.refresh), rd.retry, duration(rd.retry),
                    rd.expire, duration(rd.expire), rd.minimum,
                    duration(rd.minimum))).encode()
    raise ValueError(t)


def expected_dump(wire):
    msg = dns.message.from_wire(wire, one_rr_per_rrset=True)
    flags = msg.flags
    out = (";; ->>HEADER<<- opcode: %s, status: %s, id: %d\n" % (
        OPCODES[(flags >> 11) & 0xF], RCODES[flags & 0xF], msg.id)).encode()
    out += b";; flags:" + "".join(" " + n for bit, n in FLAG_BITS if flags & bit).encode()
    out += ("; Ques: %d, Ans: %d, Auth: %d, Addit: %d\n" % (
        len(msg.question), len(msg.answer), len(msg.authority),
        len(msg.additional))).encode()
    if msg.question:
        out += b";; QUESTIONS:\n"
        for q in msg.question:
            out += (";;\t%s, type = %s, class = %s\n\n" % (
                name_text(q.name) or ".", T.to_text(q.rdtype),
                dns.rdataclass.to_text(q.rdclass))).encode()
    for heading, section in ((b";; ANSWERS:\n", msg.answer),
                             (b";; AUTHORITY RECORDS:\n", msg.authority),
                             (b";; ADDITIONAL RECORDS:\n", msg.additional)):
        if not section:
            continue
        out += heading
        for rrset in section:
            for rd in rrset:
                out += ("%s\t%d\t%s\t%s\t" % (
                    record_name(rrset.name), rrset.ttl, dns.rdataclass.to_text(rd.rdclass),
                    T.to_text(rd.rdtype))).encode()
                out += rdata_text(rd) + b"\n"
        out += b"\n"
    return out


# ---- Random messages --------------------------------------------------------------------

LABEL_BYTES = (b"abcdefghijklmnopqrstuvwxyz0123456789-_" * 3 + ESCAPED_BYTES +
               b" \t\x00\x01\x7f\x80\xe9\xff()")
TEXT_BYTES = b"abc xyz 019" + b'\n"\\\x00' * 3 + b"\t\x01\x7f\x80\xe9\xff;()"


def random_label():
    n = rng.choice([1, 1, 2, 3, 5, 8, 12, 20, 63])
    return bytes(rng.choice(LABEL_BYTES) for _ in range(n))


BASES = [dns.name.from_text(t) for t in
         ("example.com.", "example.net.", "a.b.", "sub.example.com.", "x.")]


def random_name():
    if rng.random() < 0.05:
        return dns.name.root
    base = rng.choice(BASES)
    labels = [random_label() for _ in range(rng.choice([0, 1, 1, 2, 3]))]
    name = dns.name.Name(labels + list(base.labels))
    while len(name.to_wire()) > 255:
        name = name.parent()
    return name


def random_u32():
    return rng.choice([0, 1, 59, 60, 61, 3600, 3601, 86400, 90061, 604800, 0x7FFFFFFF,
                       0x80000000, 0xFFFFFFFF, rng.getrandbits(32)])


def random_ttl():
    # dnspython reads a TTL from 2^31 up as 0 (RFC 2181, section 8); the printer shows
    # the unsigned field, so the cross-check stays below that.
    return rng.choice([0, 1, 59, 3600, 90061, 0x7FFFFFFF, rng.getrandbits(31)])


def random_u16():
    return rng.choice([0, 1, 10, 53, 0x7FFF, 0x8000, 0xFFFF, rng.getrandbits(16)])


def random_ipv6():
    groups = [rng.choice([0, 0, 0, 1, 0xFFFF, rng.getrandbits(16)]) for _ in range(8)]
    if rng.random() < 0.2:
        groups = [0] * 5 + [rng.choice([0, 0xFFFF])] + groups[6:]
    return b"".join(g.to_bytes(2, "big") for g in groups)


def random_rdata(rdtype):
    if rdtype == T.A:
        return dns.rdtypes.IN.A.A(IN, T.A, dns.ipv4.inet_ntoa(bytes(
            rng.getrandbits(8) for _ in range(4))))
    if rdtype == T.AAAA:
        return dns.rdtypes.IN.AAAA.AAAA(IN, T.AAAA, dns.ipv6.inet_ntoa(random_ipv6()))
    if rdtype == T.NS:
        return dns.rdtypes.ANY.NS.NS(IN, T.NS, random_name())
    if rdtype == T.CNAME:
        return dns.rdtypes.ANY.CNAME.CNAME(IN, T.CNAME, random_name())
    if rdtype == T.PTR:
        return dns.rdtypes.ANY.PTR.PTR(IN, T.PTR, random_name())
    if rdtype == T.MX:
        return dns.rdtypes.ANY.MX.MX(IN, T.MX, random_u16(), random_name())
    if rdtype == T.SRV:
        return dns.rdtypes.IN.SRV.SRV(IN, T.SRV, random_u16(), random_u16(), random_u16(),
                                      random_name())
    if rdtype == T.TXT:
        strings = []
        for _ in range(rng.choice([1, 1, 2, 3, 4])):
            n = rng.choice([0, 1, 5, 17, 40, 255 if rng.random() < 0.1 else 60])
            strings.append(bytes(rng.choice(TEXT_BYTES) for _ in range(n)))
        return dns.rdtypes.ANY.TXT.TXT(IN, T.TXT, strings)
    if rdtype == T.SOA:
        return dns.rdtypes.ANY.SOA.SOA(IN, T.SOA, random_name(), random_name(), random_u32(),
                                       random_u32(), random_u32(), random_u32(),
                                       random_u32())
    raise ValueError(rdtype)


TYPES = [T.A, T.AAAA, T.NS, T.CNAME, T.PTR, T.MX, T.TXT, T.SOA, T.SRV]


def random_message():
    msg = dns.message.Message(id=rng.getrandbits(16))
    opcode = rng.choice([0, 0, 0, 1, 2, 4])  # UPDATE would change the section rules
    msg.flags = (rng.getrandbits(16) & ~0x7800 & ~0x000F) | (opcode << 11) | \
        rng.choice([0, 0, 2, 3, 5, 9, 15])
    for _ in range(rng.choice([0, 1, 1, 1, 2])):
        msg.question.append(dns.rrset.RRset(random_name(), IN, rng.choice(TYPES + [T.ANY])))
    for section in (msg.answer, msg.authority, msg.additional):
        for _ in range(rng.choice([0, 0, 1, 2, 3, 5])):
            rdtype = rng.choice(TYPES)
            rrset = dns.rrset.RRset(random_name(), IN, rdtype)
            rrset.update_ttl(random_ttl())
            rrset.add(random_rdata(rdtype))
            section.append(rrset)
    return msg.to_wire()


def c_string(data):
    """A C++ string literal (pieces per line), octal escapes for everything unusual."""
    pieces, cur = [], ""
    for c in data:
        if 0x20 <= c <= 0x7E and c not in b'"\\?':
            cur += chr(c)
        else:
            cur += "\\%03o" % c
        if c == 0x0A or len(cur) > 76:
            pieces.append('"%s"' % cur)
            cur = ""
    if cur or not pieces:
        pieces.append('"%s"' % cur)
    return "\n        ".join(pieces)


def main():
    out = sys.stdout
    out.write("// Generated by crosscheck_gen.py (dnspython %s); do not edit.\n"
              % dns.version.version)
    count = 0
    while count < 40:
        wire = random_message()
        text = expected_dump(wire)
        count += 1
        out.write("{\n    %d,\n    {" % count)
        for i, b in enumerate(wire):
            if i % 16 == 0:
                out.write("\n        ")
            out.write("0x%02x," % b)
        out.write("\n    },\n    std::string(%s,\n        %d),\n},\n" % (c_string(text), len(text)))


if __name__ == "__main__":
    main()
