// po_unchanged_target(unit, msgstr): whether a unit that a reader left with
// its placeholder codes as a compact record still holds, as the file would
// spell it, the msgstr an entry of the original file holds, so that PO
// regeneration copies the entry without preparing the unit for export.
//
// True only when nothing of preparation could change the text or warn: the
// record is unbuilt, both sides' parts still spell their texts (each code as
// its token), every code of the target is a runtime placeholder with its own
// spelling, and the target's parts with those spellings give `msgstr`.
// False sends the caller to the full lookup.

#include <optional>
#include <string>
#include <string_view>

#include "convert/lean_tags.hpp"
#include "entries.hpp"
#include "pyx/entry.hpp"
#include "pyx/error.hpp"
#include "pyx/ref.hpp"

namespace ixn {

namespace {

using pyx::Ref;

constexpr std::string_view kToken = "varno.placeholder.token";
constexpr std::string_view kKind = "varno.placeholder.kind";

enum class Spelling { Token, Original };

const varno::InterchangeTag* tag_of(const varno::TagMap& map, std::string_view key) {
  // A dict made of the map keeps the last entry of a repeated key.
  for (auto entry = map.rbegin(); entry != map.rend(); ++entry) {
    if (entry->first == key) return &entry->second;
  }
  return nullptr;
}

std::optional<std::string_view> attribute(const varno::InterchangeTag& tag, std::string_view name) {
  for (const auto& [key, value] : tag.attributes) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

// The parts spelled; nullopt where a code is no runtime placeholder with a
// token and a spelling of its own.
std::optional<std::string> spelled(const std::vector<varno::InterchangePart>& parts, const varno::TagMap& map,
                                   Spelling spelling) {
  std::string text;
  for (const auto& part : parts) {
    if (part.is_text()) {
      text += part.text;
      continue;
    }
    const varno::InterchangeTag* tag = tag_of(map, part.text);
    if (tag == nullptr || !tag->original_text) return std::nullopt;
    const auto token = attribute(*tag, kToken);
    const auto kind = attribute(*tag, kKind);
    if (!token || token->empty() || kind != std::optional<std::string_view>("runtime")) return std::nullopt;
    text += spelling == Spelling::Token ? std::string(*token) : *tag->original_text;
  }
  return text;
}

bool equals(PyObject* text, const std::string& spelled_text) {
  if (!PyUnicode_Check(text)) return false;
  return PyUnicode_EqualToUTF8AndSize(text, spelled_text.data(), static_cast<Py_ssize_t>(spelled_text.size())) == 1;
}

PyObject* po_unchanged_target(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return pyx::guarded([&]() -> PyObject* {
    if (nargs != 2) {
      PyErr_Format(PyExc_TypeError, "po_unchanged_target() takes 2 arguments (%zd given)", nargs);
      throw pyx::PythonErrorSet{};
    }
    PyObject* unit = args[0];
    PyObject* msgstr = args[1];
    if (!PyUnicode_Check(msgstr)) {
      PyErr_Format(PyExc_TypeError, "msgstr must be str, not %.100s", Py_TYPE(msgstr)->tp_name);
      throw pyx::PythonErrorSet{};
    }
    Ref lean(PyObject_GetAttrString(unit, "_lean_tags"));
    if (!lean) throw pyx::PythonErrorSet{};
    std::optional<varno::InterchangeTags> tags;
    if (!convert::lean_tags_record(lean.get(), tags) || !tags || tags->target_parts.empty()) Py_RETURN_FALSE;
    Ref target(PyObject_GetAttrString(unit, "target"));
    if (!target) throw pyx::PythonErrorSet{};
    const auto target_tokens = spelled(tags->target_parts, tags->target_tag_map, Spelling::Token);
    if (!target_tokens || !equals(target.get(), *target_tokens)) Py_RETURN_FALSE;
    const auto target_spelling = spelled(tags->target_parts, tags->target_tag_map, Spelling::Original);
    if (!target_spelling || !equals(msgstr, *target_spelling)) Py_RETURN_FALSE;
    if (!tags->source_parts.empty()) {
      Ref source(PyObject_GetAttrString(unit, "source"));
      if (!source) throw pyx::PythonErrorSet{};
      const auto source_tokens = spelled(tags->source_parts, tags->source_tag_map, Spelling::Token);
      if (!source_tokens || !equals(source.get(), *source_tokens)) Py_RETURN_FALSE;
    }
    Py_RETURN_TRUE;
  });
}

PyMethodDef kDef = {"po_unchanged_target",
                    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(po_unchanged_target)), METH_FASTCALL,
                    "po_unchanged_target(unit, msgstr)\n--\n\n"};

}  // namespace

PyMethodDef* po_unchanged_target_def() { return &kDef; }

}  // namespace ixn
