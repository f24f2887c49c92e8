"""What the peer runners and the table share: the datasets, the timing and
the checks.

Every timed run is one JSON line: {"side", "operation", "dataset",
"seconds", "points", "bytes", "check"}; "check" says whether the results
are the ones the plain form gives (for encode, the same text; for decode,
every coordinate within half a unit, 0.000005 degree, of the points the text
was written from).
"""

import json
import os
import time

DATASETS = ["track", "global", "10-point"]
HALF_UNIT = 0.5e-5 + 1e-12  # half a unit, and the doubles' rounding of it


def load(data_dir, name):
    with open(os.path.join(data_dir, name + ".json")) as f:
        return json.load(f)


def check_encode(results, encoded):
    wrong = sum(1 for a, b in zip(results, encoded) if a != b)
    if len(results) != len(encoded) or wrong:
        return "%d of %d strings differ" % (wrong, len(encoded))
    return "same text"


def check_decode(results, lists):
    if len(results) != len(lists) or any(len(a) != len(b) for a, b in zip(results, lists)):
        return "wrong number of points"
    worst = 0.0
    for got, want in zip(results, lists):
        for p, q in zip(got, want):
            worst = max(worst, abs(p[0] - q[0]), abs(p[1] - q[1]))
    return "within half a unit" if worst <= HALF_UNIT else "off by up to %g" % worst


def timed(f, arg):
    start = time.perf_counter()
    result = f(arg)
    return time.perf_counter() - start, result


def record(out, side, operation, name, seconds, data, check):
    points = sum(len(p) for p in data["lists"])
    size = sum(len(s) for s in data["encoded"])
    out.write(json.dumps({"side": side, "operation": operation, "dataset": name,
                          "seconds": seconds, "points": points, "bytes": size,
                          "check": check}) + "\n")
    out.flush()


def run_peer(side, encode_all, decode_all, data_dir, repetitions, out_file):
    """Times encode_all(lists) and decode_all(encoded strings) on each
    dataset, after one untimed run of each whose results are checked."""
    with open(out_file, "a") as out:
        for name in DATASETS:
            data = load(data_dir, name)
            lists = [[tuple(p) for p in points] for points in data["lists"]]
            encode_check = check_encode(encode_all(lists), data["encoded"])
            decode_check = check_decode(decode_all(data["encoded"]), data["lists"])
            for _ in range(repetitions):
                seconds, _ = timed(encode_all, lists)
                record(out, side, "encode", name, seconds, data, encode_check)
                seconds, _ = timed(decode_all, data["encoded"])
                record(out, side, "decode", name, seconds, data, decode_check)
