"""Runs the serial-lookup benchmark against Knot DNS on loopback: several rounds of every
mode (dnsstub, the fresh-socket and reused-socket floors, c-ares), interleaved so that a
drift of the machine touches them all alike, then each mode once under callgrind and
under strace -c. With
--threads-lookup, then the threaded benchmark against a Knot with as many UDP workers as
threads: each of dnsstub, the fresh-socket floor and c-ares from one thread and from
THREADS threads at once, interleaved over the rounds. With --tool, then the dnsstub
command on a list of distinct names, -j 1 against -j THREADS, beside the library's own
serial loop.

Run only inside a private network namespace (tests/support/netns-run.sh); writes
lookup.json (and threads.json) and one samples file per mode and round into the output
folder."""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ORIGIN = "bench.test."
SERVER = "127.0.0.53"
NAME = "www.bench.test"
ADDRESS = "192.0.2.1"
MODES = ["dnsstub", "fresh", "reused", "c-ares"]
THREAD_MODES = ["dnsstub", "fresh", "c-ares"]
START_DEADLINE = 5.0
STOP_DEADLINE = 5.0
RUN_DEADLINE = 600.0

ZONE = """$ORIGIN bench.test.
@ 86400 IN SOA ns1 hostmaster 2024010101 7200 900 1209600 300
@ 86400 IN NS ns1
ns1 86400 IN A {server}
www 3600 IN A {address}
""".format(server=SERVER, address=ADDRESS)

# As the interop tests run it: foreground, no journal, nothing written back.
CONFIG = """server:
    rundir: "{d}"
    listen: [ {addr}@53 ]
    udp-workers: {workers}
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
"""


def soa_probe():
    # id 1, no flags, one question: bench.test SOA IN.
    name = b"".join(bytes([len(l)]) + l.encode() for l in ORIGIN.rstrip(".").split("."))
    return b"\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00" + name + b"\x00\x00\x06\x00\x01"


def wait_ready(process, log_path):
    probe = soa_probe()
    deadline = time.monotonic() + START_DEADLINE
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("knotd exited: " + open(log_path).read())
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.settimeout(0.05)
                s.sendto(probe, (SERVER, 53))
                reply = s.recv(512)
                if len(reply) >= 12 and reply[3] & 0x0F == 0 and reply[7] > 0:
                    return
        except OSError:
            pass
        time.sleep(0.01)
    raise RuntimeError("knotd did not answer within %.0f s" % START_DEADLINE)


class Knot:
    def __init__(self, workers=1, extra=""):
        self.workers = workers
        self.extra = extra

    def __enter__(self):
        if shutil.which("knotd") is None:
            raise RuntimeError("knotd not found: apt-get install -y knot")
        self.directory = tempfile.mkdtemp(prefix="dnsstub-bench-knot-")
        zone = os.path.join(self.directory, "bench.test.zone")
        conf = os.path.join(self.directory, "knot.conf")
        with open(zone, "w") as f:
            f.write(ZONE + self.extra)
        with open(conf, "w") as f:
            f.write(CONFIG.format(d=self.directory, addr=SERVER, origin=ORIGIN, zone=zone,
                                  workers=self.workers))
        self.log_path = os.path.join(self.directory, "knotd.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(["knotd", "-c", conf], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        try:
            wait_ready(self.process, self.log_path)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=STOP_DEADLINE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=STOP_DEADLINE)
        self.log.close()
        shutil.rmtree(self.directory, ignore_errors=True)
        return False


def parse_figures(line):
    figures = {}
    for word in line.split():
        key, _, value = word.partition("=")
        try:
            figures[key] = float(value)
        except ValueError:
            figures[key] = value
    return figures


def run_mode(binary, mode, count, samples):
    command = [binary, mode, SERVER, NAME, ADDRESS, str(count), samples]
    done = subprocess.run(command, capture_output=True, text=True, timeout=RUN_DEADLINE)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s%s" % (mode, done.returncode, done.stdout,
                                                     done.stderr))
    return parse_figures(done.stdout.strip().splitlines()[-1])


def run_callgrind(binary, mode, count, out_dir):
    """User-space instructions of the measured loop, per lookup (kernel work not
    included), and the output file for callgrind_annotate."""
    out_file = os.path.join(out_dir, "callgrind.%s.out" % mode)
    command = ["valgrind", "--tool=callgrind", "--toggle-collect=*measure_loop*",
               "--callgrind-out-file=" + out_file, binary, mode, SERVER, NAME, ADDRESS,
               str(count)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=RUN_DEADLINE)
    if done.returncode != 0:
        raise RuntimeError("callgrind %s failed: %s" % (mode, done.stderr[-2000:]))
    match = re.search(r"Collected : (\d+)", done.stderr)
    if match is None:
        raise RuntimeError("no callgrind total for %s" % mode)
    return int(match.group(1)) / count


def strace_calls(binary, mode, count, out_file):
    """System calls of one whole run of `count` lookups, by name (strace -c)."""
    command = ["strace", "-c", "-o", out_file, binary, mode, SERVER, NAME, ADDRESS, str(count)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=RUN_DEADLINE)
    if done.returncode != 0:
        raise RuntimeError("strace %s failed: %s" % (mode, done.stderr[-2000:]))
    calls = {}
    with open(out_file) as f:
        for line in f:
            fields = line.split()
            # "% time  seconds  usecs/call  calls  [errors]  syscall"
            if len(fields) >= 5 and fields[-1] != "total" and fields[3].isdigit():
                calls[fields[-1]] = int(fields[3])
    return calls


def run_strace(binary, mode, count, out_dir):
    """System calls per lookup: a run of 2 * count lookups less a run of count, so that
    the program's start and end drop out; by name, and the total."""
    base = os.path.join(out_dir, "strace.%s" % mode)
    short = strace_calls(binary, mode, count, base + ".short")
    long_ = strace_calls(binary, mode, 2 * count, base + ".long")
    per = {name: (n - short.get(name, 0)) / count for name, n in long_.items()}
    per = {name: round(v, 3) for name, v in per.items() if v > 0}
    return {"total": round(sum(per.values()), 3), "calls": per}


def run_threads(binary, mode, threads, count):
    command = [binary, mode, SERVER, NAME, ADDRESS, str(threads), str(count)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=RUN_DEADLINE)
    if done.returncode != 0:
        raise RuntimeError("%s x%d failed (%d): %s%s" % (mode, threads, done.returncode,
                                                         done.stdout, done.stderr))
    return parse_figures(done.stdout.strip().splitlines()[-1])


def threads_phase(args):
    """Rounds of every threaded mode from one thread and from args.threads threads."""
    result = {"threads": args.threads, "count": args.threads_count, "rounds": []}
    with Knot(workers=args.threads):
        for r in range(args.threads_rounds):
            order = THREAD_MODES[r % len(THREAD_MODES):] + THREAD_MODES[:r % len(THREAD_MODES)]
            row = {}
            for mode in order:
                row[mode] = {
                    "single": run_threads(args.threads_lookup, mode, 1, args.threads_count),
                    "many": run_threads(args.threads_lookup, mode, args.threads,
                                        args.threads_count),
                }
            result["rounds"].append(row)
            print("threads round %d: %s" % (r + 1, "  ".join(
                "%s %.0f/s x1, %.0f/s x%d" % (m, row[m]["single"]["rate"], row[m]["many"]["rate"],
                                              args.threads) for m in THREAD_MODES)), flush=True)
    with open(os.path.join(args.out, "threads.json"), "w") as f:
        json.dump(result, f, indent=1)


def run_tool(tool, names_path, jobs, count):
    """Wall seconds of one run of the command over the names file."""
    env = dict(os.environ, DNSSTUB_RESOLV_CONF=os.devnull)
    started = time.monotonic()
    done = subprocess.run([tool, "-s", SERVER, "-f", names_path, "-j", str(jobs)], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_DEADLINE)
    seconds = time.monotonic() - started
    found = done.stdout.count(b"\nname: ") + done.stdout.startswith(b"name: ")
    if done.returncode != 0 or found != count:
        raise RuntimeError("dnsstub -j %d failed (%d, %d of %d found): %s" % (
            jobs, done.returncode, found, count, done.stderr[-2000:]))
    return {"seconds": seconds, "rate": count / seconds}


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def tool_phase(args):
    """The command over args.tool_count distinct names, from one thread and from
    args.threads, beside the library's serial loop of as many lookups."""
    count = args.tool_count
    extra = "".join("n%d 3600 IN A 192.0.2.%d\n" % (i, i % 250 + 1) for i in range(count))
    names_path = os.path.join(args.out, "tool-names.txt")
    with open(names_path, "w") as f:
        f.write("".join("n%d.bench.test\n" % i for i in range(count)))
    result = {"count": count, "threads": args.threads, "rounds": []}
    with Knot(workers=args.threads, extra=extra):
        for r in range(args.tool_rounds):
            row = {"j1": run_tool(args.tool, names_path, 1, count),
                   "jn": run_tool(args.tool, names_path, args.threads, count),
                   "library": run_threads(args.threads_lookup, "dnsstub", 1, count)}
            result["rounds"].append(row)
            print("tool round %d: -j 1 %.0f/s, -j %d %.0f/s, library loop %.0f/s" % (
                r + 1, row["j1"]["rate"], args.threads, row["jn"]["rate"],
                row["library"]["rate"]), flush=True)
    rounds = result["rounds"]
    result["speedup"] = median([r["jn"]["rate"] / r["j1"]["rate"] for r in rounds])
    result["cost_ratio"] = median([r["library"]["rate"] / r["j1"]["rate"] for r in rounds])
    print("tool: -j %d is %.2f times -j 1 (goal >= 6); a name costs the command %.2f times "
          "the library's loop (goal <= 1.2)" % (args.threads, result["speedup"],
                                                result["cost_ratio"]), flush=True)
    with open(os.path.join(args.out, "tool.json"), "w") as f:
        json.dump(result, f, indent=1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lookup", required=True, help="the dnsstub_bench_lookup program")
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--count", type=int, default=20000)
    parser.add_argument("--callgrind-count", type=int, default=2000,
                        help="lookups per mode under callgrind; 0 skips it")
    parser.add_argument("--strace-count", type=int, default=2000,
                        help="lookups per mode under strace -c; 0 skips it")
    parser.add_argument("--threads-lookup", help="the dnsstub_bench_threads program")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--threads-rounds", type=int, default=5)
    parser.add_argument("--threads-count", type=int, default=10000,
                        help="lookups per thread in each threaded run")
    parser.add_argument("--tool", help="the dnsstub command")
    parser.add_argument("--tool-rounds", type=int, default=3)
    parser.add_argument("--tool-count", type=int, default=10000,
                        help="distinct names in the command's list")
    parser.add_argument("--only-tool", action="store_true",
                        help="run the command's benchmark alone")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.only_tool:
        tool_phase(args)
        return 0
    result = {"count": args.count, "rounds": [], "instructions": {}, "syscalls": {}}
    with Knot():
        for r in range(args.rounds):
            # The order turns every round, so no mode always runs first.
            order = MODES[r % len(MODES):] + MODES[:r % len(MODES)]
            row = {}
            for mode in order:
                samples = os.path.join(args.out, "samples.%s.%d" % (mode, r))
                row[mode] = run_mode(args.lookup, mode, args.count, samples)
                row[mode]["samples"] = os.path.basename(samples)
            result["rounds"].append(row)
            print("round %d: %s" % (r + 1, "  ".join(
                "%s %.0f/s" % (m, row[m]["rate"]) for m in MODES)), flush=True)
        if args.callgrind_count > 0 and shutil.which("valgrind"):
            for mode in MODES:
                result["instructions"][mode] = run_callgrind(args.lookup, mode,
                                                             args.callgrind_count, args.out)
        if args.strace_count > 0 and shutil.which("strace"):
            for mode in MODES:
                result["syscalls"][mode] = run_strace(args.lookup, mode, args.strace_count,
                                                      args.out)
    with open(os.path.join(args.out, "lookup.json"), "w") as f:
        json.dump(result, f, indent=1)
    if args.threads_lookup:
        threads_phase(args)
    if args.tool and args.threads_lookup:
        tool_phase(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
