// The texts of the JSON i18n writer: a batch of units in, each unit's text
// for every file out, made ready as the export projection makes them, so
// that a unit with tag records is never copied into a new Python record.

#include <string>
#include <string_view>
#include <vector>

#include "arg_values.hpp"
#include "json_i18n_files.hpp"
#include "json_i18n_texts.hpp"
#include "placeholder_args.hpp"
#include "plain_units.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/error.hpp"
#include "pyx/ref.hpp"

namespace ixn {

namespace {

using arg_values::type_error;
using pyx::Ref;
using json_files::FileLocale;

// A text as a str: the object it was read from while it stands as read.
PyObject* text_object(std::string_view text, PyObject* read) {
  if (read != nullptr) return Py_NewRef(read);
  return pyx::check_created(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr), "str");
}

// What the file shows for the unit: its text there when it has one, else
// its source.
PyObject* file_text(const plain::PlainUnit& unit, const FileLocale& file, std::ptrdiff_t entry) {
  PyObject* read = nullptr;
  const std::string_view text = json_files::shown_text(unit, file, entry, read);
  return text_object(text, read);
}

constexpr pyx::Param kTextsParams[] = {{"items", true},  {"start", true},  {"locales", true},
                                       {"folded_locales", true}, {"legacy_locales", true}, {"undo", true}};
constexpr pyx::Signature kTexts{"json_i18n_texts", kTextsParams};

constexpr std::size_t kBatchUnits = 512;

PyObject* json_i18n_texts(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<6>(kTexts, argv, nargs, kwnames);
    PyObject* items = bound[0];
    if (!PyList_Check(items)) type_error("list", items);
    const long start = arg_values::integer(bound[1]);
    if (start < 0 || start > PyList_GET_SIZE(items)) {
      PyErr_SetString(PyExc_ValueError, "start lies outside the items");
      throw pyx::PythonErrorSet{};
    }
    const std::vector<FileLocale> files = json_files::locales_arg(bound[2], bound[3], bound[4]);
    const long undo = arg_values::integer(bound[5]);
    if (undo < 0 || undo > 2) {
      PyErr_SetString(PyExc_ValueError, "undo must be 0, 1 or 2");
      throw pyx::PythonErrorSet{};
    }
    plain::PlainBatch batch(items, start, plain::Needs{}, static_cast<plain::Undo>(undo));
    std::vector<std::ptrdiff_t> entries;
    batch.take(static_cast<Py_ssize_t>(kBatchUnits),
               [&](std::size_t first) { json_files::add_file_entries(entries, batch, first, files); });
    const auto& units = batch.units();
    Ref texts(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(units.size())), "list"));
    for (std::size_t u = 0; u < units.size(); ++u) {
      Ref row(pyx::check_created(PyTuple_New(static_cast<Py_ssize_t>(files.size())), "tuple"));
      for (std::size_t f = 0; f < files.size(); ++f) {
        PyTuple_SET_ITEM(row.get(), static_cast<Py_ssize_t>(f),
                         file_text(units[u], files[f], entries[u * files.size() + f]));
      }
      PyList_SET_ITEM(texts.get(), static_cast<Py_ssize_t>(u), row.release());
    }
    Ref stop(pyx::check_created(PyLong_FromSsize_t(batch.stop()), "int"));
    return PyTuple_Pack(2, texts.get(), stop.get());
  });
}

PyMethodDef kJsonI18nTextsDef{"json_i18n_texts", pyx::fastcall(json_i18n_texts), METH_FASTCALL | METH_KEYWORDS,
                              "json_i18n_texts(items, start, locales, folded_locales, legacy_locales, undo)\n--\n\n"};

}  // namespace

PyMethodDef* json_i18n_texts_def() { return &kJsonI18nTextsDef; }

}  // namespace ixn
