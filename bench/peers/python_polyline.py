"""Times Debian's python3-polyline on the benchmark's datasets.

Usage: python_polyline.py DATA_DIR REPETITIONS OUT_FILE

Appends one JSON line per timed run to OUT_FILE (see run_peer in common.py).
"""

import sys

import polyline

from common import run_peer


def encode_all(lists):
    return [polyline.encode(points, 5) for points in lists]


def decode_all(encoded):
    return [polyline.decode(s, 5) for s in encoded]


if __name__ == "__main__":
    data_dir, repetitions, out_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    run_peer("python3-polyline", encode_all, decode_all, data_dir, repetitions, out_file)
