// adopt_target_tags(unit_tags, entry_tags): the compact tag record of a unit
// that takes a target entry's translation into its own target fields, from
// the two compact records as a reader left them (either may be None): the
// unit's source side with the entry's codes and parts as its target side.
// None when the unit then holds no tags (it had none, and the entry none
// that say anything); False when either is no unbuilt compact record of its
// side, for the caller to move the built records itself.

#include <optional>
#include <utility>

#include "convert/lean_tags.hpp"
#include "entries.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"

namespace ixn {

namespace {

using pyx::Ref;

constexpr pyx::Param kParams[] = {{"unit_tags", true}, {"entry_tags", true}};
constexpr pyx::Signature kSignature{"adopt_target_tags", kParams};

PyObject* adopt_target_tags(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<2>(kSignature, args, nargs, kwnames);
    std::optional<varno::InterchangeTags> unit;
    if (bound[0] != Py_None && !convert::lean_tags_record(bound[0], unit)) Py_RETURN_FALSE;
    std::optional<varno::InterchangeTargetTags> entry;
    if (bound[1] != Py_None && !convert::lean_target_tags_record(bound[1], entry)) Py_RETURN_FALSE;
    if (!unit) {
      // A plain source beside a coded translation: the codes stay the target's.
      if (!entry || (entry->tag_map.empty() && entry->parts.empty())) Py_RETURN_NONE;
      unit.emplace();
    }
    if (entry) {
      unit->target_tag_map = std::move(entry->tag_map);
      unit->target_parts = std::move(entry->parts);
    } else {
      unit->target_tag_map.clear();
      unit->target_parts.clear();
    }
    return convert::lean_tags_or_none(unit).release();
  });
}

PyMethodDef kDef{"adopt_target_tags", pyx::fastcall(adopt_target_tags), METH_FASTCALL | METH_KEYWORDS,
                 "adopt_target_tags(unit_tags, entry_tags)\n--\n\n"};

}  // namespace

PyMethodDef* adopt_target_tags_def() { return &kDef; }

}  // namespace ixn
