/*
 * Passes batch sizes to an optional Python callable, which is checked once at construction;
 * without one, add does nothing, so callers need no test of their own.
 */
#include "progress_report.hpp"

#include "pyx/error.hpp"
#include "pyx/ref.hpp"
#include "pyx/values.hpp"

namespace ixn {

ProgressReport::ProgressReport(PyObject* callable) {
  if (callable == nullptr || callable == Py_None) return;
  if (!PyCallable_Check(callable)) {
    PyErr_Format(PyExc_TypeError, "callable or None object expected; got %s", Py_TYPE(callable)->tp_name);
    throw pyx::PythonErrorSet{};
  }
  callable_ = callable;
}

void ProgressReport::add(std::size_t count) const {
  if (callable_ == nullptr) return;
  pyx::Ref size(pyx::check_created(PyLong_FromSize_t(count), "int"));
  pyx::Ref result(PyObject_CallOneArg(callable_, size.get()));
  // Only an exception matters here; the returned object is released unread.
  if (!result) throw pyx::PythonErrorSet{};
}

}  // namespace ixn
