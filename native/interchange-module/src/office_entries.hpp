#pragma once

#include "pyx/python.hpp"

// The Office entry points: units built from the worker's UNIT frames, and
// the translations an Office export sends back, made once per document.
namespace ixn {

PyMethodDef* decode_office_unit_frames_def();
PyMethodDef* office_translation_records_def();
PyMethodDef* encode_translation_unit_frame_def();

}  // namespace ixn
