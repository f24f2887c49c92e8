"""decode_many and encode_many: against the single calls line by line, their
shapes, dtypes and inputs, errors naming the line, the GIL, pickling."""

import inspect
import pickle
import random

import numpy as np
import pytest

import polylineencoder as pe

from gil import assert_each_releases_the_gil
from tracks import road_track


def column(seed, lines, longest=40):
    """Lines of 0 to `longest` road-like points, and one very long one."""
    rng = random.Random(seed)
    tracks = [road_track(rng, rng.choice([0, 1, 2, 10, rng.randrange(longest + 1)]),
                         rng.uniform(-80, 80), rng.uniform(-170, 170)) for _ in range(lines)]
    tracks.insert(lines // 2, road_track(rng, 20000))
    return tracks


def bounds_of(arrays):
    return np.cumsum([0] + [len(a) for a in arrays], dtype=np.int64)


@pytest.mark.parametrize("precision, geojson", [(5, False), (6, True), (0, False), (3, True)])
def test_as_the_single_calls_line_by_line(precision, geojson):
    tracks = column(precision, 300)
    strings = [pe.encode(t, precision, geojson) for t in tracks]
    coords, offsets = pe.decode_many(strings, precision, geojson)
    assert coords.dtype == np.float64 and coords.shape == (offsets[-1], 2)
    assert offsets.dtype == np.int64 and offsets.shape == (len(strings) + 1,) and offsets[0] == 0
    assert coords.flags.c_contiguous and coords.flags.writeable
    arrays = [pe.decode_array(s, precision, geojson) for s in strings]
    for i, expected in enumerate(arrays):
        line = coords[offsets[i]:offsets[i + 1]]
        assert line.tobytes() == expected.tobytes(), i

    assert np.array_equal(offsets, bounds_of(arrays))
    stacked = np.concatenate(arrays)
    assert pe.encode_many(stacked, offsets, precision, geojson) == strings
    assert pe.encode_many(coords, offsets, precision=precision, geojson=np.bool_(geojson)) == strings


def test_edge_columns():
    empty_coords, empty_offsets = pe.decode_many([])
    assert empty_coords.shape == (0, 2) and empty_coords.dtype == np.float64
    assert empty_offsets.tolist() == [0] and empty_offsets.dtype == np.int64
    coords, offsets = pe.decode_many(["", "", ""])
    assert coords.shape == (0, 2) and offsets.tolist() == [0, 0, 0, 0]
    assert pe.encode_many(np.zeros((0, 2)), [0]) == []
    assert pe.encode_many(np.zeros((0, 2)), [0, 0, 0]) == ["", ""]
    # Offsets into a part of coords: the lines need not start at 0.
    points = np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])
    assert pe.encode_many(points, [1, 3]) == [pe.encode(points[1:])]


def test_inputs():
    pd = pytest.importorskip("pandas")
    strings = [pe.encode(t) for t in column(1, 50)]
    expected = pe.decode_many(strings)

    def same(got):
        assert all(g.tobytes() == e.tobytes() for g, e in zip(got, expected))

    same(pe.decode_many(tuple(strings)))
    same(pe.decode_many(pd.Series(strings, dtype=object)))
    same(pe.decode_many(np.array(strings)))  # dtype <U...
    same(pe.decode_many(np.array(strings, dtype=object)))
    same(pe.decode_many([s.encode() for s in strings]))
    same(pe.decode_many(s for s in strings))
    # A str is read as its UTF-8 bytes, as decode_array reads it.
    coords, offsets = pe.decode_many(["\u00fc?", "??", "\u20ac?"])
    assert coords.tobytes() == np.concatenate(
        [pe.decode_array(s) for s in ["\u00fc?", "??", "\u20ac?"]]).tobytes()
    assert offsets.tolist() == [0, 1, 2, 3]

    coords, offsets = expected
    encoded = pe.encode_many(coords, offsets)
    assert encoded == strings
    # Other layouts and dtypes are converted: a Fortran-ordered or strided
    # array, float32 coordinates, int32 offsets, lists.
    assert pe.encode_many(np.asfortranarray(coords), offsets.astype(np.int32)) == strings
    wide = np.zeros((len(coords), 4))
    wide[:, ::2] = coords
    assert pe.encode_many(wide[:, ::2], list(offsets)) == strings
    small = [[1.5, -2.25], [3.0, 4.0]]
    assert pe.encode_many(np.array(small, dtype=np.float32), [0, 2]) == [pe.encode(small)]
    assert pe.encode_many(small, (0, 1, 2)) == [pe.encode(small[:1]), pe.encode(small[1:])]


def test_errors_name_the_line():
    good = pe.encode([(38.5, -120.2), (40.7, -120.95)])
    for bad in ("_", "???", good[:-1], good + "?"):
        with pytest.raises(IndexError) as single:
            pe.decode(bad)
        with pytest.raises(IndexError, match=r"^line 2: ") as many:
            pe.decode_many([good, "", bad, good])
        assert str(many.value) == "line 2: " + str(single.value)
    # The string's own fault, in the single calls' words, after the line.
    with pytest.raises(IndexError) as many:
        pe.decode_many(["??", "??", "??", "_" * 11])
    assert str(many.value) == "line 3: the string ends inside a value at byte 11"
    with pytest.raises(TypeError, match=r"^line 1: expected str or bytes, not int$"):
        pe.decode_many(["", 5])
    with pytest.raises(TypeError, match=r"must be a sequence of str or bytes, not one str \(put it in a list\)"):
        pe.decode_many(good)
    with pytest.raises(TypeError, match=r"^decode_many\(\) argument 'strings' must be a sequence of str or bytes, not int$"):
        pe.decode_many(5)
    with pytest.raises(ValueError, match=r"^precision must be from 0 to 6, not 7$"):
        pe.decode_many([good], 7)
    with pytest.raises(TypeError, match=r"^decode_many\(\) argument 'precision' must be int, not float$"):
        pe.decode_many([good], 5.0)
    with pytest.raises(TypeError, match=r"^decode_many\(\) argument 'geojson' must be bool, not int$"):
        pe.decode_many([good], geojson=1)
    with pytest.raises(TypeError, match=r"^decode_many\(\) missing required argument 'strings'"):
        pe.decode_many()

    points = np.array([[1.0, 2.0], [3.0, 4.0], [np.nan, 6.0], [7.0, 8.0]])
    with pytest.raises(ValueError) as single:
        pe.encode(points[2:3])
    with pytest.raises(ValueError, match=r"^line 1: ") as many:
        pe.encode_many(points, [0, 2, 3, 4])
    assert str(many.value) == "line 1: " + str(single.value)
    assert str(many.value) == "line 1: point 0: latitude is not a number"
    far = np.array([[0.0, 0.0], [1.0, 1.0], [1.0, 100000.0]])
    with pytest.raises(ValueError) as single:
        pe.encode(far[1:])
    with pytest.raises(ValueError) as many:
        pe.encode_many(far, [0, 1, 3])
    assert str(many.value) == "line 1: " + str(single.value)
    with pytest.raises(ValueError, match=r"^line 1: offsets decrease: offsets\[1\] is 3, offsets\[2\] 2$"):
        pe.encode_many(points, [0, 3, 2, 4])
    with pytest.raises(ValueError, match=r"^line 0: offsets decrease"):
        pe.encode_many(points, [2, 0])
    with pytest.raises(ValueError, match=r"^line 1: offsets decrease"):
        pe.encode_many(points, [0, 1, -5, 4])
    for offsets in ([0, 5], [-1, 2], np.zeros(0, dtype=np.int64), [[0, 1]]):
        with pytest.raises(ValueError, match="offsets"):
            pe.encode_many(points, offsets)
    with pytest.raises(ValueError, match="coords"):
        pe.encode_many(np.zeros(4), [0, 1])
    with pytest.raises(TypeError):
        pe.encode_many(points, [0.0, 1.0])
    with pytest.raises(ValueError, match="precision"):
        pe.encode_many(points, [0, 1], -1)


def test_pickled_by_reference_with_signatures():
    for f in (pe.decode_many, pe.encode_many):
        assert pickle.loads(pickle.dumps(f)) is f
        assert f.__module__ == "polylineencoder"
        assert f.__doc__ and "line" in f.__doc__
    assert str(inspect.signature(pe.decode_many)) == "(strings, precision=5, geojson=False)"
    assert str(inspect.signature(pe.encode_many)) == "(coords, offsets, precision=5, geojson=False)"


def test_gil_released():
    strings = [pe.encode(t) for t in column(2, 20000, 20)]
    coords, offsets = pe.decode_many(strings)
    assert_each_releases_the_gil(
        (lambda: pe.decode_many(strings), lambda: pe.encode_many(coords, offsets)))
