#!/usr/bin/python3
"""Tests of the dnsstub command: exit status, plain and JSON output, usage errors.

Runs inside a private network namespace (tests/support/netns-run.sh), where it starts
the scripted DNS server on 127.0.0.2 for the cases that need a name server. Hosts files
are temporary, selected through windir. Address texts are checked against Python's
ipaddress module.
"""
import argparse
import ipaddress
import json
import os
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

RECORDS = (
    "record www.example.com 300 A 192.0.2.1\n"
    "record www.example.com 300 A 192.0.2.2\n"
    "record alias.example.com CNAME www.example.com\n"
)


class Windir:
    """A temporary windir holding SYSTEM32/DRIVERS/ETC/HOSTS."""

    def __init__(self, contents):
        self.root = tempfile.TemporaryDirectory(prefix="dnsstub-tool-")
        etc = os.path.join(self.root.name, "SYSTEM32", "DRIVERS", "ETC")
        os.makedirs(etc)
        if contents is not None:
            with open(os.path.join(etc, "HOSTS"), "wb") as f:
                f.write(contents if isinstance(contents, bytes) else contents.encode())

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ("RES_OPTIONS", "HOSTALIASES")}
        env["windir"] = self.root.name
        env.update(extra)
        return env


def run(args, env, timeout=30):
    p = subprocess.run([ARGS.tool] + args, env=env, capture_output=True, timeout=timeout)
    decode = lambda b: b.decode("utf-8", "surrogateescape")
    return p.returncode, decode(p.stdout), decode(p.stderr)


class Server:
    """The scripted server on 127.0.0.2, ready when constructed, stopped by close()."""

    def __init__(self, scenario):
        self.dir = tempfile.TemporaryDirectory(prefix="dnsstub-tool-server-")
        path = os.path.join(self.dir.name, "scenario")
        self.ready = os.path.join(self.dir.name, "ready")
        self.record = os.path.join(self.dir.name, "record")
        with open(path, "w") as f:
            f.write(scenario)
        self.proc = subprocess.Popen(
            [ARGS.server, "--address", "127.0.0.2", "--scenario", path, "--ready", self.ready,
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
        self.assertEqual(out, "name: 192.0.2.1\naddress: 192.0.2.1\nauthoritative: yes\n")
        self.assertEqual(err, "")

    def test_hosts_file_entry_with_aliases(self):
        code, out, err = run(["MYHOST"], self.env)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "name: myhost\nalias: alias-one\nalias: alias-two\n"
                              "address: 10.1.2.3\nauthoritative: yes\n")

    def test_several_names_are_separated_by_a_blank_line(self):
        code, out, err = run(["192.0.2.1", "myhost"], self.env)
        self.assertEqual(code, 0, err)
        self.assertIn("authoritative: yes\n\nname: myhost\n", out)

    def test_not_found(self):
        code, out, err = run(["nosuch.invalid"], self.env)
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        self.assertEqual(err, "dnsstub: nosuch.invalid: host not found (11001)\n")

    def test_worst_status_of_all_names(self):
        code, out, err = run(["myhost", "nosuch.invalid", "10.0.0.1"], self.env)
        self.assertEqual(code, 1)
        self.assertIn("name: myhost\n", out)
        self.assertIn("name: 10.0.0.1\n", out)

    def test_unreadable_hosts_file(self):
        empty = Windir(None)
        env = empty.env()
        code, out, err = run(["myhost"], env)
        self.assertEqual(code, 4)
        self.assertEqual(err, "dnsstub: myhost: resolver not initialised or hosts file "
                              "unreadable (-1)\n")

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
                self.assertEqual(out, "name: %s\naddress: %s\nauthoritative: yes\n" % (name, text))

    def test_aliases_file(self):
        with tempfile.NamedTemporaryFile("w", suffix=".aliases", delete=False) as f:
            f.write("short 192.0.2.44\n")
        try:
            code, out, err = run(["-a", f.name, "short"], self.env)
        finally:
            os.unlink(f.name)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "name: 192.0.2.44\naddress: 192.0.2.44\nauthoritative: yes\n")

    def test_json_parsed_back(self):
        code, out, err = run(["--json", "myhost", "nosuch.invalid", "-6", "::1"], self.env)
        self.assertEqual(code, 1)
        lines = out.splitlines()
        self.assertEqual(len(lines), 3)
        found, missing, six = (json.loads(l) for l in lines)
        self.assertEqual(found, {
            "query": "myhost", "name": "myhost", "aliases": ["alias-one", "alias-two"],
            "family": 24, "length": 16, "addresses": ["::ffff:10.1.2.3"],
            "authoritative": True, "error": 0, "error_name": "NO_ERROR"})
        self.assertEqual(missing["name"], None)
        self.assertEqual(missing["addresses"], [])
        self.assertEqual(missing["error"], 11001)
        self.assertEqual(missing["error_name"], "WSAHOST_NOT_FOUND")
        self.assertEqual(six["addresses"], ["::1"])
        self.assertEqual(err, "dnsstub: nosuch.invalid: host not found (11001)\n")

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
        self.assertEqual(code, 1)
        self.assertEqual(sorted(json.loads(out)), ["addresses", "aliases", "authoritative",
                                                   "error", "error_name", "family", "length",
                                                   "name", "query"])


class Usage(unittest.TestCase):
    CASES = [
        ("unknown option", ["-x", "a"]),
        ("unknown long option", ["--nope", "a"]),
        ("no name", []),
        ("option without its value", ["a", "-s"]),
        ("bad server address", ["-s", "1.2.3.999", "a"]),
        ("server address with trailing text", ["-s", "1.2.3.4 x", "a"]),
        ("seven servers", sum((["-s", "10.0.0.%d" % i] for i in range(1, 8)), []) + ["a"]),
        ("time-out not a number", ["-t", "abc", "a"]),
        ("time-out zero", ["-t", "0", "a"]),
        ("passes negative", ["-r", "-1", "a"]),
        ("flag with a value", ["--json=1", "a"]),
    ]

    def test_usage_errors(self):
        env = Windir(HOSTS).env()
        for note, args in self.CASES:
            with self.subTest(note):
                code, out, err = run(args, env)
                self.assertEqual(code, 2)
                self.assertEqual(out, "")
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("dnsstub: "), err)
                self.assertIn("--help", err)

    def test_help(self):
        code, out, err = run(["--help"], os.environ)
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("Usage: dnsstub [options] NAME..."))
        for option in ("--server", "--timeout", "--retries", "--inet6", "--debug",
                       "--aliases", "--json", "--version"):
            self.assertIn(option, out)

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
        self.assertEqual(err, "dnsstub: nosuch.example.com: host not found (11001)\n")

    def test_silent_server_is_a_temporary_failure(self):
        server = self.serve(RECORDS + "udp * silent\n")
        code, out, err = run(["-s", "127.0.0.2", "-t", "1", "-r", "1", "www.example.com"],
                             self.env)
        self.assertEqual(code, 3)
        self.assertEqual(err, "dnsstub: www.example.com: try again (11002)\n")
        self.assertEqual(len(server.queries()), 1)

    def test_debug_traces_the_exchange(self):
        self.serve(RECORDS)
        code, out, err = run(["-d", "-s", "127.0.0.2", "www.example.com"], self.env)
        self.assertEqual(code, 0, err)
        self.assertIn(";; res_query(www.example.com, 1, 1)\n", out)
        self.assertIn("name: www.example.com\n", out)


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
