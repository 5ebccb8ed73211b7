#!/usr/bin/python3
"""Writes the seed corpora under fuzz/corpus/. Messages come from dnspython (an
independent encoder) and from hand-built bytes where a message must be malformed.
Run again after changing a seed; the output is committed."""
import os
import struct

import dns.message
import dns.rdataclass
import dns.rdatatype
import dns.rrset

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def header(qd, an, ns=0, ar=0, ident=0x1234, flags=0x8180):
    return struct.pack(">HHHHHH", ident, flags, qd, an, ns, ar)


def wire_name(text):
    out = b""
    for label in text.split("."):
        if label:
            out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def question(name, qtype=1):
    return wire_name(name) + struct.pack(">HH", qtype, 1)


def record(owner, rtype, rdata, rclass=1, ttl=300):
    return owner + struct.pack(">HHIH", rtype, rclass, ttl, len(rdata)) + rdata


def reply(qname, qtype, answers):
    q = dns.message.make_query(qname, qtype)
    r = dns.message.make_response(q)
    for a in answers:
        r.answer.append(dns.rrset.from_text(*a))
    return r.to_wire()


QNAME_PTR = b"\xc0\x0c"  # pointer to the question name at offset 12

# Replies: a realistic mix from dnspython and malformed ones by hand.
MESSAGES = {
    "a_one": reply("www.example.com.", "A", [("www.example.com.", 300, "IN", "A", "192.0.2.1")]),
    "a_cname_chain": reply("alpha.example.", "A", [
        ("alpha.example.", 60, "IN", "CNAME", "beta.example."),
        ("beta.example.", 60, "IN", "CNAME", "gamma.example."),
        ("GAMMA.example.", 60, "IN", "A", "192.0.2.7", "192.0.2.8")]),
    "aaaa_two": reply("v6.example.", "AAAA", [
        ("v6.example.", 60, "IN", "AAAA", "2001:db8::1", "::ffff:1.2.3.4")]),
    "a_wrong_owner": reply("asked.example.", "A", [("other.example.", 60, "IN", "A", "192.0.2.9")]),
    "a_with_aaaa": reply("mix.example.", "A", [
        ("mix.example.", 60, "IN", "AAAA", "2001:db8::2"),
        ("mix.example.", 60, "IN", "A", "192.0.2.10")]),
    "many_a": reply("many.example.", "A", [
        ("many.example.", 60, "IN", "A", *["10.0.0.%d" % i for i in range(1, 41)])]),
    "records_mix": reply("mix.example.", "ANY", [
        ("mix.example.", 60, "IN", "MX", "10 mail.mix.example."),
        ("mix.example.", 60, "IN", "TXT", '"hello world" "x"'),
        ("mix.example.", 60, "IN", "SOA", "ns.mix.example. host.mix.example. 1 2 3 4 5"),
        ("mix.example.", 60, "IN", "NS", "ns.mix.example."),
        ("mix.example.", 60, "IN", "HINFO", '"cpu" "os"'),
        ("mix.example.", 60, "IN", "PTR", "ptr.example."),
        ("mix.example.", 60, "IN", "LOC", "51 30 12.748 N 0 7 39.611 W 0.00m"),
        ("mix.example.", 60, "IN", "SRV", "0 5 5060 sip.example."),
        ("mix.example.", 60, "IN", "WKS", "192.0.2.1 6 25 80"),
        ("mix.example.", 60, "IN", "TYPE25", "\\# 8 0100030501020304"),
        ("mix.example.", 60, "IN", "RP", "mbox.example. txt.example."),
        ("mix.example.", 60, "IN", "TYPE14", "\\# 6 017200016500"),
        ("mix.example.", 60, "IN", "AFSDB", "1 afs.example."),
        ("mix.example.", 60, "IN", "X25", '"311061700956"'),
        ("mix.example.", 60, "IN", "NULL", "\\# 3 010203"),
        ("mix.example.", 60, "CH", "TXT", "chaos")]),
    "nxdomain": dns.message.make_response(dns.message.make_query("no.example.", "A")).to_wire()[:3]
    + b"\x83" + header(1, 0)[4:] + question("no.example"),
    "root_question": header(1, 0, flags=0x0100) + b"\0" + struct.pack(">HH", 2, 1),
    "cut_after_name": header(1, 0) + wire_name("cut.example"),
    "cut_record": header(1, 1) + question("cut.example") + QNAME_PTR + b"\x00\x01\x00",
    "pointer_loop": header(1, 1) + b"\xc0\x0c" + struct.pack(">HH", 1, 1),
    "pointer_pair": header(1, 1) + b"\x01a\xc0\x12\x01b\xc0\x0c" + struct.pack(">HH", 1, 1),
    "bad_label_bits": header(1, 1) + b"\x41abc\0" + struct.pack(">HH", 1, 1),
    "escapes": header(1, 1) + b"\x05a b.@\x02\x20\xff\x04\\$;\"\0" + struct.pack(">HH", 1, 1)
    + record(b"\xc0\x0c", 1, b"\x01\x02\x03\x04"),
    "long_name": header(1, 0) + (b"\x3f" + b"x" * 63) * 3 + b"\x3d" + b"y" * 61 + b"\0"
    + struct.pack(">HH", 1, 1),
    "all_flags": header(1, 0, flags=0xFFFF) + question("flags.example"),
    "sections": header(1, 1, 1, 1) + question("s.example")
    + record(QNAME_PTR, 1, b"\x7f\0\0\x01") + record(QNAME_PTR, 2, b"\x02ns\xc0\x0c")
    + record(b"\x02ns\xc0\x0c", 28, bytes(15) + b"\x01"),
}
# A question name of 62 characters, accepted, and one of 63, refused.
for n in (62, 63):
    name = "a" * 30 + "." + "b" * (n - 31)
    MESSAGES["qname_%d" % n] = header(1, 1) + question(name) + record(QNAME_PTR, 1, b"\x01\x02\x03\x04")
# 40 CNAME records, then an A record owned by the last target.
chain = b"".join(record(wire_name("c%d.example" % i), 5, wire_name("c%d.example" % (i + 1)))
                 for i in range(40))
MESSAGES["cname_40"] = header(1, 41) + question("c0.example") + chain + record(
    wire_name("c40.example"), 1, b"\x0a\x00\x00\x01")

for name, msg in MESSAGES.items():
    put("print_message", name, msg)
    put("getanswer", name + "_a", b"\x00" + msg)
    put("getanswer", name + "_aaaa_inet6", b"\x03" + msg)
    put("getanswer", name + "_a_inet6_debug", b"\x06" + msg)
    put("getanswer", name + "_a_cut", b"\x08" + msg)
    # name_expand: the question name, and a name reached through a pointer.
    put("name_expand", name + "_question", struct.pack(">HH", 12, 1025) + msg)
    put("name_expand", name + "_tail", struct.pack(">HH", max(len(msg) - 6, 0), 300) + msg)

# name_expand: the root in a 2-byte dst; a 255-byte name; tight buffers.
put("name_expand", "root_dst2", struct.pack(">HH", 0, 1) + b"\0")
put("name_expand", "ptr_to_root", struct.pack(">HH", 1, 10) + b"\0\xc0\x00")
put("name_expand", "tight_dst", struct.pack(">HH", 12, 16) + header(1, 0) + question("www.example.com"))

# reply_match: the split, the query, a reply.
def match_seed(query, answer):
    return struct.pack(">H", len(query)) + query + answer

q = dns.message.make_query("www.example.com.", "A", id=0x1234)
q.flags = 0x0100
qw = q.to_wire()
r = dns.message.make_response(q)
put("reply_match", "same", match_seed(qw, r.to_wire()))
put("reply_match", "case", match_seed(qw, r.to_wire().replace(b"www", b"WwW")))
r2 = dns.message.make_response(dns.message.make_query("other.example.", "A", id=0x1234))
put("reply_match", "other_name", match_seed(qw, r2.to_wire()))
put("reply_match", "other_type", match_seed(qw, r.to_wire()[:-3] + b"\x1c\x00\x01"))
put("reply_match", "qdcount0", match_seed(qw, header(0, 0)))
put("reply_match", "both_empty", match_seed(header(0, 0), header(0, 0)))
put("reply_match", "compressed", match_seed(qw, header(1, 0) + b"\x03www\xc0\x14"
                                          + b"\x07example\x03com\0" + b"\x00\x01\x00\x01"))
put("reply_match", "two_questions", match_seed(
    header(2, 0) + question("a.example") + question("b.example"),
    header(2, 0) + question("b.example") + question("a.example")))
put("reply_match", "short_reply", match_seed(qw, b"\x12\x34\x81"))
put("reply_match", "cut_reply", match_seed(qw, r.to_wire()[:-2]))

# reply_accept: mode (bit 0 TCP), the query's, the new message's and the buffer's sizes,
# then the query, the new message and the earlier reply already in the buffer.
def accept_seed(name, new, earlier, modes=(0, 1), buffer=1024):
    for mode in modes:
        put("reply_accept", "%s_%s" % ("tcp" if mode else "udp", name),
            struct.pack(">BHHH", mode, len(qw), len(new), buffer - 12) + qw + new + earlier)

ra = dns.message.make_response(q)
ra.flags |= 0x0400
ra.answer.append(dns.rrset.from_text("www.example.com.", 300, "IN", "A", "192.0.2.1"))
raw = ra.to_wire()
accept_seed("reply", raw, raw)
accept_seed("header_only", raw[:12], raw)
accept_seed("question_cut", raw[:20], raw)
accept_seed("type_cut", raw[:31], raw)
accept_seed("stale_id", b"\x12\x35" + raw[2:], raw)
accept_seed("other_name", raw.replace(b"www", b"ftp"), raw)
accept_seed("qdcount0", raw[:5] + b"\0" + raw[6:], raw)
accept_seed("servfail", raw[:3] + b"\x82" + raw[4:], raw)
accept_seed("truncated", raw[:2] + bytes([raw[2] | 2]) + raw[3:], raw)
accept_seed("undersized", raw[:7], raw)
accept_seed("compressed_question", header(1, 1, ident=0x1234) + b"\x03www\xc0\x1c"
            + b"\x00\x01\x00\x01" + b"\x07example\x03com\0", raw)
accept_seed("pointer_past_end", raw[:12] + b"\xc0\x40\x00\x01\x00\x01", raw)
accept_seed("cut", raw, raw, modes=(1,), buffer=24)
accept_seed("cut_whole_question", raw, raw, modes=(1,), buffer=40)

# Address text: every form the readers settle.
V6 = ["::", "::1", "1::", "1:2:3:4:5:6:7:8", "::ffff:1.2.3.4", "::1.2.3.4", "00001::",
      "1:2:3:4:5:6:7:8:", ":1::", "1:::2", "1::2::3", "fffff::", "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3", "1:2:3:4::5:6:7:8",
      "2001:DB8::AbCd", "fe80::1:0:0:0", "1:0:0:2:0:0:0:3", "::ffff:0.0.0.0", "1:2:3:4:5:6:1.2.3.4"]
V4 = ["1.2.3.4", "01.02.03.004", "1.2.3", "1.2.3.4 ", "0x1.2.3.4", "1.2.3.4.5", "256.1.2.3",
      "255.255.255.255", "0.0.0.0", "1..2.3"]
for i, t in enumerate(V6 + V4):
    put("addr_text", "text_%02d" % i, t)
put("addr_text", "bytes_v4_tail", bytes(10) + b"\xff\xff\x01\x02\x03\x04")
put("addr_text", "bytes_runs", b"\x00\x01\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x03")

ATON = ["127.1", "0x7f.1", "0X7F.0.0.1", "0177.0.0.1", "1.2.65535", "1.2.65536", "1.2.3.256",
        "256.1.1.1", "1.256.1.1", "4294967297", "08.1", "0x", "1.2.3.4 trailing", "1.2.3.4\tx",
        "1.2.3.4\nx", "1.2.3.4a", "1.2.3.4.5", "1.2.3.4.", "1..2", ".1", " 1", "", "019.0xAf.7.1",
        "0xffffffff", "99999999999999999999"]
for i, t in enumerate(ATON):
    put("inet_aton", "text_%02d" % i, t)

# res_setoptions: control byte (0x10 debug, 0x20 inet6, low 4 bits ndots), then text.
OPTS = ["debug", "inet6", "ndots:3 debug", "ndots:99", "ndots:-1", "ndots:x", "ndots: 7",
        "  debugger\tinet6x ndots:2", "ndots:+4ndots:5", "DEBUG inet4", ""]
for i, t in enumerate(OPTS):
    put("setoptions", "opts_%02d" % i, bytes([0x01 if i % 2 else 0x31]) + t.encode())

# Hosts file: control (bit 0 family 24, bit 1 inet6), the name, NUL, the file.
HOSTS = ("# comment line\n"
         "1.2.3.4\talpha beta # trailing\n"
         " 5.6.7.8 indented\n"
         "::1 localhost6 ip6-loopback\n"
         "9.9.9.9\n"
         "10.0.0.1   \n"
         "10.0.0.2 two two-again\r\n"
         "bad.address name\n"
         "1.2.3.5 alpha\n"
         "4.4.4.4 " + " ".join("al%d" % i for i in range(40)) + "\n"
         "7.7.7.7 last-no-newline")
for name, control in [("BETA", 0), ("alpha", 2), ("localhost6", 1), ("ip6-loopback", 3),
                      ("", 0), ("al33", 0), ("al34", 0), ("two-again", 0), ("alpha.", 0),
                      ("missing", 1)]:
    put("hosts_file", "hosts_%s_%d" % (name or "empty", control),
        bytes([control]) + name.encode() + b"\0" + HOSTS.encode())
put("hosts_file", "long_line", b"\x00x\x00" + b"1.1.1.1 " + b"x" * 9000 + b"\n2.2.2.2 x\n")

# Host aliases: the name, NUL, the file.
ALIASES = ("nospace-ends-nothing-here\tbut has space\n"
           "web www.example.com. more\n"
           "Mail mail.example.net\r\n"
           "empty\n"
           "later later.example\n")
for name in ["web", "WEB", "mail", "later", "empty", "absent"]:
    put("host_alias", "alias_" + name, name.encode() + b"\0" + ALIASES.encode())
put("host_alias", "long_first_line", b"x\0" + b"y" * 1100 + b" \nx target\n")
put("host_alias", "no_space_line", b"x\0nospace\nx target\n")
put("host_alias", "nul_line", b"x\0\0junk\nx target\n")

# Name text: names around the label and name limits, escapes at the end, and the
# 1024-character names; each with a size pair of (outsize, dstsize) around its need.
def labels(*lengths):
    return ".".join(chr(ord("a") + i) * n for i, n in enumerate(lengths))

BRIM = labels(63, 63, 63, 62)  # 255 bytes before the final zero
NAMES = {
    "root": "", "dot": ".", "host": "www.example.com", "fqdn": "www.example.com.",
    "two_final_dots": "a..", "three_final_dots": "a...", "empty_label": "a..b",
    "escapes": "a\\.b\\\\c\\065\\255\\000", "cut_escape": "a\\12", "escape_256": "\\256",
    "lone_backslash": "ab\\", "label63": "x" * 63, "label64": "x" * 64,
    "name255": labels(63, 63, 63, 61), "name255_fqdn": labels(63, 63, 63, 61) + ".",
    "name256": BRIM, "brim_then_label": BRIM + ".e", "overflow_757": BRIM + "." + "e" * 757,
    "overflow_1024": BRIM + "." + "e" * 769, "name_1025": BRIM + "." + "e" * 770,
    "end_escape_255": labels(63, 63, 63, 60) + "\\255",
    "end_escape_256": labels(63, 63, 63, 61) + "\\255",
    "ones_127": ".".join(["a"] * 127), "ones_128": ".".join(["a"] * 128),
}
for key, text in NAMES.items():
    need = len(text) + 2
    for tag, (outsize, dstsize) in {"fit": (need, need + 1), "big": (255, 1008),
                                    "short": (max(need - 2, 1), need)}.items():
        put("name_text", "%s_%s" % (key, tag),
            struct.pack(">HH", outsize - 1, dstsize - 1) + text.encode())

# res_mkquery: opcode and debug, class, type, buffer length, then the name.
for key, text in NAMES.items():
    for tag, (control, qclass, qtype, length) in {
            "a_1024": (0x00, 1, 1, 1024), "aaaa_debug": (0x80, 1, 28, 1024),
            "tight": (0x00, 1, 1, len(text) + 18), "short": (0x05, 0xFFFF, 0x1234, 14)}.items():
        put("mkquery", "%s_%s" % (key, tag),
            struct.pack(">BHHH", control, qclass, qtype, length) + text.encode())

# The whole lookup: control (1 inet6, 2 debug, 4 no alias file), the name, NUL, the
# alias file, NUL, the hosts file.
LOOKUP_ALIASES = ("short www.example.com\n"
                  "far " + BRIM + "." + "e" * 757 + "\n"
                  "fits " + labels(63, 63, 63, 61) + "\n"
                  "loop short\n")
LOOKUP_HOSTS = ("192.0.2.1 www.example.com www\n"
                "2001:db8::1 www.example.com\n"
                "10.0.0.2 " + labels(63, 63, 63, 61) + "\n"
                "10.0.0.3 " + BRIM + "." + "e" * 757 + "\n")
for key, (control, name) in {
        "plain": (0, "www.example.com"), "plain_inet6": (1, "www.example.com"),
        "alias": (0, "short"), "alias_debug": (2, "short"), "alias_off": (4, "short"),
        "alias_chain": (0, "loop"), "alias_overflow": (0, "far"), "alias_fits": (0, "fits"),
        "overflow_1024": (0, BRIM + "." + "e" * 769), "name_1025": (0, BRIM + "." + "e" * 770),
        "numeric": (0, "192.0.2.7"), "numeric_inet6": (1, "192.0.2.7"), "v6": (1, "::1"),
        "root": (0, ""), "missing": (3, "nowhere.example")}.items():
    put("host_lookup", key, bytes([control]) + name.encode() + b"\0" + LOOKUP_ALIASES.encode()
        + b"\0" + LOOKUP_HOSTS.encode())
