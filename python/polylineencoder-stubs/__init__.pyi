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
