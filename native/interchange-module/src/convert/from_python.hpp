#pragma once

// Python objects to native records. The objects are read attribute by
// attribute, by name, so any object with the attributes of a Data (or of
// its parts) is accepted; no method of the data-model classes is called.
// Every function needs the interpreter lock and either returns the complete
// record or leaves the first error pending and throws pyx::PythonErrorSet.

#include <string>
#include <utility>
#include <vector>

#include "pyx/python.hpp"
#include "pyx/ref.hpp"
#include "varno/unit.hpp"

namespace ixn::convert {

varno::InterchangeUnit py_data_to_unit(PyObject* data);
// The fields of a Data that its texts and their codes are made of: source,
// target, targets and tags (a compact record read in place); everything else
// (meta, status, comments, contexts, extensions, plural) is left empty.
varno::InterchangeUnit py_data_texts_to_unit(PyObject* data);

// A BaseStructure or StreamingStructure's header fields.
varno::DocumentHeader py_document_header(PyObject* document);

// The value itself (borrowed) when it is a dict or a dict subclass; else
// ValueError "<label> must be a dict".
PyObject* py_require_dict(PyObject* value, const char* label);
varno::OrderedStringMap py_extensions_to_map(PyObject* value, const char* label);

std::vector<std::pair<std::string, varno::InterchangeTarget>> py_targets_to_native(PyObject* targets);
varno::InterchangePlural py_plural_to_native(PyObject* plural);
varno::InterchangeTags py_tags_to_native(PyObject* tags);
varno::InterchangeMeta py_meta_to_native(PyObject* meta);
varno::InterchangeContext py_adjacent_context_to_native(PyObject* context);
varno::TagMap py_tag_map_to_native(PyObject* value, const char* label);
varno::InterchangeTag py_tie_data_to_native(PyObject* tie);
std::vector<varno::InterchangePart> py_parts_to_native(PyObject* parts);
std::vector<varno::InterchangeComment> py_comments_to_native(PyObject* comments);
varno::NativeTranslationStatus py_translation_status(PyObject* value);

// A str or str subclass as UTF-8, else TypeError naming both types.
std::string py_text(PyObject* value);
// Each str of a sequence, as py_text reads it; TypeError with `message`
// for a value that is no sequence.
std::vector<std::string> py_texts(PyObject* sequence, const char* message);

// A container field of a lean record (`targets`, `extensions`, ...), read
// without making it: an empty Ref when the record's private slot `slot`
// holds None; the field `field` when the record has no such slot.
pyx::Ref py_held_container(PyObject* record, const char* slot, const char* field);

// The fields of a unit that the plain writers (tables, JSON i18n) read, as
// new references, each read the way the conversion above reads it. A
// container the lean unit does not hold is an empty Ref, and no container
// is made for it.
struct UnitFields {
  pyx::Ref source;
  pyx::Ref target;
  pyx::Ref targets;
  pyx::Ref tags;
  pyx::Ref status;
  pyx::Ref comments;
  pyx::Ref extensions;
};
UnitFields py_unit_fields(PyObject* data);

struct TargetFields {
  pyx::Ref text;
  pyx::Ref status;
  pyx::Ref tags;
};
TargetFields py_target_fields(PyObject* target);

// A comment's `context`.
pyx::Ref py_comment_context(PyObject* comment);

// The fields of a Tags record (target containers a lean record does not
// hold are empty Refs), of a TargetTags record and of a TieData.
struct TagsFields {
  pyx::Ref source_tag_map;
  pyx::Ref target_tag_map;
  pyx::Ref source_parts;
  pyx::Ref target_parts;
};
TagsFields py_tags_fields(PyObject* tags);

struct TargetTagsFields {
  pyx::Ref tag_map;
  pyx::Ref parts;
};
TargetTagsFields py_target_tags_fields(PyObject* tags);

// The fields of a unit that the PO exporter's native road reads, as new
// references, read without making anything the record does not hold: a
// container it holds none of is an empty Ref, and its tags are either its
// compact record (`lean_tags`, not yet built) or, without one, the `tags`
// field as it stands.
struct HeldUnitFields {
  pyx::Ref source;
  pyx::Ref target;
  pyx::Ref targets;
  pyx::Ref plural;
  pyx::Ref lean_tags;
  pyx::Ref tags;
  pyx::Ref status;
  pyx::Ref comments;
  pyx::Ref extensions;
};
// With `build_deferred` false, a reader's deferred extensions come as they
// stand (`each_deferred_pair` reads them), not built into the dict the unit
// would then keep.
HeldUnitFields py_held_unit_fields(PyObject* data, bool build_deferred = true);

struct HeldTargetFields {
  pyx::Ref text;
  pyx::Ref status;
  pyx::Ref lean_tags;
  pyx::Ref tags;
};
HeldTargetFields py_held_target_fields(PyObject* target);

struct PluralFields {
  pyx::Ref variant;
  pyx::Ref category;
  pyx::Ref extensions;
};
PluralFields py_plural_fields(PyObject* plural);

struct HeldCommentFields {
  pyx::Ref context;
  pyx::Ref context_key;
  pyx::Ref extensions;
};
HeldCommentFields py_held_comment_fields(PyObject* comment);

struct TieFields {
  pyx::Ref type;
  pyx::Ref attributes;
  pyx::Ref original_text;
};
TieFields py_tie_fields(PyObject* tie);

// A segment part's text (a TextPart's value) or key (a CodePart's ref);
// `code` tells which. ValueError for anything else, as the conversion gives.
pyx::Ref py_part_text(PyObject* part, bool& code);

// A TargetTags record's tag map and parts.
varno::InterchangeTargetTags py_target_tags_to_native(PyObject* tags);

// Tags as far as undoing a projection reads them to give the texts: each
// tie's type, pair id, original text and placeholder-metadata attributes
// (its other fields, which only the undone tag records would carry, are
// left out). For writers that keep the undone texts alone.
varno::InterchangeTags py_tags_for_texts(PyObject* tags);
varno::InterchangeTargetTags py_target_tags_for_texts(PyObject* tags);

}  // namespace ixn::convert
