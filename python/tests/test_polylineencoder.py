"""The module's own behaviour: known strings, round trips, arrays, errors, the GIL."""

import math
import os
import random
import subprocess
import sys
import threading

import numpy as np
import pytest

import polylineencoder as pe

from gil import assert_each_releases_the_gil
from tracks import road_track

# (points, precision, string): the format's sample at both usual precisions,
# the smallest and largest offsets, values rounding to zero, halves.
KNOWN = [
    ([(38.5, -120.2), (40.7, -120.95), (43.252, -126.453)], 5, "_p~iF~ps|U_ulLnnqC_mqNvxq`@"),
    ([(38.5, -120.2), (40.7, -120.95)], 6, "_izlhA~rlgdF_{geC~ywl@"),
    ([], 5, ""),
    ([(0.0, 0.0)], 5, "??"),
    ([(-0.000001, 0.000004)], 5, "??"),
    ([(0.000005, -0.000005)], 5, "A@"),
    ([(2.5, -2.5)], 0, "ED"),
    ([(10737.41823, -10737.41824)], 5, "}~~~~~@~~~~~~@"),
    ([(1073.741823, -1073.741824)], 6, "}~~~~~@~~~~~~@"),
]


@pytest.mark.parametrize("points, precision, encoded", KNOWN)
def test_known_strings(points, precision, encoded):
    assert pe.encode(points, precision) == encoded
    assert pe.encode(np.array(points, dtype=np.float64).reshape(-1, 2), precision) == encoded
    decoded = pe.decode(encoded, precision)
    assert len(decoded) == len(points)
    scale = 10**precision
    for (lat, lng), (dlat, dlng) in zip(points, decoded):
        assert abs(lat - dlat) <= 0.5 / scale and abs(lng - dlng) <= 0.5 / scale
    pe.validate(encoded)


@pytest.mark.parametrize("precision", range(7))
@pytest.mark.parametrize("geojson", [False, True])
def test_round_trip_within_half_a_unit(precision, geojson):
    rng = random.Random(precision)
    limit = min(180.0, 1.0e9 / 10**precision / 2)
    points = [(rng.uniform(-limit / 2, limit / 2), rng.uniform(-limit, limit)) for _ in range(500)]
    points += road_track(rng, 500)
    encoded = pe.encode(points, precision, geojson)
    for source, back in ((points, pe.decode(encoded, precision, geojson)),
                         (points, pe.decode_array(encoded, precision, geojson).tolist())):
        errors = [abs(a - b) for p, q in zip(source, back) for a, b in zip(p, q)]
        assert len(back) == len(source)
        assert max(errors) <= 0.5 / 10**precision * (1 + 1e-9)
    # The string decodes to units exactly, so encoding the result gives it back.
    assert pe.encode(pe.decode(encoded, precision, geojson), precision, geojson) == encoded
    pe.validate(encoded)


def test_geojson_swaps_each_pair():
    points = [(38.5, -120.2), (40.7, -120.95)]
    swapped = [(b, a) for a, b in points]
    assert pe.encode(swapped, geojson=True) == pe.encode(points)
    assert pe.decode(pe.encode(points), geojson=True) == swapped
    assert pe.decode_array(pe.encode(points), geojson=True).tolist() == [list(p) for p in swapped]


def test_decode_sums_whole_units():
    # Offsets 0.1 then 0.2 degree: 0.3, not 0.1 + 0.2 in doubles.
    encoded = pe.encode([(0.1, 0.0), (0.3, 0.0)])
    assert pe.decode(encoded)[1][0] == 0.3
    assert pe.decode_array(encoded)[1, 0] == 0.3


def test_decode_gives_tuples_of_floats_and_accepts_bytes():
    decoded = pe.decode(b"_p~iF~ps|U")
    assert decoded == [(38.5, -120.2)]
    assert type(decoded) is list and type(decoded[0]) is tuple and type(decoded[0][0]) is float


def test_points_of_any_number_type_and_sequence_kind():
    from decimal import Decimal
    from fractions import Fraction

    expected = pe.encode([(1.5, 2.0), (3.0, -4.25)])
    kinds = [
        [[1.5, 2], [3, -4.25]],
        ((1.5, 2.0), (3.0, -4.25)),
        [(np.float32(1.5), np.int64(2)), (Decimal("3"), Fraction(-17, 4))],
        [np.array([1.5, 2.0]), np.array([3.0, -4.25])],
        (p for p in [(1.5, 2.0), (3.0, -4.25)]),
    ]
    for coordinates in kinds:
        assert pe.encode(coordinates) == expected


ARRAYS = [
    np.array([[1.5, 2.0], [3.0, -4.25]]),
    np.array([[1.5, 2.0], [3.0, -4.25]], dtype=np.float32),
    np.array([[1.5, 2.0], [3.0, -4.25]], dtype=">f8"),
    np.asfortranarray(np.array([[1.5, 2.0], [3.0, -4.25]])),
    np.array([[1.5, 0.0, 2.0], [3.0, 0.0, -4.25]])[:, ::2],
    np.array([[1.5, 2.0], [9.0, 9.0], [3.0, -4.25]])[::2],
    np.array([[3.0, -4.25], [1.5, 2.0]])[::-1],
    memoryview(np.array([[1.5, 2.0], [3.0, -4.25]])),
    # Object arrays (pandas' to_numpy()) are read as sequences of numbers.
    np.array([[1.5, 2.0], [3.0, -4.25]], dtype=object),
    np.array([[1.5, 2], [np.float32(3.0), -4.25]], dtype=object),
]


@pytest.mark.parametrize("array", ARRAYS, ids=range(len(ARRAYS)))
def test_arrays_of_any_layout_and_dtype(array):
    assert pe.encode(array) == pe.encode([(1.5, 2.0), (3.0, -4.25)])


def test_integer_and_empty_arrays():
    assert pe.encode(np.array([[1, 2], [3, -4]], dtype=np.int32)) == pe.encode([(1, 2), (3, -4)])
    assert pe.encode(np.zeros((0, 2))) == ""
    empty = pe.decode_array("")
    assert empty.shape == (0, 2) and empty.dtype == np.float64


def test_float64_array_read_in_place():
    import tracemalloc

    # numpy reports its allocations to tracemalloc: a converted copy shows.
    array = np.array(road_track(random.Random(9), 100000))
    for source, copied in ((array, False), (array.astype(np.float32), True), (array[::-1], True)):
        tracemalloc.start()
        pe.encode(source)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        assert (peak >= array.nbytes) == copied


def test_decode_array_owns_the_decoded_points():
    encoded = pe.encode(road_track(random.Random(7), 10000))
    array = pe.decode_array(encoded)
    assert array.shape == (10000, 2) and array.dtype == np.float64
    assert array.flags.c_contiguous and array.flags.writeable and array.flags.owndata is False
    assert type(array.base).__name__ == "PyCapsule"  # the memory the library decoded into
    expected = pe.decode(encoded)
    del encoded
    assert [tuple(row) for row in array.tolist()] == expected
    view = array[5:]
    del array
    assert view[0].tolist() == list(expected[5])


S6 = "_izlhA~rlgdF"  # (38.5, -120.2) at precision 6
BAD_PRECISION = "precision must be from 0 to 6, not "
NOT_COORDINATES = ("encode() argument 'coordinates' must be a sequence of points or an array of "
                   "shape (n, 2), not ")
RANGE5 = "-10737.41824 to 10737.41823 at precision 5"
# (call, exception type, message or None for one not fixed here): the
# messages say what failed and where, argument errors as CPython's own
# functions word them.
ERRORS = [
    (lambda: pe.encode([(math.nan, 0.0)]), ValueError, "point 0: latitude is not a number"),
    (lambda: pe.encode([(0.0, 0.0), (0.0, -math.inf)]), ValueError, "point 1: longitude is infinite"),
    (lambda: pe.encode([(math.inf, math.nan)], geojson=True), ValueError,
     "point 0: latitude is not a number"),
    (lambda: pe.encode([(0.0, 10737.41824)]), ValueError,
     "point 0: longitude 10737.41824 is out of range (the format holds " + RANGE5 + ")"),
    (lambda: pe.encode([(-2000.0, 0.0)], 6, True), ValueError,
     "point 0: longitude -2000.0 is out of range (the format holds -1073.741824 to 1073.741823 at "
     "precision 6)"),
    (lambda: pe.encode([(0.0, 2e9)], 0), ValueError,
     "point 0: longitude 2000000000.0 is out of range (the format holds -1073741824 to 1073741823 "
     "at precision 0)"),
    (lambda: pe.encode([(10**400, 0.0)]), ValueError, "point 0: latitude is too large for a float"),
    (lambda: pe.encode([(6000.0, 0.0), (-6000.0, 0.0)]), ValueError,
     "point 1: latitude -6000.0 is too far from the previous point's 6000.0 (a step of the format "
     "holds " + RANGE5 + ")"),
    (lambda: pe.encode(np.array([[0.0, math.nan]])), ValueError, "point 0: longitude is not a number"),
    (lambda: pe.encode([(0.0, 0.0)], 7), ValueError, BAD_PRECISION + "7"),
    (lambda: pe.encode([], -1), ValueError, BAD_PRECISION + "-1"),
    (lambda: pe.decode("??", 10**30), ValueError, BAD_PRECISION + str(10**30)),
    (lambda: pe.decode_array("??", 7), ValueError, BAD_PRECISION + "7"),
    (lambda: pe.encode([(0.0, 0.0, 0.0)]), ValueError, "point 0: two coordinates expected, not 3"),
    (lambda: pe.encode([(0.0, 0.0), [1.0]]), ValueError, "point 1: two coordinates expected, not 1"),
    (lambda: pe.encode(np.zeros((3, 3))), ValueError,
     "coordinates must be an array of shape (n, 2), not (3, 3)"),
    (lambda: pe.encode(np.zeros(4)), ValueError, "coordinates must be an array of shape (n, 2), not (4,)"),
    (lambda: pe.encode(np.zeros((1, 1, 2))), ValueError,
     "coordinates must be an array of shape (n, 2), not (1, 1, 2)"),
    (lambda: pe.validate(" ?"), ValueError, "invalid polyline at byte 0: character outside '?' ... '~'"),
    (lambda: pe.validate("???__"), ValueError,
     "invalid polyline at byte 3: value cut off by the end of the string"),
    (lambda: pe.validate("?"), ValueError,
     "invalid polyline at byte 1: odd number of values (the last point has no longitude)"),
    (lambda: pe.validate("??_______?"), ValueError,
     "invalid polyline at byte 8: value longer than seven characters"),
    (lambda: pe.validate("??______A?"), ValueError,
     "invalid polyline at byte 8: seventh character of a value is not '?' or '@' (beyond the valid range)"),
    (lambda: pe.decode("_p~iF~ps|U_"), IndexError, "the string ends inside a value at byte 11"),
    (lambda: pe.decode_array(b"??_\x7f"), IndexError, "the string ends inside a value at byte 4"),
    (lambda: pe.decode("???"), IndexError,
     "the string holds an odd number of values: its last point has no longitude"),
    (lambda: pe.decode_array("?"), IndexError,
     "the string holds an odd number of values: its last point has no longitude"),
    (lambda: pe.decode("?" * 16383 + "_"), IndexError, "the string ends inside a value at byte 16384"),
    (lambda: pe.encode("_p~iF"), TypeError, NOT_COORDINATES + "str"),
    (lambda: pe.encode(5), TypeError, NOT_COORDINATES + "int"),
    (lambda: pe.encode({(1.0, 2.0), (3.0, 4.0)}), TypeError, NOT_COORDINATES + "set"),  # no order
    (lambda: pe.encode({1.0: 2.0}), TypeError, NOT_COORDINATES + "dict"),
    (lambda: pe.encode([5, 6]), TypeError, "point 0: a sequence of two numbers expected, not int"),
    (lambda: pe.encode([(1.0, 2.0), ("1", 2)]), TypeError,
     "point 1: latitude must be a real number, not str"),
    (lambda: pe.encode([(1, None)]), TypeError, "point 0: longitude must be a real number, not NoneType"),
    (lambda: pe.encode(np.array([[1j, 2]])), TypeError, None),  # numpy's cast refused
    (lambda: pe.encode([(1, 2)], 5.0), TypeError, "encode() argument 'precision' must be int, not float"),
    (lambda: pe.encode([(1, 2)], "5"), TypeError, "encode() argument 'precision' must be int, not str"),
    (lambda: pe.encode([(1, 2)], geojson=1), TypeError,
     "encode() argument 'geojson' must be bool, not int"),
    (lambda: pe.decode(None), TypeError, "decode() argument 'expression' must be str or bytes, not NoneType"),
    (lambda: pe.decode(list("_p~iF~ps|U")), TypeError,
     "decode() argument 'expression' must be str or bytes, not list"),
    (lambda: pe.decode("??", geojson="yes"), TypeError, "decode() argument 'geojson' must be bool, not str"),
    (lambda: pe.validate(5), TypeError, "validate() argument 'expression' must be str or bytes, not int"),
    (lambda: pe.decode(), TypeError, "decode() missing required argument 'expression' (pos 1)"),
    (lambda: pe.decode(S6, 6, False, 1), TypeError, "decode() takes at most 3 arguments (4 given)"),
    (lambda: pe.validate(S6, 6), TypeError, "validate() takes exactly 1 argument (2 given)"),
    (lambda: pe.active_path(1), TypeError, "active_path() takes no arguments (1 given)"),
    (lambda: pe.decode(S6, 6, precision=6), TypeError,
     "argument for decode() given by name ('precision') and position (2)"),
    (lambda: pe.decode(S6, expression=S6), TypeError,
     "argument for decode() given by name ('expression') and position (1)"),
    (lambda: pe.decode_array(S6, digits=6), TypeError,
     "decode_array() got an unexpected keyword argument 'digits'"),
    (lambda: pe.encode(points=[(1.0, 2.0)]), TypeError, "encode() got an unexpected keyword argument 'points'"),
    (lambda: pe.active_path(path=1), TypeError, "active_path() got an unexpected keyword argument 'path'"),
]


@pytest.mark.parametrize("call, kind, message", ERRORS, ids=range(len(ERRORS)))
def test_errors(call, kind, message):
    with pytest.raises(kind) as raised:
        call()
    assert type(raised.value) is kind
    if message is not None:
        assert str(raised.value) == message


def test_first_fault_in_point_order_is_reported():
    # A value the library rejects comes before a point Python cannot convert.
    with pytest.raises(ValueError, match="point 1: latitude is not a number"):
        pe.encode([(0.0, 0.0), (math.nan, 0.0), ("x", 0.0)])
    with pytest.raises(TypeError, match="point 1: latitude must be a real number"):
        pe.encode([(0.0, 0.0), ("x", 0.0), (math.nan, 0.0)])


def test_numbers_that_change_the_points_while_read():
    class Emptying:
        def __init__(self, emptied):
            self.emptied = emptied

        def __float__(self):
            self.emptied.clear()
            return 1.0

    points = [(0.0, 0.0)]
    points += [(Emptying(points), 2.0), (3.0, 4.0)]
    with pytest.raises(RuntimeError, match="coordinates changed while encoded"):
        pe.encode(points)
    point = [None, 2.0]
    point[0] = Emptying(point)
    assert pe.encode([point]) == pe.encode([(1.0, 2.0)])


def test_numpy_integers_and_bools_as_arguments():
    points = [(38.5, -120.2)]
    assert pe.encode(points, np.int64(6), np.bool_(True)) == pe.encode(points, 6, True)
    assert pe.decode("_izlhA~rlgdF", precision=np.int8(6)) == [(38.5, -120.2)]


# Each call form, by position and by name, gives the same result.
@pytest.mark.parametrize("call, expected", [
    (lambda: pe.decode(S6, 6), [(38.5, -120.2)]),
    (lambda: pe.decode(S6, precision=6, geojson=False), [(38.5, -120.2)]),
    (lambda: pe.decode(geojson=True, precision=6, expression=S6), [(-120.2, 38.5)]),
    (lambda: pe.decode(S6, 6, True), [(-120.2, 38.5)]),
    (lambda: pe.decode_array(expression=S6, precision=6).tolist(), [[38.5, -120.2]]),
    (lambda: pe.encode([(38.5, -120.2)], 6), S6),
    (lambda: pe.encode(coordinates=np.array([[-120.2, 38.5]]), geojson=True, precision=6), S6),
])
def test_call_forms(call, expected):
    assert call() == expected


def test_arguments_are_converted_once():
    class Six:
        calls = 0

        def __index__(self):
            Six.calls += 1
            return 6

    assert pe.decode(S6, Six()) == [(38.5, -120.2)] and Six.calls == 1
    assert pe.decode_array(S6, precision=Six()).tolist() == [[38.5, -120.2]] and Six.calls == 2


def test_calls_from_within_a_call():
    # A number whose conversion encodes and decodes itself: every call's
    # results are its own.
    class Nesting:
        def __init__(self, value):
            self.value = value

        def __float__(self):
            inner = [(self.value, -self.value)] * 3
            assert pe.decode(pe.encode(inner)) == inner
            assert pe.decode_array(pe.encode(inner)).tolist() == [list(p) for p in inner]
            return self.value

    points = [(float(k), float(-k)) for k in range(40)]
    assert pe.encode([(Nesting(a), b) for a, b in points]) == pe.encode(points)


def test_short_results_are_independent():
    first = pe.decode_array(S6, 6)
    assert first.flags.writeable and first.flags.c_contiguous
    first[0, 0] = 0.0
    second = pe.decode_array(S6, 6)
    assert second.tolist() == [[38.5, -120.2]] and first.tolist() == [[0.0, -120.2]]
    assert pe.decode(S6, 6) == [(38.5, -120.2)]


def test_gil_released_around_large_inputs():
    encoded = pe.encode(road_track(random.Random(3), 200000))
    array = pe.decode_array(encoded)
    assert_each_releases_the_gil(
        (lambda: pe.validate(encoded), lambda: pe.decode_array(encoded),
         lambda: pe.decode(encoded), lambda: pe.encode(array)))


def test_module_runs_the_library_codec_paths():
    paths = ["avx512", "avx2Bmi2", "avx2", "portable", "generic"]
    assert pe.active_path() in paths
    points = road_track(random.Random(5), 3000)
    expected = pe.encode(points)
    script = ("import sys, polylineencoder as pe, numpy as np; points = eval(sys.stdin.read()); "
              "s = pe.encode(points); a = pe.decode_array(s); pe.validate(s); "
              "print(pe.active_path(), s == pe.encode(a) and pe.decode(s) == [tuple(r) for r in a.tolist()], s)")
    forced = ["portable"] if pe.active_path() != "generic" else []
    for path in forced + [pe.active_path()]:
        env = dict(os.environ, POLYLINEENCODER_FORCE_PATH=path)
        out = subprocess.run([sys.executable, "-c", script], input=repr(points), env=env,
                             capture_output=True, text=True, check=True).stdout.split()
        assert out == [path, "True", expected]


SIGNATURES = {
    "encode": "(coordinates, precision=5, geojson=False)",
    "decode": "(expression, precision=5, geojson=False)",
    "decode_array": "(expression, precision=5, geojson=False)",
    "validate": "(expression)",
    "active_path": "()",
}


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_functions_are_the_module_builtins(name):
    import inspect
    import pickle

    function = getattr(pe, name)
    assert (function.__module__, function.__name__, function.__qualname__) == (pe.__name__, name, name)
    assert str(inspect.signature(function)) == SIGNATURES[name]
    assert pickle.loads(pickle.dumps(function)) is function
    assert function.__doc__.split("\n")[0] and pe.__version__.count(".") == 2


def test_functions_run_in_a_process_pool():
    import functools
    from concurrent.futures import ProcessPoolExecutor

    strings = [pe.encode([(k / 8, -k / 4)], 6) for k in range(8)]
    with ProcessPoolExecutor(2) as pool:
        decoded = list(pool.map(functools.partial(pe.decode, precision=6), strings))
    assert decoded == [[(k / 8, -k / 4)] for k in range(8)]


def test_decoded_tuples_are_untracked_as_made():
    import gc

    for n in (1, 10, 1000):
        decoded = pe.decode(pe.encode(road_track(random.Random(n), n)))
        assert gc.is_tracked(decoded) and not any(gc.is_tracked(p) for p in decoded)


def test_array_resized_by_another_thread_while_encoded():
    # A long array is encoded without the GIL; numpy's resize(refcheck=False)
    # would free its memory meanwhile, held buffer or not (also under a view
    # or a memoryview of it). Each result is of its content at one moment.
    long_track = np.array(road_track(random.Random(11), 100000))
    array = long_track.copy()
    stop = threading.Event()

    def resizer():
        while not stop.is_set():
            try:  # refused while a call reads the array
                array.resize((10, 2), refcheck=False)
                array.resize(long_track.shape, refcheck=False)
                array[:] = long_track
            except ValueError:
                pass

    thread = threading.Thread(target=resizer)
    thread.start()
    try:
        results = {pe.encode(source) for _ in range(100)
                   for source in (array, memoryview(array), array[:])}
    finally:
        stop.set()
        thread.join()
    assert {len(pe.decode(s)) for s in results} <= {10, len(long_track)}


def test_stub_declares_the_public_names():
    import ast

    stub = os.path.join(os.path.dirname(__file__), "..", "polylineencoder-stubs", "__init__.pyi")
    with open(stub, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    declared = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    public = {name for name in dir(pe) if not name.startswith("_")}
    assert declared == public


def test_readme_example():
    # Each line of the README's Python example runs, and gives the value its
    # comment shows where that is a Python literal.
    import ast
    import re

    readme = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
    with open(readme, encoding="utf-8") as f:
        section = f.read().split("\n## Python\n", 1)[1]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    scope = {}
    for line in example.splitlines():
        code, _, comment = line.partition("  #")
        tree = ast.parse(code.strip())
        exec(compile(tree, "README", "exec"), scope)
        try:
            shown = ast.literal_eval(comment.strip())
        except (ValueError, SyntaxError):
            continue
        statement = tree.body[0]
        target = statement.targets[0].id if isinstance(statement, ast.Assign) else None
        value = scope[target] if target else eval(code.strip(), scope)
        assert value == shown, line
