// polylineencoder_module.cpp - the Python module: the library's list
// operations on Python lists, str and numpy arrays.
//
// encode and decode take and give what the polyline package's functions do,
// with the same results: decoding sums whole units and divides once. The
// array functions hand the library the array's memory, or give numpy the
// memory the library decoded into, without a copy. The library's
// std::invalid_argument and std::out_of_range reach Python as ValueError and
// IndexError with the library's message (pybind11's translation).
//
// The module's functions are pybind11's, but encode, decode and decode_array
// are each called through a fast entry first, a plain CPython function that
// loads the arguments of a usual call with the same casters and calls the
// same C++ function: what pybind11's dispatch costs is most of a short call.
// Any other call (an argument that does not load, an unknown keyword) goes on
// to pybind11's function, which gives its errors.

#include "polylineencoder.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cfloat>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace py = pybind11;

namespace {

using Polyline = PolylineEncoder::Polyline;

static_assert(sizeof(Polyline::value_type) == 2 * sizeof(double),
              "a decoded list must be an n x 2 array of doubles");

// Inputs from this many points or bytes on are coded without the GIL, so
// that other Python threads run meanwhile; below, releasing it costs more
// than the work.
const std::size_t kReleaseGilPoints = 4096;
const std::size_t kReleaseGilBytes = 16384;

// A decoded list of this many points on meets collections while it is
// built (the youngest generation's threshold is 700 allocations by default),
// which would each visit its pairs: they are untracked as they are made.
// A shorter list's pairs mostly die young, untracked by their deallocation,
// and untracking them at once costs more (up to a sixth of a 10-point
// decode).
const std::size_t kUntrackPairs = 512;

// Holds the GIL released for its lifetime if `release` is true.
class MaybeWithoutGil {
public:
    explicit MaybeWithoutGil(bool release)
    {
        if (release) {
            m_release.emplace();
        }
    }

private:
    std::optional<py::gil_scoped_release> m_release;
};

// A buffer (a std::vector or std::string) kept per thread from call to
// call, so that a short call allocates nothing for it. A call takes it out
// for its duration, so that a nested call (from a number's __float__, or a
// finalizer that a collection runs) finds it empty and grows its own, and
// puts it back emptied, unless it has grown beyond kKeepBytes.
template <typename Buffer> class Scratch {
public:
    Scratch() : m_kept(kept()), m_buffer(std::move(m_kept)) { m_buffer.clear(); }
    ~Scratch()
    {
        if (m_buffer.capacity() * sizeof(typename Buffer::value_type) <= kKeepBytes) {
            m_kept = std::move(m_buffer);
        }
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    Buffer& operator*() { return m_buffer; }
    Buffer* operator->() { return &m_buffer; }

private:
    static constexpr std::size_t kKeepBytes = 1 << 20;

    static Buffer& kept()
    {
        thread_local Buffer buffer;
        return buffer;
    }

    Buffer& m_kept;
    Buffer m_buffer;
};

// An encoded polyline given as str (its UTF-8 bytes) or bytes.
struct Expression {
    std::string_view text;
};

// The points to encode: a sequence of pairs or an array, read by encode().
struct Coordinates {
    pybind11::handle object;
};

// A precision: any integer (int, numpy's, anything with __index__), but no
// float. One outside 0 to 6 becomes -1, however large, for the library to
// reject with its message.
struct Precision {
    int value = 5;
};

PolylineEncoder::Format formatOf(Precision precision, bool geojson, bool unitSums)
{
    PolylineEncoder::Format format;
    format.precision = precision.value;
    format.order = geojson ? PolylineEncoder::Order::lngLat : PolylineEncoder::Order::latLng;
    format.sums = unitSums ? PolylineEncoder::Sums::units : PolylineEncoder::Sums::degrees;
    return format;
}

} // namespace

namespace pybind11 {
namespace detail {

template <> struct type_caster<Expression> {
    PYBIND11_TYPE_CASTER(Expression, const_name("str | bytes"));

    bool load(handle src, bool)
    {
        if (PyUnicode_Check(src.ptr())) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
            if (data == nullptr) {
                throw error_already_set(); // a lone surrogate
            }
            value.text = std::string_view(data, static_cast<std::size_t>(size));
            return true;
        }
        if (PyBytes_Check(src.ptr())) {
            value.text = std::string_view(PyBytes_AS_STRING(src.ptr()),
                                          static_cast<std::size_t>(PyBytes_GET_SIZE(src.ptr())));
            return true;
        }
        return false;
    }
};

template <> struct type_caster<Coordinates> {
    PYBIND11_TYPE_CASTER(Coordinates, const_name("Sequence[tuple[float, float]] | numpy.ndarray"));

    bool load(handle src, bool)
    {
        value.object = src;
        return true;
    }
};

template <> struct type_caster<Precision> {
    PYBIND11_TYPE_CASTER(Precision, const_name("int"));

    bool load(handle src, bool)
    {
        if (PyFloat_Check(src.ptr())) {
            return false;
        }
        object index = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
        if (!index) {
            PyErr_Clear();
            return false;
        }
        int overflow = 0;
        const long v = PyLong_AsLongAndOverflow(index.ptr(), &overflow);
        value.value = overflow != 0 || v < 0 || v > 6 ? -1 : static_cast<int>(v);
        return true;
    }

    static handle cast(Precision precision, return_value_policy, handle)
    {
        return PyLong_FromLong(precision.value);
    }
};

} // namespace detail
} // namespace pybind11

namespace {

// Returns the encoded string as a Python str; the library writes only ASCII.
py::str toStr(const std::string& encoded)
{
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(encoded.size()), 127);
    if (s == nullptr) {
        throw py::error_already_set();
    }
    std::memcpy(PyUnicode_DATA(s), encoded.data(), encoded.size());
    return py::reinterpret_steal<py::str>(s);
}

// Encodes `points` points, two doubles each, through a scratch string.
py::str encodeDoubles(const double* coords, std::size_t points,
                      const PolylineEncoder::Format& format)
{
    Scratch<std::string> out;
    {
        MaybeWithoutGil gil(points >= kReleaseGilPoints);
        PolylineEncoder::encodeTo(*out, coords, points, format);
    }
    return toStr(*out);
}

// The usual array, a numpy float64 array of shape (n, 2) whose rows are two
// adjacent native doubles, or null for any other object. numpy's own fields
// are read, which costs much less than the buffer protocol's request.
const double* usualArray(PyObject* object, std::size_t& points)
{
    // Only an object of numpy's array type itself: numpy is loaded then.
    if (std::strcmp(Py_TYPE(object)->tp_name, "numpy.ndarray") != 0 ||
        !py::detail::npy_api::get().PyArray_Check_(object)) {
        return nullptr;
    }
    const py::detail::PyArray_Proxy* array = py::detail::array_proxy(object);
    const py::detail::PyArrayDescr_Proxy* dtype = py::detail::array_descriptor_proxy(array->descr);
    if (array->nd != 2 || array->dimensions[1] != 2 ||
        dtype->type_num != py::detail::npy_api::NPY_DOUBLE_ || dtype->byteorder != '=' ||
        (array->flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0 ||
        array->strides[1] != sizeof(double) ||
        (array->dimensions[0] > 1 && array->strides[0] != 2 * sizeof(double))) {
        return nullptr;
    }
    points = static_cast<std::size_t>(array->dimensions[0]);
    return reinterpret_cast<const double*>(array->data);
}

bool isNativeDouble(const std::string& format)
{
    return format == "d" || format == "@d" || format == "=d" || format == "<d";
}

// An array (any object with the buffer protocol) of shape (n, 2): read in
// place if it is C-contiguous float64, else converted to that by numpy.
py::str encodeArray(py::handle array, const PolylineEncoder::Format& format)
{
    std::size_t usualPoints = 0;
    if (const double* coords = usualArray(array.ptr(), usualPoints)) {
        return encodeDoubles(coords, usualPoints, format);
    }
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(array).request();
    if (info.ndim != 2 || info.shape[1] != 2) {
        std::string shape;
        for (const py::ssize_t extent : info.shape) {
            shape += (shape.empty() ? "" : ", ") + std::to_string(extent);
        }
        throw py::value_error("an array of shape (n, 2) expected, not (" + shape +
                              (info.ndim == 1 ? ",)" : ")"));
    }
    const auto points = static_cast<std::size_t>(info.shape[0]);
    const bool rowMajor =
        info.strides[1] == sizeof(double) && (points <= 1 || info.strides[0] == 2 * sizeof(double));
    if (isNativeDouble(info.format) && rowMajor) {
        return encodeDoubles(static_cast<const double*>(info.ptr), points, format);
    }
    py::module_ numpy = py::module_::import("numpy");
    py::object converted = numpy.attr("asarray")(array).attr("astype")(
        "float64", py::arg("order") = "C", py::arg("casting") = "same_kind");
    py::buffer_info doubles = py::reinterpret_borrow<py::buffer>(converted).request();
    return encodeDoubles(static_cast<const double*>(doubles.ptr), points, format);
}

// One coordinate as a double. A number too large for a double (a huge int)
// becomes the largest double, which the library rejects as out of range.
bool readCoordinate(PyObject* value, double& out)
{
    if (PyFloat_CheckExact(value)) {
        out = PyFloat_AS_DOUBLE(value);
        return true;
    }
    out = PyFloat_AsDouble(value);
    if (out == -1.0 && PyErr_Occurred() != nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
            return false;
        }
        PyErr_Clear();
        out = DBL_MAX;
    }
    return true;
}

// One point of any kind, a sequence of two numbers, into out[0] and out[1];
// on failure sets a Python exception and returns false. The point and its
// numbers are held while read: a number's __float__ may change them.
bool readAnyPoint(py::object point, std::size_t index, double* out)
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
    const auto latitude =
        py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(point.ptr(), 0));
    const auto longitude =
        py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(point.ptr(), 1));
    return readCoordinate(latitude.ptr(), out[0]) && readCoordinate(longitude.ptr(), out[1]);
}

// As readAnyPoint, and directly for the usual point, a tuple or list of two
// floats, whose reading runs no other code.
bool readPoint(PyObject* point, std::size_t index, double* out)
{
    if ((PyTuple_CheckExact(point) || PyList_CheckExact(point)) &&
        PySequence_Fast_GET_SIZE(point) == 2) {
        PyObject* latitude = PySequence_Fast_GET_ITEM(point, 0);
        PyObject* longitude = PySequence_Fast_GET_ITEM(point, 1);
        if (PyFloat_CheckExact(latitude) && PyFloat_CheckExact(longitude)) {
            out[0] = PyFloat_AS_DOUBLE(latitude);
            out[1] = PyFloat_AS_DOUBLE(longitude);
            return true;
        }
    }
    return readAnyPoint(py::reinterpret_borrow<py::object>(point), index, out);
}

// A sequence of points: the coordinates are gathered into one array of
// doubles, which the library encodes.
py::str encodeSequence(py::handle coordinates, const PolylineEncoder::Format& format)
{
    auto list = py::reinterpret_steal<py::object>(PySequence_Fast(
        coordinates.ptr(), "coordinates must be a sequence of points or an array of shape (n, 2)"));
    if (!list) {
        throw py::error_already_set();
    }
    const auto points = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(list.ptr()));
    Scratch<std::vector<double>> coords;
    coords->resize(2 * points);
    for (std::size_t k = 0; k < points; ++k) {
        // The list is read afresh at each point: a number's __float__ may
        // have changed it.
        if (static_cast<Py_ssize_t>(k) >= PySequence_Fast_GET_SIZE(list.ptr())) {
            throw std::runtime_error("coordinates changed while encoded");
        }
        PyObject* point = PySequence_Fast_GET_ITEM(list.ptr(), static_cast<Py_ssize_t>(k));
        if (!readPoint(point, k, &(*coords)[2 * k])) {
            py::error_already_set fault; // takes the pending exception
            // The points are encoded in order: a fault of an earlier point,
            // found by the library, is the one reported.
            encodeDoubles(coords->data(), k, format);
            throw fault;
        }
    }
    return encodeDoubles(coords->data(), points, format);
}

py::str encode(Coordinates coordinates, Precision precision, bool geojson)
{
    const PolylineEncoder::Format format = formatOf(precision, geojson, false);
    PyObject* c = coordinates.object.ptr();
    if (PyUnicode_Check(c) || PyBytes_Check(c) || PyByteArray_Check(c)) {
        throw py::type_error(std::string("coordinates must be a sequence of points or an array "
                                         "of shape (n, 2), not ") +
                             Py_TYPE(c)->tp_name);
    }
    if (PyObject_CheckBuffer(c) != 0) {
        return encodeArray(coordinates.object, format);
    }
    return encodeSequence(coordinates.object, format);
}

// Decodes into `points`, which is empty.
void decodeInto(Polyline& points, Expression expression, Precision precision, bool geojson)
{
    MaybeWithoutGil gil(expression.text.size() >= kReleaseGilBytes);
    PolylineEncoder::decodeTo(points, expression.text, formatOf(precision, geojson, true));
}

py::list decode(Expression expression, Precision precision, bool geojson)
{
    Scratch<Polyline> scratch;
    const Polyline& points = *scratch;
    decodeInto(*scratch, expression, precision, geojson);
    py::list list(points.size());
    // Untracked by the garbage collector while it is filled: the collections
    // that the allocations start neither traverse it (on a long list, a cost
    // that grows with its length, at every collection) nor see its empty
    // items. Its items can be in no reference cycle meanwhile.
    PyObject_GC_UnTrack(list.ptr());
    const bool untrackPairs = points.size() >= kUntrackPairs;
    for (std::size_t k = 0; k < points.size(); ++k) {
        // Each item belongs to its container as soon as it is set, so an
        // exception part way leaves nothing behind.
        PyObject* pair = PyTuple_New(2);
        if (pair == nullptr) {
            throw py::error_already_set();
        }
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(k), pair);
        PyObject* first = PyFloat_FromDouble(points[k].first);
        if (first == nullptr) {
            throw py::error_already_set();
        }
        PyTuple_SET_ITEM(pair, 0, first);
        PyObject* second = PyFloat_FromDouble(points[k].second);
        if (second == nullptr) {
            throw py::error_already_set();
        }
        PyTuple_SET_ITEM(pair, 1, second);
        // A pair of floats can be in no reference cycle: the collector need
        // not visit it (it would untrack it itself at its first visit).
        if (untrackPairs) {
            PyObject_GC_UnTrack(pair);
        }
    }
    PyObject_GC_Track(list.ptr());
    return list;
}

py::array_t<double> decodeArray(Expression expression, Precision precision, bool geojson)
{
    if (expression.text.size() < kReleaseGilBytes) {
        // A short string: decoded into a scratch list and copied into a new
        // array, which costs less than handing the array a list to own.
        Scratch<Polyline> points;
        decodeInto(*points, expression, precision, geojson);
        const py::detail::npy_api& numpy = py::detail::npy_api::get();
        const Py_intptr_t shape[2] = {static_cast<Py_intptr_t>(points->size()), 2};
        PyObject* array = numpy.PyArray_NewFromDescr_(
            numpy.PyArray_Type_, numpy.PyArray_DescrFromType_(py::detail::npy_api::NPY_DOUBLE_), 2,
            shape, nullptr, nullptr, 0, nullptr);
        if (array == nullptr) {
            throw py::error_already_set();
        }
        if (!points->empty()) {
            std::memcpy(py::detail::array_proxy(array)->data, points->data(),
                        points->size() * sizeof(Polyline::value_type));
        }
        return py::reinterpret_steal<py::array_t<double>>(array);
    }
    auto points = std::make_unique<Polyline>();
    decodeInto(*points, expression, precision, geojson);
    const auto n = static_cast<py::ssize_t>(points->size());
    if (n == 0) {
        return py::array_t<double>(std::vector<py::ssize_t>{0, 2});
    }
    // The array owns the decoded list and frees it with itself.
    const double* data = &(*points)[0].first;
    py::capsule owner(points.get(), [](void* p) { delete static_cast<Polyline*>(p); });
    points.release();
    return py::array_t<double>(std::vector<py::ssize_t>{n, 2}, data, owner);
}

void validate(Expression expression)
{
    MaybeWithoutGil gil(expression.text.size() >= kReleaseGilBytes);
    PolylineEncoder::validate(expression.text);
}

// The fast entries. Each takes a call whose arguments are given as the
// pybind11 function declares them (first, precision, geojson, by position or
// by name), with a precision of type int and a geojson of True or False; it
// loads them with the same casters and calls the same function. Any other
// call is handed on to the pybind11 function, its `self`, which loads it
// (so a precision's __index__ runs once) and raises its own TypeError.

const char kCoordinates[] = "coordinates";
const char kExpression[] = "expression";

// The arguments by their place (first, precision, geojson), null where not
// given; false for a call that the pybind11 function is to take.
bool gatherArguments(const char* firstName, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject* (&given)[3])
{
    if (nargs > 3) {
        return false;
    }
    for (Py_ssize_t k = 0; k < nargs; ++k) {
        given[k] = args[k];
    }
    const char* const names[3] = {firstName, "precision", "geojson"};
    const Py_ssize_t named = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < named; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        std::size_t place = 0;
        while (place < 3 && PyUnicode_CompareWithASCIIString(name, names[place]) != 0) {
            ++place;
        }
        if (place == 3 || given[place] != nullptr) {
            return false;
        }
        given[place] = args[nargs + k];
    }
    return given[0] != nullptr;
}

template <const char* firstName, typename First, typename Result,
          Result (*function)(First, Precision, bool)>
PyObject* fastEntry(PyObject* general, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    PyObject* given[3] = {nullptr, nullptr, nullptr};
    try {
        py::detail::make_caster<First> first;
        py::detail::make_caster<Precision> precision;
        py::detail::make_caster<bool> geojson;
        if (gatherArguments(firstName, args, nargs, kwnames, given) &&
            (given[1] == nullptr || PyLong_CheckExact(given[1])) &&
            (given[2] == nullptr || given[2] == Py_True || given[2] == Py_False) &&
            first.load(given[0], true) && (given[1] == nullptr || precision.load(given[1], true)) &&
            (given[2] == nullptr || geojson.load(given[2], false))) {
            return function(py::detail::cast_op<First>(first),
                            py::detail::cast_op<Precision>(precision),
                            given[2] != nullptr && py::detail::cast_op<bool>(geojson))
                .release()
                .ptr();
        }
    } catch (...) {
        // As pybind11's dispatch: the library's exceptions become ValueError
        // and IndexError, a pending Python exception is raised.
        py::detail::translate_exception(std::current_exception());
        return nullptr;
    }
    return PyObject_Vectorcall(general, args, static_cast<std::size_t>(nargs), kwnames);
}

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// Sets m.<name> to a function that runs `entry`, with `general` as its
// `self` and general's docstring.
template <FastFunction entry>
void defineFast(py::module_& m, const char* name, const py::cpp_function& general)
{
    static std::string doc;
    static PyMethodDef method;
    doc = py::str(general.attr("__doc__"));
    method = {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)),
              METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
    auto function = py::reinterpret_steal<py::object>(
        PyCFunction_NewEx(&method, general.ptr(), m.attr("__name__").ptr()));
    if (!function) {
        throw py::error_already_set();
    }
    m.add_object(name, function, true);
}

} // namespace

void defineBatch(PyObject* module); // batch.cpp: decode_many, encode_many

PYBIND11_MODULE(polylineencoder, m)
{
    m.doc() = R"(Encoded Polyline Algorithm Format, by the polylineencoder C++ library.

encode() and decode() take and give what the polyline package's functions do,
with identical results; decode_array() and encode() of a numpy array move the
coordinates without a Python object per point. Strings are written with
characters '?' to '~'; each point's latitude and longitude offsets from the
previous point are whole units of 10**-precision degree within -2**30 to
2**30 - 1.

Errors: ValueError for a value that cannot be encoded, a precision outside
0 to 6, an array of the wrong shape or a malformed string given to validate();
IndexError for a string that ends inside a value or holds an odd number of
values; TypeError for an argument of the wrong type.)";

    defineFast<fastEntry<kCoordinates, Coordinates, py::str, encode>>(
        m, "encode",
        py::cpp_function(&encode, py::name("encode"), py::scope(m), py::sibling(py::none()),
                         py::arg("coordinates"), py::arg("precision") = Precision{},
                         py::arg("geojson").noconvert() = false,
                         R"(Encode points into a polyline string.

coordinates: a sequence of (latitude, longitude) pairs of numbers, or
  (longitude, latitude) with geojson=True; or an array of shape (n, 2), read
  in place if it is C-contiguous float64 and converted to that otherwise.
precision: decimals of the unit, 0 to 6 (5 is the format's default).

Each coordinate is rounded to whole units, halves away from zero, and the
differences of the units are written. An empty sequence gives ''.
Raises ValueError, naming the point, for NaN, an infinity, or a coordinate or
offset beyond the format's range.)"));

    defineFast<fastEntry<kExpression, Expression, py::list, decode>>(
        m, "decode",
        py::cpp_function(&decode, py::name("decode"), py::scope(m), py::sibling(py::none()),
                         py::arg("expression"), py::arg("precision") = Precision{},
                         py::arg("geojson").noconvert() = false,
                         R"(Decode a polyline string into a list of (latitude, longitude) tuples.

With geojson=True the tuples are (longitude, latitude). Each coordinate is the
exact sum of the whole units read so far, divided by 10**precision. Every
character is read by the format's rule (a str as its UTF-8 bytes); call
validate() first for strings from outside.
Raises IndexError if the string ends inside a value or holds an odd number of
values.)"));

    defineFast<fastEntry<kExpression, Expression, py::array_t<double>, decodeArray>>(
        m, "decode_array",
        py::cpp_function(&decodeArray, py::name("decode_array"), py::scope(m),
                         py::sibling(py::none()), py::arg("expression"),
                         py::arg("precision") = Precision{}, py::arg("geojson").noconvert() = false,
                         R"(Decode a polyline string into a float64 numpy array of shape (n, 2).

The same coordinates as decode(), in an array that the library fills
directly: one row per point, (latitude, longitude), or (longitude, latitude)
with geojson=True.)"));

    m.def("validate", &validate, py::arg("expression"),
          R"(Check that a string is one an encoder of the format could have written.

Returns None, or raises ValueError giving the byte position and the fault: a
character outside '?' to '~', a value cut off by the end, an odd number of
values, a value of more than seven characters or beyond the 32-bit range.)");

    m.def("active_path", &PolylineEncoder::activePath,
          R"(The name of the codec path the library chose for this CPU, e.g. 'avx2'.)");

    defineBatch(m.ptr());

    m.attr("__version__") = POLYLINEENCODER_PYTHON_VERSION;
}
