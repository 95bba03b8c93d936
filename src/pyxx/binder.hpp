// Binds vectorcall arguments (METH_FASTCALL | METH_KEYWORDS) to a fixed list of
// required parameters, each given by position or by keyword.
#pragma once

#include "ref.hpp"

#include <array>
#include <cstddef>

namespace pyxx {

template <std::size_t N>
struct Signature {
    const char* name;                   // bare function name, used in the messages
    std::array<const char*, N> params;  // parameter names, in order

    // Fills `out` with borrowed references. On failure sets the TypeError and
    // returns false. The order of the checks is part of the contract: too many
    // positionals, then (without keywords) an exact count, then the first
    // parameter that no keyword supplies, then the first stray keyword.
    bool bind(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
              std::array<PyObject*, N>& out) const {
        const Py_ssize_t n = static_cast<Py_ssize_t>(N);
        const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
        const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
        if (given > n || (nkw == 0 && given != n)) {
            return count_error(given);
        }
        for (Py_ssize_t i = 0; i < given; ++i) {
            out[static_cast<std::size_t>(i)] = args[i];
        }
        if (nkw == 0) {
            return true;
        }
        PyObject* const* kwvalues = args + given;
        for (Py_ssize_t i = given; i < n; ++i) {
            const Py_ssize_t k = find_keyword(kwnames, nkw, params[static_cast<std::size_t>(i)]);
            if (k < 0) {
                return count_error(i);
            }
            out[static_cast<std::size_t>(i)] = kwvalues[k];
        }
        if (nkw == n - given) {
            return true;  // every keyword was taken by a parameter after the positionals
        }
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            const Py_ssize_t index = param_index(key);
            if (index >= given) {
                continue;  // bound above
            }
            if (index >= 0) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                             name, key);
            } else {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", name,
                             key);
            }
            return false;
        }
        return true;
    }

private:
    bool count_error(Py_ssize_t number) const {
        PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                     name, "exactly", static_cast<Py_ssize_t>(N), N == 1 ? "" : "s", number);
        return false;
    }

    static bool same_name(PyObject* key, const char* param) {
        return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, param) == 0;
    }

    static Py_ssize_t find_keyword(PyObject* kwnames, Py_ssize_t nkw, const char* param) {
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            if (same_name(PyTuple_GET_ITEM(kwnames, k), param)) {
                return k;
            }
        }
        return -1;
    }

    Py_ssize_t param_index(PyObject* key) const {
        for (std::size_t i = 0; i < N; ++i) {
            if (same_name(key, params[i])) {
                return static_cast<Py_ssize_t>(i);
            }
        }
        return -1;
    }
};

}  // namespace pyxx
