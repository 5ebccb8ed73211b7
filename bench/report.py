"""Turns one benchmark run (lookup.json and threads.json from lookup_driver.py,
micro.json from Google Benchmark) into report.md: the tables, the ratios and the goals,
all from that one run;
and writes rtt.<mode>.dat, the sorted round trips of each mode's median round, for
rtt.gnuplot.

    report.py RESULTS_DIR"""

import json
import os
import statistics
import sys

MODES = ["dnsstub", "fresh", "reused", "c-ares"]
LABELS = {
    "dnsstub": "dnsstub gethostbyname_nt",
    "fresh": "limit: fresh UDP socket per query",
    "reused": "limit: one reused UDP socket",
    "c-ares": "c-ares ares_gethostbyname",
}
# Goals as (text, value, bound, True when the value must be at least the bound).
LOOKUP_GOALS = [
    ("lookup rate / fresh-socket limit", "rate_fresh", 0.95, True),
    ("lookup rate / c-ares", "rate_cares", 1.15, True),
    ("CPU per lookup / fresh-socket limit", "cpu_fresh", 1.1, False),
    ("CPU per lookup / c-ares", "cpu_cares", 0.8, False),
    ("heap allocations per lookup", "allocs", 0.0, False),
]
MICRO_GOAL = 2.0
THREAD_MODES = ["dnsstub", "fresh", "c-ares"]
THREAD_LABELS = {
    "dnsstub": "dnsstub gethostbyname_nt",
    "fresh": "limit: fresh UDP socket per query",
    "c-ares": "c-ares, one channel per thread",
}
# The aggregate rate of the threads against one thread's, for dnsstub.
THREADS_GOAL = 7.5
# dnsstub's own cost per lookup: instructions (callgrind) and system calls (strace).
INSTRUCTIONS_GOAL = 3000
SYSCALLS_GOAL = 6.0
# The refill of a thread's block of random bytes, one getrandom per 256 queries, stays
# within this much of the goal.
SYSCALLS_SLACK = 0.05
# The command: -j THREADS against -j 1, and its cost per name against the library's loop.
TOOL_SPEEDUP_GOAL = 6.0
TOOL_COST_GOAL = 1.2


def median_round(rounds, mode):
    """The round whose rate is the median of the mode's rounds (the lower middle one for
    an even count)."""
    ordered = sorted(rounds, key=lambda r: r[mode]["rate"])
    return ordered[(len(ordered) - 1) // 2][mode]


def write_rtt(results, mode, figures):
    with open(os.path.join(results, figures["samples"])) as f:
        samples = sorted(float(line) for line in f if line.strip())
    with open(os.path.join(results, "rtt.%s.dat" % mode), "w") as f:
        for i, us in enumerate(samples):
            f.write("%.4f %.3f\n" % (100.0 * (i + 0.5) / len(samples), us))


def lookup_section(results, data):
    rounds = data["rounds"]
    med = {m: median_round(rounds, m) for m in MODES}
    for m in MODES:
        write_rtt(results, m, med[m])
    ins = data.get("instructions", {})
    calls = data.get("syscalls", {})
    lines = [
        "Serial lookups of one A name, %d per round, %d rounds; each mode's median round "
        "(by rate). CPU is user+sys of the client process (getrusage); instructions are "
        "user-space only (callgrind, kernel excluded); system calls from strace -c." % (
            data["count"], len(rounds)),
        "",
        "| mode | lookups/s | median RTT µs | p99 RTT µs | CPU µs/lookup | heap allocs/lookup"
        " | peak RSS kB | instructions/lookup | system calls/lookup |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for m in MODES:
        f = med[m]
        allocs = "n/a" if f["allocs"] < 0 else "%.2f" % f["allocs"]
        instr = "%.0f" % ins[m] if m in ins else "n/a"
        sys_calls = "%.2f" % calls[m]["total"] if m in calls else "n/a"
        lines.append("| %s | %.0f | %.1f | %.1f | %.2f | %s | %.0f | %s | %s |" % (
            LABELS[m], f["rate"], f["median_us"], f["p99_us"], f["cpu_us"], allocs,
            f["rss_kb"], instr, sys_calls))
    d, fr, ca = med["dnsstub"], med["fresh"], med["c-ares"]
    ratios = {
        "rate_fresh": d["rate"] / fr["rate"],
        "rate_cares": d["rate"] / ca["rate"],
        "cpu_fresh": d["cpu_us"] / fr["cpu_us"],
        "cpu_cares": d["cpu_us"] / ca["cpu_us"],
        "allocs": d["allocs"],
    }
    if "dnsstub" in ins:
        ratios["instructions"] = ins["dnsstub"]
    if "dnsstub" in calls:
        ratios["syscalls"] = calls["dnsstub"]["total"]
    lines += ["", "Per-round rates (lookups/s), to show the spread:", "",
              "| round | " + " | ".join(MODES) + " |", "|---|" + "---:|" * len(MODES)]
    for i, r in enumerate(rounds):
        lines.append("| %d | %s |" % (i + 1, " | ".join("%.0f" % r[m]["rate"] for m in MODES)))
    if "dnsstub" in ins and "fresh" in ins and "c-ares" in ins:
        lines += ["", "Instructions per lookup: dnsstub %.0f, fresh-socket limit %.0f (the "
                  "library adds %.0f), c-ares %.0f." % (ins["dnsstub"], ins["fresh"],
                                                        ins["dnsstub"] - ins["fresh"],
                                                        ins["c-ares"])]
    if "dnsstub" in calls:
        lines += ["", "System calls per lookup, dnsstub: " + ", ".join(
            "%s %.3f" % (name, n) for name, n in sorted(calls["dnsstub"]["calls"].items(),
                                                       key=lambda kv: -kv[1])) + "."]
    return lines, ratios


def median_rate(rounds, mode, kind):
    rates = sorted(r[mode][kind]["rate"] for r in rounds)
    return rates[(len(rates) - 1) // 2]


def threads_section(data):
    rounds = data["rounds"]
    n = data["threads"]
    lines = [
        "Lookups of one A name from %d threads at once, %d per thread, against a Knot with "
        "%d UDP workers, beside the same from one thread; %d rounds, the modes interleaved, "
        "each figure the median round. Each thread has its own state: dnsstub its own host "
        "entry, the limit its own socket per query, c-ares its own channel." % (
            n, data["count"], n, len(rounds)),
        "",
        "| mode | 1 thread lookups/s | %d threads lookups/s | %d threads / 1 |" % (n, n),
        "|---|---:|---:|---:|",
    ]
    med = {}
    for m in THREAD_MODES:
        single = median_rate(rounds, m, "single")
        many = median_rate(rounds, m, "many")
        med[m] = (single, many)
        lines.append("| %s | %.0f | %.0f | %.2f |" % (THREAD_LABELS[m], single, many,
                                                      many / single))
    lines += ["", "Per-round aggregate rates of %d threads (lookups/s):" % n, "",
              "| round | " + " | ".join(THREAD_MODES) + " |",
              "|---|" + "---:|" * len(THREAD_MODES)]
    for i, r in enumerate(rounds):
        lines.append("| %d | %s |" % (i + 1, " | ".join(
            "%.0f" % r[m]["many"]["rate"] for m in THREAD_MODES)))
    single, many = med["dnsstub"]
    return lines, many / single, n


def micro_rows(data):
    """{(job, impl): ns} from Google Benchmark's JSON: the median aggregate where there
    are repetitions, else the single run."""
    rows = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        parts = name.split("/")
        job = "/".join([parts[0]] + parts[2:])
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6}[b.get("time_unit", "ns")]
        key = (job, parts[1])
        if b.get("run_type") == "aggregate" or key not in rows:
            rows[key] = b["cpu_time"] * scale
    return rows


def micro_section(data):
    rows = micro_rows(data)
    jobs = []
    for job, _ in rows:
        if job not in jobs:
            jobs.append(job)
    lines = ["| job | dnsstub ns | c-ares ns | c-ares / dnsstub | goal ≥ %.1f |" % MICRO_GOAL,
             "|---|---:|---:|---:|---|"]
    misses = []
    for job in jobs:
        ours = rows.get((job, "dnsstub"))
        theirs = rows.get((job, "c-ares"))
        if theirs is None:
            lines.append("| %s | %.1f | — | — | no c-ares counterpart |" % (job, ours))
            continue
        ratio = theirs / ours
        ok = ratio >= MICRO_GOAL
        if not ok:
            misses.append(job)
        lines.append("| %s | %.1f | %.1f | %.2f | %s |" % (job, ours, theirs, ratio,
                                                          "met" if ok else "MISSED"))
    return lines, misses


def tool_section(data):
    n = data["threads"]
    lines = [
        "The dnsstub command on %d distinct names from a file, -j 1 and -j %d, beside the "
        "library's serial loop of as many lookups; %d rounds, medians of the ratios." % (
            data["count"], n, len(data["rounds"])),
        "",
        "| round | `-j 1` names/s | `-j %d` names/s | library loop lookups/s |" % n,
        "|---|---:|---:|---:|",
    ]
    for i, r in enumerate(data["rounds"]):
        lines.append("| %d | %.0f | %.0f | %.0f |" % (i + 1, r["j1"]["rate"], r["jn"]["rate"],
                                                    r["library"]["rate"]))
    return lines, data["speedup"], data["cost_ratio"], n


def main():
    results = sys.argv[1]
    out = ["# Benchmark run", ""]
    goals = []
    lookup_path = os.path.join(results, "lookup.json")
    if os.path.exists(lookup_path):
        with open(lookup_path) as f:
            lines, ratios = lookup_section(results, json.load(f))
        out += ["## Serial lookups", ""] + lines + [""]
        for text, key, bound, at_least in LOOKUP_GOALS:
            value = ratios[key]
            ok = value >= bound if at_least else value <= bound
            goals.append("| %s | %.3f | %s %.2f | %s |" % (text, value, "≥" if at_least else "≤",
                                                         bound, "met" if ok else "MISSED"))
        for text, key, bound, slack in (
                ("instructions per lookup", "instructions", INSTRUCTIONS_GOAL, 0),
                ("system calls per lookup", "syscalls", SYSCALLS_GOAL, SYSCALLS_SLACK)):
            if key in ratios:
                goals.append("| %s | %.2f | ≤ %g | %s |" % (
                    text, ratios[key], bound, "met" if ratios[key] <= bound + slack else "MISSED"))
    threads_path = os.path.join(results, "threads.json")
    if os.path.exists(threads_path):
        with open(threads_path) as f:
            lines, scale, n = threads_section(json.load(f))
        out += ["## Lookups from %d threads" % n, ""] + lines + [""]
        goals.append("| dnsstub: %d threads' rate / one thread's | %.3f | ≥ %.2f | %s |" % (
            n, scale, THREADS_GOAL, "met" if scale >= THREADS_GOAL else "MISSED"))
    tool_path = os.path.join(results, "tool.json")
    if os.path.exists(tool_path):
        with open(tool_path) as f:
            lines, speedup, cost, n = tool_section(json.load(f))
        out += ["## The dnsstub command on a list of names", ""] + lines + [""]
        goals.append("| the command: `-j %d` rate / `-j 1` rate | %.3f | ≥ %.2f | %s |" % (
            n, speedup, TOOL_SPEEDUP_GOAL, "met" if speedup >= TOOL_SPEEDUP_GOAL else "MISSED"))
        goals.append("| the command: cost per name / the library's loop | %.3f | ≤ %.2f | %s |" % (
            cost, TOOL_COST_GOAL, "met" if cost <= TOOL_COST_GOAL else "MISSED"))
    micro_path = os.path.join(results, "micro.json")
    if os.path.exists(micro_path):
        with open(micro_path) as f:
            lines, misses = micro_section(json.load(f))
        out += ["## Micro benchmarks (CPU time per call, median of repetitions)", ""] + lines
        out += [""]
        goals.append("| micro benchmarks ≥ %.1f× faster than c-ares | %d missed | 0 | %s |" % (
            MICRO_GOAL, len(misses), "met" if not misses else "MISSED: " + ", ".join(misses)))
    out += ["## Goals", "", "| goal | value | bound | |", "|---|---:|---|---|"] + goals
    with open(os.path.join(results, "report.md"), "w") as f:
        f.write("\n".join(out) + "\n")
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
