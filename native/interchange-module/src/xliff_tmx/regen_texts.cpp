// regen_texts(data, resolve, keep_tags): the texts a regeneration writes for a
// unit, with its placeholders resolved (or made literal) as export
// preparation of an XLIFF or TMX file does it (a code a translation no
// longer pairs stays, to be written as an isolated code), without the rest
// of the unit. The unit's texts and codes (all the engine reads) are
// converted as preparation converts them, and the engine runs on them the
// same way; only the record handed back is lean: a Data of the unit's
// target and targets (text, status and, with `keep_tags`, the tags of a
// target that still holds codes). Its source is the given unit's, as read;
// nothing else is set. A translation edited after reading (its parts no
// longer spell it) is taken from its text, its tokens made codes again, as
// preparation takes it where the source still reads as its parts. None when
// a translation loses, invents or unpairs a code or keeps half an
// annotation, when a text is taken beside a source that does not read as its
// parts, or when the unit cannot be converted or resolved: preparation itself
// then decides (its warnings, its errors).

#include <optional>
#include <utility>

#include "convert/classes.hpp"
#include "convert/from_python.hpp"
#include "convert/to_python.hpp"
#include "entries.hpp"
#include "xliff_tmx/regen_unit.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/values.hpp"
#include "varno/placeholder.hpp"

namespace ixn {

namespace {

using pyx::Ref;

namespace ph = varno::placeholder;

constexpr pyx::Param kParams[] = {{"data", true}, {"resolve", true}, {"keep_tags", true}};
constexpr pyx::Signature kSignature{"regen_texts", kParams};

template <std::size_t N>
Ref call(PyObject* callable, std::array<PyObject*, N> args) {
  Ref result(PyObject_Vectorcall(callable, args.data(), N, nullptr));
  if (!result) throw pyx::PythonErrorSet{};
  return result;
}

Ref optional_str(std::optional<std::string>& text) {
  if (!text) return Ref::borrow(Py_None);
  return Ref(pyx::new_str(*text));
}

// Whether a target side says no more than its text: parts that are all text
// and spell it, and no codes.
bool plain_side(const std::optional<std::string>& text, const varno::TagMap& tag_map,
                const std::vector<varno::InterchangePart>& parts) {
  if (!tag_map.empty()) return false;
  std::string spelled;
  for (const varno::InterchangePart& part : parts) {
    if (part.is_code()) return false;
    spelled.append(part.text);
  }
  return parts.empty() || (text && spelled == *text);
}

// Whether the tags of a unit say no more than its texts, so that a unit
// without them is written the same: either no targets map and a legacy target
// side that is plain, or no legacy tags and plain targets. (A legacy side with
// codes, or one beside targets, keeps every tag: which parts a locale takes
// depends on both.)
bool tags_add_nothing(const varno::InterchangeUnit& unit) {
  const varno::InterchangeTags* tags = unit.tags ? &*unit.tags : nullptr;
  if (unit.targets.empty()) return !tags || plain_side(unit.target, tags->target_tag_map, tags->target_parts);
  if (tags && (!tags->target_tag_map.empty() || !tags->target_parts.empty())) return false;
  for (const auto& [locale, target] : unit.targets) {
    if (target.tags && !plain_side(target.text, target.tags->tag_map, target.tags->parts)) return false;
  }
  return true;
}

Ref lean_data(PyObject* data, varno::InterchangeUnit&& unit, bool keep_tags, const convert::DataModelClasses& classes) {
  if (!keep_tags || tags_add_nothing(unit)) {
    unit.tags.reset();
    for (auto& entry : unit.targets) entry.second.tags.reset();
  }
  Ref targets = Ref::borrow(classes.omitted_dict.get());
  if (!unit.targets.empty()) {
    targets = Ref(pyx::check_created(PyDict_New(), "dict"));
    for (auto& [locale, target] : unit.targets) {
      Ref key(pyx::new_str(locale));
      Ref text = optional_str(target.text);
      Ref tags = convert::optional_target_tags_to_py(target.tags, classes);
      Ref entry = call<3>(classes.TargetData.get(), {text.get(), classes.status_member(target.status), tags.get()});
      if (PyDict_SetItem(targets.get(), key.get(), entry.get()) < 0) throw pyx::PythonErrorSet{};
    }
  }
  Ref source(PyObject_GetAttrString(data, "source"));
  if (!source) throw pyx::PythonErrorSet{};
  Ref target = optional_str(unit.target);
  Ref tags = Ref::borrow(Py_None);
  if (unit.tags) {
    // The target side alone: the source side is never written.
    varno::InterchangeTags& held = *unit.tags;
    Ref tag_map = held.target_tag_map.empty() ? Ref::borrow(classes.omitted_dict.get())
                                              : convert::tie_data_to_py(std::move(held.target_tag_map), classes);
    Ref parts = held.target_parts.empty() ? Ref::borrow(classes.omitted_list.get())
                                          : convert::parts_to_py(std::move(held.target_parts), classes);
    tags = call<4>(classes.Tags.get(),
                   {classes.omitted_dict.get(), tag_map.get(), classes.omitted_list.get(), parts.get()});
  }
  return call<5>(classes.Data.get(), {source.get(), target.get(), targets.get(), Py_None, tags.get()});
}

PyObject* regen_texts(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<3>(kSignature, args, nargs, kwnames);
    const int resolve = PyObject_IsTrue(bound[1]);
    if (resolve < 0) throw pyx::PythonErrorSet{};
    const int keep_tags = PyObject_IsTrue(bound[2]);
    if (keep_tags < 0) throw pyx::PythonErrorSet{};
    std::optional<varno::InterchangeUnit> unit = lib::regen_unit(bound[0], resolve != 0, true);
    if (!unit) Py_RETURN_NONE;
    const convert::DataModelClasses classes = convert::import_data_model_classes();
    return lean_data(bound[0], std::move(*unit), keep_tags != 0, classes).release();
  });
}

PyMethodDef kDef{"regen_texts", pyx::fastcall(regen_texts), METH_FASTCALL | METH_KEYWORDS,
                 "regen_texts(data, resolve, keep_tags)\n--\n\n"};

}  // namespace

PyMethodDef* regen_texts_def() { return &kDef; }

}  // namespace ixn
