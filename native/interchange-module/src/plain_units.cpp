/*
 * Reads a Python list of (id, Data) pairs straight into C++ views, refusing whatever is not of the
 * plain, expected shape. read_more() takes the pairs in order and stops at the first one it
 * refuses, keeping the units before it. Views and raw object pointers in a unit stay valid because
 * the references behind them are moved to keep_. A tagged unit whose placeholders are to be undone
 * gets its texts at once from its compact records, or else is left pending as a C++ copy.
 * undo_from() must then run the engine over the pending units before their texts are used.
 */
#include "plain_units.hpp"

#include <algorithm>
#include <utility>

#include "convert/from_python.hpp"
#include "convert/lean_tags.hpp"
#include "pyx/entry.hpp"
#include "pyx/error.hpp"
#include "varno/placeholder.hpp"

namespace ixn::plain {

namespace {

namespace ph = varno::placeholder;
using pyx::Ref;

// Reads one field group, or says that the unit is not plainly readable: an
// exception raised while reading is dropped, as the projection raises it
// again when it takes the unit.
template <class Read>
bool readable(Read&& read) {
  try {
    return read();
  } catch (const pyx::PythonErrorSet&) {
    // The error indicator has to be empty before any further Python call, since false sends the
    // caller on as if nothing had been raised.
    PyErr_Clear();
    return false;
  }
}

// The unit's tags as the engine reads them: decoded from the compact record
// while it is one, else converted from the Tags record (built from the
// compact record when that is of another kind).
void unit_tags(PyObject* data, PyObject* lean, PyObject* built, std::optional<varno::InterchangeTags>& out) {
  if (lean != nullptr) {
    if (convert::lean_tags_record(lean, out)) return;
    // Reading the attribute can raise; the throw below then ends in readable(), so the unit is
    // refused and no exception reaches Python.
    Ref tags(PyObject_GetAttrString(data, "tags"));
    if (!tags) throw pyx::PythonErrorSet{};
    if (tags.get() != Py_None) out = convert::py_tags_for_texts(tags.get());
    return;
  }
  if (built != nullptr && built != Py_None) out = convert::py_tags_for_texts(built);
}

void target_tags(const TargetEntry& entry, std::optional<varno::InterchangeTargetTags>& out) {
  if (entry.lean_tags != nullptr) {
    if (convert::lean_target_tags_record(entry.lean_tags, out)) return;
    Ref tags(PyObject_GetAttrString(entry.record, "tags"));
    if (!tags) throw pyx::PythonErrorSet{};
    if (tags.get() != Py_None) out = convert::py_target_tags_for_texts(tags.get());
    return;
  }
  // No null check is needed here, unlike for a unit's own tags: read_targets() stores Py_None
  // where a target has no built tags.
  if (entry.tags != Py_None) out = convert::py_target_tags_for_texts(entry.tags);
}

}  // namespace

// Folds `key` alone, so `folded` must already be lower case: "pt-BR" equals "pt-br", but never a
// `folded` of "pt-BR". Bytes outside A to Z, those of multi-byte characters included, are compared
// unchanged.
bool ascii_lower_equal(std::string_view key, std::string_view folded) noexcept {
  if (key.size() != folded.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != folded[i]) return false;
  }
  return true;
}

// The view borrows the string object's own storage, or the UTF-8 form Python caches in it, so it
// lives no longer than `text`. A string with a lone surrogate has no UTF-8 form and gives nullopt,
// with the error cleared.
std::optional<std::string_view> utf8_view(PyObject* text) noexcept {
  if (PyUnicode_IS_ASCII(text)) {
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(text)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(data, static_cast<std::size_t>(size));
}

PlainBatch::PlainBatch(PyObject* items, Py_ssize_t start, Needs needs, Undo undo)
    : items_(items), start_(start), needs_(needs), undo_(undo), classes_(convert::import_data_model_classes()) {}

void PlainBatch::reserve(Py_ssize_t limit) {
  // With 1200 items, a start of 300 and a limit of 1000, end is 1200 and room is made for 900. A
  // start past the list's end would give a negative count, which the max turns into 0 before the
  // cast to an unsigned size.
  const Py_ssize_t end = std::min(PyList_GET_SIZE(items_), start_ + limit);
  units_.reserve(static_cast<std::size_t>(std::max<Py_ssize_t>(end - start_, 0)));
}

bool PlainBatch::read_more(Py_ssize_t count) {
  const Py_ssize_t end = std::min(PyList_GET_SIZE(items_), stop() + count);
  for (Py_ssize_t i = stop(); i < end; ++i) {
    Ref pair = Ref::borrow(PyList_GET_ITEM(items_, i));
    PlainUnit unit;
    // The half-read unit is dropped here, along with any pointers it took from fields that were
    // not kept. Units read earlier stay in the batch.
    if (!read_unit(pair.get(), unit)) return false;
    keep_.push_back(std::move(pair));
    units_.push_back(std::move(unit));
  }
  return true;
}

bool PlainBatch::read_unit(PyObject* pair, PlainUnit& unit) {
  if (!PyTuple_CheckExact(pair) || PyTuple_GET_SIZE(pair) != 2) return false;
  PyObject* key = PyTuple_GET_ITEM(pair, 0);
  PyObject* data = PyTuple_GET_ITEM(pair, 1);
  // The id may be a str subclass, but the record must be exactly Data, since its fields are read
  // directly and a subclass could define them otherwise.
  if (!PyUnicode_Check(key) || !Py_IS_TYPE(data, reinterpret_cast<PyTypeObject*>(classes_.Data.get()))) return false;
  const auto id = utf8_view(key);
  if (!id) return false;
  unit.id = *id;
  return readable([&] {
    // A compact tag record is read here as it stands: building the unit's
    // Python tags only to read them back would cost most of a row, and
    // decoding it into tag maps for the engine most of the rest.
    // Extensions only a writer of them asks for: built then, else left
    // deferred, so that writing a document does not leave every unit
    // holding a dict.
    convert::HeldUnitFields fields = convert::py_held_unit_fields(data, needs_.extensions);
    if (!PyUnicode_Check(fields.source.get())) return false;
    const auto source = utf8_view(fields.source.get());
    if (!source) return false;
    unit.source = *source;
    unit.source_object = fields.source.get();
    // None leaves the target absent, while an empty string gives a present, empty view; the two
    // stay distinct from here on.
    if (fields.target.get() != Py_None) {
      if (!PyUnicode_Check(fields.target.get())) return false;
      unit.target = utf8_view(fields.target.get());
      if (!unit.target) return false;
      unit.target_object = fields.target.get();
    }
    // Starts from the unit's own tags; read_targets() can still turn it true, so a unit with an
    // untagged source and one tagged target is undone as well.
    bool tagged = fields.lean_tags || (fields.tags && fields.tags.get() != Py_None);
    if (fields.targets && !read_targets(fields.targets.get(), unit, tagged)) return false;
    // A status that is not a TranslationStatus member (a plain str assigned
    // to the unit) is left to the projection, which refuses it.
    if (Py_TYPE(fields.status.get()) != status_type()) return false;
    unit.status = fields.status.get();
    if (needs_.comments && fields.comments && !read_comments(fields.comments.get(), unit)) return false;
    // Taken without a type check and possibly null; `extensions` below is set only when extensions
    // are needed and are an exact dict.
    unit.held_extensions = fields.extensions.get();
    if (needs_.extensions && fields.extensions) {
      if (!PyDict_CheckExact(fields.extensions.get())) return false;
      unit.extensions = fields.extensions.get();
    }
    // A false from undo_from_records() leaves the unit's texts as they were read, so the copy made
    // below starts from the original ones.
    if (tagged && undo_ != Undo::AsTheyStand && !undo_from_records(fields.lean_tags.get(), fields.tags.get(), unit)) {
      auto pending = std::make_unique<varno::InterchangeUnit>();
      pending->source = std::string(unit.source);
      if (unit.target) pending->target = std::string(*unit.target);
      unit_tags(data, fields.lean_tags.get(), fields.tags.get(), pending->tags);
      // The copies follow the order of unit.targets, because undo_from() pairs the results with
      // the entries by index.
      for (const TargetEntry& entry : unit.targets) {
        varno::InterchangeTarget target;
        if (entry.text) target.text = std::string(*entry.text);
        target_tags(entry, target.tags);
        pending->targets.emplace_back(std::string(entry.locale), std::move(target));
      }
      pending_bytes_ += unit.source.size() + (unit.target ? unit.target->size() : 0);
      unit.pending = std::move(pending);
    }
    // Moving a reference does not move its object, so the views taken above stay good. This comes
    // last because the steps before still read `fields`.
    keep_.push_back(std::move(fields.lean_tags));
    keep_.push_back(std::move(fields.tags));
    keep_.push_back(std::move(fields.source));
    keep_.push_back(std::move(fields.target));
    keep_.push_back(std::move(fields.targets));
    keep_.push_back(std::move(fields.status));
    keep_.push_back(std::move(fields.comments));
    keep_.push_back(std::move(fields.extensions));
    return true;
  });
}

// The unit's texts undone straight from its compact records; false when a
// record is built (or of another kind) or the records want the engine,
// which then takes the unit in undo().
bool PlainBatch::undo_from_records(PyObject* lean, PyObject* built, PlainUnit& unit) const {
  // Every return of false comes before the first change to `unit`; the fallback in read_unit()
  // relies on that. One target with built tags is enough to send the whole unit there.
  lean_texts::UnitRecords records;
  if (lean != nullptr) {
    records.record = convert::unbuilt_unit_record(lean);
    if (!records.record) return false;
  } else if (built != nullptr && built != Py_None) {
    return false;
  }
  records.source = unit.source;
  records.target = unit.target;
  records.targets.reserve(unit.targets.size());
  for (const TargetEntry& entry : unit.targets) {
    lean_texts::UnitRecords::Target& target = records.targets.emplace_back();
    target.text = entry.text;
    if (entry.lean_tags != nullptr) {
      target.record = convert::unbuilt_target_record(entry.lean_tags);
      if (!target.record) return false;
    } else if (entry.tags != Py_None) {
      return false;
    }
  }
  // Undo::AsTheyStand does not get this far, as read_unit() tests for it first, so whatever is not
  // Resolve means Literalize.
  const auto mode = undo_ == Undo::Resolve ? lean_texts::Mode::Resolve : lean_texts::Mode::Literalize;
  auto texts = lean_texts::undone_texts(records, mode);
  if (!texts) return false;
  // Held on the heap so that the views into these strings survive the move of the PlainUnit into
  // units_ and any later growth of that vector.
  unit.texts = std::make_unique<lean_texts::UnitTexts>(std::move(*texts));
  const lean_texts::UnitTexts& undone = *unit.texts;
  // An absent text means the one read still stands, together with its Python object. A replaced
  // text loses its object, which no longer spells the same string.
  if (undone.source) {
    unit.source = *undone.source;
    unit.source_object = nullptr;
  }
  if (undone.target) {
    unit.target = std::string_view(*undone.target);
    unit.target_object = nullptr;
  }
  for (std::size_t t = 0; t < unit.targets.size(); ++t) {
    if (!undone.targets[t]) continue;
    unit.targets[t].text = std::string_view(*undone.targets[t]);
    unit.targets[t].text_object = nullptr;
  }
  return true;
}

// Derived from the first cached status member; the pointer is borrowed and lasts as long as
// classes_ holds that member.
PyTypeObject* PlainBatch::status_type() const noexcept { return Py_TYPE(classes_.status[0].get()); }

bool PlainBatch::read_targets(PyObject* targets, PlainUnit& unit, bool& tagged) {
  if (!PyDict_CheckExact(targets)) return false;
  auto* target_type = reinterpret_cast<PyTypeObject*>(classes_.TargetData.get());
  unit.targets.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(targets)));
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(targets, &position, &key, &value)) {
    if (!PyUnicode_CheckExact(key) || !Py_IS_TYPE(value, target_type)) return false;
    // PyDict_Next only lends the key and value. The entry keeps raw pointers to both, and
    // target_tags() reads the record again later, so each needs a reference of its own.
    Ref held_key = Ref::borrow(key);
    Ref held_value = Ref::borrow(value);
    convert::HeldTargetFields fields = convert::py_held_target_fields(value);
    TargetEntry entry;
    entry.key = key;
    const auto locale = utf8_view(key);
    if (!locale) return false;
    entry.locale = *locale;
    if (fields.text.get() != Py_None) {
      if (!PyUnicode_Check(fields.text.get())) return false;
      entry.text = utf8_view(fields.text.get());
      if (!entry.text) return false;
      entry.text_object = fields.text.get();
    }
    if (Py_TYPE(fields.status.get()) != status_type()) return false;
    entry.status = fields.status.get();
    entry.lean_tags = fields.lean_tags.get();
    entry.record = value;
    entry.tags = fields.tags ? fields.tags.get() : Py_None;
    if (entry.lean_tags != nullptr || entry.tags != Py_None) tagged = true;
    unit.targets.push_back(entry);
    keep_.push_back(std::move(held_key));
    keep_.push_back(std::move(held_value));
    keep_.push_back(std::move(fields.text));
    keep_.push_back(std::move(fields.status));
    keep_.push_back(std::move(fields.tags));
    keep_.push_back(std::move(fields.lean_tags));
  }
  return true;
}

bool PlainBatch::read_comments(PyObject* comments, PlainUnit& unit) {
  if (!PyList_CheckExact(comments)) return false;
  auto* comment_type = reinterpret_cast<PyTypeObject*>(classes_.Comment.get());
  // The size is read anew on each round and the comment is held while its context is fetched, so a
  // list that shrinks meanwhile is not overrun.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(comments); ++i) {
    Ref comment = Ref::borrow(PyList_GET_ITEM(comments, i));
    if (!Py_IS_TYPE(comment.get(), comment_type)) return false;
    Ref context = convert::py_comment_context(comment.get());
    // A context that is not a str, None included, refuses the whole unit instead of skipping the
    // comment.
    if (!PyUnicode_Check(context.get())) return false;
    const auto text = utf8_view(context.get());
    if (!text) return false;
    unit.comments.push_back(*text);
    keep_.push_back(std::move(context));
  }
  return true;
}

bool PlainBatch::undo_from(std::size_t first) {
  // The byte count is passed on before it is zeroed for the next round. The loop below works on
  // C++ strings and merely clears object pointers, so it makes no Python calls.
  pyx::AllowThreadsFor unlocked(pending_bytes_);
  pending_bytes_ = 0;
  for (std::size_t i = first; i < units_.size(); ++i) {
    PlainUnit& unit = units_[i];
    if (!unit.pending) continue;
    ph::UnitReport report;
    auto done = undo_ == Undo::Resolve ? ph::resolve_unit_placeholders(std::move(*unit.pending), &report)
                                       : ph::literalize_unit_placeholders(std::move(*unit.pending), &report);
    // The engine was given the contents by move, so nothing is left to try again; clearing it also
    // makes a later call pass over this unit.
    unit.pending.reset();
    // A translation edited after reading is taken as its text: with every
    // code in place the projection writes it without a word, and so does
    // this road; anything else it has to say is said by the projection.
    const bool taken_quietly = report.stale_texts == 0 || report.only_edited_targets();
    // ok() has to be tested before value() is used, and the target counts must agree for the
    // pairing by index below. If unit 6 of 10 fails, units 0 to 5 stay, already undone, and 6 to 9
    // are dropped.
    if (!done.ok() || !taken_quietly || done.value().targets.size() != unit.targets.size()) {
      units_.resize(i);
      return false;
    }
    unit.undone = std::make_unique<varno::InterchangeUnit>(std::move(done).value());
    const varno::InterchangeUnit& undone = *unit.undone;
    // Here every text is replaced, changed or not, so all the object pointers go too. The views
    // point into unit.undone, which must live as long as they are used.
    unit.source = undone.source;
    unit.source_object = nullptr;
    unit.target_object = nullptr;
    unit.target.reset();
    if (undone.target) unit.target = std::string_view(*undone.target);
    for (std::size_t t = 0; t < unit.targets.size(); ++t) {
      const auto& text = undone.targets[t].second.text;
      unit.targets[t].text.reset();
      unit.targets[t].text_object = nullptr;
      if (text) unit.targets[t].text = std::string_view(*text);
    }
  }
  return true;
}

// Gives the index of the target for `locale`, or -1; `folded` must be its lower-case form. Exact
// spelling is tried over all entries first: with keys "DE" and "de", asking for "de" gives 1, not
// 0. Needs the interpreter lock, and an error from Python passes to the caller.
std::ptrdiff_t PlainBatch::entry_for(PlainUnit& unit, std::string_view locale, std::string_view folded,
                                     std::vector<pyx::Ref>& keep) {
  for (std::size_t i = 0; i < unit.targets.size(); ++i) {
    if (unit.targets[i].locale == locale) return static_cast<std::ptrdiff_t>(i);
  }
  for (std::size_t i = 0; i < unit.targets.size(); ++i) {
    const TargetEntry& entry = unit.targets[i];
    if (PyUnicode_IS_ASCII(entry.key)) {
      if (ascii_lower_equal(entry.locale, folded)) return static_cast<std::ptrdiff_t>(i);
      continue;
    }
    // A key beyond ASCII is lowered by Python's own Unicode rules, which the byte-wise fold cannot
    // follow.
    Ref lowered(PyObject_CallMethod(entry.key, "lower", nullptr));
    if (!lowered) throw pyx::PythonErrorSet{};
    const auto text = utf8_view(lowered.get());
    // Compared before the move below, while `lowered` still owns the string that `text` views.
    const bool same = text && *text == folded;
    keep.push_back(std::move(lowered));
    if (same) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

}  // namespace ixn::plain
