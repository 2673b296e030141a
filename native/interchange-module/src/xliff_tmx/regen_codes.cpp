// regen_coded_markup(data, resolve, locale, tmx, coded): what a regeneration
// writes into the target (XLIFF 1.2) or segment (TMX) of a unit, made from
// the unit's records as they stand (a reader's compact tag record is read
// without building Python tags), with its placeholders resolved or made
// literal as `regen_texts` does: with `coded`, the content as markup of a
// translation that holds inline codes (XLIFF codes rebuilt as regeneration
// rebuilds them, named as read: `xliff12_regen_content`; TMX codes as the
// writer writes them, which is how regeneration builds a segment); without,
// the text of one that holds none. The caller compares it with the file's
// content, as held or as lxml spells it (`xml_content_spelling`): a unit whose
// content is the same is left untouched without reaching the Python road.
//
// `locale` None takes the unit's single-target side (and only when it has no
// targets map); a str takes the targets entry under exactly that key. None
// is returned whenever the content is not plainly this unit's translation of
// the kind asked for: codes where none were asked for or none where they
// were, parts that no longer spell its text, a unit the engine cannot
// convert or resolve quietly, markup XML cannot hold, or TMX highlights that
// do not nest. The Python road decides those.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "entries.hpp"
#include "convert/from_python.hpp"
#include "xliff_tmx/interchange_common.hpp"
#include "xliff_tmx/regen_content.hpp"
#include "xliff_tmx/regen_unit.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/values.hpp"
#include "varno/interchange_segments.hpp"
#include "varno/xml_spelling.hpp"
#include "varno/xml_writer.hpp"

namespace ixn {

namespace {

constexpr pyx::Param kParams[] = {
    {"data", true}, {"resolve", true}, {"locale", true}, {"tmx", true}, {"coded", true}};
constexpr pyx::Signature kSignature{"regen_coded_markup", kParams};

struct TargetSide {
  const std::string* text = nullptr;
  varno::TagMap* tag_map = nullptr;
  std::vector<varno::InterchangePart>* parts = nullptr;
};

// The target side a regeneration writes; its tag map and parts are null for
// a side without tags.
std::optional<TargetSide> target_side(varno::InterchangeUnit& unit, const std::optional<std::string>& locale) {
  if (!locale) {
    if (!unit.targets.empty() || !unit.target) return std::nullopt;
    if (!unit.tags) return TargetSide{&*unit.target};
    return TargetSide{&*unit.target, &unit.tags->target_tag_map, &unit.tags->target_parts};
  } else {
    varno::InterchangeTarget* entry = nullptr;
    for (auto& [key, target] : unit.targets) {
      if (key == *locale) {
        entry = &target;
        break;
      }
    }
    if (entry == nullptr || !entry->text) return std::nullopt;
    if (!entry->tags) return TargetSide{&*entry->text};
    return TargetSide{&*entry->text, &entry->tags->tag_map, &entry->tags->parts};
  }
}

bool holds_codes(const TargetSide& side) {
  if (side.parts == nullptr) return false;
  for (const varno::InterchangePart& part : *side.parts) {
    if (part.is_code()) return true;
  }
  return false;
}

// Whether a side without codes is its text: no parts, or text parts that
// spell it (which then say no more than it).
bool spelled_by_text_parts(const TargetSide& side) {
  if (side.parts == nullptr || side.parts->empty()) return true;
  std::string_view rest = *side.text;
  for (const varno::InterchangePart& part : *side.parts) {
    if (!rest.starts_with(part.text)) return false;
    rest.remove_prefix(part.text.size());
  }
  return rest.empty();
}

PyObject* regen_coded_markup(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<5>(kSignature, args, nargs, kwnames);
    const int resolve = PyObject_IsTrue(bound[1]);
    if (resolve < 0) throw pyx::PythonErrorSet{};
    std::optional<std::string> locale;
    if (bound[2] != Py_None) locale = lib::text_arg(bound[2], "locale");
    const int tmx = PyObject_IsTrue(bound[3]);
    if (tmx < 0) throw pyx::PythonErrorSet{};
    const int coded = PyObject_IsTrue(bound[4]);
    if (coded < 0) throw pyx::PythonErrorSet{};
    std::optional<varno::InterchangeUnit> resolved = lib::regen_unit(bound[0], resolve != 0);
    if (!resolved) Py_RETURN_NONE;
    const std::optional<TargetSide> side = target_side(*resolved, locale);
    if (!side || holds_codes(*side) != (coded != 0)) Py_RETURN_NONE;
    if (coded == 0) {
      if (!spelled_by_text_parts(*side)) Py_RETURN_NONE;
      return pyx::new_str(*side->text);
    }
    const varno::InterchangeSegment segment{std::move(*side->parts), std::move(*side->tag_map)};
    if (!varno::segment_parts_spell_text(*side->text, segment) || !varno::segment_is_xml_clean(segment)) {
      Py_RETURN_NONE;
    }
    if (tmx == 0) {
      // XLIFF targets are rebuilt as regeneration rebuilds them: codes as read.
      std::optional<std::string> content = lib::xliff12_regen_content(segment);
      if (!content) Py_RETURN_NONE;
      return pyx::new_str(*content);
    }
    if (!varno::segment_content_writable(segment, true) || !varno::tmx_segment_nests(*side->text, segment)) {
      Py_RETURN_NONE;
    }
    varno::XmlWriter xml(varno::OutputFile::in_memory());
    varno::write_tmx_segment_content(xml, *side->text, &segment, true);
    return pyx::new_str(xml.take_markup());
  });
}

constexpr pyx::Param kPreparedParams[] = {{"data", true}, {"locale", true}, {"tmx", true}};
constexpr pyx::Signature kPreparedSignature{"regen_prepared_content", kPreparedParams};

// regen_prepared_content(data, locale, tmx): the content of an XLIFF 1.2
// target or a TMX segment with inline codes as regeneration rebuilds it from
// `data` made ready for it (its placeholders already resolved), spelled as
// lxml writes it: the codes of the targets entry under exactly `locale`, or
// with None those of the unit's own target side. None when the side has no
// codes, or when the Python step must rebuild it: XLIFF codes only it writes
// (`xliff12_regen_content`), TMX highlights that do not nest, parts that do
// not spell the text, text or names XML cannot hold.
PyObject* regen_prepared_content(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<3>(kPreparedSignature, args, nargs, kwnames);
    std::optional<std::string> locale;
    if (bound[1] != Py_None) locale = lib::text_arg(bound[1], "locale");
    const int tmx = PyObject_IsTrue(bound[2]);
    if (tmx < 0) throw pyx::PythonErrorSet{};
    std::optional<varno::InterchangeUnit> unit;
    try {
      unit.emplace(convert::py_data_texts_to_unit(bound[0]));
    } catch (const pyx::PythonErrorSet&) {
      PyErr_Clear();
      Py_RETURN_NONE;
    }
    varno::InterchangeSegment segment;
    const std::string* text = nullptr;
    if (!locale) {
      if (!unit->tags || !unit->target) Py_RETURN_NONE;
      text = &*unit->target;
      segment = {std::move(unit->tags->target_parts), std::move(unit->tags->target_tag_map)};
    } else {
      varno::InterchangeTarget* entry = nullptr;
      for (auto& [key, target] : unit->targets) {
        if (key == *locale) {
          entry = &target;
          break;
        }
      }
      if (entry == nullptr || !entry->tags || !entry->text) Py_RETURN_NONE;
      text = &*entry->text;
      segment = {std::move(entry->tags->parts), std::move(entry->tags->tag_map)};
    }
    bool coded = false;
    for (const varno::InterchangePart& part : segment.parts) coded = coded || part.is_code();
    if (!coded || !varno::segment_is_xml_clean(segment)) Py_RETURN_NONE;
    if (tmx == 0) {
      std::optional<std::string> content = lib::xliff12_regen_content(segment);
      if (!content) Py_RETURN_NONE;
      return pyx::new_str(*content);
    }
    if (!varno::segment_parts_spell_text(*text, segment) || !varno::segment_content_writable(segment, true) ||
        !varno::tmx_segment_nests(*text, segment)) {
      Py_RETURN_NONE;
    }
    varno::XmlWriter xml(varno::OutputFile::in_memory());
    varno::write_tmx_segment_content(xml, *text, &segment, true);
    return pyx::new_str(xml.take_markup());
  });
}

PyMethodDef kPreparedDef{"regen_prepared_content", pyx::fastcall(regen_prepared_content),
                         METH_FASTCALL | METH_KEYWORDS, "regen_prepared_content(data, locale, tmx)\n--\n\n"};

constexpr pyx::Param kSpellingParams[] = {{"markup", true}};
constexpr pyx::Signature kSpellingSignature{"xml_content_spelling", kSpellingParams};

// xml_content_spelling(markup): the content `markup` of a target or segment
// as lxml writes it once parsed (what regeneration compares with), or None
// when that spelling depends on more than the markup.
PyObject* xml_content_spelling(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<1>(kSpellingSignature, args, nargs, kwnames);
    const std::string markup = lib::text_arg(bound[0], "markup");
    std::optional<std::string> spelled = varno::lxml_content_spelling(markup);
    if (!spelled) Py_RETURN_NONE;
    return pyx::new_str(*spelled);
  });
}

PyMethodDef kSpellingDef{"xml_content_spelling", pyx::fastcall(xml_content_spelling), METH_FASTCALL | METH_KEYWORDS,
                         "xml_content_spelling(markup)\n--\n\n"};

PyMethodDef kDef{"regen_coded_markup", pyx::fastcall(regen_coded_markup), METH_FASTCALL | METH_KEYWORDS,
                 "regen_coded_markup(data, resolve, locale, tmx, coded)\n--\n\n"};

}  // namespace

PyMethodDef* regen_coded_markup_def() { return &kDef; }
PyMethodDef* xml_content_spelling_def() { return &kSpellingDef; }
PyMethodDef* regen_prepared_content_def() { return &kPreparedDef; }

}  // namespace ixn
