"""The Dask recipe (python/examples/dask_decode.py) on a local cluster of two
worker processes, on 1,000,000 polylines, against the single calls line by line."""

import os
import sys

import pytest

pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("dask.distributed")

import dask.dataframe as dd  # noqa: E402
import numpy as np  # noqa: E402

import polylineencoder as pe  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")
sys.path.insert(0, EXAMPLES)
import dask_decode  # noqa: E402

POLYLINES = 1_000_000

# Debian's distributed starts its loop as tornado no longer wants.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def client():
    # The workers import the recipe by name, as its functions are pickled.
    old = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join([EXAMPLES] + ([old] if old else []))
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as c:
            yield c
    finally:
        if old is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = old


def test_recipe_against_single_calls(client):
    assert len(client.scheduler_info()["workers"]) == 2
    frame = dask_decode.sample_frame(POLYLINES)
    strings = frame.polyline.tolist()
    # Empty and short lines too, in the middle of a partition.
    strings[10] = ""
    strings[11] = pe.encode([(1.5, -2.5)])
    frame["polyline"] = strings
    df = dd.from_pandas(frame, npartitions=8)
    df = df.assign(line=dask_decode.decode_column(df.polyline))
    rows = df.line.compute()
    coords, offsets = dask_decode.decode_column_arrays(df.polyline)
    encoded = dask_decode.encode_column(df.line).compute()

    assert rows.index.tolist() == frame.index.tolist()
    assert len(offsets) == POLYLINES + 1 and offsets[0] == 0 and offsets.dtype == np.int64
    for i, s in enumerate(strings):
        expected = pe.decode_array(s)
        assert rows.iloc[i].tobytes() == expected.tobytes(), i
        assert coords[offsets[i]:offsets[i + 1]].tobytes() == expected.tobytes(), i
        assert encoded.iloc[i] == pe.encode(expected), i
    assert offsets[-1] == len(coords)
