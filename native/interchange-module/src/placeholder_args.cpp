/*
 * Converts the Python arguments of the placeholder functions to C++ values and turns the option
 * values into the engine's options. Each converter checks the Python type before it reads the
 * value, and on failure leaves a Python exception set and throws. `option_arguments` runs the
 * converters over seven slots, and `build_options` passes their result to the engine library.
 * Those last steps throw an error that carries its own message instead.
 */
#include "placeholder_args.hpp"

#include <variant>

#include "pyx/error.hpp"
#include "pyx/ref.hpp"

namespace ixn::placeholder_args {

namespace {

// Call only with a Python exception already set: the note is added to it, and the thrown object
// carries no message.
[[noreturn]] void fail_with_note(const char* name) {
  pyx::add_parameter_note(name);
  throw pyx::PythonErrorSet{};
}

[[noreturn]] void type_mismatch(PyObject* value, const char* expected, const char* name) {
  PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", Py_TYPE(value)->tp_name, expected);
  fail_with_note(name);
}

std::string utf8_of(PyObject* value, const char* name) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  // A lone surrogate such as U+D800 has no UTF-8 form, so a real `str` can still fail here.
  if (data == nullptr) fail_with_note(name);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::string text(PyObject* value, const char* name) {
  if (!PyUnicode_Check(value)) type_mismatch(value, "str", name);
  return utf8_of(value, name);
}

void OwnedText::assign(const char* data, std::size_t size, bool ascii) {
  char* target = inline_.data();
  // 240 bytes still fit inline; 241 go to the heap.
  if (size > kInline) {
    // Left uninitialised: every byte is written just below.
    heap_ = std::make_unique_for_overwrite<char[]>(size);
    target = heap_.get();
  }
  if (size > 0) std::memcpy(target, data, size);
  // Points into this object or its heap block, so a memberwise copy would refer to the wrong
  // storage.
  data_ = target;
  size_ = size;
  ascii_ = ascii;
}

void copy_text(PyObject* value, const char* name, OwnedText& out) {
  if (!PyUnicode_Check(value)) type_mismatch(value, "str", name);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) fail_with_note(name);
  out.assign(data, static_cast<std::size_t>(size), PyUnicode_IS_ASCII(value) != 0);
}

std::optional<std::vector<std::string>> texts(PyObject* value, const char* name) {
  if (value == nullptr || value == Py_None) return std::nullopt;
  // A single text is refused rather than read as a list of its characters.
  if (PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "expected a sequence of 'str', got a single 'str'");
    fail_with_note(name);
  }
  // Bytes pass this check, but their items are ints and fail the `str` check below.
  if (!PySequence_Check(value)) type_mismatch(value, "Sequence", name);
  const Py_ssize_t size = PySequence_Size(value);
  if (size < 0) fail_with_note(name);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    // A new reference, released by `Ref` on each pass and when a check throws.
    pyx::Ref item(PySequence_GetItem(value, i));
    if (!item) fail_with_note(name);
    if (!PyUnicode_Check(item.get())) type_mismatch(item.get(), "str", name);
    out.push_back(utf8_of(item.get(), name));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool flag(PyObject* value, const char* name) {
  if (!PyBool_Check(value)) type_mismatch(value, "bool", name);
  // Only two bool objects exist, so identity is enough; the int 1 was refused above.
  return value == Py_True;
}

std::optional<std::uint64_t> limit(PyObject* value, const char* name) {
  if (value == nullptr || value == Py_None) return std::nullopt;
  if (!PyLong_Check(value)) type_mismatch(value, "int", name);
  const unsigned long long number = PyLong_AsUnsignedLongLong(value);
  // 2**64 - 1 equals the error value, so only a pending exception tells them apart; -1 and 2**64
  // raise OverflowError.
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) fail_with_note(name);
  return static_cast<std::uint64_t>(number);
}

OptionArguments option_arguments(PyObject* const* values) {
  OptionArguments out;
  out.syntaxes = texts(values[0], "syntaxes");
  out.gettext_flags = texts(values[1], "gettext_flags");
  // Omission keeps the default of true, but an explicit None is a TypeError, unlike for the other
  // six.
  if (values[2] != nullptr) out.auto_detect = flag(values[2], "auto_detect");
  out.limits.max_input_bytes = limit(values[3], "max_input_bytes");
  out.limits.max_occurrences = limit(values[4], "max_occurrences");
  out.limits.max_placeholder_bytes = limit(values[5], "max_placeholder_bytes");
  out.limits.max_nesting = limit(values[6], "max_nesting");
  return out;
}

varno::placeholder::PlaceholderOptions build_options(const OptionArguments& arguments) {
  auto built = varno::placeholder::build_placeholder_options(arguments.syntaxes, arguments.gettext_flags,
                                                             arguments.auto_detect, arguments.limits);
  // A string in the result is the refusal message.
  if (auto* message = std::get_if<std::string>(&built)) throw pyx::ErrorValue::value_error(std::move(*message));
  return std::get<varno::placeholder::PlaceholderOptions>(std::move(built));
}

void raise_engine_error(const varno::placeholder::PlaceholderError& error) {
  throw pyx::ErrorValue::value_error(error.text());
}

}  // namespace ixn::placeholder_args
