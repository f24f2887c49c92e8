"""Encoded Polyline Algorithm Format, by the polylineencoder C++ library."""

from typing import List, Sequence, SupportsFloat, SupportsIndex, Tuple, Union

import numpy
import numpy.typing

__version__: str

_Point = Sequence[SupportsFloat]
# A sequence (not a set or a dict, which have no order) or an iterator of
# points, or an array of shape (n, 2); an array of objects is read as a
# sequence.
_Coordinates = Union[Sequence[_Point], numpy.typing.ArrayLike]
_Expression = Union[str, bytes]

def encode(coordinates: _Coordinates, precision: SupportsIndex = 5, geojson: bool = False) -> str:
    """Encode (latitude, longitude) points, or (longitude, latitude) with geojson=True.

    Raises ValueError naming the point ("point 0: latitude is not a number"),
    TypeError for an argument of the wrong type."""

def decode(
    expression: _Expression, precision: SupportsIndex = 5, geojson: bool = False
) -> List[Tuple[float, float]]:
    """Decode into (latitude, longitude) tuples, or (longitude, latitude) with geojson=True.

    Raises IndexError if the string ends inside a value or holds an odd
    number of values."""

def decode_array(
    expression: _Expression, precision: SupportsIndex = 5, geojson: bool = False
) -> numpy.typing.NDArray[numpy.float64]:
    """Decode into a float64 array of shape (n, 2)."""

def validate(expression: _Expression) -> None:
    """Raise ValueError unless an encoder of the format could have written the string."""

def active_path() -> str:
    """The codec path the library chose for this CPU."""

_Strings = Union[Sequence[str], Sequence[bytes], numpy.typing.NDArray[Union[numpy.str_, numpy.object_]]]

def decode_many(
    strings: _Strings, precision: SupportsIndex = 5, geojson: bool = False
) -> Tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.int64]]:
    """Decode a column of strings into (coords, offsets): line i is coords[offsets[i]:offsets[i + 1]].

    Raises IndexError naming the line ("line 3: the string ends inside a
    value at byte 11"), TypeError for an item that is not str or bytes."""

def encode_many(
    coords: numpy.typing.ArrayLike,
    offsets: numpy.typing.ArrayLike,
    precision: SupportsIndex = 5,
    geojson: bool = False,
) -> List[str]:
    """Encode line i, coords[offsets[i]:offsets[i + 1]], into the list's string i.

    Raises ValueError naming the line and the point ("line 1: point 0:
    latitude is not a number"), and for offsets that decrease or leave coords."""
