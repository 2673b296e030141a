#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pyx/python.hpp"
#include "varno/io_error.hpp"

namespace pyx {

// A Python error indicator is already set; the entry point only returns NULL.
struct PythonErrorSet {};

// An error carried as a value by native code, turned into a Python exception
// only when the entry point raises it (with the interpreter lock held).
class ErrorValue {
 public:
  enum class Class { Value, Type, Runtime, OS, Memory, Internal, Io };

  static ErrorValue value_error(std::string message) { return {Class::Value, std::move(message)}; }
  static ErrorValue type_error(std::string message) { return {Class::Type, std::move(message)}; }
  static ErrorValue runtime_error(std::string message) { return {Class::Runtime, std::move(message)}; }
  static ErrorValue os_error(std::string message) { return {Class::OS, std::move(message)}; }
  static ErrorValue memory_error(std::string message) { return {Class::Memory, std::move(message)}; }
  static ErrorValue internal(std::string message) { return {Class::Internal, std::move(message)}; }
  // An I/O error of the native document reader or writer, mapped onto the
  // OSError family by its kind; filename is dropped where Python has no slot.
  static ErrorValue io(varno::IoError error, std::optional<std::string> filename);

  Class error_class() const noexcept { return class_; }
  const std::string& message() const noexcept { return message_; }

  // Sets the Python error indicator. Needs the interpreter lock.
  void raise() const;

 private:
  ErrorValue(Class cls, std::string message) : class_(cls), message_(std::move(message)) {}

  Class class_;
  std::string message_;
  std::optional<varno::IoError> io_;
  std::optional<std::string> filename_;
};

// io_error_into_pyerr: the exception for an I/O error of the native
// document reader and writer.
inline ErrorValue io_error_into_pyerr(varno::IoError error, std::optional<std::string> filename) {
  return ErrorValue::io(std::move(error), std::move(filename));
}

// The Python exception class for one I/O error kind.
PyObject* exception_for_kind(varno::IoErrorKind kind) noexcept;

// The module's own exception for internal failures. It derives directly from
// BaseException so that `except Exception` does not swallow a broken invariant.
PyObject* internal_failure_type();
void raise_internal_failure(std::string_view message);

// Attaches the note "while processing '<name>'" to the pending exception.
void add_parameter_note(const char* name) noexcept;

// For an object the interpreter failed to create (a str, int, dict...):
// reports the pending error through the unraisable hook, then fails the call
// with the internal-failure exception.
[[noreturn]] void creation_failed(const char* what);

inline PyObject* check_created(PyObject* object, const char* what) {
  if (object == nullptr) creation_failed(what);
  return object;
}

}  // namespace pyx
