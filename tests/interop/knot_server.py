"""A real authoritative server for the interop tests: Knot DNS serving the test zone
from a temporary directory, on one loopback address, port 53 (UDP and TCP).

Run only inside a private network namespace (tests/support/netns-run.sh)."""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import dns.flags
import dns.message
import dns.name
import dns.rcode

ORIGIN = "interop.test."
SERVER = "127.0.0.53"
# Nothing listens here: a query to it draws an ICMP port-unreachable.
ABSENT = "127.0.0.54"
START_DEADLINE = 5.0
STOP_DEADLINE = 5.0


def _many(owner, count, prefix):
    return [(owner, 3600, "A", "%s.%d" % (prefix, i)) for i in range(1, count + 1)]


def _generic(data):
    return "\\# %d %s" % (len(data), data.hex())


def _string(text):
    return bytes([len(text)]) + text


def _wire(name):
    return dns.name.from_text(name).to_wire()


def _port_bitmap(ports):
    bitmap = bytearray(max(ports) // 8 + 1)
    for port in ports:
        bitmap[port // 8] |= 0x80 >> port % 8
    return bytes(bitmap)


def _sig(labels, original_ttl, expiration, inception):
    fixed = (1).to_bytes(2, "big") + bytes([5, labels]) + original_ttl.to_bytes(4, "big")
    fixed += expiration.to_bytes(4, "big") + inception.to_bytes(4, "big")
    return fixed + (12345).to_bytes(2, "big") + _wire(ORIGIN) + bytes(range(100, 140))


# (owner relative to the origin, TTL, type, data as zone-file text)
ZONE = [
    ("@", 86400, "SOA", "ns1 hostmaster 2024010101 7200 900 1209600 300"),
    ("@", 86400, "NS", "ns1"),
    ("@", 86400, "NS", "ns2.elsewhere.example."),
    ("ns1", 86400, "A", SERVER),
    ("v4", 3600, "A", "192.0.2.1"),
    ("v6", 7200, "AAAA", "2001:db8::6"),
    ("both", 300, "A", "192.0.2.2"),
    ("both", 300, "AAAA", "2001:db8::2"),
    ("both", 300, "AAAA", "2001:db8:0:1::2"),
    ("v6forms", 60, "AAAA", "::ffff:192.0.2.9"),
    ("v6forms", 60, "AAAA", "::192.0.2.10"),
    ("v6forms", 60, "AAAA", "1:0:0:2:0:0:3:4"),
    ("v6forms", 60, "AAAA", "2001:db8:abcd:12:ff00:0:0:1"),
    ("alpha", 600, "CNAME", "beta"),
    ("beta", 500, "CNAME", "gamma"),
    ("gamma", 400, "A", "192.0.2.3"),
    ("mixed", 3600, "A", "192.0.2.4"),
    # 75 characters in all: too long to become a host entry.
    ("long-" + "x" * 57, 3600, "A", "192.0.2.75"),
    ("textonly", 1, "TXT", '"only text here"'),
    ("mx", 3600, "MX", "10 mail"),
    ("mx", 3600, "MX", "20 mail.elsewhere.example."),
    ("mail", 3600, "A", "192.0.2.25"),
    ("_sip._tcp", 3600, "SRV", "10 60 5060 sipserver"),
    ("_sip._tcp", 3600, "SRV", "20 0 5061 ."),
    ("sipserver", 3600, "A", "192.0.2.26"),
    ("txt", 3600, "TXT", '"hello world" "quote \\" here" "back\\\\slash" "semi;colon"'),
    ("txt", 3600, "TXT", '"" "newline\\010and nul\\000and latin \\233"'),
    ("hinfo", 3600, "HINFO", '"PC-Intel-700MHz" "Linux"'),
    ("hinfo-noos", 3600, "HINFO", '"VAX" ""'),
    ("naptr", 3600, "NAPTR", '100 10 "U" "E2U+sip" "!^.*$!sip:info@example.com!" .'),
    ("naptr", 3600, "NAPTR", '102 10 "S" "SIP+D2U" "" _sip._udp'),
    ("loc", 3600, "LOC", "52 22 23.000 N 4 53 32.000 E -2.00m 1m 10000m 10m"),
    ("loc", 3600, "LOC", "33 51 35.900 S 151 12 40.123 W 58.50m 20m 2m 3m"),
    ("rp", 3600, "RP", "admin.interop.test. txt"),
    ("afsdb", 3600, "AFSDB", "1 afsserver"),
    ("rt", 3600, "RT", "5 relay"),
    ("minfo", 3600, "MINFO", "owner-list errors-list"),
    ("ptr", 3600, "PTR", "v4"),
    # Types Knot reads only in the generic form.
    ("x25", 3600, "TYPE19", _generic(_string(b"311061700956"))),
    ("isdn", 3600, "TYPE20", _generic(_string(b"150862028003217") + _string(b"004"))),
    ("px", 3600, "TYPE26", _generic(b"\x00\x0a" + _wire("net2.it.") +
                                    _wire("PRMD-net2.ADMD-p400.C-it."))),
    ("nsap", 3600, "TYPE22", _generic(bytes.fromhex("47000580005a0000000001e133ffffff00016100"))),
    ("unknown", 3600, "TYPE65000", "\\# 3 010203"),
    ("wks", 3600, "TYPE11", _generic(bytes([192, 0, 2, 80, 6]) + _port_bitmap(
        [21, 23, 25, 53, 79, 80]))),
    ("key", 3600, "TYPE25", _generic(b"\x01\x00\x03\x05" + bytes(range(7, 77)))),
    # Labels 3 matches the owner; the second record claims 2 and another original TTL.
    ("sig", 3600, "TYPE24", _generic(_sig(3, 3600, 0xFFFFFFFF, 0))),
    ("sig", 3600, "TYPE24", _generic(_sig(2, 7200, 1700000000, 1690000000))),
    ("uinfo", 3600, "TYPE100", _generic(b"user info\x00after the end")),
    ("uid", 3600, "TYPE101", _generic((1000).to_bytes(4, "big"))),
    ("gid", 3600, "TYPE102", _generic((4294967295).to_bytes(4, "big"))),
    ("null", 3600, "TYPE10", _generic(b"\xab\xcd\xef")),
    ("md", 3600, "TYPE3", _generic(_wire("mailhost.interop.test."))),
    ("mb", 3600, "TYPE7", _generic(_wire("mailbox.interop.test."))),
    # A delegation: a query below it draws a referral, without AA.
    ("sub", 3600, "NS", "ns.sub"),
    ("ns.sub", 3600, "A", "192.0.2.53"),
]
ZONE += _many("many60", 60, "10.60.0")
# Three names of 70 records whose TCP replies exceed 1024 bytes. The length of the name
# decides where the cut at byte 1024 falls: inside a record's fixed fields (many70),
# at a record boundary (many70-record-end) or inside an owner name (many70-owner-cut).
ZONE += _many("many70", 70, "10.70.0")
ZONE += _many("many70-record-end", 70, "10.70.1")
ZONE += _many("many70-owner-cut", 70, "10.70.2")


def zone_text():
    lines = ["$ORIGIN %s" % ORIGIN]
    lines += ["%s %d IN %s %s" % row for row in ZONE]
    return "\n".join(lines) + "\n"


def config_text(directory, zone_file):
    # No journal and no zone write-back: the directory is thrown away after the run.
    return """server:
    rundir: "{d}"
    listen: [ {addr}@53 ]
    udp-workers: 1
    tcp-workers: 1
    background-workers: 1
database:
    storage: "{d}"
log:
  - target: stderr
    any: warning
template:
  - id: default
    storage: "{d}"
    zonefile-sync: -1
    zonefile-load: whole
    journal-content: none
zone:
  - domain: {origin}
    file: "{zone}"
""".format(d=directory, addr=SERVER, origin=ORIGIN, zone=zone_file)


PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Should the driver itself be killed (a ctest time-out), knotd goes with it.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def udp_exchange(wire, address=SERVER, timeout=1.0):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(wire, (address, 53))
        return s.recv(65535)


def _recv_exact(s, count):
    data = b""
    while len(data) < count:
        piece = s.recv(count - len(data))
        if not piece:
            raise IOError("connection closed after %d of %d bytes" % (len(data), count))
        data += piece
    return data


def tcp_exchange(wire, address=SERVER, timeout=2.0):
    with socket.create_connection((address, 53), timeout=timeout) as s:
        s.sendall(len(wire).to_bytes(2, "big") + wire)
        length = int.from_bytes(_recv_exact(s, 2), "big")
        return _recv_exact(s, length)


def fetch(name, rdtype, rdclass="IN"):
    """The server's reply to a recursion-desired query without EDNS, as bytes: by UDP,
    and again by TCP when the datagram came back truncated. Returns (udp, tcp or None)."""
    query = dns.message.make_query(name, rdtype, rdclass, use_edns=False)
    query.flags |= dns.flags.RD
    wire = query.to_wire()
    udp = udp_exchange(wire)
    tcp = None
    if dns.message.from_wire(udp).flags & dns.flags.TC:
        tcp = tcp_exchange(wire)
    return udp, tcp


class KnotServer:
    """Starts knotd in the foreground as our child and stops it again; every wait is
    bounded. Use as a context manager."""

    def __init__(self):
        self.directory = None
        self.process = None
        self.log = None

    def __enter__(self):
        if shutil.which("knotd") is None:
            raise RuntimeError("knotd not found: apt-get install -y knot knot-dnsutils")
        self.directory = tempfile.mkdtemp(prefix="dnsstub-knot-")
        zone_file = os.path.join(self.directory, "interop.test.zone")
        conf_file = os.path.join(self.directory, "knot.conf")
        with open(zone_file, "w") as f:
            f.write(zone_text())
        with open(conf_file, "w") as f:
            f.write(config_text(self.directory, zone_file))
        self.log = open(os.path.join(self.directory, "knotd.log"), "w+")
        self.process = subprocess.Popen(["knotd", "-c", conf_file], stdout=self.log,
                                        stderr=subprocess.STDOUT,
                                        preexec_fn=_die_with_parent)
        try:
            self._wait_ready()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _wait_ready(self):
        probe = dns.message.make_query(ORIGIN, "SOA", use_edns=False).to_wire()
        deadline = time.monotonic() + START_DEADLINE
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("knotd exited with %d:\n%s" % (self.process.returncode,
                                                                  self.log_text()))
            try:
                reply = dns.message.from_wire(udp_exchange(probe, timeout=0.05))
                if reply.rcode() == dns.rcode.NOERROR and reply.answer:
                    return
            except OSError:
                pass
            time.sleep(0.01)
        raise RuntimeError("knotd did not answer within %.0f s:\n%s" % (START_DEADLINE,
                                                                        self.log_text()))

    def log_text(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def __exit__(self, *exc):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=STOP_DEADLINE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=STOP_DEADLINE)
        if self.log is not None:
            self.log.close()
        if self.directory is not None:
            shutil.rmtree(self.directory, ignore_errors=True)
        return False
