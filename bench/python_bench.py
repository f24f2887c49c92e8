"""The Python module against the polyline package, side by side in one run.

    PYTHONPATH=build-py/python taskset -c 2 /usr/bin/python3 bench/python_bench.py

(or the python of a venv the module is installed in). Datasets, from fixed
seeds: a road-like track of 200,000 points (steps of 3 m to 300 m),
100,000 road-like polylines of 10 points and 1,000 of 200 points from random
starts. decode_many and encode_many take a whole dataset in one call (a list
of strings; one array of every point and the lines' offsets). Each timing is
one pass over a dataset, the same loop for both sides (kept() below), as
users write it: `[pe.decode(s) for s in strings]`, every result kept, the
garbage collector on (--no-gc: off), so that the collections the kept results
meet are timed; freeing them afterwards is not. The two sides alternate, and the
median of the repetitions is reported. The package's side always
takes and gives lists, its fastest form; this module's array rows take a
float64 array of shape (n, 2) and give one. --quick runs small datasets
once, to check that the benchmark runs: its figures mean nothing.
"""

import argparse
import gc
import os
import random
import statistics
import sys
import time

import numpy as np
import polyline

import polylineencoder as pe

# The tests' road-like tracks.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "tests"))
from tracks import road_track  # noqa: E402


def datasets(scale):
    rng = random.Random(1)
    track = [road_track(rng, 200000 // scale, 52.52, 13.40)]
    rng = random.Random(3)
    short = [road_track(rng, 10, rng.uniform(-80.0, 80.0), rng.uniform(-180.0, 180.0))
             for _ in range(100000 // scale)]
    rng = random.Random(4)
    tracks = [road_track(rng, 200, rng.uniform(-80.0, 80.0), rng.uniform(-180.0, 180.0))
              for _ in range(1000 // scale)]
    return [("track", track), ("10-point", short), ("200-point", tracks)]


def kept(call, inputs):
    """Calls `call` on every input, keeping the results."""
    return [call(x) for x in inputs]


def timed(run, collector):
    gc.collect()
    if not collector:
        gc.disable()
    start = time.perf_counter()
    results = run()
    elapsed = time.perf_counter() - start
    gc.enable()
    del results
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="small datasets, one repetition")
    parser.add_argument("--no-gc", action="store_true",
                        help="the garbage collector off while timed, to show what it costs")
    args = parser.parse_args()
    repetitions = 1 if args.quick else args.repetitions

    print("polylineencoder %s (%s path), polyline %s, Python %s, numpy %s, collector %s" %
          (pe.__version__, pe.active_path(), polyline.__version__, sys.version.split()[0],
           np.__version__, "off" if args.no_gc else "on"))
    print("%-12s %-9s %12s %12s %9s %s" % ("call", "dataset", "module pt/s", "package pt/s",
                                           "ratio", "goal"))
    for name, lists in datasets(100 if args.quick else 1):
        points = sum(len(p) for p in lists)
        strings = [polyline.encode(p) for p in lists]
        arrays = [np.array(p, dtype=np.float64) for p in lists]
        assert [pe.encode(p) for p in lists] == strings
        assert [pe.encode(a) for a in arrays] == strings
        assert [pe.decode(s) for s in strings] == [polyline.decode(s) for s in strings]
        stacked = np.concatenate(arrays)
        offsets = np.cumsum([0] + [len(a) for a in arrays], dtype=np.int64)
        assert pe.encode_many(stacked, offsets) == strings
        many = pe.decode_many(strings)
        assert np.array_equal(many[0], np.concatenate([pe.decode_array(s) for s in strings]))
        assert np.array_equal(many[1], offsets)
        # (call, this module's pass, the package's pass, goal ratio)
        calls = [
            ("decode", lambda: kept(pe.decode, strings), lambda: kept(polyline.decode, strings), 10),
            ("encode", lambda: kept(pe.encode, lists), lambda: kept(polyline.encode, lists), 20),
            ("decode_array", lambda: kept(pe.decode_array, strings),
             lambda: kept(polyline.decode, strings), 100),
            ("encode array", lambda: kept(pe.encode, arrays),
             lambda: kept(polyline.encode, lists), 100),
            ("decode_many", lambda: pe.decode_many(strings),
             lambda: kept(polyline.decode, strings), 150),
            ("encode_many", lambda: pe.encode_many(stacked, offsets),
             lambda: kept(polyline.encode, lists), 150),
        ]
        if name == "track":  # one line: no column
            calls = [c for c in calls if not c[0].endswith("_many")]
        for call, ours, theirs, goal in calls:
            times = {ours: [], theirs: []}
            for _ in range(repetitions):
                for side in (ours, theirs):
                    times[side].append(timed(side, not args.no_gc))
            mine = points / statistics.median(times[ours])
            package = points / statistics.median(times[theirs])
            ratio = mine / package
            verdict = "" if args.quick else ("met" if ratio >= goal else "NOT met")
            print("%-12s %-9s %11.2fM %11.3fM %8.1fx >= %dx %s" %
                  (call, name, mine / 1e6, package / 1e6, ratio, goal, verdict))
    if args.quick:
        print("(a smoke run on small datasets, once each: its ratios are no measurement)")


if __name__ == "__main__":
    main()
