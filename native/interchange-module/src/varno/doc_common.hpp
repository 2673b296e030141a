#pragma once

// Helpers shared by VarnoReader and VarnoWriter: argument binding for a
// constructor called with a tuple and a dict, argument conversions with the
// parameter note, and the mapping of document errors to Python exceptions.

#include <optional>
#include <string>
#include <vector>

#include "pyx/args.hpp"
#include "pyx/error.hpp"
#include "pyx/ref.hpp"
#include "varno/document_error.hpp"

namespace ixn::varno_doc {

// ndoc_error_into_pyerr: "VRXnnn at line L, column C: message" as OSError
// for kind Io and ValueError otherwise; a failure to open goes through
// io_error_into_pyerr with the path.
pyx::ErrorValue ndoc_error_into_pyerr(varno::DocumentError&& error);

// Lays a tuple and a dict out as a vectorcall argument list and binds it.
template <std::size_t N>
pyx::Bound<N> bind_new(const pyx::Signature& signature, PyObject* args, PyObject* kwargs) {
  std::vector<PyObject*> flat;
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  for (Py_ssize_t i = 0; i < nargs; ++i) flat.push_back(PyTuple_GET_ITEM(args, i));
  pyx::Ref kwnames;
  if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) {
    kwnames = pyx::Ref(pyx::check_created(PyTuple_New(PyDict_GET_SIZE(kwargs)), "tuple"));
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      PyTuple_SET_ITEM(kwnames.get(), k++, Py_NewRef(key));
      flat.push_back(value);
    }
  }
  return pyx::bind<N>(signature, flat.data(), nargs, kwnames.get());
}

// Conversions of one argument; a failure carries the note
// "while processing '<name>'".
std::string arg_str(PyObject* value, const char* name);
std::optional<std::string> arg_optional_str(PyObject* value, const char* name);
std::vector<std::string> arg_str_sequence(PyObject* value, const char* name);
bool arg_bool(PyObject* value, const char* name);
unsigned long long arg_unsigned(PyObject* value, const char* name);

// batch_size: 256 when omitted; 1 to 16,384, else ValueError.
std::size_t arg_batch_size(PyObject* value);

}  // namespace ixn::varno_doc
