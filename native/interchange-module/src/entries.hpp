#pragma once

#include "pyx/python.hpp"

// Definitions of the module's functions, one per entry point.
namespace ixn {

PyMethodDef* backend_version_def();

}  // namespace ixn
