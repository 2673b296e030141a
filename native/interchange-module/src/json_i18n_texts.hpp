#pragma once

#include "pyx/python.hpp"

// The text reader of the JSON i18n exporter.
namespace ixn {

PyMethodDef* json_i18n_texts_def();

}  // namespace ixn
