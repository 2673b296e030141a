// The files of a JSON i18n export: their locales and what each shows for a
// unit, shared by the text reader and the native member tree.

#include "json_i18n_files.hpp"

#include <optional>

#include "arg_values.hpp"
#include "placeholder_args.hpp"
#include "pyx/error.hpp"

namespace ixn::json_files {

namespace {

// Turns three parallel Python tuples into one FileLocale per output file, then settles in two
// steps what each file shows for a unit. add_file_entries() first records which target entry
// matches each file's locale, and shown_text() later takes that index and picks a target, the
// unit's single-target text or the source. With two files, the entries of the third unit lie at
// indexes 4 and 5.
std::string text_arg(PyObject* value) {
  if (!PyUnicode_Check(value)) arg_values::type_error("str", value);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) throw pyx::PythonErrorSet{};
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::vector<FileLocale> locales_arg(PyObject* locales, PyObject* folded, PyObject* legacy) {
  if (!PyTuple_Check(locales)) arg_values::type_error("tuple", locales);
  if (!PyTuple_Check(folded)) arg_values::type_error("tuple", folded);
  if (!PyTuple_Check(legacy)) arg_values::type_error("tuple", legacy);
  const Py_ssize_t count = PyTuple_GET_SIZE(locales);
  // Checked up front because PyTuple_GET_ITEM below does no bounds check.
  if (PyTuple_GET_SIZE(folded) != count || PyTuple_GET_SIZE(legacy) != count) {
    PyErr_SetString(PyExc_ValueError, "one folded locale and one legacy flag per locale expected");
    throw pyx::PythonErrorSet{};
  }
  std::vector<FileLocale> files;
  for (Py_ssize_t i = 0; i < count; ++i) {
    FileLocale file;
    PyObject* locale = PyTuple_GET_ITEM(locales, i);
    // The folded locale and legacy flag at this index are not looked at, so their types do not
    // matter here.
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

void add_file_entries(std::vector<std::ptrdiff_t>& entries, plain::PlainBatch& batch, std::size_t first,
                      const std::vector<FileLocale>& files) {
  auto& units = batch.units();
  entries.reserve(units.size() * files.size());
  for (std::size_t u = first; u < units.size(); ++u) {
    for (const FileLocale& file : files) {
      entries.push_back(file.only ? -1 : plain::PlainBatch::entry_for(units[u], file.locale, file.folded, batch.keep()));
    }
  }
}

std::string_view shown_text(const plain::PlainUnit& unit, const FileLocale& file, std::ptrdiff_t entry,
                            PyObject*& read) {
  std::optional<std::string_view> text;
  read = nullptr;
  if (file.only && unit.targets.size() == 1) {
    text = unit.targets[0].text;
    read = unit.targets[0].text_object;
  } else if (!file.only && entry >= 0) {
    const plain::TargetEntry& target = unit.targets[static_cast<std::size_t>(entry)];
    text = target.text;
    // A file without a locale gets here when the unit has no target or several; a file with one
    // gets here only if it has no entry and is legacy.
    read = target.text_object;
  } else if (file.only || file.legacy) {
    text = unit.target;
    read = unit.target_object;
  }
  // An empty text counts as missing: an entry holding "" shows the source, and `read` moves to the
  // source's object with it.
  if (text && !text->empty()) return *text;
  read = unit.source_object;
  return unit.source;
}

}  // namespace ixn::json_files
