#pragma once

// The units of a PO reader as (unit_id, Data) pairs. A PO unit holds few
// kinds of texts, and many of them repeat: the unit id is most often the
// msgid, which is also the source and the "po_msgid" extension; the
// extension keys and comment kinds are the same few words on every unit; the
// context of an entry is also the context key of its extracted comments. One
// str serves every place that holds the same text, which makes a unit's
// records several objects fewer than the general conversion makes them, with
// equal values (a str is immutable, so sharing one is not observable
// through the records' fields).
//
// A unit's tags come encoded already (see project_units) and go onto the
// record as its compact record. A unit the PO reader does not build (targets
// by locale, inline tags of its own, adjacent contexts, usage data, comment
// origins, as another caller may add), or one whose record class keeps no
// compact tags, goes through the general conversion.
//
// Needs the interpreter lock; failures are reported as the general
// conversion reports them (convert/to_python.hpp).

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "convert/classes.hpp"
#include "pyx/ref.hpp"
#include "varno/unit.hpp"

namespace ixn::po {

class UnitConverter {
 public:
  // The classes must outlive the converter.
  explicit UnitConverter(const convert::DataModelClasses& classes);

  // The unit as Data, and its id as a str in `id`. Consumes the unit and
  // the encoding of its tags, when given.
  pyx::Ref data(std::string_view unit_id, varno::InterchangeUnit&& unit, pyx::Ref& id,
                std::optional<std::string>* tags = nullptr);

  // A new (unit_id, Data) tuple.
  pyx::Ref pair(std::string_view unit_id, varno::InterchangeUnit&& unit, std::optional<std::string>* tags = nullptr);

  // The keys the PO reader writes, each with the last value it had when that
  // value tends to repeat from unit to unit.
  struct Key {
    std::string_view text;
    bool repeats;
    pyx::Ref object;
    std::string last_text;
    pyx::Ref last_object;
  };
  static constexpr std::size_t kKeyCount = 10;

 private:
  const convert::DataModelClasses& classes_;
  bool keeps_lean_tags_;
  // The package's own records are made untracked by the cyclic collector
  // (pyx/untracked.hpp); a record class of another maker, or the eager road,
  // keeps them tracked as the general conversion does.
  bool untracked_;
  std::array<Key, kKeyCount> keys_;
  pyx::Ref translator_;
  pyx::Ref extracted_;
};

}  // namespace ixn::po
