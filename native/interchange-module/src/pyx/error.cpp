/*
 * Turns failures of native code into pending Python exceptions. An ErrorValue holds plain C++
 * data, so it can be built and thrown without touching the interpreter; raise later picks the
 * Python class and sets the indicator. Failures nobody expected go to a separate exception type,
 * created on first use.
 */
#include "pyx/error.hpp"

#include <mutex>
#include <stdexcept>

#include "pyx/ref.hpp"

namespace pyx {

namespace {

constexpr const char* kDefaultInternalText = "native code failed";

// The exception raised for a failure that the native code did not expect;
// it carries the text of the failure that caused it.
class InternalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

ErrorValue ErrorValue::io(varno::IoError error, std::optional<std::string> filename) {
  ErrorValue value(Class::Io, error.message);
  // The message was copied into the value above, before this move empties `error`. Setting io_
  // here is what lets raise dereference it unchecked for Class::Io.
  value.io_ = std::move(error);
  value.filename_ = std::move(filename);
  return value;
}

PyObject* exception_for_kind(varno::IoErrorKind kind) noexcept {
  using K = varno::IoErrorKind;
  switch (kind) {
    case K::NotFound: return PyExc_FileNotFoundError;
    case K::PermissionDenied: return PyExc_PermissionError;
    case K::ConnectionRefused: return PyExc_ConnectionRefusedError;
    case K::ConnectionReset: return PyExc_ConnectionResetError;
    case K::ConnectionAborted: return PyExc_ConnectionAbortedError;
    case K::BrokenPipe: return PyExc_BrokenPipeError;
    case K::AlreadyExists: return PyExc_FileExistsError;
    case K::WouldBlock: return PyExc_BlockingIOError;
    case K::NotADirectory: return PyExc_NotADirectoryError;
    case K::IsADirectory: return PyExc_IsADirectoryError;
    case K::TimedOut: return PyExc_TimeoutError;
    case K::Interrupted: return PyExc_InterruptedError;
    case K::OutOfMemory: return PyExc_MemoryError;
    case K::InvalidData:
    case K::InvalidInput:
    case K::UnexpectedEof:
    case K::WriteZero:
    case K::Other: return PyExc_OSError;
  }
  // Reached only by a value that matches no enumerator above.
  return PyExc_OSError;
}

namespace {

// Messages may carry a path given as bytes that are not UTF-8: they decode
// back to the str the caller passed, as os.fsdecode gives it.
Ref message_text(std::string_view text) {
  return Ref(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
}

void set_message(PyObject* type, std::string_view text) {
  // If decoding or creating the text fails, that error stays pending in place of the intended one.
  Ref message = message_text(text);
  if (message) PyErr_SetObject(type, message.get());
}

void raise_io(const varno::IoError& io, const std::optional<std::string>& filename) {
  PyObject* type = exception_for_kind(io.kind);
  // MemoryError has no errno or filename fields, and without an errno the three-argument form has
  // nothing to start with, so both cases carry the message alone.
  if (type == PyExc_MemoryError || !io.os_errno.has_value()) {
    set_message(type, io.message);
    return;
  }
  Ref number(PyLong_FromLong(*io.os_errno));
  Ref message = message_text(io.message);
  Ref name = filename ? message_text(*filename) : Ref::borrow(Py_None);
  // Whichever creation failed has left its own exception pending, so returning is enough.
  if (!number || !message || !name) return;
  Ref args(PyTuple_Pack(3, number.get(), message.get(), name.get()));
  if (!args) return;
  Ref exc(PyObject_Call(type, args.get(), nullptr));
  if (!exc) return;
  // The class is read from the instance because calling OSError itself may yield a subclass chosen
  // by errno: kind Other with ENOENT produces a FileNotFoundError object.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
}

}  // namespace

void ErrorValue::raise() const {
  switch (class_) {
    case Class::Value: set_message(PyExc_ValueError, message_); return;
    case Class::Type: set_message(PyExc_TypeError, message_); return;
    case Class::Runtime: set_message(PyExc_RuntimeError, message_); return;
    case Class::OS: set_message(PyExc_OSError, message_); return;
    case Class::Memory: set_message(PyExc_MemoryError, message_); return;
    case Class::Internal: raise_internal_failure(message_); return;
    case Class::Io: raise_io(*io_, filename_); return;
  }
}

// The static keeps the reference for the life of the process; callers get a borrowed one.
PyObject* internal_failure_type() {
  static std::once_flag once;
  static PyObject* type = nullptr;
  std::call_once(once, [] {
    type = PyErr_NewExceptionWithDoc("varno._interchange_native.NativeFailure",
                                     "Internal failure of the native library.", PyExc_BaseException, nullptr);
  });
  return type;
}

void raise_internal_failure(std::string_view message) {
  PyObject* type = internal_failure_type();
  if (type == nullptr) return;  // creating the class failed; its error is pending
  const std::string text = message.empty() ? std::string(kDefaultInternalText) : std::string(message);
  PyErr_SetString(type, text.c_str());
}

// The pending exception is taken out first, since calling a method with an error set is not
// allowed. A failure to add the note is cleared, so the original exception is what comes back;
// restoring it also gives up the reference held here.
void add_parameter_note(const char* name) noexcept {
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return;
  Ref note(PyUnicode_FromFormat("while processing '%s'", name));
  if (note) {
    Ref result(PyObject_CallMethod(exc, "add_note", "O", note.get()));
    if (!result) PyErr_Clear();
  } else {
    PyErr_Clear();
  }
  PyErr_SetRaisedException(exc);
}

// The pending error is reported first because the exception raised later would replace it.
// `guarded` catches the throw as a std::exception and raises the internal failure with this text,
// for example "could not create a Python list".
void creation_failed(const char* what) {
  if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
  throw InternalFailure(std::string("could not create a Python ") + what);
}

}  // namespace pyx
