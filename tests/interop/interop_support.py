"""Running our programs (natively or through a launcher such as wine) and collecting
failures with a note per case."""

import ipaddress
import json
import os
import subprocess

import knot_server

RESULT_MARK = b"@@ "
PRINT_END = b"@@ end\n"
# Every program run is bounded; a lookup waits at most a few exchange time-outs.
RUN_DEADLINE = 60

# The environment variables the library reads; each run sets its own.
LIBRARY_VARIABLES = ("RES_OPTIONS", "HOSTALIASES", "windir")


class Failures(list):
    def check(self, ok, note, detail=""):
        if not ok:
            self.append(note + (": " + detail if detail else ""))
        return ok

    def equal(self, actual, expected, note):
        return self.check(actual == expected, note,
                          "got %r, expected %r" % (actual, expected))


class Run:
    """One finished program run: its exit status, output and the lookup results, each
    with the trace text written before it."""

    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.results = []
        self.traces = []
        trace = b""
        for line in stdout.splitlines(keepends=True):
            if line.startswith(RESULT_MARK + b"{"):
                self.results.append(json.loads(line[len(RESULT_MARK):]))
                self.traces.append(trace)
                trace = b""
            else:
                trace += line


class Programs:
    def __init__(self, lookup, printer, tool, launcher, icmp, dll_dir=None):
        self.dll_dir = dll_dir
        self.lookup = lookup
        self.printer = printer
        self.tool = tool
        self.launcher = launcher
        self.icmp = icmp

    def _run(self, argv, env_extra):
        env = {k: v for k, v in os.environ.items() if k not in LIBRARY_VARIABLES}
        env.update(env_extra)
        if self.launcher and self.dll_dir:
            # Wine looks for the library's DLL there as well as beside each program.
            env["WINEPATH"] = self.dll_dir
        done = subprocess.run(self.launcher + argv, env=env, capture_output=True,
                              timeout=RUN_DEADLINE)
        stdout = done.stdout
        if self.launcher:
            # The Win32 C runtime writes text-mode line ends.
            stdout = stdout.replace(b"\r\n", b"\n")
        return Run(done.returncode, stdout, done.stderr)

    def run_lookup(self, names, servers=(knot_server.SERVER,), env=None, timeout=2,
                   retries=1):
        argv = [self.lookup]
        for server in servers:
            argv += ["--server", server]
        argv += ["--timeout", str(timeout), "--retries", str(retries)] + list(names)
        return self._run(argv, env or {})

    def run_print(self, wires):
        run = self._run([self.printer] + [w.hex() for w in wires], {})
        dumps = run.stdout.split(PRINT_END)
        return run, dumps[:-1] if dumps and dumps[-1] == b"" else dumps

    def run_tool(self, args, env=None):
        return self._run([self.tool] + list(args), env or {})


def address_bytes(text):
    return ipaddress.ip_address(text).packed.hex()


def mapped(ipv4_text):
    return address_bytes("::ffff:" + ipv4_text)


def entry(name, addresses, aliases=(), family=2):
    """An expected host entry; addresses as text, compared as bytes."""
    length = 4 if family == 2 else 16
    return {"found": True, "code": 0, "name": name, "aliases": list(aliases),
            "family": family, "length": length,
            "addresses": [a if len(a) == 2 * length and ":" not in a and "." not in a
                          else address_bytes(a) for a in addresses]}


def failure(code):
    return {"found": False, "code": code}


def compare_result(failures, note, result, expected, aa=None):
    for key, value in expected.items():
        failures.equal(result.get(key), value, "%s: %s" % (note, key))
    if aa is not None:
        failures.equal(result.get("aa"), aa, "%s: IsAuthoritativeAnswer" % note)


def check_run(failures, note, run, count):
    """The run ended normally with one result per name."""
    ok = failures.check(run.status == 0, note, "exit status %d, stderr %r" %
                        (run.status, run.stderr[-2000:]))
    return failures.check(len(run.results) == count, note, "%d results for %d names" %
                          (len(run.results), count)) and ok
