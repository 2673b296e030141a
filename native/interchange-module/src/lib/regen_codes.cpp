// regen_coded_markup(data, resolve, locale, tmx): the content a regeneration
// writes into the target (XLIFF 1.2) or segment (TMX) of a unit whose
// translation holds inline codes, made from the unit's records as they stand
// (a reader's compact tag record is read without building Python tags), with
// its placeholders resolved or made literal as `regen_texts` does. The caller
// compares it with the file's content as written: a unit whose content is the
// same is left untouched without reaching the Python road.
//
// `locale` None takes the unit's single-target side (and only when it has no
// targets map); a str takes the targets entry under exactly that key. None
// is returned whenever the content is not plainly this unit's coded
// translation: a target without codes, parts that no longer spell its text,
// a unit the engine cannot convert or resolve quietly, markup XML cannot
// hold, or TMX highlights that do not nest. The Python road decides those.

#include <optional>
#include <string>
#include <utility>

#include "convert/from_python.hpp"
#include "entries.hpp"
#include "lib/interchange_common.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/values.hpp"
#include "varno/interchange_segments.hpp"
#include "varno/placeholder.hpp"
#include "varno/xml_writer.hpp"

namespace ixn {

namespace {

namespace ph = varno::placeholder;

constexpr pyx::Param kParams[] = {{"data", true}, {"resolve", true}, {"locale", true}, {"tmx", true}};
constexpr pyx::Signature kSignature{"regen_coded_markup", kParams};

struct CodedSide {
  const std::string* text = nullptr;
  varno::TagMap* tag_map = nullptr;
  std::vector<varno::InterchangePart>* parts = nullptr;
};

std::optional<CodedSide> coded_side(varno::InterchangeUnit& unit, const std::optional<std::string>& locale) {
  CodedSide side;
  if (!locale) {
    if (!unit.targets.empty() || !unit.target || !unit.tags) return std::nullopt;
    side = {&*unit.target, &unit.tags->target_tag_map, &unit.tags->target_parts};
  } else {
    varno::InterchangeTarget* entry = nullptr;
    for (auto& [key, target] : unit.targets) {
      if (key == *locale) {
        entry = &target;
        break;
      }
    }
    if (entry == nullptr || !entry->text || !entry->tags) return std::nullopt;
    side = {&*entry->text, &entry->tags->tag_map, &entry->tags->parts};
  }
  for (const varno::InterchangePart& part : *side.parts) {
    if (part.is_code()) return side;
  }
  return std::nullopt;
}

PyObject* regen_coded_markup(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<4>(kSignature, args, nargs, kwnames);
    const int resolve = PyObject_IsTrue(bound[1]);
    if (resolve < 0) throw pyx::PythonErrorSet{};
    std::optional<std::string> locale;
    if (bound[2] != Py_None) locale = lib::text_arg(bound[2], "locale");
    const int tmx = PyObject_IsTrue(bound[3]);
    if (tmx < 0) throw pyx::PythonErrorSet{};
    std::optional<varno::InterchangeUnit> unit;
    try {
      unit.emplace(convert::py_data_to_unit(bound[0]));
    } catch (const pyx::PythonErrorSet&) {
      PyErr_Clear();
      Py_RETURN_NONE;
    }
    ph::UnitReport report;
    auto undone = resolve != 0 ? ph::resolve_unit_placeholders(std::move(*unit), &report, ph::UnpairedCodes::Keep)
                               : ph::literalize_unit_placeholders(std::move(*unit), &report, ph::UnpairedCodes::Keep);
    if (!undone.ok() || !report.quiet()) Py_RETURN_NONE;
    varno::InterchangeUnit resolved = std::move(undone).value();
    const std::optional<CodedSide> side = coded_side(resolved, locale);
    if (!side) Py_RETURN_NONE;
    const varno::InterchangeSegment segment{std::move(*side->parts), std::move(*side->tag_map)};
    if (!varno::segment_parts_spell_text(*side->text, segment) || !varno::segment_is_xml_clean(segment) ||
        (tmx != 0 && !varno::tmx_segment_nests(*side->text, segment))) {
      Py_RETURN_NONE;
    }
    varno::XmlWriter xml(varno::OutputFile::in_memory());
    if (tmx != 0) {
      varno::write_tmx_segment_content(xml, *side->text, &segment);
    } else {
      varno::write_xliff_segment_content(xml, *side->text, &segment);
    }
    return pyx::new_str(xml.take_markup());
  });
}

PyMethodDef kDef{"regen_coded_markup", pyx::fastcall(regen_coded_markup), METH_FASTCALL | METH_KEYWORDS,
                 "regen_coded_markup(data, resolve, locale, tmx)\n--\n\n"};

}  // namespace

PyMethodDef* regen_coded_markup_def() { return &kDef; }

}  // namespace ixn
