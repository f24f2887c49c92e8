"""Decode and encode a column of polylines on a Dask cluster, one call per partition.

A dask.dataframe's polyline column (str, one polyline per row) is decoded by
one decode_many call per partition on the workers. The results come back
either as per-row arrays (a Series of float64 arrays of shape (n, 2), which
the frame keeps beside its other columns) or as the two arrays decode_many
gives, for the whole column: coords and offsets. encode_column goes the
other way, one encode_many call per partition.

Run it as a script to see it work on a local cluster:

    python3 dask_decode.py [--polylines N] [--workers W] [--partitions P]

On a cluster of your own, pass its Client's address to dask.distributed.Client
instead of starting a LocalCluster; the workers need polylineencoder
installed. The functions below are plain module functions: Dask pickles them,
and polylineencoder's functions, by reference.
"""

import argparse
import time

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd

import polylineencoder as pe


def decode_partition(polylines, precision=5, geojson=False):
    """A pandas Series of polylines -> a Series of float64 (n, 2) arrays, by one
    decode_many call. The rows' arrays are views of one array of the partition."""
    coords, offsets = pe.decode_many(polylines.to_numpy(dtype=object), precision, geojson)
    return pd.Series(np.split(coords, offsets[1:-1]) if len(polylines) else [],
                     index=polylines.index, dtype=object, name=polylines.name)


def encode_partition(lines, precision=5, geojson=False):
    """A pandas Series of (n, 2) arrays (or sequences of pairs) -> a Series of str,
    by one encode_many call."""
    arrays = [np.asarray(line, dtype=np.float64).reshape(-1, 2) for line in lines]
    offsets = np.zeros(len(arrays) + 1, dtype=np.int64)
    np.cumsum([len(a) for a in arrays], out=offsets[1:])
    coords = np.concatenate(arrays) if arrays else np.zeros((0, 2))
    return pd.Series(pe.encode_many(coords, offsets, precision, geojson), index=lines.index,
                     dtype=object, name=lines.name)


def decode_column(polylines, precision=5, geojson=False):
    """A dask Series of polylines -> a dask Series of per-row (n, 2) arrays."""
    return polylines.map_partitions(decode_partition, precision, geojson,
                                    meta=pd.Series([], dtype=object, name=polylines.name))


def encode_column(lines, precision=5, geojson=False):
    """A dask Series of per-row (n, 2) arrays -> a dask Series of polylines."""
    return lines.map_partitions(encode_partition, precision, geojson,
                                meta=pd.Series([], dtype=object, name=lines.name))


def decode_column_arrays(polylines, precision=5, geojson=False):
    """A dask Series of polylines -> (coords, offsets) for the whole column, as
    decode_many gives them: each partition's pair is computed on the workers,
    and the pairs are joined here, their offsets moved by the points before."""
    parts = [dask.delayed(pe.decode_many)(part.to_numpy(dtype=object), precision, geojson)
             for part in polylines.to_delayed()]
    pairs = dask.compute(*parts)
    if not pairs:
        return np.zeros((0, 2)), np.zeros(1, dtype=np.int64)
    coords = np.concatenate([c for c, _ in pairs])
    offsets = [np.zeros(1, dtype=np.int64)]
    start = 0
    for c, o in pairs:
        offsets.append(o[1:] + start)
        start += len(c)
    return coords, np.concatenate(offsets)


def sample_frame(polylines, points=10, seed=0):
    """A pandas frame of `polylines` random 10-point tracks: an id and the polyline."""
    rng = np.random.default_rng(seed)
    starts = np.column_stack([rng.uniform(-60, 60, polylines), rng.uniform(-170, 170, polylines)])
    steps = rng.normal(0.0, 0.001, (polylines, points, 2))
    steps[:, 0] = starts
    coords = np.cumsum(steps, axis=1).reshape(-1, 2)
    offsets = np.arange(0, polylines * points + 1, points, dtype=np.int64)
    return pd.DataFrame({"id": np.arange(polylines), "polyline": pe.encode_many(coords, offsets)})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--polylines", type=int, default=1_000_000)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--partitions", type=int, default=16)
    args = parser.parse_args()

    from dask.distributed import Client, LocalCluster

    frame = sample_frame(args.polylines)
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, \
            Client(cluster):
        df = dd.from_pandas(frame, npartitions=args.partitions)
        start = time.perf_counter()
        df = df.assign(line=decode_column(df.polyline))
        decoded = df.line.compute()
        took = time.perf_counter() - start
        print(f"decoded {len(decoded):,} polylines on {args.workers} workers in {took:.2f} s")
        again = encode_column(df.line).compute()
        print("encoded back, as written:", bool((again == frame.polyline).all()))
        coords, offsets = decode_column_arrays(df.polyline)
        print(f"as arrays: {len(coords):,} points, {len(offsets) - 1:,} lines")


if __name__ == "__main__":
    main()
