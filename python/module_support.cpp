// module_support.cpp - see module_support.h.

#include "module_support.h"

// numpy's C API, imported when an array is first made, so that the module
// needs numpy only for arrays.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace pymodule {

// The entry keeps the `name` and `doc` pointers as given, so both must live as long as the
// module's functions; string literals and static arrays do. The cast goes through `void (*)()`
// because compilers accept that as a generic function type, where a direct cast between the two
// signatures draws a warning.
PyMethodDef function(const char* name, FastFunction call, const char* doc)
{
    // CPython calls a METH_FASTCALL | METH_KEYWORDS function through this
    // signature, stored as a PyCFunction.
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

// `table` must end with an entry of null name, which stops CPython's walk, and must outlive the
// module: the function objects point at its entries instead of copying them. That is why
// addBatchFunctions makes its table static.
void addFunctions(py::module_& m, PyMethodDef* table)
{
    if (PyModule_AddFunctions(m.ptr(), table) != 0) {
        throw py::error_already_set();
    }
}

// Does not return. The error is set first because the constructor of py::error_already_set takes
// the pending Python error into the C++ exception; raiseCurrentException later puts it back.
void raise(PyObject* type, const std::string& message)
{
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// Call it only inside a catch handler: the bare `throw;` ends the process when no exception is in
// flight. On return a Python error is set, so the caller can give null to CPython. The specific
// handlers stand before std::exception, their base, which would otherwise take them all and turn
// each into a RuntimeError.
void raiseCurrentException() noexcept
{
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
}

// The messages are those of CPython's own functions.
void Arguments::gather(std::size_t count, std::size_t required, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames)
{
    // `nargs` counts the positional arguments only. Checking it before the copy below keeps the
    // writes to m_given within `count` places.
    if (static_cast<std::size_t>(nargs) > count) {
        if (count == 0) {
            PyErr_Format(PyExc_TypeError, "%s() takes no arguments (%zd given)", m_function, nargs);
        } else {
            // With 4 places of which 2 are required, five positional arguments give "encode_many()
            // takes at most 4 arguments (5 given)"; "exactly" is used when no place is optional.
            PyErr_Format(PyExc_TypeError, "%s() takes %s %zu argument%s (%zd given)", m_function,
                         required == count ? "exactly" : "at most", count, count == 1 ? "" : "s",
                         nargs);
        }
        throw py::error_already_set();
    }
    for (Py_ssize_t k = 0; k < nargs; ++k) {
        m_given[k] = args[k];
    }
    const Py_ssize_t named = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < named; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        std::size_t place = 0;
        while (place < count && PyUnicode_CompareWithASCIIString(name, m_names[place]) != 0) {
            ++place;
        }
        if (place == count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                         m_function, name);
            throw py::error_already_set();
        }
        // A place already filled means that the argument came twice. decode_many(x, strings=y)
        // finds place 0 taken and reports position 1, as messages count from 1.
        if (m_given[place] != nullptr) {
            PyErr_Format(PyExc_TypeError,
                         "argument for %s() given by name ('%s') and position (%zu)", m_function,
                         m_names[place], place + 1);
            throw py::error_already_set();
        }
        // In the fastcall layout the keyword values follow the positional ones in `args`, in the
        // order of their names in `kwnames`.
        m_given[place] = args[nargs + k];
    }
    // Checked last, since a required argument may come by position or by name. Optional places
    // stay null, which precision() and flag() read as "use the default".
    for (std::size_t place = 0; place < required; ++place) {
        if (m_given[place] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)",
                         m_function, m_names[place], place + 1);
            throw py::error_already_set();
        }
    }
}

// Does not return, and encoded() relies on that to end without a return statement. The argument at
// `place` must have been given, as its type is read for the message.
void Arguments::wrongType(std::size_t place, const char* expected) const
{
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %s", m_function,
                 m_names[place], expected, Py_TYPE(m_given[place])->tp_name);
    throw py::error_already_set();
}

int Arguments::precision(std::size_t place) const
{
    PyObject* given = m_given[place];
    if (given == nullptr) {
        return 5;
    }
    int overflow = 0;
    // The quick way for a plain int in range. Any other int falls through to the general way
    // below, which repeats the conversion and words the error. An overflow is told by `overflow`
    // alone and leaves no Python error pending.
    if (PyLong_CheckExact(given)) {
        const long value = PyLong_AsLongAndOverflow(given, &overflow);
        if (overflow == 0 && value >= 0 && value <= 6) {
            return static_cast<int>(value);
        }
    }
    // Floats are refused by name, even a subclass that has __index__. Other objects with
    // __index__, such as numpy's integers, are accepted.
    if (PyFloat_Check(given) || !PyIndex_Check(given)) {
        wrongType(place, "int");
    }
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(given));
    if (!index) {
        throw py::error_already_set();
    }
    const long value = PyLong_AsLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || value < 0 || value > 6) {
        PyErr_Format(PyExc_ValueError, "precision must be from 0 to 6, not %S", index.ptr());
        throw py::error_already_set();
    }
    return static_cast<int>(value);
}

bool Arguments::flag(std::size_t place, bool otherwise) const
{
    PyObject* given = m_given[place];
    if (given == nullptr) {
        return otherwise;
    }
    // Identity is enough here, as True and False are single objects. Other values are not judged
    // by their truth, so geojson=1 is a TypeError.
    if (given == Py_True || given == Py_False) {
        return given == Py_True;
    }
    const char* type = Py_TYPE(given)->tp_name;
    // numpy's boolean is recognised by its type name, which differs between numpy releases, so
    // that numpy need not be imported to check a flag.
    if (std::strcmp(type, "numpy.bool_") != 0 && std::strcmp(type, "numpy.bool") != 0) {
        wrongType(place, "bool");
    }
    const int truth = PyObject_IsTrue(given);
    if (truth < 0) {
        throw py::error_already_set();
    }
    return truth != 0;
}

// The view borrows the argument's own bytes (for a str, the UTF-8 form cached in the object), so
// it is valid only while that object lives.
std::string_view Arguments::encoded(std::size_t place) const
{
    PyObject* given = m_given[place];
    if (PyUnicode_Check(given)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(given, &size);
        if (data == nullptr) {
            throw py::error_already_set(); // a lone surrogate
        }
        return {data, static_cast<std::size_t>(size)};
    }
    if (PyBytes_Check(given)) {
        return {PyBytes_AS_STRING(given), static_cast<std::size_t>(PyBytes_GET_SIZE(given))};
    }
    wrongType(place, "str or bytes");
}

namespace {

// A double as Python's repr writes it ("20000.0").
std::string repr(double value)
{
    // Format 'r' gives the shortest digits that read back as the same double. The text comes from
    // Python's allocator, hence PyMem_Free.
    char* text = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (text == nullptr) {
        throw py::error_already_set();
    }
    std::string out(text);
    PyMem_Free(text);
    return out;
}

// Whole units written in degrees at `precision`: -1073741824 at 5 is
// "-10737.41824".
std::string degrees(long long units, int precision)
{
    std::string digits = std::to_string(units < 0 ? -units : units);
    const auto decimals = static_cast<std::size_t>(precision);
    if (decimals > 0) {
        if (digits.size() <= decimals) {
            // Pads so that one digit stands before the point: 42 at precision 5 becomes "000042",
            // then "0.00042". At precision 0 no point is written.
            digits.insert(0, decimals + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - decimals, ".");
    }
    return (units < 0 ? "-" : "") + digits;
}

} // namespace

// The library's message names the point and the failed condition ("point 3:
// std::isfinite(latitude)", "point 3: latitude units >= ...", "point 3:
// latitude offset >= ..."); the words are made from it and the value. A
// message of another form is given as it is.
std::string encodeFault(const std::invalid_argument& fault, const double* coords,
                        std::size_t points, const PolylineEncoder::Format& format)
{
    const std::string message = fault.what();
    unsigned long long index = 0;
    int consumed = 0;
    // sscanf does not count %n in its result, so `consumed` still being 0 shows that the ": " was
    // not matched. For "point 3: ..." it is 9, where the condition begins. The bound on `index`
    // protects the reads of `coords` below.
    if (std::sscanf(message.c_str(), "point %llu: %n", &index, &consumed) != 1 || consumed == 0 ||
        index >= points) {
        return message;
    }
    const std::string condition = message.substr(static_cast<std::size_t>(consumed));
    const bool latitude = condition.find("latitude") != std::string::npos;
    const char* name = latitude ? "latitude" : "longitude";
    const bool lngLat = format.order == PolylineEncoder::Order::lngLat;
    // Latitude is column 0 in latLng order and 1 in lngLat, longitude the reverse; so the column
    // is 1 exactly when the two flags agree.
    const std::size_t column = latitude == lngLat ? 1 : 0;
    const double value = coords[2 * index + column];
    const std::string point = "point " + std::to_string(index) + ": " + name;
    // At precision 5 this reads "-10737.41824 to 10737.41823 at precision 5"; the upper end is one
    // unit nearer to zero than the lower.
    const std::string range = degrees(-1073741824, format.precision) + " to " +
                              degrees(1073741823, format.precision) + " at precision " +
                              std::to_string(format.precision);
    if (condition.rfind("std::isfinite", 0) == 0) {
        return point + (std::isnan(value) ? " is not a number" : " is infinite");
    }
    if (condition.find(" units >=") != std::string::npos) {
        return point + " " + repr(value) + " is out of range (the format holds " + range + ")";
    }
    // A step needs a previous point to name, so point 0 is left to the fallback, which returns the
    // library's message whole.
    if (condition.find(" offset >=") != std::string::npos && index > 0) {
        return point + " " + repr(value) + " is too far from the previous point's " +
               repr(coords[2 * (index - 1) + column]) + " (a step of the format holds " + range +
               ")";
    }
    return message;
}

std::string decodeFault(std::string_view encoded)
{
    // The library reads a character's six bits as its byte minus 63 (wrapping
    // at 8 bits), and more characters follow in the value while they are 32
    // to 127: then the last value is cut off, else the values are odd.
    const auto last =
        encoded.empty() ? 0u : (static_cast<unsigned char>(encoded.back()) - 63u) & 0xffu;
    // For example, '_' is byte 95 and gives 32, so its value was cut off; '?' is byte 63 and gives
    // 0, so its value was complete and the count is odd. An empty string takes the second message.
    // This looks at the last byte alone, so it means something only after the library has refused
    // the string.
    if (last > 31u && last < 128u) {
        return "the string ends inside a value at byte " + std::to_string(encoded.size());
    }
    return "the string holds an odd number of values: its last point has no longitude";
}

py::object newTupleList(const Polyline& points)
{
    auto list =
        py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(points.size())));
    if (!list) {
        throw py::error_already_set();
    }
    // Untracked while it is filled: the collections that the allocations
    // start neither traverse it nor see its empty items.
    PyObject_GC_UnTrack(list.ptr());
    for (std::size_t k = 0; k < points.size(); ++k) {
        // Each item belongs to its container as soon as it is set, so an
        // exception part way leaves nothing behind.
        PyObject* pair = PyTuple_New(2);
        if (pair == nullptr) {
            throw py::error_already_set();
        }
        // The pair stays untracked for good: it holds only floats, so it can never be part of a
        // reference cycle, and the collector is spared one object per point.
        PyObject_GC_UnTrack(pair);
        // Stored before its floats are made, so that if one of them fails, releasing the list
        // releases the half-filled pair as well.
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
    }
    // Tracked again only now that every slot is filled, since the caller may put the list into a
    // cycle.
    PyObject_GC_Track(list.ptr());
    return list;
}

namespace {

// newArray copies the points as raw bytes and adoptArray shows them to numpy in place, so padding
// between the doubles would shift every later coordinate.
static_assert(sizeof(Polyline::value_type) == 2 * sizeof(double),
              "a decoded list must be an n x 2 array of doubles");

// The PyArray_ functions go through the PyArray_API table, which is null until this succeeds, so
// it must run before any of them. Later calls cost one comparison.
void importNumpy()
{
    if (PyArray_API == nullptr && _import_array() < 0) {
        throw py::error_already_set();
    }
}

} // namespace

// Gives the array's own memory, valid while the array lives and is not resized, or null with no
// Python error set when it can't be read in place. `points` is written only on success.
const double* numpyDoubles(PyObject* object, std::size_t& points)
{
    // Comparing the name first means that other objects never cause numpy to be imported; the
    // exact check after the import then refuses a different type of the same name.
    if (std::strcmp(Py_TYPE(object)->tp_name, "numpy.ndarray") != 0) {
        return nullptr;
    }
    importNumpy();
    if (!PyArray_CheckExact(object)) {
        return nullptr;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    const npy_intp* shape = PyArray_DIMS(array);
    const npy_intp* strides = PyArray_STRIDES(array);
    // The number of dimensions is tested first because `shape[1]` and `strides[1]` exist only for
    // two. Rows must lie 16 bytes apart: taking every second row gives 32 and is refused. With a
    // single row that stride is never used, so its value does not matter.
    if (PyArray_NDIM(array) != 2 || shape[1] != 2 || PyArray_TYPE(array) != NPY_DOUBLE ||
        !PyArray_ISNOTSWAPPED(array) || !PyArray_ISALIGNED(array) || strides[1] != sizeof(double) ||
        (shape[0] > 1 && strides[0] != 2 * sizeof(double))) {
        return nullptr;
    }
    points = static_cast<std::size_t>(shape[0]);
    return static_cast<const double*>(PyArray_DATA(array));
}

// numpy refuses to resize an array that has weak references, so the list returned holds one for
// each array in the chain. The pins last as long as that list: the caller must keep it until it
// has finished reading, and dropping it allows resizing again.
py::object pinArray(PyObject* exporter)
{
    py::list pins;
    if (PyMemoryView_Check(exporter) != 0) {
        exporter = PyMemoryView_GET_BASE(exporter); // what the view shows
    }
    if (exporter == nullptr ||
        (PyArray_API == nullptr && std::strcmp(Py_TYPE(exporter)->tp_name, "numpy.ndarray") != 0)) {
        return std::move(pins); // not numpy's, as numpy is not loaded
    }
    importNumpy();
    // A view's memory belongs to the array under it, whose resizing would free it, so the whole
    // chain of bases is pinned. It ends at a null base or at one that is not an array, such as the
    // capsule made by adoptCoords.
    for (PyObject* array = exporter; array != nullptr && PyArray_Check(array);
         array = PyArray_BASE(reinterpret_cast<PyArrayObject*>(array))) {
        auto pin = py::reinterpret_steal<py::object>(PyWeakref_NewRef(array, nullptr));
        if (!pin) {
            throw py::error_already_set();
        }
        pins.append(pin);
    }
    return std::move(pins);
}

py::object newArray(const Polyline& points)
{
    importNumpy();
    npy_intp shape[2] = {static_cast<npy_intp>(points.size()), 2};
    auto array = py::reinterpret_steal<py::object>(PyArray_SimpleNew(2, shape, NPY_DOUBLE));
    if (!array) {
        throw py::error_already_set();
    }
    // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
    if (!points.empty()) {
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.ptr())), points.data(),
                    points.size() * sizeof(Polyline::value_type));
    }
    return array;
}

py::object adoptArray(std::unique_ptr<Polyline> points)
{
    // Without a first element there is no address to hand over below, so an empty list becomes a
    // fresh array of shape (0, 2).
    if (points->empty()) {
        return newArray(*points);
    }
    importNumpy();
    auto owner = py::reinterpret_steal<py::object>(
        PyCapsule_New(points.get(), nullptr, [](PyObject* capsule) {
            delete static_cast<Polyline*>(PyCapsule_GetPointer(capsule, nullptr));
        }));
    if (!owner) {
        throw py::error_already_set();
    }
    // Released only once the capsule exists: before that the unique_ptr frees the list on failure,
    // afterwards the capsule does. Holding both at once would free it twice.
    Polyline* owned = points.release();
    npy_intp shape[2] = {static_cast<npy_intp>(owned->size()), 2};
    auto array = py::reinterpret_steal<py::object>(
        PyArray_SimpleNewFromData(2, shape, NPY_DOUBLE, &(*owned)[0].first));
    if (!array) {
        throw py::error_already_set();
    }
    // The array owns the decoded list from here (the reference is stolen).
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.ptr()),
                              owner.release().ptr()) != 0) {
        // PyArray_SetBaseObject takes the capsule's reference even when it fails, so nothing is
        // left to release here.
        throw py::error_already_set();
    }
    return array;
}

namespace {

// A numpy array of `dims` that owns the vector `values` (moved to the heap).
template <typename Vector>
py::object adoptVector(Vector values, int type, int ndim, npy_intp* shape)
{
    importNumpy();
    auto owned = std::make_unique<Vector>(std::move(values));
    auto owner = py::reinterpret_steal<py::object>(
        PyCapsule_New(owned.get(), nullptr, [](PyObject* capsule) {
            delete static_cast<Vector*>(PyCapsule_GetPointer(capsule, nullptr));
        }));
    if (!owner) {
        throw py::error_already_set();
    }
    Vector* kept = owned.release();
    // The address is taken from the vector on the heap, after the move. data() may be null for an
    // empty vector, and numpy then allocates memory of its own, so no separate case is needed as
    // in adoptArray.
    auto array = py::reinterpret_steal<py::object>(
        PyArray_SimpleNewFromData(ndim, shape, type, static_cast<void*>(kept->data())));
    if (!array) {
        throw py::error_already_set();
    }
    // The array owns the vector from here (the reference is stolen).
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.ptr()),
                              owner.release().ptr()) != 0) {
        throw py::error_already_set();
    }
    return array;
}

} // namespace

py::object adoptCoords(std::vector<double> coords)
{
    // Read before the vector is moved from. Six doubles give shape (3, 2); the count is expected
    // to be even.
    npy_intp shape[2] = {static_cast<npy_intp>(coords.size() / 2), 2};
    return adoptVector(std::move(coords), NPY_DOUBLE, 2, shape);
}

static_assert(sizeof(std::size_t) == sizeof(std::int64_t),
              "offsets are handed to numpy as int64 without a copy");

py::object adoptOffsets(std::vector<std::size_t> offsets)
{
    // One more than the number of lines, so even an empty column gives an array of one offset, the
    // starting 0.
    npy_intp shape[1] = {static_cast<npy_intp>(offsets.size())};
    return adoptVector(std::move(offsets), NPY_INT64, 1, shape);
}

// The counterpart of numpyDoubles for offsets, with the same borrowed pointer and the same quiet
// null. An empty array is accepted with `count` 0, so the caller must check that before reading
// the first offset.
const std::int64_t* numpyInt64s(PyObject* object, std::size_t& count)
{
    if (std::strcmp(Py_TYPE(object)->tp_name, "numpy.ndarray") != 0) {
        return nullptr;
    }
    importNumpy();
    if (!PyArray_CheckExact(object)) {
        return nullptr;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    // Other integer types, such as int32 or uint64, are refused here, and encode_many then has
    // numpy convert them. The stride matters only when there is a second element to step to.
    if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != NPY_INT64 ||
        !PyArray_ISNOTSWAPPED(array) || !PyArray_ISALIGNED(array) ||
        (PyArray_DIMS(array)[0] > 1 && PyArray_STRIDES(array)[0] != sizeof(std::int64_t))) {
        return nullptr;
    }
    count = static_cast<std::size_t>(PyArray_DIMS(array)[0]);
    return static_cast<const std::int64_t*>(PyArray_DATA(array));
}

} // namespace pymodule
