"""Against the polyline package: identical results on every input it handles
correctly, and each documented difference where it does not."""

import math
import random

import numpy as np
import polyline
import pytest

import polylineencoder as pe

from tracks import road_track

# The package rounds sign(x) * floor(|x| + 0.5) in doubles, which for a
# product one ulp below a half adds up to 1: the one in-range input where its
# rounding is not to the nearest unit.
BELOW_HALF = 0.49999999999999994


def bits(points):
    """Points as the exact bits of their floats (-0.0 apart from 0.0)."""
    return [tuple(float(v).hex() for v in p) for p in points]


def rounds_correctly(points, precision):
    return all(abs(v * 10**precision) != BELOW_HALF for p in points for v in p)


def random_points(rng, n, precision):
    """Uniform over the globe, and coordinates at and next to unit halves."""
    points = [(rng.uniform(-90.0, 90.0), rng.uniform(-180.0, 180.0)) for _ in range(n)]
    scale = 10**precision
    for _ in range(n):
        near = []
        for limit in (90, 180):
            v = (rng.randrange(-limit * scale, limit * scale) + 0.5) / scale
            near.append(math.nextafter(v, rng.choice([-math.inf, 0.0, math.inf])) if rng.random() < 0.7 else v)
        points.append(tuple(near))
    return [p for p in points if rounds_correctly([p], precision)]


def random_valid_string(rng, values):
    """Values of one to seven characters, the seventh '?' or '@'."""
    out = []
    for _ in range(values):
        length = rng.randint(1, 7)
        chunks = [rng.randrange(32) for _ in range(length)]
        if length == 7:
            chunks[6] = rng.randrange(2)
        out += [chr(63 + c + (32 if k < length - 1 else 0)) for k, c in enumerate(chunks)]
    return "".join(out)


def assert_alike(points, precision, geojson):
    """Both encode the points (as a list and as an array) to the same string,
    and decode it (to a list and to an array) to the same floats."""
    encoded = polyline.encode(points, precision, geojson)
    assert pe.encode(points, precision, geojson) == encoded
    assert pe.encode(np.array(points), precision, geojson) == encoded
    assert_decode_alike(encoded, precision, geojson)


def assert_decode_alike(encoded, precision, geojson):
    expected = bits(polyline.decode(encoded, precision, geojson))
    assert bits(pe.decode(encoded, precision, geojson)) == expected
    assert bits(pe.decode_array(encoded, precision, geojson).tolist()) == expected


CASES = [(precision, geojson) for precision in (5, 6) for geojson in (False, True)]


@pytest.mark.parametrize("precision, geojson", CASES)
def test_random_points(precision, geojson):
    rng = random.Random(precision * 2 + geojson)
    for n in [1, 2, 3, 10, 1000]:
        assert_alike(random_points(rng, n, precision), precision, geojson)


@pytest.mark.parametrize("precision, geojson", CASES)
def test_long_road_like_tracks(precision, geojson):
    rng = random.Random(10 + precision * 2 + geojson)
    for start in [(52.52, 13.40), (-33.9, 151.2), (64.1, -21.9)]:
        points = road_track(rng, 20000, *start)
        assert rounds_correctly(points, precision)
        assert_alike(points, precision, geojson)


@pytest.mark.parametrize("precision, geojson", CASES)
def test_every_valid_string_decodes_alike(precision, geojson):
    rng = random.Random(20 + precision * 2 + geojson)
    for _ in range(300):
        encoded = random_valid_string(rng, 2 * rng.randint(0, 30))
        pe.validate(encoded)
        assert_decode_alike(encoded, precision, geojson)


def outcome_message(call):
    try:
        call()
    except IndexError as e:
        return str(e)


def outcome(call, module):
    try:
        return call(module)
    except Exception as e:  # the type is the outcome
        return type(e)


# (what, call, the package's outcome, this module's outcome): an exception
# class where the call raises it.
DIFFERENCES = [
    ("a product one ulp below a half rounds up there, to the nearest unit here",
     lambda m: m.encode([(BELOW_HALF, -BELOW_HALF)], 0), "A@", "??"),
    ("the same at precision 5, for 4.9999999999999996e-06 degree",
     lambda m: m.encode([(4.9999999999999996e-06, 0.0)]), "A?", "??"),
    ("a coordinate beyond the format's 32-bit range is written there",
     lambda m: m.encode([(20000.0, 0.0)]), "__iuevB?", ValueError),
    ("so is an offset beyond it",
     lambda m: m.encode([(6000.0, 0.0), (-6000.0, 0.0)]), "__blwb@?~~dyofA?", ValueError),
    ("an int beyond a double's range is an OverflowError there",
     lambda m: m.encode([(10**400, 0.0)]), OverflowError, ValueError),
    ("a value beyond 32 bits is read whole there, wrapped to 32 bits here",
     lambda m: m.decode("______A?"), [(10737.41824, 0.0)], [(-10737.41824, 0.0)]),
    ("a value past its seventh character too",
     lambda m: m.decode("__________________A?"), [(1.2379400392853804e+22, 0.0)], [(0.0, 0.0)]),
    ("an empty list is an IndexError there",
     lambda m: m.encode([]), IndexError, ""),
    ("so is an empty array",
     lambda m: m.encode(np.zeros((0, 2))), IndexError, ""),
    ("precisions outside 0 to 6 are taken there",
     lambda m: m.encode([(0.1, 0.0)], 7), "_c`|@?", ValueError),
    ("negative ones too",
     lambda m: m.decode("_p~iF~ps|U", -1), [(38500000.0, -120200000.0)], ValueError),
    ("a float precision is taken there",
     lambda m: m.decode("_p~iF~ps|U", 5.0), [(38.5, -120.2)], TypeError),
    ("geojson swaps there only if it is True itself; it must be a bool here",
     lambda m: m.encode([(1.0, 2.0)], geojson=1), "_ibE_seK", TypeError),
    ("an infinity is an OverflowError there",
     lambda m: m.encode([(math.inf, 0.0)]), OverflowError, ValueError),
    ("items past the second of a point are ignored there",
     lambda m: m.encode([(1.0, 2.0, 3.0)]), "_ibE_seK", ValueError),
    ("a 1-D array is an IndexError there",
     lambda m: m.encode(np.array([1.0, 2.0])), IndexError, ValueError),
    ("characters beyond ASCII are read as code points there, as UTF-8 bytes here",
     lambda m: m.decode("\u00e9?"), IndexError, [(2e-05, 5e-05)]),
    ("bytes are refused there",
     lambda m: m.decode(b"_ibE_seK"), TypeError, [(1.0, 2.0)]),
    ("so is an iterator of points",
     lambda m: m.encode(iter([(1.0, 2.0)])), TypeError, "_ibE_seK"),
    ("a list of one-character strings is decoded there; a string must be str or bytes here",
     lambda m: m.decode(list("_ibE_seK")), [(1.0, 2.0)], TypeError),
    ("a dict is looked up by the keys 0, 1, ... there (KeyError if one is missing); it has no "
     "order, so it is a TypeError here",
     lambda m: m.encode({0: (1.0, 2.0)}), "_ibE_seK", TypeError),
    ("messages differ: a cut string is 'string index out of range' there",
     lambda m: outcome_message(lambda: m.decode("_ibE_seK_")),
     "string index out of range", "the string ends inside a value at byte 9"),
]


@pytest.mark.parametrize("what, call, theirs, ours", DIFFERENCES, ids=[d[0] for d in DIFFERENCES])
def test_documented_differences(what, call, theirs, ours):
    assert outcome(call, polyline) == theirs
    assert outcome(call, pe) == ours


# (call, the exception both raise)
ALIKE_ERRORS = [
    (lambda m: m.encode([(math.nan, 0.0)]), ValueError),
    (lambda m: m.encode({(1.0, 2.0)}), TypeError),  # a set has no order
    (lambda m: m.decode("_ibE_seK_"), IndexError),
    (lambda m: m.decode("_ibE_seK?"), IndexError),
    (lambda m: m.decode(None), TypeError),
]


@pytest.mark.parametrize("call, kind", ALIKE_ERRORS, ids=range(len(ALIKE_ERRORS)))
def test_errors_of_the_same_type(call, kind):
    for module in (polyline, pe):
        with pytest.raises(kind):
            call(module)
