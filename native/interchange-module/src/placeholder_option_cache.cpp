#include "placeholder_option_cache.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "placeholder_args.hpp"

namespace ixn::placeholder_args {

namespace {

namespace ph = varno::placeholder;

using Limits = std::array<std::optional<std::uint64_t>, 4>;

// A selection as the engine reads it: absent, or its texts (an empty
// sequence counts as absent, as `texts` takes it).
struct Selection {
  bool given = false;
  std::vector<std::string> texts;
};

struct Entry {
  Selection syntaxes;
  Selection gettext_flags;
  bool auto_detect = true;
  Limits limits;
  std::shared_ptr<const ph::PlaceholderOptions> options;
};

constexpr std::size_t kEntries = 8;

// Most recent first. Guarded by the interpreter lock.
std::vector<Entry>& entries() {
  // Never destroyed: nothing in it refers to Python objects, but its users
  // may outlive static destruction at exit.
  static std::vector<Entry>& held = *new std::vector<Entry>();
  return held;
}

// The UTF-8 texts of an exact list or tuple of str, without copying them;
// false for any other value, or for a text that has no UTF-8 form, which the
// full conversion then reports.
bool selection_views(PyObject* value, std::vector<std::string_view>& out) {
  out.clear();
  if (value == nullptr || value == Py_None) return true;
  if (!PyList_CheckExact(value) && !PyTuple_CheckExact(value)) return false;
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
  PyObject** items = PySequence_Fast_ITEMS(value);
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (!PyUnicode_Check(items[i])) return false;
    Py_ssize_t length = 0;
    const char* data = PyUnicode_AsUTF8AndSize(items[i], &length);
    if (data == nullptr) {
      PyErr_Clear();
      return false;
    }
    out.emplace_back(data, static_cast<std::size_t>(length));
  }
  return true;
}

bool limit_value(PyObject* value, std::optional<std::uint64_t>& out) {
  if (value == nullptr || value == Py_None) {
    out.reset();
    return true;
  }
  if (!PyLong_CheckExact(value)) return false;
  const unsigned long long number = PyLong_AsUnsignedLongLong(value);
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  out = static_cast<std::uint64_t>(number);
  return true;
}

// The values of a call that can be compared with the kept ones.
struct Key {
  std::vector<std::string_view> syntaxes;
  std::vector<std::string_view> gettext_flags;
  bool auto_detect = true;
  Limits limits;
};

bool make_key(PyObject* const* arguments, Key& key) {
  if (!selection_views(arguments[0], key.syntaxes) || !selection_views(arguments[1], key.gettext_flags)) return false;
  PyObject* auto_detect = arguments[2];
  if (auto_detect != nullptr && auto_detect != Py_True && auto_detect != Py_False) return false;
  key.auto_detect = auto_detect != Py_False;
  for (std::size_t i = 0; i < key.limits.size(); ++i) {
    if (!limit_value(arguments[3 + i], key.limits[i])) return false;
  }
  return true;
}

bool same_selection(const Selection& kept, const std::vector<std::string_view>& given) {
  if (given.empty()) return !kept.given;
  if (!kept.given || kept.texts.size() != given.size()) return false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (kept.texts[i] != given[i]) return false;
  }
  return true;
}

bool matches(const Entry& entry, const Key& key) {
  return entry.auto_detect == key.auto_detect && entry.limits == key.limits &&
         same_selection(entry.syntaxes, key.syntaxes) && same_selection(entry.gettext_flags, key.gettext_flags);
}

Selection kept_selection(const std::vector<std::string_view>& views) {
  Selection selection;
  selection.given = !views.empty();
  for (std::string_view view : views) selection.texts.emplace_back(view);
  return selection;
}

}  // namespace

std::shared_ptr<const ph::PlaceholderOptions> resolved_options(PyObject* const* arguments) {
  // Only read under the interpreter lock, like the kept entries.
  static Key& key = *new Key();
  const bool comparable = make_key(arguments, key);
  std::vector<Entry>& kept = entries();
  if (comparable) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!matches(kept[i], key)) continue;
      if (i > 0) std::swap(kept[i], kept[0]);
      return kept[0].options;
    }
  }
  // Converted and built in full: the errors and notes are the usual ones.
  auto options = std::make_shared<const ph::PlaceholderOptions>(build_options(option_arguments(arguments)));
  if (comparable) {
    Entry entry{kept_selection(key.syntaxes), kept_selection(key.gettext_flags), key.auto_detect, key.limits, options};
    if (kept.size() == kEntries) kept.pop_back();
    kept.insert(kept.begin(), std::move(entry));
  }
  return options;
}

}  // namespace ixn::placeholder_args
