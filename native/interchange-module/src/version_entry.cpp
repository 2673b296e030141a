/*
 * Gives Python a `backend_version()` function that takes no arguments and returns the native
 * version constant as a `str`.
 */
#include "entries.hpp"

#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "varno/version.hpp"

namespace ixn {

namespace {

constexpr pyx::Signature kSignature{"backend_version", {}};

PyObject* backend_version(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    pyx::bind<0>(kSignature, args, nargs, kwnames);
    // The length is passed along, so no terminating NUL is relied on.
    return pyx::check_created(PyUnicode_FromStringAndSize(varno::kBackendVersion.data(),
                                                          static_cast<Py_ssize_t>(varno::kBackendVersion.size())),
                              "str");
  });
}

PyMethodDef kDef{"backend_version", pyx::fastcall(backend_version),
                 METH_FASTCALL | METH_KEYWORDS, "backend_version()\n--\n\n"};

}  // namespace

// The definition is static because CPython function objects keep a pointer to it.
PyMethodDef* backend_version_def() { return &kDef; }

}  // namespace ixn
