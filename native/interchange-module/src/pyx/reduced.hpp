#pragma once

#include "pyx/ref.hpp"

namespace pyx {

// What __reduce_ex__ returns for an object that pickles and copies as
// `value` itself: `operator.getitem([value], 0)`, which gives the value
// back. For records that stand in for another object until it is built.
PyObject* reduced_as(Ref value);

}  // namespace pyx
