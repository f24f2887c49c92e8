// polylineencoder_module.cpp - the Python module: the library's list
// operations on Python lists, str and numpy arrays.
//
// encode and decode take and give what the polyline package's functions do,
// with the same results: decoding sums whole units and divides once. The
// array functions hand the library the array's memory, or give numpy the
// memory the library decoded into. Each function is a builtin of the module
// (module_support.h) that reads its arguments itself: most of a short call's
// time is the call.

#include "module_support.h"

#include "polylineencoder.h"

#include <cfloat>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace pymodule;

// Inputs from this many points or bytes on are coded without the GIL, so
// that other Python threads run meanwhile; below, releasing it costs more
// than the work.
const std::size_t kReleaseGilPoints = 4096;
const std::size_t kReleaseGilBytes = 16384;

PolylineEncoder::Format formatOf(int precision, bool geojson, bool unitSums)
{
    PolylineEncoder::Format format;
    format.precision = precision;
    format.order = geojson ? PolylineEncoder::Order::lngLat : PolylineEncoder::Order::latLng;
    format.sums = unitSums ? PolylineEncoder::Sums::units : PolylineEncoder::Sums::degrees;
    return format;
}

const char kCoordinatesExpected[] = "a sequence of points or an array of shape (n, 2)";

[[noreturn]] void notCoordinates(PyObject* given)
{
    raise(PyExc_TypeError, std::string("encode() argument 'coordinates' must be ") +
                               kCoordinatesExpected + ", not " + Py_TYPE(given)->tp_name);
}

// Returns the encoded string as a Python str; the library writes only ASCII.
py::object toStr(const std::string& encoded)
{
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(encoded.size()), 127);
    if (s == nullptr) {
        throw py::error_already_set();
    }
    std::memcpy(PyUnicode_DATA(s), encoded.data(), encoded.size());
    return py::reinterpret_steal<py::object>(s);
}

// Encodes `points` points, two doubles each, through a scratch string. The
// GIL is released only if `release`: the caller owns the doubles meanwhile.
py::object encodeDoubles(const double* coords, std::size_t points,
                         const PolylineEncoder::Format& format, bool release)
{
    Scratch<std::string> out;
    try {
        MaybeWithoutGil gil(release);
        PolylineEncoder::encodeTo(*out, coords, points, format);
    } catch (const std::invalid_argument& fault) {
        raise(PyExc_ValueError, encodeFault(fault, coords, points, format));
    }
    return toStr(*out);
}

// A buffer held for its lifetime: while it is, an exporter that honours
// exports (array.array, bytearray, numpy with refcheck) cannot resize it.
class HeldBuffer {
public:
    explicit HeldBuffer(PyObject* exporter)
    {
        if (PyObject_GetBuffer(exporter, &m_view, PyBUF_RECORDS_RO) != 0) {
            throw py::error_already_set();
        }
    }
    ~HeldBuffer() { PyBuffer_Release(&m_view); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;

    const Py_buffer* operator->() const { return &m_view; }

private:
    Py_buffer m_view{};
};

bool isNativeDouble(const char* format)
{
    return std::strcmp(format, "d") == 0 || std::strcmp(format, "@d") == 0 ||
           std::strcmp(format, "=d") == 0 || (std::strcmp(format, "<d") == 0 && PY_LITTLE_ENDIAN);
}

py::object encodeSequence(PyObject* coordinates, const PolylineEncoder::Format& format);

// An array (any object with the buffer protocol) of shape (n, 2): read in
// place if it is C-contiguous float64, else converted to that by numpy; an
// array of objects is read as a sequence. The usual numpy array is read from
// numpy's fields, any other through a buffer held for the call. A long array
// is read without the GIL, pinned (pinArray) so that no other thread can
// resize it meanwhile: numpy frees a resized array's memory under a held
// buffer.
py::object encodeArray(PyObject* array, const PolylineEncoder::Format& format)
{
    HeldBuffer view(array);
    const char* type = view->format == nullptr ? "B" : view->format;
    if (std::strcmp(type, "O") == 0) {
        return encodeSequence(array, format);
    }
    if (view->ndim != 2 || view->shape[1] != 2) {
        std::string shape;
        for (int k = 0; k < view->ndim; ++k) {
            shape += (k == 0 ? "" : ", ") + std::to_string(view->shape[k]);
        }
        raise(PyExc_ValueError, "coordinates must be an array of shape (n, 2), not (" + shape +
                                    (view->ndim == 1 ? ",)" : ")"));
    }
    const auto points = static_cast<std::size_t>(view->shape[0]);
    const bool rowMajor = view->strides[1] == sizeof(double) &&
                          (points <= 1 || view->strides[0] == 2 * sizeof(double));
    if (isNativeDouble(type) && rowMajor) {
        const auto* coords = static_cast<const double*>(view->buf);
        if (points < kReleaseGilPoints) {
            return encodeDoubles(coords, points, format, false);
        }
        const py::object pins = pinArray(array);
        return encodeDoubles(coords, points, format, true);
    }
    // A new array of this call's own, which nothing else can resize.
    py::object converted =
        py::module_::import("numpy")
            .attr("asarray")(py::handle(array))
            .attr("astype")("float64", py::arg("order") = "C", py::arg("casting") = "same_kind");
    HeldBuffer doubles(converted.ptr());
    return encodeDoubles(static_cast<const double*>(doubles->buf), points, format,
                         points >= kReleaseGilPoints);
}

const char* coordinateName(std::size_t column, const PolylineEncoder::Format& format)
{
    const bool lngLat = format.order == PolylineEncoder::Order::lngLat;
    return (column == 0) != lngLat ? "latitude" : "longitude";
}

// One coordinate as a double, or a Python exception naming it.
bool readCoordinate(PyObject* value, std::size_t index, std::size_t column,
                    const PolylineEncoder::Format& format, double& out)
{
    if (PyFloat_CheckExact(value)) {
        out = PyFloat_AS_DOUBLE(value);
        return true;
    }
    out = PyFloat_AsDouble(value);
    if (out == -1.0 && PyErr_Occurred() != nullptr) {
        const char* name = coordinateName(column, format);
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "point %zu: %s is too large for a float", index, name);
        } else if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "point %zu: %s must be a real number, not %s", index,
                         name, Py_TYPE(value)->tp_name);
        }
        return false;
    }
    return true;
}

// One point of any kind, a sequence of two numbers, into out[0] and out[1];
// on failure sets a Python exception and returns false. The point and its
// numbers are held while read: a number's __float__ may change them.
bool readAnyPoint(py::object point, std::size_t index, const PolylineEncoder::Format& format,
                  double* out)
{
    if (!PyTuple_CheckExact(point.ptr()) && !PyList_CheckExact(point.ptr())) {
        if (PyUnicode_Check(point.ptr()) || PyBytes_Check(point.ptr()) ||
            !PySequence_Check(point.ptr())) {
            PyErr_Format(PyExc_TypeError, "point %zu: a sequence of two numbers expected, not %s",
                         index, Py_TYPE(point.ptr())->tp_name);
            return false;
        }
        point = py::reinterpret_steal<py::object>(PySequence_Fast(point.ptr(), ""));
        if (!point) {
            return false;
        }
    }
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(point.ptr());
    if (size != 2) {
        PyErr_Format(PyExc_ValueError, "point %zu: two coordinates expected, not %zd", index, size);
        return false;
    }
    const auto first = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(point.ptr(), 0));
    const auto second =
        py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(point.ptr(), 1));
    return readCoordinate(first.ptr(), index, 0, format, out[0]) &&
           readCoordinate(second.ptr(), index, 1, format, out[1]);
}

// As readAnyPoint, and directly for the usual point, a tuple or list of two
// floats, whose reading runs no other code.
bool readPoint(PyObject* point, std::size_t index, const PolylineEncoder::Format& format,
               double* out)
{
    if ((PyTuple_CheckExact(point) || PyList_CheckExact(point)) &&
        PySequence_Fast_GET_SIZE(point) == 2) {
        PyObject* first = PySequence_Fast_GET_ITEM(point, 0);
        PyObject* second = PySequence_Fast_GET_ITEM(point, 1);
        if (PyFloat_CheckExact(first) && PyFloat_CheckExact(second)) {
            out[0] = PyFloat_AS_DOUBLE(first);
            out[1] = PyFloat_AS_DOUBLE(second);
            return true;
        }
    }
    return readAnyPoint(py::reinterpret_borrow<py::object>(point), index, format, out);
}

// A sequence of points: the coordinates are gathered into one array of
// doubles, which the library encodes.
py::object encodeSequence(PyObject* coordinates, const PolylineEncoder::Format& format)
{
    auto list = py::reinterpret_steal<py::object>(PySequence_Fast(coordinates, ""));
    if (!list) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            notCoordinates(coordinates);
        }
        throw py::error_already_set();
    }
    const auto points = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(list.ptr()));
    Scratch<std::vector<double>> coords;
    coords->resize(2 * points);
    for (std::size_t k = 0; k < points; ++k) {
        // The list is read afresh at each point: a number's __float__ may
        // have changed it.
        if (static_cast<Py_ssize_t>(k) >= PySequence_Fast_GET_SIZE(list.ptr())) {
            raise(PyExc_RuntimeError, "coordinates changed while encoded");
        }
        PyObject* point = PySequence_Fast_GET_ITEM(list.ptr(), static_cast<Py_ssize_t>(k));
        if (!readPoint(point, k, format, &(*coords)[2 * k])) {
            py::error_already_set fault; // takes the pending exception
            // The points are encoded in order: a fault of an earlier point,
            // found by the library, is the one reported.
            encodeDoubles(coords->data(), k, format, false);
            throw fault;
        }
    }
    return encodeDoubles(coords->data(), points, format, points >= kReleaseGilPoints);
}

py::object encode(PyObject* coordinates, const PolylineEncoder::Format& format)
{
    if (PyList_CheckExact(coordinates) || PyTuple_CheckExact(coordinates)) {
        return encodeSequence(coordinates, format);
    }
    std::size_t points = 0;
    if (const double* coords = numpyDoubles(coordinates, points)) {
        if (points < kReleaseGilPoints) {
            return encodeDoubles(coords, points, format, false);
        }
        const py::object pins = pinArray(coordinates);
        return encodeDoubles(coords, points, format, true);
    }
    // A string is no list of points, and a set or a dict has no order.
    if (PyUnicode_Check(coordinates) || PyBytes_Check(coordinates) ||
        PyByteArray_Check(coordinates) || PyAnySet_Check(coordinates) ||
        PyDict_Check(coordinates)) {
        notCoordinates(coordinates);
    }
    if (PyObject_CheckBuffer(coordinates) != 0) {
        return encodeArray(coordinates, format);
    }
    return encodeSequence(coordinates, format);
}

// Decodes into `points`, which is empty.
void decodeInto(Polyline& points, std::string_view encoded, const PolylineEncoder::Format& format)
{
    try {
        MaybeWithoutGil gil(encoded.size() >= kReleaseGilBytes);
        PolylineEncoder::decodeTo(points, encoded, format);
    } catch (const std::out_of_range&) {
        raise(PyExc_IndexError, decodeFault(encoded));
    }
}

const char* const kEncodeParameters[] = {"coordinates", "precision", "geojson"};
const char* const kDecodeParameters[] = {"expression", "precision", "geojson"};
const char* const kValidateParameters[] = {"expression"};

PyObject* encodeFunction(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return guarded([&] {
        const Arguments a("encode", kEncodeParameters, 1, args, nargs, kwnames);
        return encode(a[0], formatOf(a.precision(1), a.flag(2, false), false)).release().ptr();
    });
}

PyObject* decodeFunction(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return guarded([&] {
        const Arguments a("decode", kDecodeParameters, 1, args, nargs, kwnames);
        const PolylineEncoder::Format format = formatOf(a.precision(1), a.flag(2, false), true);
        Scratch<Polyline> points;
        decodeInto(*points, a.encoded(0), format);
        return newTupleList(*points).release().ptr();
    });
}

PyObject* decodeArrayFunction(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return guarded([&] {
        const Arguments a("decode_array", kDecodeParameters, 1, args, nargs, kwnames);
        const PolylineEncoder::Format format = formatOf(a.precision(1), a.flag(2, false), true);
        const std::string_view encoded = a.encoded(0);
        if (encoded.size() < kReleaseGilBytes) {
            // A short string: decoded into a scratch list and copied into a
            // new array, which costs less than handing the array a list.
            Scratch<Polyline> points;
            decodeInto(*points, encoded, format);
            return newArray(*points).release().ptr();
        }
        auto points = std::make_unique<Polyline>();
        decodeInto(*points, encoded, format);
        return adoptArray(std::move(points)).release().ptr();
    });
}

PyObject* validateFunction(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return guarded([&] {
        const Arguments a("validate", kValidateParameters, 1, args, nargs, kwnames);
        const std::string_view encoded = a.encoded(0);
        {
            MaybeWithoutGil gil(encoded.size() >= kReleaseGilBytes);
            PolylineEncoder::validate(encoded); // its message names the byte and the fault
        }
        Py_RETURN_NONE;
    });
}

PyObject* activePathFunction(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return guarded([&] {
        const Arguments none("active_path", args, nargs, kwnames);
        return PyUnicode_FromString(PolylineEncoder::activePath());
    });
}

const char kModuleDoc[] = R"(Encoded Polyline Algorithm Format, by the polylineencoder C++ library.

encode() and decode() take and give what the polyline package's functions do,
with identical results; decode_array() and encode() of a numpy array move the
coordinates without a Python object per point; decode_many() and
encode_many() code a whole column of lines in one call. Strings are written with
characters '?' to '~'; each point's latitude and longitude offsets from the
previous point are whole units of 10**-precision degree within -2**30 to
2**30 - 1.

Errors: ValueError for a value that cannot be encoded, a precision outside
0 to 6, an array of the wrong shape or a malformed string given to validate();
IndexError for a string that ends inside a value or holds an odd number of
values; TypeError for an argument of the wrong type.)";

const char kEncodeDoc[] = R"(encode($module, coordinates, precision=5, geojson=False)
--

Encode points into a polyline string.

coordinates: a sequence of (latitude, longitude) pairs of numbers, or
  (longitude, latitude) with geojson=True; or an array of shape (n, 2), read
  in place if it is C-contiguous float64 and converted to that otherwise (an
  array of objects is read as a sequence).
precision: decimals of the unit, 0 to 6 (5 is the format's default).

Each coordinate is rounded to whole units, halves away from zero, and the
differences of the units are written. An empty sequence gives ''.
Raises ValueError, naming the point, for NaN, an infinity, or a coordinate or
offset beyond the format's range.)";

const char kDecodeDoc[] = R"(decode($module, expression, precision=5, geojson=False)
--

Decode a polyline string into a list of (latitude, longitude) tuples.

With geojson=True the tuples are (longitude, latitude). Each coordinate is the
exact sum of the whole units read so far, divided by 10**precision. Every
character is read by the format's rule (a str as its UTF-8 bytes); call
validate() first for strings from outside.
Raises IndexError if the string ends inside a value or holds an odd number of
values.)";

const char kDecodeArrayDoc[] = R"(decode_array($module, expression, precision=5, geojson=False)
--

Decode a polyline string into a float64 numpy array of shape (n, 2).

The same coordinates as decode(), in an array that the library fills
directly: one row per point, (latitude, longitude), or (longitude, latitude)
with geojson=True.)";

const char kValidateDoc[] = R"(validate($module, expression)
--

Check that a string is one an encoder of the format could have written.

Returns None, or raises ValueError giving the byte position and the fault: a
character outside '?' to '~', a value cut off by the end, an odd number of
values, a value of more than seven characters or beyond the 32-bit range.)";

const char kActivePathDoc[] = R"(active_path($module)
--

The name of the codec path the library chose for this CPU, e.g. 'avx2'.)";

} // namespace

PYBIND11_MODULE(polylineencoder, m)
{
    m.doc() = kModuleDoc;
    static PyMethodDef functions[] = {
        function("encode", encodeFunction, kEncodeDoc),
        function("decode", decodeFunction, kDecodeDoc),
        function("decode_array", decodeArrayFunction, kDecodeArrayDoc),
        function("validate", validateFunction, kValidateDoc),
        function("active_path", activePathFunction, kActivePathDoc),
        {nullptr, nullptr, 0, nullptr},
    };
    addFunctions(m, functions);
    addBatchFunctions(m);
    m.attr("__version__") = POLYLINEENCODER_PYTHON_VERSION;
}
