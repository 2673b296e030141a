// The texts of the JSON i18n writer: a batch of units in, each unit's text
// for every file out, made ready as the export projection makes them, so
// that a unit with tag records is never copied into a new Python record.

#include <string>
#include <string_view>
#include <vector>

#include "arg_values.hpp"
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

// A file's locale: the target locale it shows, lowered, whether the
// single-target text stands for it; `only` for a file of no locale, which
// shows the unit's one target.
struct FileLocale {
  std::string locale;
  std::string folded;
  bool legacy = false;
  bool only = false;
};

std::string text_arg(PyObject* value) {
  if (!PyUnicode_Check(value)) type_error("str", value);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) throw pyx::PythonErrorSet{};
  return std::string(data, static_cast<std::size_t>(size));
}

std::vector<FileLocale> locales_arg(PyObject* locales, PyObject* folded, PyObject* legacy) {
  if (!PyTuple_Check(locales)) type_error("tuple", locales);
  if (!PyTuple_Check(folded)) type_error("tuple", folded);
  if (!PyTuple_Check(legacy)) type_error("tuple", legacy);
  const Py_ssize_t count = PyTuple_GET_SIZE(locales);
  if (PyTuple_GET_SIZE(folded) != count || PyTuple_GET_SIZE(legacy) != count) {
    PyErr_SetString(PyExc_ValueError, "one folded locale and one legacy flag per locale expected");
    throw pyx::PythonErrorSet{};
  }
  std::vector<FileLocale> files;
  for (Py_ssize_t i = 0; i < count; ++i) {
    FileLocale file;
    PyObject* locale = PyTuple_GET_ITEM(locales, i);
    if (locale == Py_None) {
      file.only = true;
    } else {
      file.locale = text_arg(locale);
      file.folded = text_arg(PyTuple_GET_ITEM(folded, i));
      file.legacy = placeholder_args::flag(PyTuple_GET_ITEM(legacy, i), "legacy");
    }
    files.push_back(std::move(file));
  }
  return files;
}

// A text as a str: the object it was read from while it stands as read.
PyObject* text_object(std::string_view text, PyObject* read) {
  if (read != nullptr) return Py_NewRef(read);
  return pyx::check_created(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr), "str");
}

// What the file shows for the unit: its text there when it has one, else
// its source.
PyObject* file_text(const plain::PlainUnit& unit, const FileLocale& file, std::ptrdiff_t entry) {
  std::optional<std::string_view> text;
  PyObject* read = nullptr;
  if (file.only && unit.targets.size() == 1) {
    text = unit.targets[0].text;
    read = unit.targets[0].text_object;
  } else if (!file.only && entry >= 0) {
    const plain::TargetEntry& target = unit.targets[static_cast<std::size_t>(entry)];
    text = target.text;
    read = target.text_object;
  } else if (file.only || file.legacy) {
    text = unit.target;
    read = unit.target_object;
  }
  if (text && !text->empty()) return text_object(*text, read);
  return text_object(unit.source, unit.source_object);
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
    const std::vector<FileLocale> files = locales_arg(bound[2], bound[3], bound[4]);
    const long undo = arg_values::integer(bound[5]);
    if (undo < 0 || undo > 2) {
      PyErr_SetString(PyExc_ValueError, "undo must be 0, 1 or 2");
      throw pyx::PythonErrorSet{};
    }
    plain::PlainBatch batch(items, start, plain::Needs{}, static_cast<plain::Undo>(undo));
    batch.read(static_cast<Py_ssize_t>(kBatchUnits));
    // Each unit's entry for each file's locale, looked up before the texts
    // are undone (the lookup may call str.lower).
    std::vector<std::ptrdiff_t> entries;
    entries.reserve(batch.units().size() * files.size());
    for (plain::PlainUnit& unit : batch.units()) {
      for (const FileLocale& file : files) {
        entries.push_back(file.only ? -1 : plain::PlainBatch::entry_for(unit, file.locale, file.folded, batch.keep()));
      }
    }
    batch.undo();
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
