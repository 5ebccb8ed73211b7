#!/usr/bin/python3
"""Tests of the dnsstub command: exit status, plain and JSON output, usage errors, what
the library's report of each lookup makes it say, lists of names.

Runs inside a private network namespace (tests/support/netns-run.sh), where it starts
the scripted DNS server on 127.0.0.2 (and 127.0.0.3) for the cases that need a name
server. Hosts files are temporary, selected through windir; the resolver configuration
is a temporary file named by DNSSTUB_RESOLV_CONF, empty unless a case writes servers
into it. Address texts are checked against Python's ipaddress module.
"""
import argparse
import ipaddress
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None

HOSTS = (
    "# test hosts\n"
    "10.1.2.3 myhost alias-one alias-two\n"
    "2001:db8:0:0:1:0:0:1 six\n"
    "2001:0:0:1:0:0:0:1 six-b\n"
    "fe80:0:0:0:0:0:0:0 six-c\n"
    "1:0:2:0:3:0:4:0 six-d\n"
    "0:0:0:0:0:0:0:0 six-e\n"
    "1:0:0:0:0:0:0:0 six-f\n"
    "::c000:20a compat\n"
    "::ffff:c000:209 mapped\n"
    "::1 loop\n"
)

NOT_IN_HOSTS = ("dnsstub: %s: no name server reached (none configured), and the hosts file "
                "has no entry for it (11001)\n")

RECORDS = (
    "record www.example.com 300 A 192.0.2.1\n"
    "record www.example.com 300 A 192.0.2.2\n"
    "record alias.example.com CNAME www.example.com\n"
)


class Environment(dict):
    pass


class Windir:
    """A temporary windir holding SYSTEM32/DRIVERS/ETC/HOSTS, and beside it the
    resolv.conf the command reads (empty: no name server)."""

    def __init__(self, contents, resolv_conf=""):
        self.root = tempfile.TemporaryDirectory(prefix="dnsstub-tool-")
        etc = os.path.join(self.root.name, "SYSTEM32", "DRIVERS", "ETC")
        os.makedirs(etc)
        if contents is not None:
            with open(os.path.join(etc, "HOSTS"), "wb") as f:
                f.write(contents if isinstance(contents, bytes) else contents.encode())
        self.resolv_conf = os.path.join(self.root.name, "resolv.conf")
        with open(self.resolv_conf, "w") as f:
            f.write(resolv_conf)

    def env(self, **extra):
        env = Environment(
            (k, v) for k, v in os.environ.items() if k not in ("RES_OPTIONS", "HOSTALIASES"))
        env.windir = self  # the directory lives as long as the environment naming it
        env["windir"] = self.root.name
        env["DNSSTUB_RESOLV_CONF"] = self.resolv_conf
        env.update(extra)
        return env

    def no_server_line(self):
        return "dnsstub: no name server in %s; give one with -s\n" % self.resolv_conf


def run(args, env, timeout=30):
    p = subprocess.run([ARGS.tool] + args, env=env, capture_output=True, timeout=timeout)
    decode = lambda b: b.decode("utf-8", "surrogateescape")
    return p.returncode, decode(p.stdout), decode(p.stderr)


class Server:
    """The scripted server on 127.0.0.2 (or `address`), ready when constructed, stopped
    by close()."""

    def __init__(self, scenario, address="127.0.0.2"):
        self.dir = tempfile.TemporaryDirectory(prefix="dnsstub-tool-server-")
        path = os.path.join(self.dir.name, "scenario")
        self.ready = os.path.join(self.dir.name, "ready")
        self.record = os.path.join(self.dir.name, "record")
        with open(path, "w") as f:
            f.write(scenario)
        self.proc = subprocess.Popen(
            [ARGS.server, "--address", address, "--scenario", path, "--ready", self.ready,
             "--record", self.record, "--deadline", "30"],
            stdout=subprocess.DEVNULL)
        until = time.monotonic() + 5
        while not os.path.exists(self.ready):
            if time.monotonic() > until or self.proc.poll() is not None:
                self.close()
                raise RuntimeError("the scripted server did not start")
            time.sleep(0.01)

    def queries(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [line.split() for line in f if line.strip()]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=2)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=2)


class Offline(unittest.TestCase):
    """Cases answered without any name server: numbers and the hosts file."""

    def setUp(self):
        self.windir = Windir(HOSTS)
        self.env = self.windir.env()

    def test_numeric_name(self):
        code, out, err = run(["192.0.2.1"], self.env)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "name: 192.0.2.1\naddress: 192.0.2.1\nsource: numeric text\n")
        self.assertEqual(err, "", "no word of the missing server before an answer")

    def test_hosts_file_entry_with_aliases(self):
        code, out, err = run(["MYHOST"], self.env)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "name: myhost\nalias: alias-one\nalias: alias-two\n"
                              "address: 10.1.2.3\nsource: the hosts file\n")

    def test_several_names_are_separated_by_a_blank_line(self):
        code, out, err = run(["192.0.2.1", "myhost"], self.env)
        self.assertEqual(code, 0, err)
        self.assertIn("source: numeric text\n\nname: myhost\n", out)

    def test_not_found(self):
        code, out, err = run(["nosuch.invalid"], self.env)
        self.assertEqual(code, 5, "no name server reached, and not in the hosts file")
        self.assertEqual(out, "")
        self.assertEqual(err, self.windir.no_server_line() + NOT_IN_HOSTS % "nosuch.invalid")

    def test_worst_status_of_all_names(self):
        code, out, err = run(["myhost", "nosuch.invalid", "10.0.0.1"], self.env)
        self.assertEqual(code, 5)
        self.assertIn("name: myhost\n", out)
        self.assertIn("name: 10.0.0.1\n", out)

    def test_unreadable_hosts_file(self):
        empty = Windir(None)
        env = empty.env()
        code, out, err = run(["myhost"], env)
        self.assertEqual(code, 5)
        self.assertEqual(err, empty.no_server_line() +
                         "dnsstub: myhost: no name server reached (none configured), and the "
                         "hosts file cannot be read (-1)\n")

    def test_resolv_conf_that_is_no_regular_file(self):
        fifo_dir = tempfile.TemporaryDirectory(prefix="dnsstub-tool-fifo-")
        fifo = os.path.join(fifo_dir.name, "resolv.conf")
        os.mkfifo(fifo)
        for path in (fifo, "/dev/zero", "/dev/urandom"):
            with self.subTest(path):
                env = self.windir.env(DNSSTUB_RESOLV_CONF=path)
                code, out, err = run(["10.0.0.1"], env, timeout=10)
                self.assertEqual(code, 0, err)
                # Told beside a failure or under -d only: numeric text needs no server.
                self.assertNotIn("cannot be read", err)
                code, out, err = run(["-d", "10.0.0.1"], env, timeout=10)
                self.assertEqual(code, 0, err)
                self.assertIn("cannot be read (not a regular file)", err)

    def test_inet6_maps_ipv4(self):
        code, out, err = run(["-6", "10.0.0.1"], self.env)
        self.assertEqual(code, 0, err)
        self.assertIn("address: ::ffff:10.0.0.1\n", out)

    def test_inet6_keeps_what_res_options_holds(self):
        env = self.windir.env(RES_OPTIONS="debug")
        code, out, err = run(["--inet6", "myhost"], env)
        self.assertEqual(code, 0, err)
        self.assertIn("address: ::ffff:10.1.2.3\n", out)
        self.assertIn(";;", out, "the environment's debug option stays on")

    def test_ipv6_text_matches_ipaddress(self):
        for name in ("six", "six-b", "six-c", "six-d", "six-e", "six-f", "loop"):
            with self.subTest(name):
                code, out, err = run(["-6", "--json", name], self.env)
                self.assertEqual(code, 0, err)
                obj = json.loads(out)
                self.assertEqual(obj["family"], 24)
                line = next(l for l in HOSTS.splitlines() if l.endswith(" " + name))
                expected = ipaddress.IPv6Address(line.split()[0]).compressed
                self.assertEqual(obj["addresses"], [expected])

    def test_ipv6_text_with_an_ipv4_tail(self):
        for name, text in (("compat", "::192.0.2.10"), ("mapped", "::ffff:192.0.2.9")):
            with self.subTest(name):
                code, out, err = run(["-6", name], self.env)
                self.assertEqual(code, 0, err)
                self.assertEqual(out, "name: %s\naddress: %s\nsource: the hosts file\n" %
                                 (name, text))

    def test_aliases_file(self):
        with tempfile.NamedTemporaryFile("w", suffix=".aliases", delete=False) as f:
            f.write("short 192.0.2.44\n")
        try:
            code, out, err = run(["-a", f.name, "short"], self.env)
        finally:
            os.unlink(f.name)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "name: 192.0.2.44\naddress: 192.0.2.44\nsource: numeric text\n")

    def test_json_parsed_back(self):
        code, out, err = run(["--json", "myhost", "nosuch.invalid", "-6", "::1"], self.env)
        self.assertEqual(code, 5)
        lines = out.splitlines()
        self.assertEqual(len(lines), 3)
        found, missing, six = (json.loads(l) for l in lines)
        elapsed = found.pop("elapsed_ms")
        self.assertIsInstance(elapsed, float)
        self.assertGreaterEqual(elapsed, 0)
        self.assertEqual(found, {
            "query": "myhost", "name": "myhost", "aliases": ["alias-one", "alias-two"],
            "family": 24, "length": 16, "addresses": ["::ffff:10.1.2.3"],
            "addresses_found": 1, "cut": False, "source": "hosts", "authoritative": None,
            "rcode": None, "error": 0, "error_name": "NO_ERROR", "reason": None, "servers": []})
        self.assertEqual(missing["name"], None)
        self.assertEqual((missing["source"], missing["reason"], missing["authoritative"]),
                         (None, "no_servers", None), "no reply, no AA bit")
        self.assertEqual(six["source"], "numeric")
        self.assertEqual(missing["addresses"], [])
        self.assertEqual(missing["error"], 11001)
        self.assertEqual(missing["error_name"], "WSAHOST_NOT_FOUND")
        self.assertEqual(six["addresses"], ["::1"])
        self.assertEqual(err, self.windir.no_server_line() + NOT_IN_HOSTS % "nosuch.invalid")

    def test_json_keeps_utf8_and_escapes_other_bytes(self):
        hosts = Windir(b'10.0.0.7 we"ird\\name caf\xc3\xa9 bad\xffbyte\n')
        code, out, err = run(["--json", "we\"ird\\name"], hosts.env())
        self.assertEqual(code, 0, err)
        self.assertIn(b"caf\xc3\xa9", out.encode("utf-8", "surrogateescape"), "UTF-8 kept")
        obj = json.loads(out)
        self.assertEqual(obj["name"], 'we"ird\\name')
        self.assertEqual(obj["aliases"], ["caf\u00e9", "bad\u00ffbyte"])

    def test_failure_object_keeps_every_key(self):
        code, out, err = run(["--json", "nosuch.invalid"], self.env)
        self.assertEqual(code, 5)
        self.assertEqual(sorted(json.loads(out)), [
            "addresses", "addresses_found", "aliases", "authoritative", "cut", "elapsed_ms",
            "error", "error_name", "family", "length", "name", "query", "rcode", "reason",
            "servers", "source"])

    def test_a_full_tmpdir_changes_nothing(self):
        # The command keeps no file of its own: nothing is lost when none can be made.
        args = ["-v", "nosuch.invalid", "myhost", "-s", "127.0.0.9"]
        plain = run(args, self.env)
        full = run(args, self.windir.env(TMPDIR="/nonexistent"))
        strip = lambda text: re.sub(r"Time: \d+\.\d ms", "Time: T", text)
        self.assertEqual((full[0], strip(full[1]), strip(full[2])),
                         (plain[0], strip(plain[1]), strip(plain[2])))
        self.assertIn("127.0.0.9: nothing listening", plain[2])

    # Code points that move or end a line on a terminal, and their neighbours, kept.
    LAYOUT = [(0x80, True), (0x85, True), (0x9B, True), (0x9F, True), (0xA0, False),
              (0x2027, False), (0x2028, True), (0x2029, True), (0x202A, True),
              (0x202B, True), (0x202C, True), (0x202D, True), (0x202E, True),
              (0x202F, False), (0x2065, False), (0x2066, True), (0x2067, True),
              (0x2068, True), (0x2069, True), (0x206A, False), (0xE9, False)]

    def test_layout_characters_are_escaped_in_names_aliases_and_failures(self):
        for cp, escape in self.LAYOUT:
            ch = chr(cp)
            shown = "\\u{%04x}" % cp if escape else ch
            with self.subTest("U+%04X" % cp):
                windir = Windir("10.0.0.8 host%sname alias%sx\n" % (ch, ch))
                code, out, err = run(["host%sname" % ch, "no%sname" % ch], windir.env())
                self.assertEqual(code, 5, err)
                self.assertEqual(out, "name: host%sname\nalias: alias%sx\naddress: 10.0.0.8\n"
                                      "source: the hosts file\n" % (shown, shown))
                self.assertTrue(err.endswith(NOT_IN_HOSTS % ("no%sname" % shown)), err)
                if escape:
                    self.assertNotIn(ch, out + err)
                code, out, err = run(["--json", "host%sname" % ch], windir.env())
                obj = json.loads(out)
                self.assertEqual((obj["query"], obj["name"], obj["aliases"]),
                                 ("host%sname" % ch, "host%sname" % ch, ["alias%sx" % ch]))
                self.assertEqual(ch in out, not escape, out)

    def test_null_device_is_an_empty_resolv_conf(self):
        env = self.windir.env(DNSSTUB_RESOLV_CONF="/dev/null")
        code, out, err = run(["myhost", "nosuch.invalid"], env)
        self.assertEqual(code, 5)
        self.assertEqual(err, "dnsstub: no name server in /dev/null; give one with -s\n" +
                         NOT_IN_HOSTS % "nosuch.invalid")

    def test_a_nul_byte_ends_no_line_early(self):
        # Dropped or cut at the NUL, each line would be a name the hosts file has.
        names = b"my\0host\nmyhost\0junk\n# a comment \0\n192.0.2.1\n"
        with tempfile.NamedTemporaryFile(suffix=".names", delete=False) as f:
            f.write(names)
        self.addCleanup(os.unlink, f.name)
        for jobs in ("1", "8"):
            with self.subTest(jobs=jobs):
                code, out, err = run(["-j", jobs, "-f", f.name], self.env)
                self.assertEqual(code, 4, err)
                self.assertEqual(out, "name: 192.0.2.1\naddress: 192.0.2.1\n"
                                      "source: numeric text\n")
                self.assertEqual(err, "".join(
                    "dnsstub: %s:%d: the line holds a NUL byte; not looked up\n" % (f.name, n)
                    for n in (1, 2)))


    def test_names_are_looked_up_before_the_input_ends(self):
        # Standard input stays open: what was read is looked up and printed meanwhile,
        # however long the list is still to grow.
        names = "".join("10.0.%d.%d\n" % (i // 250, i % 250) for i in range(2000)).encode()
        for jobs in ("1", "8"):
            with self.subTest(jobs=jobs):
                p = subprocess.Popen([ARGS.tool, "-j", jobs, "-f", "-"], env=self.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
                try:
                    p.stdin.write(names)
                    p.stdin.flush()
                    ready, _, _ = select.select([p.stdout], [], [], 20)
                    self.assertTrue(ready, "nothing printed while the input is open")
                    self.assertEqual(os.read(p.stdout.fileno(), 17), b"name: 10.0.0.0\nad")
                finally:
                    p.stdin.close()
                    p.stdout.close()
                    p.kill()
                    p.wait()


class LostOutput(unittest.TestCase):
    """Output that cannot be written is a failure of its own, told on standard error,
    whatever the names gave."""

    def setUp(self):
        self.env = Windir(HOSTS).env()

    def run_into(self, args, stdout, stdin=subprocess.DEVNULL, names=b""):
        # SIGPIPE ignored, as a host or a shell may leave it: the write itself fails.
        p = subprocess.Popen([ARGS.tool] + args, env=self.env, stdin=stdin, stdout=stdout,
                             stderr=subprocess.PIPE,
                             preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        if stdin == subprocess.PIPE:
            p.stdin.write(names)
            p.stdin.flush()
        try:
            err = p.stderr.read().decode()
            return p.wait(timeout=20), err
        finally:
            if p.stdin:
                p.stdin.close()
            p.stderr.close()
            p.kill()
            p.wait()

    def closed_pipe(self):
        r, w = os.pipe()
        os.close(r)
        self.addCleanup(os.close, w)
        return w

    def test_full_device_and_closed_pipe(self):
        full = open("/dev/full", "wb")
        self.addCleanup(full.close)
        cases = [
            (["myhost"], full, "No space left on device"),
            (["--json", "myhost", "nosuch.invalid"], full, "No space left on device"),
            (["--help"], full, "No space left on device"),
            (["--version"], full, "No space left on device"),
            (["-v", "myhost"], self.closed_pipe(), "Broken pipe"),
            (["-j", "8", "myhost", "10.0.0.1"], self.closed_pipe(), "Broken pipe"),
        ]
        for args, stdout, why in cases:
            with self.subTest(args=args, why=why):
                code, err = self.run_into(args, stdout)
                self.assertEqual(code, 6, err)
                self.assertEqual(err.splitlines()[-1], "dnsstub: cannot write the output: " + why)
                self.assertEqual(err.count("cannot write"), 1, err)

    def test_names_are_not_read_once_output_failed(self):
        # Standard input stays open: the command ends because its output failed, not
        # because the names ran out.
        full = open("/dev/full", "wb")
        self.addCleanup(full.close)
        names = "".join("10.0.%d.%d\n" % (i // 250, i % 250) for i in range(2000)).encode()
        for jobs in ("1", "8"):
            with self.subTest(jobs=jobs):
                code, err = self.run_into(["-j", jobs, "-f", "-"], full, subprocess.PIPE, names)
                self.assertEqual(code, 6, err)
                self.assertEqual(err, "dnsstub: cannot write the output: No space left on "
                                      "device\n")


class Usage(unittest.TestCase):
    """The option table: every row a command line that is refused with one line and
    exit status 2."""

    CASES = [
        ("unknown option", ["-x", "a"]),
        ("unknown long option", ["--nope", "a"]),
        ("unknown option inside a group", ["-6x", "a"]),
        ("no name", []),
        ("only options after --", ["-6", "--"]),
        ("option without its value", ["a", "-s"]),
        ("grouped option without its value", ["a", "-6s"]),
        ("long option without its value", ["a", "--timeout"]),
        ("bad server address", ["-s", "1.2.3.999", "a"]),
        ("three numbers for a server", ["-s", "1.2.3", "a"]),
        ("one number for a server", ["-s", "16909060", "a"]),
        ("a hexadecimal server", ["-s", "0x7f.0.0.1", "a"]),
        ("a server with an empty part", ["-s", "1..2.3", "a"]),
        ("a server with a trailing dot", ["-s", "1.2.3.4.", "a"]),
        ("a lone dash", ["-"]),
        ("no threads", ["-j", "0", "a"]),
        ("too many threads", ["-j", "65", "a"]),
        ("file option without its value", ["a", "-f"]),
        ("server address with trailing text", ["-s", "1.2.3.4 x", "a"]),
        ("seven servers", sum((["-s", "10.0.0.%d" % i] for i in range(1, 8)), []) + ["a"]),
        ("time-out not a number", ["-t", "abc", "a"]),
        ("time-out with a unit", ["-t", "2s", "a"]),
        ("time-out with a fraction", ["-t", "1.5", "a"]),
        ("time-out empty", ["--timeout=", "a"]),
        ("time-out with a sign", ["-t", "+2", "a"]),
        ("time-out negative", ["-t", "-1", "a"]),
        ("time-out negative, attached", ["-t-1", "a"]),
        ("time-out zero", ["-t", "0", "a"]),
        ("time-out too large", ["-t", "3601", "a"]),
        ("time-out far too large", ["-t", "99999999999999999999", "a"]),
        ("passes negative", ["-r", "-1", "a"]),
        ("passes negative, long form", ["--retries=-3", "a"]),
        ("passes not a number", ["-r", "x", "a"]),
        ("passes too many", ["-r", "101", "a"]),
        ("flag with a value", ["--json=1", "a"]),
        ("verbose with a value", ["--verbose=yes", "a"]),
        ("aliases file missing", ["-a", "/nonexistent/aliases", "a"]),
        ("aliases file a directory", ["-a", "/", "a"]),
    ]

    def test_usage_errors(self):
        env = Windir(HOSTS).env()
        for note, args in self.CASES:
            with self.subTest(note):
                code, out, err = run(args, env)
                self.assertEqual(code, 2, err)
                self.assertEqual(out, "")
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("dnsstub: "), err)
                self.assertIn("--help", err)

    def test_usage_lines_name_the_fault(self):
        env = Windir(HOSTS).env()
        for args, text in (
                (["-6x", "a"], "unknown option '-x'"),
                (["-t", "-1", "a"], "-t takes a whole number of seconds from 1 to 3600, not '-1'"),
                (["--retries", "two", "a"],
                 "--retries takes a whole number of passes from 1 to 100, not 'two'"),
                (["-a", "/nonexistent/aliases", "a"],
                 "cannot read the aliases file '/nonexistent/aliases': No such file or directory"),
                (["-ds"], "option -s needs a value"),
                (["-s", "1.2.3", "a"],
                 "bad server address '1.2.3': give four dotted numbers from 0 to 255"),
                (["-"], "'-' is no name; -f - reads names from standard input"),
                (["a", "-", "-x"], "'-' is no name; -f - reads names from standard input"),
                (["-f", "-", "-"], "'-' is no name; -f - reads names from standard input"),
                (["-x", "-"], "unknown option '-x'"),
                (["-h", "-x"], "unknown option '-x'"),
                (["-6-", "a"], "unknown option '--'"),
                (["-?", "a"], "unknown option '-?'"),
                (["-:", "a"], "unknown option '-:'"),
                (["--nope=3", "a"], "unknown option '--nope'"),
                (["---", "a"], "unknown option '---'"),
                (["--=x", "a"], "unknown option '--'"),
                # Long names in full only: no prefix stands for one.
                (["--serv", "127.0.0.9", "a"], "unknown option '--serv'"),
                (["--js", "a"], "unknown option '--js'"),
                (["--ver", "a"], "unknown option '--ver'"),
                (["a", "--serv"], "unknown option '--serv'"),
                (["--json=1", "a"], "option --json takes no value"),
                (["--version=", "a"], "option --version takes no value"),
                (["a", "--jobs"], "option --jobs needs a value"),
                (["a", "-6j"], "option -j needs a value"),
                (["-s", "--", "a"], "bad server address '--': give four dotted numbers from 0 to 255"),
                (["--jobs=65", "a"], "--jobs takes a whole number of threads from 1 to 64, not '65'"),
                (["-dt5", "-j0", "a"], "-j takes a whole number of threads from 1 to 64, not '0'")):
            with self.subTest(args):
                code, out, err = run(args, env)
                self.assertEqual(err, "dnsstub: %s; try 'dnsstub --help'\n" % text)

    # (note, arguments, text that shows the options took effect); myhost is in the hosts
    # file, and nothing listens on 127.0.0.9.
    ACCEPTED = [
        ("grouped flags", ["-6v", "myhost"], ["address: ::ffff:10.1.2.3\n", ";; Time: "]),
        ("a group ending in an option with its value next", ["-vs", "127.0.0.9", "myhost"],
         ["127.0.0.9@53(UDP): nothing listening"]),
        ("a value attached to a group", ["-6s127.0.0.9", "myhost"],
         ["address: ::ffff:10.1.2.3\n"]),
        ("a long option's value after =", ["--server=127.0.0.9", "-v", "myhost"],
         ["127.0.0.9@53(UDP)"]),
        ("options after the names", ["myhost", "-6"], ["address: ::ffff:10.1.2.3\n"]),
        ("-- ends the options", ["-6", "--", "-v"], []),
        ("after --, a lone dash is a name", ["-6", "--", "-"], []),
        ("time-out and passes in range", ["-t", "3600", "-r100", "myhost"], ["name: myhost\n"]),
        ("a server with leading zeros", ["-vs", "127.0.0.009", "myhost"],
         ["127.0.0.9@53(UDP): nothing listening"]),
    ]

    def test_accepted_forms(self):
        env = Windir(HOSTS).env()
        for note, args, shown in self.ACCEPTED:
            with self.subTest(note):
                code, out, err = run(args, env)
                if args[-2] == "--":
                    # The name after "--" was looked up, not taken for an option.
                    self.assertEqual(code, 5, err)
                    self.assertIn("dnsstub: %s: " % args[-1], err)
                    self.assertNotIn(";; Time: ", out + err)
                    continue
                self.assertEqual(code, 0, err)
                for text in shown:
                    self.assertIn(text, out)

    def test_help(self):
        code, out, err = run(["--help"], os.environ)
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("Usage: dnsstub [options] NAME..."))
        for option in ("--server", "--timeout", "--retries", "--inet6", "--both", "--debug",
                       "--verbose", "--aliases", "--json", "--file", "--jobs", "--version",
                       "DNSSTUB_RESOLV_CONF"):
            self.assertIn(option, out)
        statuses = re.findall(r"^  (\d)  ", out, re.M)
        self.assertEqual(statuses, ["0", "1", "2", "3", "4", "5", "6"],
                         "the exit status table")

    def test_version(self):
        code, out, err = run(["--version"], os.environ)
        self.assertEqual((code, out), (0, "dnsstub %s\n" % ARGS.version))


class WithServer(unittest.TestCase):
    """Cases that ask the scripted server on 127.0.0.2."""

    def setUp(self):
        if not os.path.exists(ARGS.server):
            self.skipTest("no scripted server at " + ARGS.server)
        self.env = Windir("10.9.9.9 www.example.com\n").env()

    def serve(self, scenario):
        server = Server(scenario)
        self.addCleanup(server.close)
        return server

    def test_answer_with_alias(self):
        server = self.serve(RECORDS + "udp * answer aa=0\n")
        code, out, err = run(["-s", "127.0.0.2", "alias.example.com"], self.env)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "name: www.example.com\nalias: alias.example.com\n"
                              "address: 192.0.2.1\naddress: 192.0.2.2\nauthoritative: no\n")
        self.assertEqual(len(server.queries()), 1)

    def test_authoritative_and_options_reach_the_library(self):
        self.serve(RECORDS)
        code, out, err = run(["--json", "--server=127.0.0.2", "-t", "2", "-r", "2",
                              "www.example.com"], self.env)
        self.assertEqual(code, 0, err)
        obj = json.loads(out)
        self.assertEqual(obj["addresses"], ["192.0.2.1", "192.0.2.2"])
        self.assertTrue(obj["authoritative"])

    def test_name_error_is_not_found(self):
        self.serve(RECORDS)
        code, out, err = run(["-s", "127.0.0.2", "nosuch.example.com"], self.env)
        self.assertEqual(code, 1)
        self.assertEqual(err, "dnsstub: nosuch.example.com: host not found: the name does not "
                              "exist (NXDOMAIN from 127.0.0.2) (11001)\n")

    def test_silent_server_is_a_temporary_failure(self):
        server = self.serve(RECORDS + "udp * silent\n")
        code, out, err = run(["-s", "127.0.0.2", "-t", "1", "-r", "1", "www.example.com"],
                             self.env)
        self.assertEqual(code, 3)
        self.assertEqual(err, "dnsstub: www.example.com: no server answered in time "
                              "(127.0.0.2: timed out) (11002)\n")
        self.assertEqual(len(server.queries()), 1)

    def test_debug_traces_the_exchange(self):
        self.serve(RECORDS)
        code, out, err = run(["-d", "-s", "127.0.0.2", "www.example.com"], self.env)
        self.assertEqual(code, 0, err)
        self.assertIn(";; res_query(www.example.com, 1, 1)\n", out)
        self.assertIn("name: www.example.com\n", out)


LONG_LABEL = "a" * 63                           # the longest label a query can carry
NAME_75 = LONG_LABEL + ".example.com"           # 75 characters
NAME_62 = "b" * 50 + ".example.com"             # 62: the longest a host entry takes

FAILURE_RECORDS = RECORDS + (
    "record txt.example.com TXT hello\n"
    "record %s A 192.0.2.75\n"
    "record %s A 192.0.2.62\n"
    "record dangling.example.com CNAME nowhere.example.com\n"
    "record nowhere.example.com TXT nothing\n" % (NAME_75, NAME_62))


def line_of(name, text):
    return "dnsstub: %s: %s\n" % (name, text)


class FailureLines(unittest.TestCase):
    """Each failure says what the library's report shows of why, on one line of standard
    error, with its exit status; the JSON object names the same cause."""

    # (note, scenario rules, arguments before the name, name, failure text, exit status,
    # JSON reason and rcode, the name of the RCODE of the reply taken or rejected); None as
    # the scenario: no server runs, and nothing listens on 127.0.0.2.
    CASES = [
        ("no server configured", None, [], "www.example.com",
         "no name server reached (none configured), and the hosts file has no entry for it "
         "(11001)", 5, "no_servers", None),
        ("nothing listening", None, ["-s", "127.0.0.2"], "www.example.com",
         "no name server reached (127.0.0.2: nothing listening), and the hosts file has no "
         "entry for it (11001)", 5, "unreachable", None),
        ("nothing listening, twice", None, ["-s", "127.0.0.2", "-r", "2"], "www.example.com",
         "no name server reached (127.0.0.2: nothing listening (2 times)), and the hosts file "
         "has no entry for it (11001)", 5, "unreachable", None),
        ("every server refused", "udp * rcode=5\n", ["-s", "127.0.0.2"], "www.example.com",
         "no server took the query (127.0.0.2: rejected the query (REFUSED)) (11002)", 3,
         "rejected", "REFUSED"),
        ("every server failed", "udp * rcode=2\n", ["-s", "127.0.0.2"], "www.example.com",
         "no server took the query (127.0.0.2: rejected the query (SERVFAIL)) (11002)", 3,
         "rejected", "SERVFAIL"),
        ("refused, then nothing listening", "udp * rcode=5\n",
         ["-s", "127.0.0.2", "-s", "127.0.0.3"], "www.example.com",
         "no server took the query (127.0.0.2: rejected the query (REFUSED); 127.0.0.3: "
         "nothing listening) (11002)", 3, "rejected", "REFUSED"),
        ("time-out", "udp * silent\n", ["-s", "127.0.0.2", "-t", "1"], "www.example.com",
         "no server answered in time (127.0.0.2: timed out) (11002)", 3, "timeout", None),
        ("nothing listening, then a time-out", "udp * silent\n",
         ["-s", "127.0.0.3", "-s", "127.0.0.2", "-t", "1"], "www.example.com",
         "no server answered in time (127.0.0.3: nothing listening; 127.0.0.2: timed out) "
         "(11002)", 3, "timeout", None),
        # The refusal was a datagram from a server: no hosts-file fallback.
        ("a refusal, a server skipped on the second pass", "udp 1 rcode=2\n",
         ["-s", "127.0.0.2", "-s", "127.0.0.3", "-r", "2"], "www.example.com",
         "no server took the query (127.0.0.2: rejected the query (SERVFAIL); 127.0.0.3: "
         "nothing listening (2 times)) (11002)", 3, "rejected", "SERVFAIL"),
        # Without the query's id a datagram is read past, however short.
        ("an empty datagram", "udp * bytes:\n", ["-s", "127.0.0.2", "-t", "1"],
         "www.example.com", "no server answered in time (127.0.0.2: timed out (read past: 1 "
         "of another query)) (11002)", 3, "timeout", None),
        ("a 5-byte datagram with the query's id", "udp * raw:0102030405\n", ["-s", "127.0.0.2"],
         "www.example.com",
         "no server gave a usable reply (127.0.0.2: undersized reply (5 bytes)) (11002)", 3,
         "bad_reply", None),
        ("the name does not exist", "", ["-s", "127.0.0.2"], "nosuch.example.com",
         "host not found: the name does not exist (NXDOMAIN from 127.0.0.2) (11001)", 1,
         "nxdomain", "NXDOMAIN"),
        ("no record of the type", "", ["-s", "127.0.0.2"], "txt.example.com",
         "no data of this type: the name exists but has no A record (11004)", 1, "no_data",
         "NOERROR"),
        ("no record of either type", "", ["-6", "-s", "127.0.0.2"], "txt.example.com",
         "no data of this type: the name exists but has no AAAA or A record (11004)", 1,
         "no_data", "NOERROR"),
        ("a name of 63 characters or more", "", ["-s", "127.0.0.2"], NAME_75,
         "no recovery: the reply from 127.0.0.2 holds a name of 63 characters or more, which a "
         "host entry cannot take (11003)", 4, "long_name", "NOERROR"),
        ("a name over 1024 characters", "", ["-s", "127.0.0.2"], "a." * 512 + "b",
         "no recovery: names over 1024 characters are not looked up, and this one has 1025 "
         "(11003)", 4, "name_too_long", None),
        ("a label too long for a query", "", ["-s", "127.0.0.2"], "a" + LONG_LABEL + ".com",
         "no recovery: the name cannot be put into a query (a label over 63 bytes, over 255 "
         "bytes in all, an empty label or a bad escape) (11003)", 4, "bad_name", None),
        ("an error code over TCP", "udp * tc\ntcp * rcode=1\n", ["-s", "127.0.0.2"],
         "www.example.com", "no recovery: the server answered FORMERR from 127.0.0.2 (11003)",
         4, "error_rcode", "FORMERR"),
        ("a server failure over TCP", "udp * tc\ntcp * rcode=2\n", ["-s", "127.0.0.2"],
         "www.example.com",
         "try again: the server failed (SERVFAIL from 127.0.0.2) (11002)", 3, "server_failure",
         "SERVFAIL"),
        ("a TCP connection reset, and reset again after the one reconnection",
         "udp * tc\ntcp * reset\n", ["-s", "127.0.0.2"], "www.example.com",
         "no server gave a usable reply (127.0.0.2: truncated, asked again over TCP; 127.0.0.2 "
         "over TCP: the connection was reset (2 times)) (11002)", 3, "connection_lost", None),
        ("a TCP connection closed", "udp * tc\ntcp * close\n", ["-s", "127.0.0.2"],
         "www.example.com",
         "no server gave a usable reply (127.0.0.2: truncated, asked again over TCP; 127.0.0.2 "
         "over TCP: the server closed the connection) (11002)", 3, "connection_lost", None),
        ("a TCP connection refused", "udp * tc\nlisten none\n", ["-s", "127.0.0.2"],
         "www.example.com",
         "no server gave a usable reply (127.0.0.2: truncated, asked again over TCP; 127.0.0.2 "
         "over TCP: connection refused) (11002)", 3, "connection_failed", None),
        ("a TCP time-out after a truncated reply", "udp * tc\ntcp * silent\n",
         ["-s", "127.0.0.2", "-t", "1"], "www.example.com",
         "no server answered in time (127.0.0.2: truncated, asked again over TCP; 127.0.0.2 "
         "over TCP: timed out) (11002)", 3, "timeout", None),
        ("an undersized TCP reply", "udp * tc\ntcp * short\n", ["-s", "127.0.0.2"],
         "www.example.com",
         "no server gave a usable reply (127.0.0.2: truncated, asked again over TCP; 127.0.0.2 "
         "over TCP: undersized reply (8 bytes)) (11002)", 3, "bad_reply", None),
        ("a reply without an address", "", ["-s", "127.0.0.2"], "dangling.example.com",
         "no recovery: the reply from 127.0.0.2 held no usable address record (11003)", 4,
         "no_address", "NOERROR"),
    ]

    def run_case(self, scenario, args):
        server = Server(FAILURE_RECORDS + scenario) if scenario is not None else None
        try:
            result = run(args, self.env)
            queries = server.queries() if server else []
        finally:
            if server:
                server.close()
        return result, queries

    def test_failure_lines(self):
        if not os.path.exists(ARGS.server):
            self.skipTest("no scripted server at " + ARGS.server)
        windir = Windir("10.9.9.9 elsewhere\n")
        self.env = windir.env()
        for note, scenario, args, name, text, status, reason, rcode in self.CASES:
            with self.subTest(note):
                (code, out, err), queries = self.run_case(scenario, args + [name])
                self.assertEqual(code, status, err)
                self.assertEqual(out, "")
                lines = err.splitlines(keepends=True)
                if "-s" not in args:
                    self.assertEqual(lines[:1], [windir.no_server_line()])
                    lines = lines[1:]
                self.assertEqual(lines, [line_of(name, text)])
                if "over 1024" in note or "label" in note:
                    self.assertEqual(queries, [], "nothing is sent for a name refused here")
                (code, out, err), _ = self.run_case(scenario, ["--json"] + args + [name])
                self.assertEqual(code, status, err)
                obj = json.loads(out)
                self.assertEqual((obj["reason"], obj["rcode"], obj["source"]),
                                 (reason, rcode, None))
                # Only a reply taken carries the AA bit; a rejection is none.
                taken = rcode is not None and reason != "rejected"
                self.assertEqual(obj["authoritative"], True if taken else None)
                self.assertEqual(obj["error"], int(re.search(r"\((-?\d+)\)$", text).group(1)))
                rejected = [a for a in obj["servers"] if a["outcome"] == "rejected"]
                self.assertTrue(all(a["rcode"] in ("REFUSED", "SERVFAIL") for a in rejected))

    def test_the_limit_leaves_shorter_names_alone(self):
        if not os.path.exists(ARGS.server):
            self.skipTest("no scripted server at " + ARGS.server)
        server = Server(FAILURE_RECORDS)
        self.addCleanup(server.close)
        code, out, err = run(["-s", "127.0.0.2", NAME_62], Windir(None).env())
        self.assertEqual(code, 0, err)
        self.assertIn("address: 192.0.2.62\n", out)

class ResolvConf(unittest.TestCase):
    """Servers from the resolver configuration when no -s is given."""

    def setUp(self):
        if not os.path.exists(ARGS.server):
            self.skipTest("no scripted server at " + ARGS.server)

    def serve(self, scenario, address):
        server = Server(RECORDS + scenario, address)
        self.addCleanup(server.close)
        return server

    def test_two_servers_asked_in_file_order(self):
        refusing = self.serve("udp * rcode=5\n", "127.0.0.3")
        answering = self.serve("", "127.0.0.2")
        windir = Windir(None, "# two servers\nsearch example.com\nnameserver 127.0.0.3\n"
                              "  nameserver\t127.0.0.2  # the second\n")
        code, out, err = run(["--json", "www.example.com"], windir.env())
        self.assertEqual(code, 0, err)
        obj = json.loads(out)
        self.assertEqual(obj["addresses"], ["192.0.2.1", "192.0.2.2"])
        read_past = {"stale": 0, "other_sender": 0, "other_question": 0}
        self.assertEqual(obj["servers"], [
            dict({"address": "127.0.0.3", "port": 53, "transport": "UDP", "type": "A",
                  "outcome": "rejected", "rcode": "REFUSED", "code": 0}, **read_past),
            dict({"address": "127.0.0.2", "port": 53, "transport": "UDP", "type": "A",
                  "outcome": "answered", "rcode": "NOERROR", "code": 0}, **read_past)])
        self.assertEqual(obj["rcode"], "NOERROR")
        self.assertEqual((len(refusing.queries()), len(answering.queries())), (1, 1))
        self.assertEqual(err, "")

    def test_ipv6_and_bad_lines_are_noted_under_debug(self):
        self.serve("", "127.0.0.2")
        conf = "nameserver ::1\nnameserver 2001:db8::1\nnameserver bogus\nnameserver 127.0.0.2\n"
        windir = Windir(None, conf)
        code, out, err = run(["-d", "www.example.com"], windir.env())
        self.assertEqual(code, 0, err)
        path = windir.resolv_conf
        self.assertIn("dnsstub: %s:1: IPv6 server ::1 passed over: the library asks IPv4 "
                      "servers only\n" % path, err)
        self.assertIn("%s:2: IPv6 server 2001:db8::1 passed over" % path, err)
        self.assertIn("dnsstub: %s:3: 'bogus' is no IPv4 address; passed over\n" % path, err)
        self.assertIn("dnsstub: servers from %s: 127.0.0.2\n" % path, err)
        code, out, err = run(["www.example.com"], windir.env())
        self.assertEqual((code, err), (0, ""), "notes only under -d")

    def test_search_and_domain_lines_are_ignored(self):
        self.serve("", "127.0.0.2")
        windir = Windir(None, "search example.com\ndomain example.com\nnameserver 127.0.0.2\n")
        notes = "".join("dnsstub: %s:%d: %s line ignored: the library has no search list, each "
                        "name is asked as given\n" % (windir.resolv_conf, n, word)
                        for n, word in ((1, "search"), (2, "domain")))
        missing = line_of("www", "host not found: the name does not exist (NXDOMAIN from "
                                 "127.0.0.2) (11001)")
        for args, told in ((["-v"], True), (["-d"], True), ([], False)):
            with self.subTest(args=args):
                code, out, err = run(args + ["www"], windir.env())
                self.assertEqual(code, 1, err)
                self.assertEqual(err.startswith(notes), told, err)
                self.assertIn(missing, err)

    def test_six_servers_at_most(self):
        windir = Windir(None, "".join("nameserver 127.0.0.%d\n" % n for n in range(10, 18)))
        code, out, err = run(["-d", "--json", "www.example.com"], windir.env())
        (obj,) = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(len(obj["servers"]), 6)
        self.assertIn(":7: server 127.0.0.16 passed over: six are asked at most\n", err)
        self.assertIn(":8: server 127.0.0.17 passed over", err)

    def test_servers_given_replace_the_file(self):
        unused = self.serve("", "127.0.0.3")
        used = self.serve("", "127.0.0.2")
        windir = Windir(None, "nameserver 127.0.0.3\n")
        code, out, err = run(["-s", "127.0.0.2", "www.example.com"], windir.env())
        self.assertEqual(code, 0, err)
        self.assertEqual((len(unused.queries()), len(used.queries())), (0, 1))

    def test_no_server_in_the_file(self):
        windir = Windir("10.1.2.3 myhost\n", "# nothing here\nnameserver ::1\n")
        code, out, err = run(["myhost"], windir.env())
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "name: myhost\naddress: 10.1.2.3\nsource: the hosts file\n")
        self.assertEqual(err, "")

    def test_unreadable_file(self):
        windir = Windir("10.1.2.3 myhost\n")
        missing = os.path.join(windir.root.name, "missing.conf")
        env = windir.env(DNSSTUB_RESOLV_CONF=missing)
        code, out, err = run(["myhost"], env)
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "", "the hosts file answered: nothing to tell")
        code, out, err = run(["myhost", "nosuch.invalid"], env)
        self.assertEqual(code, 5)
        self.assertEqual(err, "dnsstub: %s cannot be read (No such file or directory); give a "
                              "name server with -s\n" % missing + NOT_IN_HOSTS % "nosuch.invalid")


class Trace(unittest.TestCase):
    """The trace is the library's own, shown live only under -d; what the command says
    comes from the report and is the same with or without it."""

    def setUp(self):
        if not os.path.exists(ARGS.server):
            self.skipTest("no scripted server at " + ARGS.server)
        self.server = Server(RECORDS + "udp 2 tc\n")
        self.addCleanup(self.server.close)
        self.env = Windir("10.1.2.3 myhost\n").env()

    NAMES = ["www.example.com", "alias.example.com", "nosuch.example.com", "192.0.2.9"]

    def test_json_with_debug_parses_line_by_line(self):
        code, out, err = run(["--json", "-dv", "-s", "127.0.0.9", "-s", "127.0.0.2"] +
                             self.NAMES, self.env)
        self.assertEqual(code, 1, err)
        # Every line of standard output is one JSON object: the trace is on standard error.
        objects = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([o["query"] for o in objects], self.NAMES)
        first, tcp, missing, numeric = objects
        self.assertEqual([(s["address"], s["transport"], s["outcome"]) for s in first["servers"]],
                         [("127.0.0.9", "UDP", "nothing_listening"),
                          ("127.0.0.2", "UDP", "answered")])
        self.assertEqual([(s["address"], s["transport"], s["outcome"]) for s in tcp["servers"]],
                         [("127.0.0.9", "UDP", "nothing_listening"),
                          ("127.0.0.2", "UDP", "truncated"),
                          ("127.0.0.2", "TCP", "answered")])
        self.assertEqual(missing["error"], 11001)
        self.assertEqual(numeric["servers"], [])
        for o in objects:
            self.assertIsInstance(o["elapsed_ms"], float)
        # The library's trace as it writes it, kept out of the JSON on standard error.
        self.assertIn(";; res_query(www.example.com, 1, 1)\n", err)
        self.assertIn(";; truncated answer\n", err)
        self.assertNotIn(";;", out)
        self.assertIn("res_send: recvfrom: ", err)
        self.assertIn("dnsstub: nosuch.example.com: host not found", err)
        self.assertEqual(len(re.findall(r"^;; Time: ", err, re.M)), len(self.NAMES))
        # Without -d the objects are the same, but for the time taken.
        code, plain, err = run(["--json", "-s", "127.0.0.9", "-s", "127.0.0.2"] + self.NAMES,
                               self.env)
        without_time = lambda o: {k: v for k, v in o.items() if k != "elapsed_ms"}
        again = [without_time(json.loads(l)) for l in plain.splitlines()]
        # The server truncates only its second UDP reply: alias.example.com differs.
        self.assertEqual([again[i] for i in (0, 2, 3)],
                         [without_time(objects[i]) for i in (0, 2, 3)])

    def test_trace_only_under_debug(self):
        code, out, err = run(["-s", "127.0.0.9", "-s", "127.0.0.2", "www.example.com"], self.env)
        self.assertEqual(code, 0, err)
        self.assertNotIn(";;", out)
        self.assertEqual(err, "")
        code, out, err = run(["-d", "-s", "127.0.0.9", "-s", "127.0.0.2", "www.example.com"],
                             self.env)
        self.assertEqual(code, 0, err)
        # As the library writes it: the exchange's error lines on standard error, the rest
        # on standard output, before the entry.
        self.assertIn(";; Querying server (# 1) address = 127.0.0.9\n", out)
        self.assertTrue(out.endswith("\nname: www.example.com\naddress: 192.0.2.1\n"
                                     "address: 192.0.2.2\nauthoritative: yes\n"), out)
        self.assertRegex(err, r"^res_send: recvfrom: .*\n$")

    def test_verbose_timing_lines(self):
        code, out, err = run(["-v", "-s", "127.0.0.2", "www.example.com", "alias.example.com",
                              "192.0.2.9"], self.env)
        self.assertEqual(code, 0, err)
        timing = re.findall(r"^;; Time: (\d+\.\d) ms; (.*)$", out, re.M)
        self.assertEqual([t[1] for t in timing], [
            "asked 127.0.0.2@53(UDP): answered",
            "asked 127.0.0.2@53(UDP): truncated, asked again over TCP, "
            "127.0.0.2@53(TCP): answered",
            "no server asked; numeric address"])
        # Each line follows its entry.
        self.assertIn("authoritative: yes\n;; Time: ", out)

    def test_verbose_after_a_failure_and_the_hosts_file(self):
        code, out, err = run(["-v", "-6", "-s", "127.0.0.9", "myhost", "nosuch.example.com"],
                             self.env)
        self.assertEqual(code, 5, err)
        self.assertRegex(out, r"source: the hosts file\n;; Time: \d+\.\d ms; asked "
                              r"127.0.0.9@53\(UDP\): nothing listening; the hosts file "
                              r"answered\n$")
        # A failed name has no entry: its line follows the failure line.
        self.assertRegex(err, r"^dnsstub: nosuch.example.com: no name server reached .*\n"
                              r";; Time: \d+\.\d ms; asked AAAA 127.0.0.9@53\(UDP\): nothing "
                              r"listening, A 127.0.0.9@53\(UDP\): nothing listening\n$")

    def test_verbose_names_the_type_of_each_search(self):
        code, out, err = run(["-v6", "-s", "127.0.0.2", "www.example.com"], self.env)
        self.assertEqual(code, 0, err)
        self.assertIn("address: ::ffff:192.0.2.1\n", out)
        self.assertRegex(out, r"\n;; Time: \d+\.\d ms; asked AAAA 127.0.0.2@53\(UDP\): "
                              r"answered, A 127.0.0.2@53\(UDP\): truncated, asked again over "
                              r"TCP, A 127.0.0.2@53\(TCP\): answered\n$")


INJECTION = "a\n;; Querying server (# 1) address = 6.6.6.6\n;; got answer:\nx"
MANY = "".join("record many.example.com A 10.0.%d.%d\n" % (i // 256, i % 256)
               for i in range(1, 101))


class Report(unittest.TestCase):
    """What the command tells comes from the library's report: names cannot inject
    servers, addresses dropped are told."""

    def setUp(self):
        if not os.path.exists(ARGS.server):
            self.skipTest("no scripted server at " + ARGS.server)
        self.server = Server(RECORDS + MANY)
        self.addCleanup(self.server.close)
        self.env = Windir(None).env()

    def test_a_name_cannot_add_servers(self):
        code, out, err = run(["-v", "-s", "127.0.0.2", INJECTION], self.env)
        self.assertEqual(code, 1, err)
        self.assertEqual(out, "")
        lines = err.splitlines()
        self.assertEqual(len(lines), 2, err)
        self.assertEqual(lines[0], "dnsstub: a\\n;; Querying server (# 1) address = 6.6.6.6"
                                   "\\n;; got answer:\\nx: host not found: the name does not "
                                   "exist (NXDOMAIN from 127.0.0.2) (11001)")
        self.assertRegex(lines[1], r"^;; Time: \d+\.\d ms; asked 127.0.0.2@53\(UDP\): "
                                   r"answered$")
        code, out, err = run(["--json", "-s", "127.0.0.2", INJECTION], self.env)
        obj = json.loads(out)
        self.assertEqual(obj["query"], INJECTION)
        self.assertEqual([s["address"] for s in obj["servers"]], ["127.0.0.2"])

    def test_escapes(self):
        windir = Windir(b"10.0.0.8 tab\tname\n10.0.0.9 back\\slash\n")
        for name, shown in (("tab\tname", "tab\\tname"), ("back\\slash", "back\\\\slash"),
                            ("bell\x07", "bell\\x07")):
            with self.subTest(shown):
                code, out, err = run([name], windir.env())
                text = out if code == 0 else err
                self.assertIn(shown, text)
                self.assertNotIn(name, text.replace(shown, ""))

    def test_addresses_past_the_limit_are_told(self):
        code, out, err = run(["-s", "127.0.0.2", "many.example.com"], self.env)
        self.assertEqual(code, 0, err)
        self.assertEqual(out.count("address: "), 34)
        cut = out.splitlines()[-1]
        self.assertRegex(cut, r"^34 of \d+ addresses kept: an entry holds at most 34; the "
                              r"reply of \d+ bytes and 100 answers was cut to the library's "
                              r"1024-byte buffer$")
        code, out, err = run(["--json", "-s", "127.0.0.2", "many.example.com",
                              "www.example.com"], self.env)
        many, www = (json.loads(l) for l in out.splitlines())
        self.assertEqual(len(many["addresses"]), 34)
        self.assertGreater(many["addresses_found"], 34)
        self.assertTrue(many["cut"])
        self.assertEqual((www["addresses_found"], www["cut"], www["source"], www["rcode"]),
                         (2, False, "dns", "NOERROR"))


class NameLists(unittest.TestCase):
    """-f reads names from a file or standard input; -j looks them up on threads, the
    results in input order."""

    def setUp(self):
        if not os.path.exists(ARGS.server):
            self.skipTest("no scripted server at " + ARGS.server)
        records = RECORDS + "".join("record n%d.example.com A 192.0.2.%d\n" % (i, i)
                                    for i in range(1, 41))
        self.server = Server(records)
        self.addCleanup(self.server.close)
        self.env = Windir("10.1.2.3 myhost\n").env()
        # Found, missing, from the hosts file and numeric, mixed.
        self.names = []
        for i in range(1, 41):
            self.names.append("n%d.example.com" % i)
            if i % 10 == 0:
                self.names += ["nosuch%d.example.com" % i, "myhost", "192.0.2.%d" % (200 + i)]

    def list_file(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".names", delete=False) as f:
            f.write(text)
        self.addCleanup(os.unlink, f.name)
        return f.name

    def test_file_and_pipe(self):
        path = self.list_file("# names\n\n  www.example.com  \n\t# indented comment\n"
                              "192.0.2.9\r\nnosuch.example.com")
        by_file = run(["-s", "127.0.0.2", "-f", path], self.env)
        p = subprocess.run([ARGS.tool, "-s", "127.0.0.2", "-f", "-"], env=self.env,
                           input=open(path, "rb").read(), capture_output=True, timeout=30)
        by_pipe = (p.returncode, p.stdout.decode(), p.stderr.decode())
        self.assertEqual(by_file, by_pipe)
        code, out, err = by_file
        self.assertEqual(code, 1, err)
        self.assertEqual(re.findall(r"^name: (.*)$", out, re.M), ["www.example.com", "192.0.2.9"])
        self.assertEqual(err, line_of("nosuch.example.com", "host not found: the name does "
                                      "not exist (NXDOMAIN from 127.0.0.2) (11001)"))

    def test_names_on_the_command_line_come_first(self):
        path = self.list_file("n1.example.com\n")
        code, out, err = run(["-s", "127.0.0.2", "-f", path, "www.example.com"], self.env)
        self.assertEqual(re.findall(r"^name: (.*)$", out, re.M),
                         ["www.example.com", "n1.example.com"])

    def test_an_unreadable_file(self):
        code, out, err = run(["-f", "/nonexistent/names"], self.env)
        self.assertEqual((code, out), (2, ""))
        self.assertEqual(err, "dnsstub: cannot read the names of '/nonexistent/names': No such "
                              "file or directory\n")

    def test_threads_keep_the_order_and_the_results(self):
        path = self.list_file("\n".join(self.names) + "\n")
        for form in (["--json"], []):
            with self.subTest(form):
                one = run(form + ["-s", "127.0.0.2", "-f", path], self.env)
                eight = run(form + ["-s", "127.0.0.2", "-j", "8", "-f", path], self.env)
                strip = lambda text: re.sub(r',"elapsed_ms":[0-9.]+', "", text)
                self.assertEqual((eight[0], strip(eight[1]), eight[2]),
                                 (one[0], strip(one[1]), one[2]))
                self.assertEqual(one[0], 1)
        objects = [json.loads(l) for l in strip(run(["--json", "-j", "8", "-s", "127.0.0.2",
                                                     "-f", path], self.env)[1]).splitlines()]
        self.assertEqual([o["query"] for o in objects], self.names)
        self.assertEqual(objects[0]["addresses"], ["192.0.2.1"])


class BothFamilies(unittest.TestCase):
    """-b looks each name up for IPv4, then with inet6 for IPv6, and prints both; a
    name counts as found when either family was."""

    def setUp(self):
        if not os.path.exists(ARGS.server):
            self.skipTest("no scripted server at " + ARGS.server)
        self.server = Server("record four.example.com A 192.0.2.4\n"
                             "record six.example.com AAAA 2001:db8::6\n"
                             "record both.example.com A 192.0.2.5\n"
                             "record both.example.com AAAA 2001:db8::5\n"
                             "record neither.example.com TXT text\n")
        self.addCleanup(self.server.close)
        self.env = Windir(None).env()

    def no_data(self, name, type_):
        return line_of(name, "no data of this type: the name exists but has no %s record "
                             "(11004)" % type_)

    def test_each_family_of_a_name(self):
        entry = "name: %s.example.com\naddress: %s\nauthoritative: yes\n"
        cases = [
            ("four", 0, [entry % ("four", "192.0.2.4")], self.no_data("four.example.com", "AAAA"),
             [(2, ["192.0.2.4"], 0), (24, [], 11004)]),
            ("six", 0, [entry % ("six", "2001:db8::6")], self.no_data("six.example.com", "A"),
             [(2, [], 11004), (24, ["2001:db8::6"], 0)]),
            ("both", 0, [entry % ("both", "192.0.2.5"), entry % ("both", "2001:db8::5")], "",
             [(2, ["192.0.2.5"], 0), (24, ["2001:db8::5"], 0)]),
            ("neither", 1, [], self.no_data("neither.example.com", "A") +
             self.no_data("neither.example.com", "AAAA"), [(2, [], 11004), (24, [], 11004)]),
        ]
        for label, status, entries, errors, objects in cases:
            name = label + ".example.com"
            with self.subTest(name):
                code, out, err = run(["-b", "-s", "127.0.0.2", name], self.env)
                self.assertEqual((code, out, err), (status, "\n".join(entries), errors))
                code, out, err = run(["--json", "--both", "-s", "127.0.0.2", name], self.env)
                self.assertEqual(code, status, err)
                got = [json.loads(l) for l in out.splitlines()]
                self.assertEqual([(o["family"], o["addresses"], o["error"]) for o in got],
                                 objects)
                # The IPv6 half asks AAAA alone; its IPv4 fallback is no IPv6 entry.
                self.assertEqual([s["type"] for s in got[1]["servers"]], ["AAAA"])

    def test_a_list_and_the_worst_name(self):
        names = ["four.example.com", "neither.example.com", "six.example.com"]
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                code, out, err = run(["--json", "-b", "-j", jobs, "-s", "127.0.0.2"] + names,
                                     self.env)
                self.assertEqual(code, 1, err)
                got = [json.loads(l) for l in out.splitlines()]
                self.assertEqual([(o["query"], o["family"]) for o in got],
                                 [(n, 2) for n in names] + [(n, 24) for n in names])

    def test_with_inet6_is_a_usage_error(self):
        cases = [(["-b", "-6"], {}, "give -6 or -b"),
                 (["-b"], {"RES_OPTIONS": "debug inet6"}, "RES_OPTIONS turns it on"),
                 (["-b"], {"RES_OPTIONS": "inet6:x"}, "RES_OPTIONS turns it on")]
        for args, extra, told in cases:
            with self.subTest(args=args, env=extra):
                code, out, err = run(args + ["x"], dict(self.env, **extra))
                self.assertEqual((code, out), (2, ""))
                self.assertIn(told, err)
                self.assertEqual(len(err.splitlines()), 1, err)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
