"""The Dask recipe's decode and encode on 4 worker processes against 1.

    PYTHONPATH=build-py/python /usr/bin/python3 bench/dask_bench.py

10,000,000 ten-point polylines in 80 partitions, made on the workers and
kept there, as many on each worker (their making, by the recipe's
sample_frame, is not timed). Both clusters run at once, each with its own
copy of the column, and take their passes in turn. Each timing is one pass over the column, as the recipe
(python/examples/dask_decode.py) gathers arrays: decode_many per partition,
then encode_many of its coords and offsets, each partition giving back only
its number of points and characters, so that the figures are of the work on
the workers rather than of moving the results. Each worker has one thread.
The goal, 4 workers at least 3 times as fast as 1, needs 4 cores to mean
anything: with fewer the script says so and gives no verdict. --quick runs
100,000 polylines once, to check that the benchmark runs.
"""

import argparse
import contextlib
import os
import statistics
import sys
import time

import dask.dataframe as dd
import pandas as pd
from dask.distributed import Client, LocalCluster, wait

import polylineencoder as pe

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "examples")
sys.path.insert(0, EXAMPLES)
import dask_decode  # noqa: E402


def part(seed, polylines):
    return dask_decode.sample_frame(polylines, seed=seed)


def round_trip(frame, repetition):
    """One partition decoded and encoded again, by one call each; only sizes back.
    (`repetition` makes each pass's tasks new, so that none is served from the
    memory of an earlier pass.)"""
    coords, offsets = pe.decode_many(frame.polyline.to_numpy(dtype=object))
    again = pe.encode_many(coords, offsets)
    return pd.DataFrame({"points": [int(offsets[-1])], "lines": [len(again)],
                         "chars": [sum(map(len, again))]})


def column_on(client, partitions, per_partition):
    """The column, made on the workers and kept there, partition k on worker
    k mod W, so that each worker holds as many partitions as any other (the
    scheduler's own placement left 19 to 21 of 80 on four workers, and the
    busiest set every pass's time)."""
    workers = sorted(client.scheduler_info()["workers"])
    with client.as_current():
        futures = [client.submit(part, seed, per_partition,
                                 workers=[workers[seed % len(workers)]], pure=False)
                   for seed in range(partitions)]
        wait(futures)
        return dd.from_delayed(futures, meta=part(0, 0), verify_meta=False)


def one_pass(client, df, repetition):
    sizes = pd.DataFrame({"points": [0], "lines": [0], "chars": [0]})
    start = time.perf_counter()
    with client.as_current():
        total = client.compute(df.map_partitions(round_trip, repetition, meta=sizes).sum()).result()
    return time.perf_counter() - start, total


def timed_passes(counts, partitions, per_partition, repetitions):
    """Both clusters at once, each holding the column, their passes taken in
    turn (1 worker, then 4, repetition after repetition), so that a change
    in the machine's load meets both alike: the median pass of each."""
    with contextlib.ExitStack() as stack:
        runs = []
        for workers in counts:
            cluster = stack.enter_context(
                LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                             dashboard_address=None))
            client = stack.enter_context(Client(cluster, set_as_default=False))
            runs.append((workers, client, column_on(client, partitions, per_partition)))
        times = {workers: [] for workers in counts}
        totals = {}
        for repetition in range(repetitions):
            for workers, client, df in runs:
                seconds, totals[workers] = one_pass(client, df, repetition)
                times[workers].append(seconds)
        return {workers: (statistics.median(times[workers]), totals[workers])
                for workers in counts}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--polylines", type=int, default=10_000_000)
    parser.add_argument("--partitions", type=int, default=80)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="100,000 polylines, once")
    args = parser.parse_args()
    if args.quick:
        args.polylines, args.partitions, args.repetitions = 100_000, 8, 1
    cores = len(os.sched_getaffinity(0))
    per_partition = args.polylines // args.partitions
    lines = per_partition * args.partitions
    print("polylineencoder %s (%s path), %d cores, %s polylines of 10 points in %d partitions" %
          (pe.__version__, pe.active_path(), cores, f"{lines:,}", args.partitions))
    many = min(4, cores) if args.quick else 4
    passes = timed_passes((1, many), args.partitions, per_partition, args.repetitions)
    results = {}
    for workers, (seconds, total) in passes.items():
        assert int(total["lines"]) == lines and int(total["points"]) == 10 * lines
        results[workers] = seconds
        print("%d worker%s: %.2f s, %.2fM polylines/s decoded and encoded" %
              (workers, "" if workers == 1 else "s", seconds, lines / seconds / 1e6))
    ratio = results[1] / results[many]
    if args.quick:
        print("(a smoke run on a small column, once: its figures are no measurement)")
    elif cores < 4:
        print("%.2fx; fewer than 4 cores: the goal (4 workers >= 3x 1) is not measured here" % ratio)
    else:
        print("4 workers against 1: %.2fx >= 3x %s" % (ratio, "met" if ratio >= 3 else "NOT met"))


if __name__ == "__main__":
    main()
