/*
 * Converts Python call arguments to native values, opens PO input and passes warnings to the
 * Python logger. Opening has a fixed order: arguments are converted under the interpreter lock,
 * the input is opened without it, and the plural categories are then filled in by a Python helper
 * with the lock held again. A Python exception that is already set is signalled by PythonErrorSet;
 * other errors travel as an ErrorValue.
 */
#include "po_common.hpp"

#include <vector>

#include "pyx/args.hpp"
#include "pyx/entry.hpp"

namespace ixn::po {

std::string text_argument(PyObject* value, const char* name) {
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'str'", Py_TYPE(value)->tp_name);
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  // Null means the str has no UTF-8 form, as with a lone surrogate; the encoding error is already
  // set and only gains the note.
  if (data == nullptr) {
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  // The buffer belongs to the str, so the copy lets the text outlive it and be used without the
  // lock.
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> optional_text_argument(PyObject* value, const char* name) {
  // An omitted argument and None both give nullopt, while an empty str stays an empty text.
  if (value == nullptr || value == Py_None) return std::nullopt;
  return text_argument(value, name);
}

std::unique_ptr<varno::PoReaderState> open_input(PyObject* path, PyObject* source_locale, PyObject* target_locale,
                                                 PyObject* mode) {
  std::string path_text = pyx::path_arg(path, "path");
  auto source = optional_text_argument(source_locale, "source_locale");
  auto target = optional_text_argument(target_locale, "target_locale");
  // Only an omitted mode means auto: None reaches text_argument and raises TypeError.
  const std::string mode_text = mode != nullptr ? text_argument(mode, "mode") : std::string("auto");
  auto parsed = varno::parse_po_mode(mode_text);
  if (!parsed.ok()) throw po_error_into_pyerr(*parsed.error);
  varno::PoResult<std::unique_ptr<varno::PoReaderState>> opened = varno::PoError::msg("");
  {
    // Only native values may be touched in this block; building the error and calling Python wait
    // until the lock is back.
    pyx::AllowThreads unlocked;
    opened = varno::open_po_input(std::move(path_text), std::move(source), std::move(target), *parsed.value);
  }
  if (!opened.ok()) throw po_error_into_pyerr(*opened.error);
  std::unique_ptr<varno::PoReaderState> reader = std::move(*opened.value);
  apply_plural_categories(*reader);
  return reader;
}

std::size_t batch_size_argument(PyObject* value, const char* name) {
  if (value == nullptr) return 256;
  if (!PyLong_Check(value)) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'int'", Py_TYPE(value)->tp_name);
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  const unsigned long long size = PyLong_AsUnsignedLongLong(value);
  // The all-ones value is also a legal result, so only a set exception tells failure: -1 or 2^64
  // raises OverflowError, while 2^64-1 converts and falls to the range check.
  if (size == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  if (size < 1 || size > 16384) throw pyx::ErrorValue::value_error("batch_size must be between 1 and 16384");
  return static_cast<std::size_t>(size);
}

}  // namespace ixn::po

namespace ixn::po {

void apply_plural_categories(varno::PoReaderState& reader) {
  const auto& locale = reader.mode == varno::PoMode::Gettext ? reader.target_locale : reader.source_locale;
  std::string plural_forms;
  for (const auto& [key, value] : reader.header_fields) {
    if (key == "Plural-Forms") {
      plural_forms = value;
      break;
    }
  }
  // Without a locale or a rule there is nothing to derive from: earlier categories are dropped and
  // Python is not called.
  if (!locale || plural_forms.empty()) {
    reader.plural_categories.clear();
    return;
  }
  // The package's own derivation from the CLDR rules, so that both PO readers
  // give every plural index the same category.
  pyx::Ref module(PyImport_ImportModule("varno.messages.gettext_categories"));
  if (!module) throw pyx::PythonErrorSet{};
  pyx::Ref derive(PyObject_GetAttrString(module.get(), "gettext_form_categories"));
  if (!derive) throw pyx::PythonErrorSet{};
  pyx::Ref locale_text(PyUnicode_FromStringAndSize(locale->data(), static_cast<Py_ssize_t>(locale->size())));
  if (!locale_text) throw pyx::PythonErrorSet{};
  pyx::Ref forms_text(PyUnicode_FromStringAndSize(plural_forms.data(), static_cast<Py_ssize_t>(plural_forms.size())));
  if (!forms_text) throw pyx::PythonErrorSet{};
  pyx::Ref found(PyObject_CallFunctionObjArgs(derive.get(), locale_text.get(), forms_text.get(), nullptr));
  if (!found) throw pyx::PythonErrorSet{};
  pyx::Ref items(PySequence_Fast(found.get(), "plural categories must be a sequence"));
  if (!items) throw pyx::PythonErrorSet{};
  std::vector<std::optional<varno::NativePluralCategory>> categories;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
    if (item == Py_None) {
      // None keeps its place as an empty entry because position is the plural index: in (one,
      // None, other), other must stay at index 2.
      categories.emplace_back();
      continue;
    }
    pyx::Ref value(PyObject_GetAttrString(item, "value"));
    if (!value) throw pyx::PythonErrorSet{};
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.get(), &size);
    if (data == nullptr) throw pyx::PythonErrorSet{};
    categories.push_back(varno::parse_plural_category(std::string_view(data, static_cast<std::size_t>(size))));
  }
  // Assigned only after the whole sequence is read, so an exception above leaves the reader's
  // earlier categories in place.
  reader.plural_categories = std::move(categories);
}

}  // namespace ixn::po

namespace ixn::po {

void log_warnings(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  pyx::Ref module(PyImport_ImportModule("varno.core.logger"));
  if (!module) throw pyx::PythonErrorSet{};
  pyx::Ref logger(PyObject_GetAttrString(module.get(), "logger"));
  if (!logger) throw pyx::PythonErrorSet{};
  for (const auto& message : warnings) {
    // Malformed UTF-8 becomes replacement characters, so a bad byte does not turn a warning into
    // an exception.
    pyx::Ref text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text) throw pyx::PythonErrorSet{};
    // The message goes in as the argument of "%s", so a percent sign inside it is not taken for a
    // format directive.
    pyx::Ref done(PyObject_CallMethod(logger.get(), "warning", "sO", "%s", text.get()));
    if (!done) throw pyx::PythonErrorSet{};
  }
}

}  // namespace ixn::po
