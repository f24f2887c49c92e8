// batch.cpp - the module's column functions, decode_many and encode_many,
// over the library's decodeMany and encodeMany.
//
// decode_many gives the coordinates and the offsets as numpy arrays that own
// the library's vectors (no copy); encode_many reads the arrays given in
// place when they are C-contiguous float64 and int64, and converts them with
// numpy otherwise. The library runs without the GIL, on strings and arrays
// that the call holds references to. The functions are plain builtins
// whose `self` is the module, so that pickle stores them by reference (as
// Dask and multiprocessing need), and their docstrings give
// __text_signature__.

#include "polylineencoder.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace py = pybind11;

namespace {

static_assert(sizeof(std::size_t) == sizeof(std::int64_t),
              "offsets are handed to numpy as int64 without a copy");

// A library exception, caught without the GIL, raised with it.
struct Failure {
    PyObject* type = nullptr; // null if none
    std::string message;

    // Runs call(), keeping what it throws.
    template <typename Call> void run(Call call)
    {
        try {
            call();
        } catch (const std::invalid_argument& e) {
            type = PyExc_ValueError;
            message = e.what();
        } catch (const std::out_of_range& e) {
            type = PyExc_IndexError;
            message = e.what();
        } catch (const std::bad_alloc&) {
            type = PyExc_MemoryError;
        } catch (const std::exception& e) {
            type = PyExc_RuntimeError;
            message = e.what();
        }
    }

    // Raises it if there was one; returns whether there was.
    bool raise() const
    {
        if (type == nullptr) {
            return false;
        }
        if (type == PyExc_MemoryError) {
            PyErr_NoMemory();
        } else {
            PyErr_SetString(type, message.c_str());
        }
        return true;
    }
};

// A precision: any integer (int, numpy's, anything with __index__), but no
// float. One outside 0 to 6 becomes -1, for the library to reject with its
// message. Returns false with a TypeError set for anything else.
bool readPrecision(PyObject* object, int& precision)
{
    if (object == nullptr) {
        precision = 5;
        return true;
    }
    if (PyFloat_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "precision: an integer expected, not float");
        return false;
    }
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(object));
    if (!index) {
        PyErr_Format(PyExc_TypeError, "precision: an integer expected, not %s",
                     Py_TYPE(object)->tp_name);
        return false;
    }
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(index.ptr(), &overflow);
    precision = overflow != 0 || value < 0 || value > 6 ? -1 : static_cast<int>(value);
    return true;
}

// geojson: True or False (numpy.bool_ included), as the other functions
// take it.
bool readGeojson(PyObject* object, bool& geojson)
{
    if (object == nullptr || object == Py_False || object == Py_True) {
        geojson = object == Py_True;
        return true;
    }
    if (std::strcmp(Py_TYPE(object)->tp_name, "numpy.bool_") == 0) {
        geojson = PyObject_IsTrue(object) == 1;
        return true;
    }
    PyErr_Format(PyExc_TypeError, "geojson: True or False expected, not %s",
                 Py_TYPE(object)->tp_name);
    return false;
}

PolylineEncoder::Format formatOf(int precision, bool geojson)
{
    PolylineEncoder::Format format;
    format.precision = precision;
    format.order = geojson ? PolylineEncoder::Order::lngLat : PolylineEncoder::Order::latLng;
    // What decode() and decode_array() give: exact unit sums, divided once.
    format.sums = PolylineEncoder::Sums::units;
    return format;
}

// A numpy array that owns `values` (moved to the heap), of `shape`.
template <typename Element, typename Vector>
py::array arrayOwning(Vector&& values, std::vector<py::ssize_t> shape)
{
    auto* owned = new Vector(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<Vector*>(p); });
    const auto* data = reinterpret_cast<const Element*>(owned->data());
    return py::array_t<Element>(std::move(shape), data, owner);
}

const char kDecodeManyDoc[] = R"(decode_many($module, /, strings, precision=5, geojson=False)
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
ValueError for a precision outside 0 to 6, TypeError for an item that is not
str or bytes; the message names the line, from 0. The GIL is released while
the strings are decoded.)";

PyObject* decodeMany(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"strings", "precision", "geojson", nullptr};
    PyObject* strings = nullptr;
    PyObject* precisionArg = nullptr;
    PyObject* geojsonArg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO:decode_many", const_cast<char**>(keywords),
                                     &strings, &precisionArg, &geojsonArg)) {
        return nullptr;
    }
    int precision = 5;
    bool geojson = false;
    if (!readPrecision(precisionArg, precision) || !readGeojson(geojsonArg, geojson)) {
        return nullptr;
    }
    if (PyUnicode_Check(strings) || PyBytes_Check(strings)) {
        PyErr_Format(PyExc_TypeError,
                     "strings: a sequence of str or bytes expected, not one %s (put it in a list)",
                     Py_TYPE(strings)->tp_name);
        return nullptr;
    }
    try {
        // A tuple of the items, which no other thread can change while the
        // library reads their bytes without the GIL.
        const py::tuple items = py::reinterpret_steal<py::tuple>(PyTuple_CheckExact(strings)
                                                                     ? (Py_INCREF(strings), strings)
                                                                     : PySequence_Tuple(strings));
        if (!items) {
            return nullptr;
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
                    return nullptr; // a lone surrogate
                }
                views[i] = std::string_view(data, static_cast<std::size_t>(size));
            } else if (PyBytes_Check(item)) {
                views[i] = std::string_view(PyBytes_AS_STRING(item),
                                            static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
            } else {
                PyErr_Format(PyExc_TypeError, "line %zu: str or bytes expected, not %s", i,
                             Py_TYPE(item)->tp_name);
                return nullptr;
            }
        }
        std::vector<double> coords;
        std::vector<std::size_t> offsets{0};
        Failure failure;
        PyThreadState* thread = PyEval_SaveThread();
        failure.run([&] {
            PolylineEncoder::decodeMany(coords, offsets, views.data(), count,
                                        formatOf(precision, geojson));
        });
        PyEval_RestoreThread(thread);
        if (failure.raise()) {
            return nullptr;
        }
        const auto points = static_cast<py::ssize_t>(coords.size() / 2);
        const auto lines = static_cast<py::ssize_t>(offsets.size());
        py::array coordsArray = arrayOwning<double>(std::move(coords), {points, 2});
        py::array offsetsArray = arrayOwning<std::int64_t>(std::move(offsets), {lines});
        return py::make_tuple(coordsArray, offsetsArray).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
    }
}

// `object` as a C-contiguous numpy array of `dtype`: itself if it is one,
// otherwise numpy's conversion (a copy), which refuses a cast to another
// kind (floats as offsets) with a TypeError.
py::array contiguous(PyObject* object, const char* dtype)
{
    py::module_ numpy = py::module_::import("numpy");
    return numpy.attr("asarray")(py::handle(object))
        .attr("astype")(dtype, py::arg("order") = "C", py::arg("casting") = "same_kind",
                        py::arg("copy") = false);
}

std::string shapeOf(const py::array& array)
{
    std::string shape;
    for (py::ssize_t k = 0; k < array.ndim(); ++k) {
        shape += (k == 0 ? "" : ", ") + std::to_string(array.shape(k));
    }
    return "(" + shape + (array.ndim() == 1 ? ",)" : ")");
}

const char kEncodeManyDoc[] =
    R"(encode_many($module, /, coords, offsets, precision=5, geojson=False)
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
or offset beyond the format's range; ValueError for offsets that decrease or
leave coords, a precision outside 0 to 6 or arrays of the wrong shape. The
GIL is released while the lines are encoded.)";

PyObject* encodeMany(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"coords", "offsets", "precision", "geojson", nullptr};
    PyObject* coordsArg = nullptr;
    PyObject* offsetsArg = nullptr;
    PyObject* precisionArg = nullptr;
    PyObject* geojsonArg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OO:encode_many",
                                     const_cast<char**>(keywords), &coordsArg, &offsetsArg,
                                     &precisionArg, &geojsonArg)) {
        return nullptr;
    }
    int precision = 5;
    bool geojson = false;
    if (!readPrecision(precisionArg, precision) || !readGeojson(geojsonArg, geojson)) {
        return nullptr;
    }
    try {
        const py::array coords = contiguous(coordsArg, "float64");
        const py::array offsets = contiguous(offsetsArg, "int64");
        if (coords.ndim() != 2 || coords.shape(1) != 2) {
            PyErr_Format(PyExc_ValueError, "coords: an array of shape (n, 2) expected, not %s",
                         shapeOf(coords).c_str());
            return nullptr;
        }
        if (offsets.ndim() != 1 || offsets.shape(0) == 0) {
            PyErr_Format(PyExc_ValueError,
                         "offsets: an array of shape (lines + 1,) expected, not %s",
                         shapeOf(offsets).c_str());
            return nullptr;
        }
        const auto* bounds = static_cast<const std::int64_t*>(offsets.data());
        const auto lines = static_cast<std::size_t>(offsets.shape(0) - 1);
        const std::int64_t points = coords.shape(0);
        if (bounds[0] < 0 || bounds[lines] > points) {
            PyErr_Format(PyExc_ValueError,
                         "offsets: from %lld to %lld, not within the %lld points of coords",
                         static_cast<long long>(bounds[0]), static_cast<long long>(bounds[lines]),
                         static_cast<long long>(points));
            return nullptr;
        }
        // From here each offset is at least the first and at most the last,
        // or the library finds the pair that decreases: the numbers are read
        // as std::size_t (the same bits for those from 0 on).
        std::string text;
        std::vector<std::size_t> ends;
        Failure failure;
        PyThreadState* thread = PyEval_SaveThread();
        failure.run([&] {
            PolylineEncoder::encodeMany(text, ends, static_cast<const double*>(coords.data()),
                                        reinterpret_cast<const std::size_t*>(bounds), lines,
                                        formatOf(precision, geojson));
        });
        PyEval_RestoreThread(thread);
        if (failure.raise()) {
            return nullptr;
        }
        py::list result(lines);
        std::size_t begin = 0;
        for (std::size_t i = 0; i < lines; ++i) {
            const std::size_t size = ends[i] - begin;
            PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
            if (s == nullptr) {
                return nullptr;
            }
            std::memcpy(PyUnicode_DATA(s), text.data() + begin, size);
            PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), s);
            begin = ends[i];
        }
        return result.release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
    }
}

PyMethodDef kMethods[] = {
    {"decode_many", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decodeMany)),
     METH_VARARGS | METH_KEYWORDS, kDecodeManyDoc},
    {"encode_many", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encodeMany)),
     METH_VARARGS | METH_KEYWORDS, kEncodeManyDoc},
};

} // namespace

// Adds decode_many and encode_many to `module`.
void defineBatch(PyObject* module)
{
    PyObject* name = PyModule_GetNameObject(module);
    if (name == nullptr) {
        throw py::error_already_set();
    }
    const py::object moduleName = py::reinterpret_steal<py::object>(name);
    for (PyMethodDef& method : kMethods) {
        PyObject* function = PyCFunction_NewEx(&method, module, moduleName.ptr());
        if (function == nullptr || PyModule_AddObject(module, method.ml_name, function) != 0) {
            Py_XDECREF(function);
            throw py::error_already_set();
        }
    }
}
