"""Prints bench/peers.sh's tables: per dataset, each side's medians in
points per second and MB/s (of encoded text), encode and decode, with the
ratio to the plain form; then the machine, the compiler and the versions.

Usage: table.py [--write FILE --command TEXT] RESULTS_DIR BUILD_DIR PEERS_DIR [PEER ...]

RESULTS_DIR holds library-*.json (Google Benchmark's JSON output of
polylineencoder_paths_bench) and peers.jsonl (the runners' lines, see
common.py). With --write, the tables also replace the part of FILE between
the BEGIN and END lines below (FILE is created, or the part appended, if
missing), headed by the date, TEXT (the command that was run) and the CPUs
the run was pinned to.
"""

import datetime
import glob
import json
import os
import statistics
import subprocess
import sys

BEGIN = "<!-- BEGIN bench/peers.sh: the part below is written by bench/peers.sh -->"
END = "<!-- END bench/peers.sh -->"

from common import DATASETS

OPERATIONS = ["encode", "decode"]
# The CPU features the library's paths test for, as /proc/cpuinfo names them.
PATH_FLAGS = ["sse2", "avx2", "bmi1", "bmi2", "abm", "popcnt", "fma", "avx512f", "avx512dq",
              "avx512bw", "avx512cd", "avx512vbmi", "avx512_vbmi2"]


def library_runs(results_dir):
    """Yields (side, operation, dataset, seconds, points, bytes) per timed
    repetition of the library's benchmark, and its context."""
    runs, context = [], {}
    for path in sorted(glob.glob(os.path.join(results_dir, "library-*.json"))):
        with open(path) as f:
            report = json.load(f)
        context = report["context"]
        for b in report["benchmarks"]:
            if b.get("run_type") != "iteration":
                continue
            operation, dataset, side = b["name"].split("/")[:3]
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
            # The rates are per second of CPU time; the table's are per second
            # of real time, as the peers'.
            cpu_seconds = b["cpu_time"] * scale
            runs.append({"side": side, "operation": operation, "dataset": dataset,
                         "seconds": b["real_time"] * scale,
                         "points": round(b["points/s"] * cpu_seconds),
                         "bytes": round(b["bytes_per_second"] * cpu_seconds),
                         "check": "same as plain"})
    return runs, context


def peer_runs(results_dir):
    path = os.path.join(results_dir, "peers.jsonl")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def medians(runs):
    """{(side, operation, dataset): (seconds, points, bytes, check, count)}"""
    grouped = {}
    for r in runs:
        grouped.setdefault((r["side"], r["operation"], r["dataset"]), []).append(r)
    out = {}
    for key, rs in grouped.items():
        out[key] = (statistics.median(r["seconds"] for r in rs), rs[0]["points"], rs[0]["bytes"],
                    rs[0]["check"], len(rs))
    return out


def figure(v):
    """Three significant digits, without exponents."""
    for limit, form in ((100, "%.0f"), (10, "%.1f"), (1, "%.2f")):
        if v >= limit:
            return form % v
    return "%.3f" % v


def cpu():
    model, flags = "unknown", []
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key.strip() == "model name" and model == "unknown":
                model = value.strip()
            if key.strip() == "flags" and not flags:
                flags = value.split()
    return model, [f for f in PATH_FLAGS if f in flags]


def versions(peers_dir, peers):
    found = []
    for p in peers:
        if p == "python3-polyline":
            v = subprocess.run(["dpkg-query", "-W", "-f=${Version}", p], capture_output=True,
                               text=True).stdout
        else:
            with open(os.path.join(peers_dir, "node_modules", p, "package.json")) as f:
                v = json.load(f)["version"]
        found.append("%s %s" % (p, v))
    found.append("Python " + sys.version.split()[0])
    if any(p.startswith("@") for p in peers):
        found.append("Node.js " + subprocess.run(["node", "--version"], capture_output=True,
                                                 text=True).stdout.strip())
    return found


def build_type(build_dir):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def write_results(path, lines, command):
    """Replaces the part of `path` between BEGIN and END with `lines`."""
    cpus = sorted(os.sched_getaffinity(0))
    pinned = ("pinned to CPU %s" % ",".join(map(str, cpus)) if len(cpus) < os.cpu_count()
              else "not pinned to a core")
    part = [BEGIN, "",
            "Run on %s UTC, %s:" % (datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"), pinned),
            "", "```sh", command, "```", ""] + lines + [END]
    text = open(path).read() if os.path.exists(path) else ""
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        tail = rest.split(END, 1)[1]
    else:
        head, tail = (text + "\n" if text else ""), "\n"
    with open(path, "w") as f:
        f.write(head + "\n".join(part) + tail)


def main():
    args = sys.argv[1:]
    write, command = None, None
    if args and args[0] == "--write":
        write, command = args[1], args[3]
        args = args[4:]
    results_dir, build_dir, peers_dir = args[:3]
    peers = args[3:]
    lines = []
    library, context = library_runs(results_dir)
    figures = medians(library + peer_runs(results_dir))
    sides = []
    for side, _, _ in figures:
        if side not in sides and side not in peers:
            sides.append(side)
    # The plain form first, then the paths in the benchmark's order, then the peers.
    sides = ["plain"] + [s for s in sides if s != "plain"] + peers
    default = context.get("default path", "")

    notes = []
    for name in DATASETS:
        first = figures.get(("plain", "encode", name))
        if first is None:
            continue
        lines += ["%s: %s points, %s bytes encoded" % (name, format(round(first[1]), ","),
                                                      format(round(first[2]), ",")), ""]
        lines.append("| side | encode Mpoints/s | encode MB/s | × plain | decode Mpoints/s"
                     " | decode MB/s | × plain |")
        lines.append("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
        for side in sides:
            label = side + (" (default here)" if side == default else "")
            if side not in ("plain", "python3-polyline") and not side.startswith("@"):
                label = "`%s` path%s" % (side, label[len(side):])
            cells = [label]
            for operation in OPERATIONS:
                f = figures.get((side, operation, name))
                ref = figures.get(("plain", operation, name))
                if f is None:
                    cells += ["–", "–", "–"]
                    continue
                seconds, points, size, check, _ = f
                cells += [figure(points / seconds / 1e6), figure(size / seconds / 1e6),
                          figure(ref[0] / seconds) if ref else "–"]
                if check not in ("same as plain", "same text", "within half a unit"):
                    notes.append("%s %s %s: %s" % (side, operation, name, check))
            lines.append("| " + " | ".join(cells) + " |")
        lines.append("")

    counts = sorted({f[4] for f in figures.values()})
    model, flags = cpu()
    runs = (" to ".join(str(c) for c in (counts[0], counts[-1])) if len(counts) > 1 else
            str(counts[0]))
    lines.append("- Medians of %s timed runs per side and operation." % runs)
    lines.append("- Results: every path's strings and doubles equal the plain form's (checked"
                 " before timing); every peer's strings equal the plain form's and its points lie"
                 " within half a unit of the input%s." %
                 ("" if not notes else ", except: " + "; ".join(notes)))
    lines.append("- CPU: %s, %d cores; flags the paths use: %s" %
                 (model, os.cpu_count(), " ".join(flags)))
    lines.append("- Compiler: %s, CMAKE_BUILD_TYPE=%s; the library's choice here: %s" %
                 (context.get("compiler", "unknown"), build_type(build_dir), default or "unknown"))
    lines.append("- Peers: " + ", ".join(versions(peers_dir, peers)))
    print("\n".join(lines))
    if write:
        write_results(write, lines, command)
        print("\nwritten into %s" % write)


if __name__ == "__main__":
    main()
