// batch.cpp - the module's column functions, decode_many and encode_many,
// over the library's decodeMany and encodeMany.
//
// decode_many gives the coordinates and the offsets as numpy arrays that own
// the library's vectors (no copy); encode_many reads the arrays given in
// place when they are C-contiguous float64 and int64, and converts them with
// numpy otherwise. The library runs without the GIL, on strings that the
// call holds references to and on arrays pinned against resizing (see
// pinArray). Both are builtins of the module (module_support.h), added by
// addBatchFunctions.

#include "module_support.h"

#include "polylineencoder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pymodule {

namespace {

PolylineEncoder::Format formatOf(int precision, bool geojson)
{
    PolylineEncoder::Format format;
    format.precision = precision;
    format.order = geojson ? PolylineEncoder::Order::lngLat : PolylineEncoder::Order::latLng;
    // What decode() and decode_array() give: exact unit sums, divided once.
    format.sums = PolylineEncoder::Sums::units;
    return format;
}

// The line a column call's message names ("line 3: ..."), and the rest of
// the message after it; false for a message of another form.
bool lineOf(const char* message, std::size_t lines, std::size_t& line, std::string& rest)
{
    unsigned long long index = 0;
    int consumed = 0;
    if (std::sscanf(message, "line %llu: %n", &index, &consumed) != 1 || consumed == 0 ||
        index >= lines) {
        return false;
    }
    line = static_cast<std::size_t>(index);
    rest = message + consumed;
    return true;
}

std::string linePrefix(std::size_t line)
{
    return "line " + std::to_string(line) + ": ";
}

const char* const kDecodeManyParameters[] = {"strings", "precision", "geojson"};
const char kStringsExpected[] = "a sequence of str or bytes";

PyObject* decodeManyFunction(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return guarded([&] {
        const Arguments a("decode_many", kDecodeManyParameters, 1, args, nargs, kwnames);
        const PolylineEncoder::Format format = formatOf(a.precision(1), a.flag(2, false));
        PyObject* strings = a[0];
        if (PyUnicode_Check(strings) || PyBytes_Check(strings)) {
            raise(PyExc_TypeError, std::string("decode_many() argument 'strings' must be ") +
                                       kStringsExpected + ", not one " + Py_TYPE(strings)->tp_name +
                                       " (put it in a list)");
        }
        if (Py_TYPE(strings)->tp_iter == nullptr && PySequence_Check(strings) == 0) {
            a.wrongType(0, kStringsExpected);
        }
        // A tuple of the items, which no other thread can change while the
        // library reads their bytes without the GIL.
        const auto items = py::reinterpret_steal<py::object>(PyTuple_CheckExact(strings)
                                                                 ? (Py_INCREF(strings), strings)
                                                                 : PySequence_Tuple(strings));
        if (!items) {
            throw py::error_already_set();
        }
        const auto count = static_cast<std::size_t>(PyTuple_GET_SIZE(items.ptr()));
        constexpr std::size_t kAhead = 8; // items fetched into the cache ahead of their turn
        std::vector<std::string_view> views(count);
        for (std::size_t i = 0; i < count; ++i) {
            PyObject* item = PyTuple_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i));
            if (i + kAhead < count) {
                __builtin_prefetch(
                    PyTuple_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i + kAhead)));
            }
            if (PyUnicode_Check(item)) {
                if (PyUnicode_IS_COMPACT_ASCII(item)) {
                    // Its characters are its UTF-8 bytes, stored after it.
                    views[i] =
                        std::string_view(static_cast<const char*>(PyUnicode_DATA(item)),
                                         static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)));
                    continue;
                }
                Py_ssize_t size = 0;
                const char* data = PyUnicode_AsUTF8AndSize(item, &size);
                if (data == nullptr) {
                    throw py::error_already_set(); // a lone surrogate
                }
                views[i] = std::string_view(data, static_cast<std::size_t>(size));
            } else if (PyBytes_Check(item)) {
                views[i] = std::string_view(PyBytes_AS_STRING(item),
                                            static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
            } else {
                raise(PyExc_TypeError,
                      linePrefix(i) + "expected str or bytes, not " + Py_TYPE(item)->tp_name);
            }
        }
        std::vector<double> coords;
        std::vector<std::size_t> offsets{0};
        try {
            MaybeWithoutGil gil(true);
            PolylineEncoder::decodeMany(coords, offsets, views.data(), count, format);
        } catch (const std::out_of_range& fault) {
            std::size_t line = 0;
            std::string rest;
            if (!lineOf(fault.what(), count, line, rest)) {
                throw;
            }
            raise(PyExc_IndexError, linePrefix(line) + decodeFault(views[line]));
        }
        const py::object coordsArray = adoptCoords(std::move(coords));
        const py::object offsetsArray = adoptOffsets(std::move(offsets));
        return py::make_tuple(coordsArray, offsetsArray).release().ptr();
    });
}

// `object` as a C-contiguous numpy array of `dtype`: numpy's conversion (a
// copy, or the object itself), which refuses a cast to another kind (floats
// as offsets) with a TypeError.
py::object converted(PyObject* object, const char* dtype)
{
    return py::module_::import("numpy")
        .attr("asarray")(py::handle(object))
        .attr("astype")(dtype, py::arg("order") = "C", py::arg("casting") = "same_kind",
                        py::arg("copy") = false);
}

// Whether an array is of shape (0, 2) (numpy gives it strides of 0, which
// numpyDoubles refuses): no points, whose coordinates need no address.
bool emptyPoints(const py::object& array)
{
    const py::tuple shape = array.attr("shape");
    return shape.size() == 2 && shape[0].cast<py::ssize_t>() == 0 &&
           shape[1].cast<py::ssize_t>() == 2;
}

std::string shapeOf(const py::object& array)
{
    return py::str(array.attr("shape")).cast<std::string>();
}

// The message for offsets[line + 1] < offsets[line].
std::string decreasing(const std::int64_t* bounds, std::size_t line)
{
    return linePrefix(line) + "offsets decrease: offsets[" + std::to_string(line) + "] is " +
           std::to_string(bounds[line]) + ", offsets[" + std::to_string(line + 1) + "] " +
           std::to_string(bounds[line + 1]);
}

const char* const kEncodeManyParameters[] = {"coords", "offsets", "precision", "geojson"};

PyObject* encodeManyFunction(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return guarded([&] {
        const Arguments a("encode_many", kEncodeManyParameters, 2, args, nargs, kwnames);
        const PolylineEncoder::Format format = formatOf(a.precision(2), a.flag(3, false));
        // The arrays given, or numpy's conversions of them.
        py::object coordsArray = py::reinterpret_borrow<py::object>(a[0]);
        py::object offsetsArray = py::reinterpret_borrow<py::object>(a[1]);
        std::size_t points = 0;
        const double* coords = numpyDoubles(coordsArray.ptr(), points);
        if (coords == nullptr) {
            coordsArray = converted(a[0], "float64");
            coords = numpyDoubles(coordsArray.ptr(), points);
            if (coords == nullptr && !emptyPoints(coordsArray)) {
                raise(PyExc_ValueError,
                      "coords must be an array of shape (n, 2), not " + shapeOf(coordsArray));
            }
        }
        std::size_t count = 0;
        const std::int64_t* bounds = numpyInt64s(offsetsArray.ptr(), count);
        if (bounds == nullptr) {
            offsetsArray = converted(a[1], "int64");
            bounds = numpyInt64s(offsetsArray.ptr(), count);
            if (bounds == nullptr) {
                raise(PyExc_ValueError, "offsets must be an array of shape (lines + 1,), not " +
                                            shapeOf(offsetsArray));
            }
        }
        if (count == 0) {
            raise(PyExc_ValueError, "offsets must be an array of shape (lines + 1,), not (0,)");
        }
        const std::size_t lines = count - 1;
        if (bounds[0] < 0 || bounds[lines] < 0 ||
            static_cast<std::size_t>(bounds[lines]) > points) {
            raise(PyExc_ValueError, "offsets run from " + std::to_string(bounds[0]) + " to " +
                                        std::to_string(bounds[lines]) + ", not within the " +
                                        std::to_string(points) + " points of coords");
        }
        // The first pair that decreases, as the library would find it but
        // read as signed numbers (a negative one is not the next line's
        // fault). From here each offset is from 0 to the points of coords, and
        // they are read as std::size_t (the same bits).
        for (std::size_t i = 0; i < lines; ++i) {
            if (bounds[i + 1] < bounds[i]) {
                raise(PyExc_ValueError, decreasing(bounds, i));
            }
        }
        Scratch<std::string> text;
        Scratch<std::vector<std::size_t>> ends;
        try {
            // No other thread can resize the arrays meanwhile.
            const py::object pins =
                py::make_tuple(pinArray(coordsArray.ptr()), pinArray(offsetsArray.ptr()));
            MaybeWithoutGil gil(true);
            PolylineEncoder::encodeMany(
                *text, *ends, coords, reinterpret_cast<const std::size_t*>(bounds), lines, format);
        } catch (const std::invalid_argument& fault) {
            std::size_t line = 0;
            std::string rest;
            if (!lineOf(fault.what(), lines, line, rest)) {
                throw;
            }
            const auto first = static_cast<std::size_t>(bounds[line]);
            const auto last = static_cast<std::size_t>(bounds[line + 1]);
            raise(PyExc_ValueError,
                  linePrefix(line) + encodeFault(std::invalid_argument(rest), coords + 2 * first,
                                                 last - first, format));
        }
        auto result = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(lines)));
        if (!result) {
            throw py::error_already_set();
        }
        std::size_t begin = 0;
        for (std::size_t i = 0; i < lines; ++i) {
            const std::size_t size = (*ends)[i] - begin;
            PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
            if (s == nullptr) {
                throw py::error_already_set();
            }
            std::memcpy(PyUnicode_DATA(s), text->data() + begin, size);
            PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), s);
            begin = (*ends)[i];
        }
        return result.release().ptr();
    });
}

const char kDecodeManyDoc[] = R"(decode_many($module, strings, precision=5, geojson=False)
--

Decode a column of polyline strings at once into (coords, offsets).

strings: a sequence of str or bytes (a list, a tuple, a pandas Series of
  objects, a numpy array of str or object).
coords: a float64 array of shape (n, 2), every line's points one after the
  other, (latitude, longitude) or (longitude, latitude) with geojson=True.
offsets: an int64 array of len(strings) + 1 numbers from 0: line i is
  coords[offsets[i]:offsets[i + 1]].

Each line's points are those decode_array() gives for its string. Raises
IndexError if a string ends inside a value or holds an odd number of values,
TypeError for an item that is not str or bytes; the message names the line,
from 0 ("line 3: the string ends inside a value at byte 11"). The GIL is
released while the strings are decoded.)";

const char kEncodeManyDoc[] = R"(encode_many($module, coords, offsets, precision=5, geojson=False)
--

Encode a column of lines at once into a list of polyline strings.

coords: an array of shape (n, 2), every line's points one after the other,
  (latitude, longitude) or (longitude, latitude) with geojson=True.
offsets: an integer array of lines + 1 numbers: line i is
  coords[offsets[i]:offsets[i + 1]].
Both are read in place if they are C-contiguous float64 and int64 (as
decode_many gives them), and converted to those otherwise.

Each string is what encode() gives for its line's array. Raises ValueError,
naming the line (from 0) and the point, for NaN, an infinity, or a coordinate
or offset beyond the format's range ("line 1: point 0: latitude is not a
number"); ValueError for offsets that decrease or leave coords, or arrays of
the wrong shape. The GIL is released while the lines are encoded.)";

} // namespace

void addBatchFunctions(py::module_& m)
{
    static PyMethodDef functions[] = {
        function("decode_many", decodeManyFunction, kDecodeManyDoc),
        function("encode_many", encodeManyFunction, kEncodeManyDoc),
        {nullptr, nullptr, 0, nullptr},
    };
    addFunctions(m, functions);
}

} // namespace pymodule
