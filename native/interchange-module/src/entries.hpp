#pragma once

#include "pyx/python.hpp"

// Definitions of the module's functions, one per entry point.
namespace ixn {

PyMethodDef* backend_version_def();

// Native PO.
PyObject* po_reader_type(PyObject* module);
PyMethodDef* materialize_po_def();
PyMethodDef* export_base_po_def();

}  // namespace ixn
