#!/usr/bin/python3
"""The README's sample sessions, run: every block that follows a line
"<!-- sample session -->" is a list of "$ COMMAND" lines, each followed by what the
command prints (standard output and standard error as a terminal shows them). Each
command runs in a shell, in a scratch folder, with the tool first on PATH, beside the
scripted server on 127.0.0.53 (tests/tool/readme.scenario) and one that refuses every
query on 127.0.0.54; the resolver configuration names 127.0.0.53 and the hosts file
holds localhost alone. Only the times taken and the query ids are normalised. A line "..." in a sample
stands for any lines; "# exit status N" after a command is checked too.

Runs inside a private network namespace (tests/support/netns-run.sh).
  readme_test.py --tool TOOL --server SERVER --readme README.md --scenario SCENARIO
  [--show]: print what each command gives instead of comparing.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

MARK = "<!-- sample session -->"
VOLATILE = [(re.compile(r"Time: \d+(\.\d+)? ms"), "Time: N ms"),
            (re.compile(r'"elapsed_ms":[0-9.]+'), '"elapsed_ms":N'),
            (re.compile(r"(HEADER<<- .*, id:) \d+$", re.M), r"\1 N")]


def sessions(readme):
    """[(line number, [(command, expected lines, exit status or None)])] of each block."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    found = []
    for i, line in enumerate(lines):
        if line.strip() != MARK:
            continue
        start = i + 1
        if not lines[start].startswith("```"):
            raise ValueError("README.md:%d: the mark is not followed by a block" % (i + 1))
        end = next(j for j in range(start + 1, len(lines)) if lines[j].startswith("```"))
        found.append((start + 1, commands(lines[start + 1:end])))
    return found


def commands(block):
    out = []
    for line in block:
        if line.startswith("$ "):
            status = re.search(r"#\s*exit status (\d+)\s*$", line)
            out.append((line[2:], [], int(status.group(1)) if status else None))
        elif out:
            out[-1][1].append(line)
        else:
            raise ValueError("output before any command: %r" % line)
    # The blank line before the next command only separates the two.
    for _, expected, _ in out:
        if expected and expected[-1] == "":
            expected.pop()
    return out


def normalised(text):
    for pattern, fixed in VOLATILE:
        text = pattern.sub(fixed, text)
    return text


def matches(expected, actual):
    pattern = "".join(r"(?:[^\n]*\n)*?" if line == "..." else re.escape(line) + r"\n"
                      for line in expected)
    return re.fullmatch(pattern, actual) is not None


class Servers:
    def __init__(self, server, scenario, scratch):
        refusing = os.path.join(scratch, "refusing.scenario")
        with open(refusing, "w") as f:
            f.write("udp * rcode=5\n")
        self.procs = []
        for address, path in (("127.0.0.53", scenario), ("127.0.0.54", refusing)):
            ready = os.path.join(scratch, "ready-" + address)
            self.procs.append(subprocess.Popen(
                [server, "--address", address, "--scenario", path, "--ready", ready,
                 "--deadline", "60"], stdout=subprocess.DEVNULL))
            until = time.monotonic() + 5
            while not os.path.exists(ready):
                if time.monotonic() > until:
                    self.close()
                    raise RuntimeError("the scripted server on %s did not start" % address)
                time.sleep(0.01)

    def close(self):
        for p in self.procs:
            p.terminate()
            p.wait(timeout=5)


def environment(tool, scratch):
    etc = os.path.join(scratch, "windir", "SYSTEM32", "DRIVERS", "ETC")
    os.makedirs(etc)
    with open(os.path.join(etc, "HOSTS"), "w") as f:
        f.write("127.0.0.1\tlocalhost\n")
    resolv_conf = os.path.join(scratch, "resolv.conf")
    with open(resolv_conf, "w") as f:
        f.write("nameserver 127.0.0.53\n")
    env = {k: v for k, v in os.environ.items() if k not in ("RES_OPTIONS", "HOSTALIASES")}
    env.update(PATH=os.path.dirname(os.path.abspath(tool)) + os.pathsep + env["PATH"],
               DNSSTUB_RESOLV_CONF=resolv_conf, windir=os.path.join(scratch, "windir"),
               LC_ALL="C.UTF-8")
    return env


def main():
    parser = argparse.ArgumentParser()
    for name in ("--tool", "--server", "--readme", "--scenario"):
        parser.add_argument(name, required=True)
    parser.add_argument("--show", action="store_true")
    args = parser.parse_args()
    found = sessions(args.readme)
    if not found or not all(cmds for _, cmds in found):
        print("README.md: no sample session, or one without commands")
        return 1
    failures = 0
    with tempfile.TemporaryDirectory(prefix="dnsstub-readme-") as scratch:
        env = environment(args.tool, scratch)
        work = os.path.join(scratch, "work")
        os.mkdir(work)
        servers = Servers(args.server, args.scenario, scratch)
        try:
            for line, cmds in found:
                for command, expected, status in cmds:
                    p = subprocess.run(["bash", "-c", command], cwd=work, env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, timeout=60)
                    actual = normalised(p.stdout.decode("utf-8", "surrogateescape"))
                    if args.show:
                        print("$ %s   [%d]\n%s" % (command, p.returncode, actual))
                        continue
                    want = [normalised(l) for l in expected]
                    if not matches(want, actual) or status not in (None, p.returncode):
                        failures += 1
                        print("README.md block at line %d: $ %s\n-- the README shows "
                              "(status %s):\n%s\n-- the command gives (status %d):\n%s" %
                              (line, command, status, "\n".join(want), p.returncode, actual))
        finally:
            servers.close()
    if not args.show and not failures:
        print("every sample command prints what the README shows")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
