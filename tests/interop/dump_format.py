"""The debug trace's text of a DNS message, written from dnspython's reading of the
message: a second opinion on what print_message must print for the same bytes.

dnspython decodes the fields; this module only lays them out in the trace's format
(header line, flags line, questions, sections of zone-file-like record lines)."""

import dns.flags
import dns.message
import dns.name
import dns.opcode
import dns.rdata
import dns.rdataclass
import dns.rdatatype

import old_types

TYPE_NAMES = {
    1: "A", 2: "NS", 3: "MD", 4: "MF", 5: "CNAME", 6: "SOA", 7: "MB", 8: "MG", 9: "MR",
    10: "NULL", 11: "WKS", 12: "PTR", 13: "HINFO", 14: "MINFO", 15: "MX", 16: "TXT",
    17: "RP", 18: "AFSDB", 19: "X25", 20: "ISDN", 21: "RT", 22: "NSAP", 23: "NSAP_PTR",
    24: "SIG", 25: "KEY", 26: "PX", 27: "GPOS", 28: "AAAA", 29: "LOC", 30: "NXT",
    31: "EID", 32: "NIMLOC", 33: "SRV", 34: "ATMA", 251: "IXFR", 252: "AXFR",
    253: "MAILB", 254: "MAILA", 100: "UINFO", 101: "UID", 102: "GID", 35: "NAPTR",
    255: "ANY",
}
CLASS_NAMES = {1: "IN", 3: "CHAOS", 4: "HS", 255: "ANY"}
OPCODE_NAMES = ["QUERY", "IQUERY", "CQUERYM", "CQUERYU", "NOTIFY", "5", "6", "7", "8",
                "UPDATEA", "UPDATED", "UPDATEDA", "UPDATEM", "UPDATEMA", "ZONEINIT",
                "ZONEREF"]
RCODE_NAMES = ["NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED"] + \
    [str(n) for n in range(6, 15)] + ["NOCHANGE"]
# Header bits of bytes 2-3 in the order the flags line lists them.
FLAG_BITS = [(0x8000, "qr"), (0x0400, "aa"), (0x0200, "tc"), (0x0100, "rd"),
             (0x0080, "ra"), (0x0040, "UNUSED-BIT-ON"), (0x0020, "ad"), (0x0010, "cd")]
SPECIAL = b'"$.;@\\'
HEADER_SIZE = 12


def type_name(number):
    return TYPE_NAMES.get(number, str(number))


def class_name(number):
    return CLASS_NAMES.get(number, str(number))


def label_text(label):
    out = b""
    for c in label:
        if c in SPECIAL:
            out += b"\\" + bytes([c])
        elif 0x21 <= c <= 0x7E:
            out += bytes([c])
        else:
            out += b"\\%03d" % c
    return out


def name_text(name):
    """Presentation text without a final dot; the root is the empty text."""
    return b".".join(label_text(l) for l in name.labels if l)


def question_name(name):
    return name_text(name) or b"."


def record_name(name):
    text = name_text(name)
    return text if text.endswith(b".") else text + b"."


def escaped(data):
    return b"".join((b"\\" if c in b'\n"\\\x00' else b"") + bytes([c]) for c in data)


def duration(seconds):
    if seconds == 0:
        return b"0 secs"
    parts = [(seconds // 86400, "day"), (seconds % 86400 // 3600, "hour"),
             (seconds % 3600 // 60, "min"), (seconds % 60, "sec")]
    return " ".join("%d %s%s" % (n, unit, "" if n == 1 else "s")
                    for n, unit in parts if n).encode()


def ipv6_text(packed):
    groups = [packed[i] << 8 | packed[i + 1] for i in range(0, 16, 2)]
    best_start, best_len, i = -1, 0, 0
    while i < 8:
        if groups[i] == 0:
            j = i
            while j < 8 and groups[j] == 0:
                j += 1
            if j - i > best_len:
                best_start, best_len = i, j - i
            i = j
        else:
            i += 1
    if best_len < 2:
        best_start, best_len = -1, 0
    out = ""
    for i in range(8):
        if best_start <= i < best_start + best_len:
            if i == best_start:
                out += ":"
            continue
        if i:
            out += ":"
        if i == 6 and best_start == 0 and (best_len == 6 or (best_len == 5 and
                                                             groups[5] == 0xFFFF)):
            out += "%u.%u.%u.%u" % tuple(packed[12:16])
            return out.encode()
        out += "%x" % groups[i]
    if best_len and best_start + best_len == 8:
        out += ":"
    return out.encode()


def _centimetres(value):
    cm = int(round(value))
    return b"%d.%02d" % (cm // 100, cm % 100)


def _angle(value, positive, negative):
    degrees, minutes, seconds, thousandths, sign = value
    return b"%d %02d %02d.%03d %s" % (degrees, minutes, seconds, thousandths,
                                      positive if sign >= 0 else negative)


def loc_text(rd):
    altitude = int(round(rd.altitude))
    alt = (b"-" if altitude < 0 else b"") + _centimetres(abs(altitude))
    return b" ".join([_angle(rd.latitude, b"N", b"S"), _angle(rd.longitude, b"E", b"W"),
                      alt + b"m", _centimetres(rd.size) + b"m",
                      _centimetres(rd.horizontal_precision) + b"m",
                      _centimetres(rd.vertical_precision) + b"m"])


def nsap_text(data):
    data = data[:255]
    out = b""
    for i, c in enumerate(data):
        out += b"%02X" % c
        if i % 2 == 0 and i != len(data) - 1:
            out += b"."
    return out


def _strings(data):
    """The character strings of generic record data."""
    out, i = [], 0
    while i < len(data):
        n = data[i]
        out.append(data[i + 1:i + 1 + n])
        i += 1 + n
    return out


def _two_strings(first, second, warn):
    out = b'\t"' + escaped(first) + b'"'
    if second:
        return out + b'\t"' + escaped(second) + b'"'
    return out + (b'"?"\n;; *** Warning *** OS-type missing' if warn else b"")


def _naptr_field(data):
    return b'"' + data.split(b"\0")[0] + b'" '


def _names_at(wire, offset, count):
    """Names in record data that dnspython leaves undecoded, read from the message
    itself, since their compression pointers lead into it."""
    names = []
    for _ in range(count):
        name, used = dns.name.from_wire(wire, offset)
        names.append(name)
        offset += used
    return names


def rdata_text(rtype, rclass, rd, wire, offset):
    t = rtype
    if isinstance(rd, dns.rdata.GenericRdata) and t in (7, 8, 9, 14):
        names = _names_at(wire, offset, 2 if t == 14 else 1)
        return b"\t" + b" ".join(record_name(n) for n in names)
    if t == 1:
        return b"\t" + rd.address.encode() if rclass in (1, 4) else b""
    if t in (2, 5, 7, 8, 9, 12):
        return b"\t" + record_name(rd.target)
    if t == 6:
        fields = [(rd.refresh, "refresh"), (rd.retry, "retry"), (rd.expire, "expire")]
        out = b"\t" + record_name(rd.mname) + b" " + record_name(rd.rname) + b" (\n"
        out += b"\t\t\t%d\t; serial\n" % rd.serial
        for value, what in fields:
            out += b"\t\t\t%d\t; %s (%s)\n" % (value, what.encode(), duration(value))
        return out + b"\t\t\t%d )\t; minimum (%s)" % (rd.minimum, duration(rd.minimum))
    if t == 13:
        return _two_strings(rd.cpu, rd.os, True)
    if t == 14:
        return b"\t" + record_name(rd.rmailbx) + b" " + record_name(rd.emailbx)
    if t == 17:
        return b"\t" + record_name(rd.mbox) + b" " + record_name(rd.txt)
    if t in (15, 18, 21):
        pref = {15: "preference", 18: "subtype", 21: "preference"}[t]
        target = {15: "exchange", 18: "hostname", 21: "exchange"}[t]
        return b"\t%d " % getattr(rd, pref) + record_name(getattr(rd, target))
    if t == 16:
        return b"\t" + b" ".join(b'"' + escaped(s) + b'"' for s in rd.strings)
    if t == 19:
        return b'\t"' + escaped(rd.address) + b'"'
    if t == 20:
        return _two_strings(rd.address, rd.subaddress, False)
    if t == 22:
        return b"\t" + nsap_text(rd.to_digestable())
    if t == 26:
        return b"\t%d " % rd.preference + record_name(rd.map822) + b" " + \
            record_name(rd.mapx400)
    if t == 28:
        return b"\t" + ipv6_text(rd.to_digestable())
    if t == 29:
        return b"\t" + loc_text(rd)
    if t == 33:
        return b"\t%d %d %d " % (rd.priority, rd.weight, rd.port) + record_name(rd.target)
    if t == 35:
        return b"\t%d %d " % (rd.order, rd.preference) + _naptr_field(rd.flags) + \
            _naptr_field(rd.service) + _naptr_field(rd.regexp) + \
            record_name(rd.replacement)
    return b"\t?%d?" % t


def record_line(rrset, wire, offset):
    rd, owner = rrset[0], record_name(rrset.name)
    if rrset.rdtype in old_types.TYPES:
        data = old_types.rdata_text(rrset.rdtype, rd, wire, offset, owner, rrset.ttl)
    else:
        data = rdata_text(rrset.rdtype, rrset.rdclass, rd, wire, offset)
    return owner + b"\t%d\t%s\t%s" % (
        rrset.ttl, class_name(rrset.rdclass).encode(), type_name(rrset.rdtype).encode()) + \
        data + b"\n"


def record_spans(wire):
    """(start, end) of each record's data in the message, in order: a plain walk that
    only steps over names and fields."""
    def skip_name(p):
        while wire[p] != 0 and wire[p] & 0xC0 != 0xC0:
            p += wire[p] + 1
        return p + (1 if wire[p] == 0 else 2)

    p = HEADER_SIZE
    for _ in range(wire[4] << 8 | wire[5]):
        p = skip_name(p) + 4
    spans = []
    for _ in range(sum(wire[i] << 8 | wire[i + 1] for i in (6, 8, 10))):
        p = skip_name(p) + 10
        end = p + (wire[p - 2] << 8 | wire[p - 1])
        spans.append((p, end))
        p = end
    return spans


def header_lines(wire, flags_override=None):
    msg_id = wire[0] << 8 | wire[1]
    flags = flags_override if flags_override is not None else wire[2] << 8 | wire[3]
    counts = [wire[i] << 8 | wire[i + 1] for i in (4, 6, 8, 10)]
    out = b";; ->>HEADER<<- opcode: %s, status: %s, id: %d\n" % (
        OPCODE_NAMES[flags >> 11 & 0xF].encode(), RCODE_NAMES[flags & 0xF].encode(), msg_id)
    out += b";; flags:" + b"".join(b" " + n.encode() for bit, n in FLAG_BITS if flags & bit)
    return out + b"; Ques: %d, Ans: %d, Auth: %d, Addit: %d\n" % tuple(counts)


def parse(wire):
    """dnspython's reading of the message, one record per RRset so that every record
    keeps its place in its section."""
    return dns.message.from_wire(wire, one_rr_per_rrset=True)


def question_block(msg):
    if not msg.question:
        return b""
    out = b";; QUESTIONS:\n"
    for q in msg.question:
        out += b";;\t" + question_name(q.name) + b", type = %s, class = %s\n\n" % (
            type_name(q.rdtype).encode(), class_name(q.rdclass).encode())
    return out


SECTIONS = [("answer", b";; ANSWERS:\n"), ("authority", b";; AUTHORITY RECORDS:\n"),
            ("additional", b";; ADDITIONAL RECORDS:\n")]


def section_blocks(msg, wire):
    """[(heading, [record lines])] for every section that holds records."""
    spans = iter(record_spans(wire))
    blocks = []
    for attr, heading in SECTIONS:
        records = getattr(msg, attr)
        lines = [record_line(r, wire, next(spans)[0]) for r in records]
        if records:
            blocks.append((heading, lines))
    return blocks


def dump(wire):
    """The whole trace text of a well-formed message, as bytes."""
    msg = parse(wire)
    out = header_lines(wire) + question_block(msg)
    for heading, lines in section_blocks(msg, wire):
        out += heading + b"".join(lines) + b"\n"
    return out
