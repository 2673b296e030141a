#pragma once

// Native records to data-model objects. Every function needs the interpreter
// lock, consumes the records it is given (also on failure) and returns a new
// reference. A failure leaves the Python error pending and throws
// pyx::PythonErrorSet: a data-model class's own exception is passed on
// unchanged; a str, list or dict the interpreter cannot create becomes the
// internal-failure exception.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/classes.hpp"
#include "pyx/ref.hpp"
#include "varno/unit.hpp"

namespace ixn::convert {

// Short texts that come back in the same place from unit to unit of one call
// (extension keys, file names, resource indexes, target locales): the str
// made for a place is handed out again for as long as the same text keeps
// coming, so a long run of units shares one object instead of making and
// later freeing one per unit. A str is immutable, so the records are the
// same either way.
class RepeatedTexts {
 public:
  static constexpr std::size_t kPlaces = 32;

  // The str for `text` at `place`; the text's buffer is released as with
  // every converted text.
  pyx::Ref take(std::size_t place, std::string& text);

 private:
  static constexpr std::size_t kMaxLength = 64;
  struct Entry {
    std::string text;
    pyx::Ref object;
  };
  std::array<Entry, kPlaces> entries_;
};

// What one caller converting many units keeps between them: the repeated
// texts, and the unit id of the unit at hand with the str already made for
// it, which an extension value equal to the id reuses.
struct EncodedTags;

struct UnitTexts {
  RepeatedTexts repeated;
  std::string_view unit_id;
  PyObject* unit_id_object = nullptr;
  // The unit at hand's tags, when they were encoded where it was projected
  // (its own tags are then absent).
  EncodedTags* encoded = nullptr;
  // The unit at hand's extensions as an object made already (a reader's
  // deferred record), used instead of the unit's own map when given.
  PyObject* extensions_object = nullptr;
  // Whether the call's Data and TargetData keep compact tags, once asked
  // (-1 until then): the classes stay the same for the whole call.
  signed char data_keeps_lean = -1;
  signed char target_keeps_lean = -1;
};

// While one lives on a thread, the conversions on that thread leave the
// texts and containers of the records they consume in place instead of
// releasing each as it is converted, for a caller that releases its records
// whole afterwards on the thread that made them: memory then goes back to
// the allocator's cache of the thread that took it, not to that thread's
// arena under a lock both threads contend for. The records still count as
// consumed. Only for records converted a batch at a time, which are held
// beside their objects until the batch goes.
class RecordsReleasedWhole {
 public:
  RecordsReleasedWhole() noexcept;
  ~RecordsReleasedWhole();
  RecordsReleasedWhole(const RecordsReleasedWhole&) = delete;
  RecordsReleasedWhole& operator=(const RecordsReleasedWhole&) = delete;

 private:
  bool outer_;
};

pyx::Ref unit_to_py_data(varno::InterchangeUnit&& unit, const DataModelClasses& classes);
pyx::Ref unit_to_py_data(varno::InterchangeUnit&& unit, const DataModelClasses& classes, UnitTexts& texts);

// BaseStructure from a header and the caller's dict of unit id to Data,
// which the result holds itself.
pyx::Ref build_py_base_structure(const DataModelClasses& classes, varno::DocumentHeader&& header, PyObject* data);

pyx::Ref adjacent_context_to_py(varno::InterchangeContext&& context, const DataModelClasses& classes);
pyx::Ref meta_to_py(varno::InterchangeMeta&& meta, const DataModelClasses& classes);
pyx::Ref plural_to_py(varno::InterchangePlural&& plural, const DataModelClasses& classes);
pyx::Ref comments_to_py(std::vector<varno::InterchangeComment>&& comments, const DataModelClasses& classes);
pyx::Ref parts_to_py(std::vector<varno::InterchangePart>&& parts, const DataModelClasses& classes);
pyx::Ref tie_data_to_py(varno::TagMap&& tag_map, const DataModelClasses& classes);
// Tags and TargetTags records, None for absent tags; the tags are consumed.
pyx::Ref optional_tags_to_py(std::optional<varno::InterchangeTags>& tags, const DataModelClasses& classes);
pyx::Ref optional_target_tags_to_py(std::optional<varno::InterchangeTargetTags>& tags,
                                    const DataModelClasses& classes);

// A dict of str to str in the map's order.
pyx::Ref string_map_to_py(varno::OrderedStringMap&& map);

}  // namespace ixn::convert
