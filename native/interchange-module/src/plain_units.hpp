#pragma once

// The units of a batch as the plain writers (CSV, XLSX, JSON i18n) read
// them: texts, statuses and comments looked at in place in the Python
// records, and the texts of a unit with tag records made ready for export
// as the export projection makes them (placeholders resolved or made
// literal), without building a new Python record. A unit whose tags are
// the reader's compact records has its texts undone from them as it is
// read (lean_texts), without tag maps; any other tagged unit, and one those
// records do not plainly round-trip, waits for undo() and the engine.
//
// A batch is read in order up to the first unit that is not plainly
// readable: a pair or record of an unexpected type, a text UTF-8 cannot
// hold, a field that raises when read, a unit the placeholder engine
// refuses, or one whose translation was edited after reading (the
// projection then takes its text and may warn). The caller writes that
// unit, and any later one, through the projection itself, which gives the
// same result or raises the error that belongs to it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/classes.hpp"
#include "lean_texts.hpp"
#include "pyx/python.hpp"
#include "pyx/ref.hpp"
#include "varno/unit.hpp"

namespace ixn::plain {

// What the projection does to a unit with tag records.
enum class Undo { AsTheyStand = 0, Resolve = 1, Literalize = 2 };

// What a writer reads besides the texts.
struct Needs {
  bool statuses = false;
  bool comments = false;
  bool extensions = false;
};

struct TargetEntry {
  PyObject* key = nullptr;  // the locale as the dict holds it
  std::string_view locale;
  std::optional<std::string_view> text;
  PyObject* status = nullptr;
  PyObject* tags = nullptr;  // a TargetTags record or None
  PyObject* lean_tags = nullptr;  // the compact record the tags are not yet built from, or nullptr
  PyObject* record = nullptr;     // the TargetData itself
  PyObject* text_object = nullptr;  // the str `text` views while it is not undone
};

struct PlainUnit {
  std::string_view id;
  std::string_view source;
  std::optional<std::string_view> target;
  // The str objects `source` and `target` view, while they are not undone.
  PyObject* source_object = nullptr;
  PyObject* target_object = nullptr;
  std::vector<TargetEntry> targets;
  PyObject* status = nullptr;
  // The contexts of the unit's comments, in order (only with Needs::comments).
  std::vector<std::string_view> comments;
  PyObject* extensions = nullptr;  // a dict, or nullptr when the unit holds none
  // The extensions as the unit holds them, whatever the writer needs (a
  // reader's deferred record is not built), or nullptr.
  PyObject* held_extensions = nullptr;
  PyObject* lean_tags = nullptr;   // the unit's compact tag record not yet built, or nullptr
  PyObject* tags = nullptr;        // else its Tags record or None
  // The unit as the engine reads it, while its tag records wait to be undone.
  std::unique_ptr<varno::InterchangeUnit> pending;
  // The undone unit the texts above now point into.
  std::unique_ptr<varno::InterchangeUnit> undone;
  // Or the texts undone straight from the compact records, where they differ.
  std::unique_ptr<lean_texts::UnitTexts> texts;
};

// The units of items[start:] (a list of pairs), read in order while each is
// plainly readable; every object a view points into is held by the batch.
class PlainBatch {
 public:
  PlainBatch(PyObject* items, Py_ssize_t start, Needs needs, Undo undo);

  // Reads and undoes up to `limit` units in rounds that double from a few
  // units, calling `look_up(first)` with the interpreter lock on the units
  // each round read (from index `first`) before they are undone. A batch
  // ends at the first unit this road leaves to the projection; reading the
  // whole batch before finding it would read it again for every such unit.
  template <class LookUp>
  void take(Py_ssize_t limit, LookUp&& look_up) {
    reserve(limit);
    Py_ssize_t round = kFirstRound;
    Py_ssize_t left = limit;
    while (left > 0) {
      const std::size_t first = units_.size();
      const Py_ssize_t count = std::min(round, left);
      const bool whole = read_more(count);
      look_up(first);
      if (!undo_from(first) || !whole || units_.size() - first < static_cast<std::size_t>(count)) return;
      left -= count;
      round *= 2;
    }
  }

  std::vector<PlainUnit>& units() noexcept { return units_; }
  // The index in `items` of the first unit not in units().
  Py_ssize_t stop() const noexcept { return start_ + static_cast<Py_ssize_t>(units_.size()); }
  // The index of the entry of `targets` for `locale`: its exact key, else
  // the first key equal to `folded` once lowered (Python's str.lower).
  // Needs the interpreter lock; -1 when none.
  static std::ptrdiff_t entry_for(PlainUnit& unit, std::string_view locale, std::string_view folded,
                                  std::vector<pyx::Ref>& keep);

  std::vector<pyx::Ref>& keep() noexcept { return keep_; }
  const convert::DataModelClasses& classes() const noexcept { return classes_; }

 private:
  static constexpr Py_ssize_t kFirstRound = 8;

  void reserve(Py_ssize_t limit);
  // Reads up to `count` more units; false when one ends the batch.
  bool read_more(Py_ssize_t count);
  // Undoes the tag records of the units from `first` on that wait for the
  // engine (those not undone from their compact records); a unit it
  // refuses, or one whose edited translation the projection has a word
  // about, ends the batch there (false). Runs without the interpreter lock
  // for a large batch.
  bool undo_from(std::size_t first);
  bool read_unit(PyObject* pair, PlainUnit& unit);
  bool read_targets(PyObject* targets, PlainUnit& unit, bool& tagged);
  bool read_comments(PyObject* comments, PlainUnit& unit);
  bool undo_from_records(PyObject* lean, PyObject* built, PlainUnit& unit) const;
  PyTypeObject* status_type() const noexcept;

  PyObject* items_;
  Py_ssize_t start_;
  Needs needs_;
  Undo undo_;
  convert::DataModelClasses classes_;
  std::vector<PlainUnit> units_;
  std::vector<pyx::Ref> keep_;
  std::size_t pending_bytes_ = 0;
};

// Whether an ASCII locale key, lowered, is `folded` (a locale as
// str.lower() gives it).
bool ascii_lower_equal(std::string_view key, std::string_view folded) noexcept;

// UTF-8 of a str (a view into it, or into its cached UTF-8 form); nullopt
// when it holds a lone surrogate, with no exception left set.
std::optional<std::string_view> utf8_view(PyObject* text) noexcept;

}  // namespace ixn::plain
