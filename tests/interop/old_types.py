"""Trace text of the record types that dnspython leaves as generic data or that few
servers still carry: WKS, SIG, KEY, UINFO, UID, GID. dnspython still parses the
message; the fields of generic data are taken apart here."""

import base64
import time

import dns.name

WKS, SIG, KEY, UINFO, UID, GID = 11, 24, 25, 100, 101, 102
TYPES = (WKS, SIG, KEY, UINFO, UID, GID)
SERVICES = {
    5: "rje", 7: "echo", 9: "discard", 11: "systat", 13: "daytime", 15: "netstat",
    17: "qotd", 19: "chargen", 20: "ftp-data", 21: "ftp", 23: "telnet", 25: "smtp",
    37: "time", 39: "rlp", 42: "name", 43: "whois", 53: "domain", 57: "apts", 59: "apfs",
    67: "bootps", 68: "bootpc", 69: "tftp", 77: "rje", 79: "finger", 87: "link",
    95: "supdup", 100: "newacct", 101: "hostnames", 102: "iso-tsap", 103: "x400",
    104: "x400-snd", 105: "csnet-ns", 109: "pop-2", 111: "sunrpc", 113: "auth",
    115: "sftp", 117: "uucp-path", 119: "nntp", 121: "erpc", 123: "ntp", 133: "statsrv",
    136: "profile", 144: "NeWS", 161: "snmp", 162: "snmp-trap", 170: "print-srv",
}
PROTOCOLS = {1: "icmp", 2: "igmp", 3: "ggp", 5: "st", 6: "tcp", 7: "ucl", 8: "egp",
             9: "igp", 11: "nvp-II", 12: "pup", 16: "chaos", 17: "udp"}
BASE64_LINE = 64


def _wks(rd):
    out = b"\t%s %s ( " % (rd.address.encode(),
                           PROTOCOLS.get(rd.protocol, str(rd.protocol)).encode())
    counter = 0
    for port in range(len(rd.bitmap) * 8):
        if rd.bitmap[port // 8] & 0x80 >> port % 8:
            if counter == 0:
                out += b"\n\t\t\t"
                counter = 5
            out += SERVICES.get(port, str(port)).encode() + b" "
            counter -= 1
    return out + b")"


def base64_block(data):
    text = base64.b64encode(data)
    out = b"".join((b"\n\t" if i % BASE64_LINE == 0 else b"") + text[i:i + 1]
                   for i in range(len(text)))
    return out + b" )"


def date_text(seconds):
    return time.strftime("%Y%m%d%H%M%S", time.gmtime(seconds)).encode()


def label_count(text):
    count = text.count(b".")
    if text.startswith(b"*") and count:
        count -= 1
    if text and not text.endswith(b"."):
        count += 1
    return count


def _sig(data, wire, offset, owner, ttl):
    import dump_format  # it imports this module first
    covered = data[0] << 8 | data[1]
    out = b" %s\t%d" % (dump_format.type_name(covered).encode(), data[2])
    if data[3] != label_count(owner):
        out += b"\t; LABELS WRONG (%d should be %d)\n\t" % (data[3], label_count(owner))
    original_ttl = int.from_bytes(data[4:8], "big")
    if original_ttl != ttl:
        out += b" %d" % original_ttl
    out += b" (\n\t%s %s" % (date_text(int.from_bytes(data[8:12], "big")),
                             date_text(int.from_bytes(data[12:16], "big")))
    signer, used = dns.name.from_wire(wire, offset + 18)
    out += b" %d " % int.from_bytes(data[16:18], "big") + dump_format.record_name(signer)
    return out + base64_block(data[18 + used:])


def rdata_text(rtype, rd, wire, offset, owner, ttl):
    """The data part of the record line; owner is the owner as printed."""
    if rtype == WKS:
        return _wks(rd)
    data = rd.data
    if rtype == SIG:
        return _sig(data, wire, offset, owner, ttl)
    if rtype == KEY:
        return b"\t0x%04x %d %d (" % (data[0] << 8 | data[1], data[2], data[3]) + \
            base64_block(data[4:])
    if rtype == UINFO:
        return b"\t" + data.split(b"\0")[0]
    if len(data) == 4:
        return b"\t%d" % int.from_bytes(data, "big")
    return b""
