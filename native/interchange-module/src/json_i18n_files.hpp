#pragma once

// The files of a JSON i18n export as the native side sees them: each
// file's locale, and what a file shows for a unit read in a plain batch.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "plain_units.hpp"
#include "pyx/python.hpp"

namespace ixn::json_files {

// A file's locale: the target locale it shows, lowered, whether the
// single-target text stands for it; `only` for a file of no locale, which
// shows the unit's one target.
struct FileLocale {
  std::string locale;
  std::string folded;
  bool legacy = false;
  bool only = false;
};

// The files from the (locales, folded_locales, legacy_locales) tuples.
std::vector<FileLocale> locales_arg(PyObject* locales, PyObject* folded, PyObject* legacy);

// Each unit's entry for each file's locale, unit by unit (-1 for none), of
// the units from `first` on, appended to `entries`; looked up before the
// texts are undone, as the lookup may call str.lower.
void add_file_entries(std::vector<std::ptrdiff_t>& entries, plain::PlainBatch& batch, std::size_t first,
                      const std::vector<FileLocale>& files);

// What the file shows for the unit: its text there when it has one, else
// its source; `read` is set to the str the text views while it stands as
// read, else to nullptr.
std::string_view shown_text(const plain::PlainUnit& unit, const FileLocale& file, std::ptrdiff_t entry,
                            PyObject*& read);

}  // namespace ixn::json_files
