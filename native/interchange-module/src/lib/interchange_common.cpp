/*
 * Converts values at the boundary between Python and the reader library: arguments come in as
 * checked C++ strings, booleans and enums, and finished records go out as tuples. A failure leaves
 * as a C++ exception, PythonErrorSet where Python's error is already set and ErrorValue where the
 * exception is still to be raised. Records are built through a BatchStrings passed in by the
 * caller, so its lifetime decides how long repeated short texts share one str.
 */
#include "lib/interchange_common.hpp"

#include "convert/from_python.hpp"
#include "convert/to_python.hpp"
#include "varno/quote.hpp"

namespace ixn::lib {

pyx::ErrorValue interchange_error_into_pyerr(const varno::InterchangeError& error) {
  switch (error.kind) {
    case varno::InterchangeError::Kind::Message: return pyx::ErrorValue::value_error(error.message);
    case varno::InterchangeError::Kind::Xml: return pyx::ErrorValue::value_error("invalid XML: " + error.message);
    case varno::InterchangeError::Kind::Io: return pyx::ErrorValue::os_error(error.io.message);
  }
  // Reached only if kind holds a value outside the enumerators above.
  return pyx::ErrorValue::value_error(error.message);
}

std::string text_arg(PyObject* value, const char* name) {
  try {
    return convert::py_text(value);
  } catch (const pyx::PythonErrorSet&) {
    // The note goes onto the error that is already set, and the same exception then travels on.
    pyx::add_parameter_note(name);
    throw;
  }
}

std::optional<std::string> optional_text_arg(PyObject* value, const char* name) {
  // A missing argument and an explicit None both give nullopt, while an empty str stays a value.
  if (value == nullptr || value == Py_None) return std::nullopt;
  return text_arg(value, name);
}

bool bool_arg(PyObject* value, const char* name) {
  if (value == nullptr) return false;
  // Tests the type, not truthiness: 1 or "yes" raises TypeError.
  if (!PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'bool'", Py_TYPE(value)->tp_name);
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  return value == Py_True;
}

varno::InterchangeKind parse_format_name(const std::string& value) {
  // The match is exact, so "XLIFF" is refused.
  if (value == "xliff") return varno::InterchangeKind::Xliff;
  if (value == "tmx") return varno::InterchangeKind::Tmx;
  throw pyx::ErrorValue::value_error("format_name must be 'tmx' or 'xliff', got " + varno::quote_text(value));
}

varno::ReaderMode parse_mode_name(const std::string& value) {
  if (auto mode = varno::parse_reader_mode(value)) return *mode;
  throw pyx::ErrorValue::value_error("mode must be 'full', 'text', or 'text_status', got " + varno::quote_text(value));
}

pyx::Ref py_str(std::string_view text) {
  // With surrogatepass a lone surrogate encoded as three bytes decodes (ED A0 80 gives U+D800);
  // other malformed bytes still raise UnicodeDecodeError.
  return pyx::Ref(pyx::check_created(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass"), "str"));
}

pyx::Ref BatchStrings::get(std::string_view text) {
  // The limit counts bytes, not characters: a text of 64 bytes is looked up, one of 65 gets a new
  // str.
  if (text.size() > kMaxLength) return py_str(text);
  for (const auto& [known, object] : entries_) {
    if (known == text) return pyx::Ref::borrow(object.get());
  }
  pyx::Ref made = py_str(text);
  // Nothing is evicted: once the table is full, a new text still gets its str but is not
  // remembered.
  if (entries_.size() < kMaxEntries) entries_.emplace_back(std::string(text), pyx::Ref::borrow(made.get()));
  return made;
}

pyx::Ref record_to_tuple(varno::InterchangeRecord&& record, BatchStrings& strings) {
  pyx::Ref pairs(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(record.target_pairs.size())), "list"));
  for (std::size_t i = 0; i < record.target_pairs.size(); ++i) {
    pyx::Ref locale = strings.get(record.target_pairs[i].first);
    pyx::Ref text = py_str(record.target_pairs[i].second);
    pyx::Ref pair(pyx::check_created(PyTuple_Pack(2, locale.get(), text.get()), "tuple"));
    // PyList_SET_ITEM steals the reference, hence release().
    PyList_SET_ITEM(pairs.get(), static_cast<Py_ssize_t>(i), pair.release());
  }
  // No target gives None, an empty target gives "".
  pyx::Ref target = record.target ? py_str(*record.target) : pyx::Ref::borrow(Py_None);
  pyx::Ref raw = record.raw_xml ? pyx::Ref(pyx::check_created(
                                      PyBytes_FromStringAndSize(record.raw_xml->data(),
                                                                static_cast<Py_ssize_t>(record.raw_xml->size())),
                                      "bytes"))
                                : pyx::Ref::borrow(Py_None);
  pyx::Ref complex = pyx::Ref::borrow(record.complex ? Py_True : Py_False);
  pyx::Ref unit_id = py_str(record.unit_id);
  pyx::Ref source = py_str(record.source);
  pyx::Ref status = strings.get(record.status);
  pyx::Ref extensions(pyx::check_created(PyDict_New(), "dict"));
  for (const auto& [key, value] : record.extensions) {
    pyx::Ref k = strings.get(key);
    pyx::Ref v = strings.get(value);
    // PyDict_SetItem takes references of its own, so k and v still drop theirs. A repeated key
    // keeps its last value.
    if (PyDict_SetItem(extensions.get(), k.get(), v.get()) < 0) pyx::creation_failed("dict");
  }
  // The fields are told apart by position alone, so their order is part of what Python callers
  // rely on.
  return pyx::Ref(pyx::check_created(PyTuple_Pack(8, complex.get(), unit_id.get(), source.get(), target.get(),
                                                  pairs.get(), status.get(), extensions.get(), raw.get()),
                                     "tuple"));
}

}  // namespace ixn::lib
