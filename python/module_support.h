// module_support.h - what the module's source files share: how a function
// is defined, how it reads its arguments, and how the library's errors reach
// Python, in Python's words.
//
// A function is a CPython builtin of the module, as the standard library's
// C modules define theirs: a PyMethodDef made by function(), called with
// METH_FASTCALL | METH_KEYWORDS, whose docstring begins with its text
// signature ("name($module, a, b=5)\n--\n\n"). Added by addFunctions(), its
// `self` is the module, so it has the module's __module__, its __qualname__
// is its name, it pickles by reference and inspect.signature reads it. Its
// body runs inside guarded(), reads its arguments with Arguments (and its
// precision(), flag(), encoded()), and raises by throwing (raise(), or pybind11's
// error_already_set for a pending Python exception). A source file of the
// module defines one so, and the module's init adds its table:
//
//   PyObject* lengthFunction(PyObject*, PyObject* const* args, Py_ssize_t nargs,
//                            PyObject* kwnames)
//   {
//       return guarded([&] {
//           static const char* const names[] = {"expression"};
//           const Arguments a("length", names, 1, args, nargs, kwnames);
//           return PyLong_FromSize_t(a.encoded(0).size());
//       });
//   }
//   PyMethodDef lengthFunctions[] = {
//       function("length", lengthFunction, "length($module, expression)\n--\n\nBytes."), {}};
//   ... addFunctions(m, lengthFunctions); // in PYBIND11_MODULE

#ifndef POLYLINEENCODER_PYTHON_MODULE_SUPPORT_H
#define POLYLINEENCODER_PYTHON_MODULE_SUPPORT_H

#include "polylineencoder.h"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pymodule {

namespace py = pybind11;
using Polyline = PolylineEncoder::Polyline;

using FastFunction = PyObject* (*)(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames);

// A module-level function; `doc` begins with its text signature.
PyMethodDef function(const char* name, FastFunction call, const char* doc);

// Adds the functions of `table`, which ends with {} and outlives the module.
void addFunctions(py::module_& m, PyMethodDef* table);

// Sets a Python exception of `type` and throws it.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// Runs `body` (returning a new reference, or null with an exception set); a
// C++ exception leaving it becomes the Python exception: a pending one is
// raised, std::bad_alloc is a MemoryError, the library's invalid_argument a
// ValueError and out_of_range an IndexError with its message (calls that know
// the input word these first: encodeFault, decodeFault), another a
// RuntimeError.
void raiseCurrentException() noexcept;
template <typename Body> PyObject* guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        raiseCurrentException();
        return nullptr;
    }
}

// A call's arguments, by the place of their parameter (null where not given),
// or a TypeError worded as Python's own functions word it. `names` must
// outlive it.
class Arguments {
public:
    // `names` lists the parameters; the first `required` must be given.
    template <std::size_t N>
    Arguments(const char* function, const char* const (&names)[N], std::size_t required,
              PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
        : m_function(function), m_names(names)
    {
        static_assert(N <= kMost, "too many parameters");
        gather(N, required, args, nargs, kwnames);
    }
    // A function of no parameters.
    Arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
        : m_function(function), m_names(nullptr)
    {
        gather(0, 0, args, nargs, kwnames);
    }

    PyObject* operator[](std::size_t place) const { return m_given[place]; }

    // The argument as a precision (5 if not given): an int (or anything with
    // __index__, but no float) from 0 to 6.
    int precision(std::size_t place) const;
    // The argument as a bool (`otherwise` if not given): True, False or
    // numpy.bool_.
    bool flag(std::size_t place, bool otherwise) const;
    // The argument as an encoded polyline: a str (its UTF-8 bytes) or bytes.
    std::string_view encoded(std::size_t place) const;

    // Raises "f() argument 'name' must be <expected>, not <type>".
    [[noreturn]] void wrongType(std::size_t place, const char* expected) const;

private:
    static constexpr std::size_t kMost = 8;
    void gather(std::size_t count, std::size_t required, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames);

    const char* m_function;
    const char* const* m_names;
    PyObject* m_given[kMost] = {};
};

// The library's encode failure for these coordinates (`points` points, two
// doubles each, in `format`'s order), in Python's words: "point 0: latitude is
// not a number".
std::string encodeFault(const std::invalid_argument& fault, const double* coords,
                        std::size_t points, const PolylineEncoder::Format& format);

// The library's decode failure for `encoded`, in Python's words: "the string
// ends inside a value at byte 11".
std::string decodeFault(std::string_view encoded);

// A list of (first, second) tuples of floats; the tuples are untracked by
// the garbage collector as they are made (a pair of floats can be in no
// reference cycle), so that keeping the list costs collections nothing.
py::object newTupleList(const Polyline& points);

// A float64 numpy array of shape (n, 2): a copy of `points`, or one that
// owns them (freed with it). numpy is imported at the first.
py::object newArray(const Polyline& points);
py::object adoptArray(std::unique_ptr<Polyline> points);

// Float64 numpy arrays that own `coords` (shape (size / 2, 2)) and
// `offsets` (int64, shape (size,)), freed with them: no copy.
py::object adoptCoords(std::vector<double> coords);
py::object adoptOffsets(std::vector<std::size_t> offsets);

// The numbers of a numpy array (the type itself) of one dimension of
// aligned native int64, contiguous, read from numpy's fields, with `count`
// set; null for any other object (as numpyDoubles).
const std::int64_t* numpyInt64s(PyObject* object, std::size_t& count);

// The coordinates of a numpy array (the type itself) of shape (n, 2) of
// aligned native float64 whose rows are two adjacent doubles, read from
// numpy's own fields, with `points` set; null for any other object. This
// costs a fraction of a buffer request (whose format string numpy builds
// each time); the caller holds the GIL, or pins the array, while it reads.
const double* numpyDoubles(PyObject* object, std::size_t& points);

// Weak references that keep numpy from resizing `exporter` (or what a
// memoryview shows), if it is a numpy array, and the array that owns its
// memory, while the caller holds them:
// numpy's resize(refcheck=False) frees the memory under a held buffer, but
// refuses an array that a weak reference refers to.
py::object pinArray(PyObject* exporter);

// Adds decode_many and encode_many (batch.cpp).
void addBatchFunctions(py::module_& m);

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

} // namespace pymodule

#endif // POLYLINEENCODER_PYTHON_MODULE_SUPPORT_H
