#pragma once

#include "pyx/python.hpp"

// Definitions of the module's functions, one per entry point.
namespace ixn {

PyMethodDef* backend_version_def();

// The classes, each made by a factory that returns a new reference.
PyObject* varno_reader_type(PyObject* module);
PyObject* varno_writer_type(PyObject* module);

}  // namespace ixn
