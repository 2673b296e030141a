// The text-level placeholder functions: detect_placeholders,
// project_placeholders, canonicalize_placeholders and reform_placeholders.
// Each converts its arguments, builds the options, runs the engine with the
// interpreter lock released on copies it owns, and builds plain results.

#include <string>
#include <string_view>

#include "entries.hpp"
#include "placeholder_args.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/error.hpp"
#include "pyx/ref.hpp"
#include "varno/placeholder.hpp"

namespace ixn {

namespace {

namespace ph = varno::placeholder;
namespace args = placeholder_args;
using pyx::Ref;

#define VARNO_OPTION_PARAMS                                                                                 \
  {"syntaxes", false}, {"gettext_flags", false}, {"auto_detect", false}, {"max_input_bytes", false},       \
      {"max_occurrences", false}, {"max_placeholder_bytes", false}, {                                      \
    "max_nesting", false                                                                                    \
  }
#define VARNO_OPTION_DOC                                                                                    \
  "syntaxes=None, gettext_flags=None, auto_detect=True, max_input_bytes=None, max_occurrences=None, "     \
  "max_placeholder_bytes=None, max_nesting=None"

constexpr pyx::Param kTextParams[] = {{"text", true}, VARNO_OPTION_PARAMS};
constexpr pyx::Param kReformParams[] = {
    {"candidate_source", true}, {"candidate_target", true}, {"query_source", true}, VARNO_OPTION_PARAMS};

constexpr pyx::Signature kDetect{"detect_placeholders", kTextParams};
constexpr pyx::Signature kProject{"project_placeholders", kTextParams};
constexpr pyx::Signature kCanonicalize{"canonicalize_placeholders", kTextParams};
constexpr pyx::Signature kReform{"reform_placeholders", kReformParams};

PyObject* new_str(std::string_view text) {
  return pyx::check_created(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), "str");
}

PyObject* new_int(std::uint64_t value) {
  return pyx::check_created(PyLong_FromUnsignedLongLong(value), "int");
}

PyObject* new_tuple(std::initializer_list<PyObject*> owned_items) {
  // Takes ownership of every item, also when the tuple cannot be made.
  Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(owned_items.size())));
  Py_ssize_t i = 0;
  for (PyObject* item : owned_items) {
    if (tuple) {
      PyTuple_SET_ITEM(tuple.get(), i++, item);
    } else {
      Py_DECREF(item);
    }
  }
  if (!tuple) pyx::creation_failed("tuple");
  return tuple.release();
}

template <class Value>
Value engine_value(ph::Result<Value>&& result) {
  if (!result) args::raise_engine_error(result.error());
  return std::move(result).value();
}

// ---- detect_placeholders

PyObject* occurrence_tuple(const ph::PlaceholderOccurrence& o) {
  Ref syntax(new_str(ph::syntax_name(o.syntax)));
  Ref role(new_str(ph::role_name(o.role)));
  Ref type(new_str(ph::value_type_name(o.value_type)));
  Ref key(new_str(o.key));
  Ref start(new_int(o.start_byte));
  Ref end(new_int(o.end_byte));
  Ref key_start(o.key_span_present ? new_int(o.key_start_byte) : Py_NewRef(Py_None));
  Ref key_end(o.key_span_present ? new_int(o.key_end_byte) : Py_NewRef(Py_None));
  Ref original(new_str(o.original_text));
  return new_tuple({syntax.release(), role.release(), type.release(), key.release(), start.release(), end.release(),
                    key_start.release(), key_end.release(), original.release()});
}

PyObject* detect_placeholders(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<8>(kDetect, argv, nargs, kwnames);
    const std::string text = args::text(bound[0], "text");
    const auto options = args::build_options(args::option_arguments(bound, 1));
    std::optional<ph::Result<std::vector<ph::PlaceholderOccurrence>>> scanned;
    {
      pyx::AllowThreads unlocked;
      scanned.emplace(ph::scan_placeholders(text, options));
    }
    const auto occurrences = engine_value(std::move(*scanned));
    Ref list(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(occurrences.size())), "list"));
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), occurrence_tuple(occurrences[i]));
    }
    return list.release();
  });
}

// ---- project_placeholders

// The data-model classes a projection result is built from, looked up anew
// on every call.
struct ProjectionClasses {
  Ref text_part;
  Ref code_part;
  Ref tie_data;
  Ref tie_type;
};

Ref attribute_of(PyObject* module, const char* name) {
  Ref value(PyObject_GetAttrString(module, name));
  if (!value) throw pyx::PythonErrorSet{};
  return value;
}

ProjectionClasses import_projection_classes() {
  Ref structure(PyImport_ImportModule("varno.data.structure"));
  if (!structure) throw pyx::PythonErrorSet{};
  Ref tag_types(PyImport_ImportModule("varno.data.tag_types"));
  if (!tag_types) throw pyx::PythonErrorSet{};
  return {attribute_of(structure.get(), "TextPart"), attribute_of(structure.get(), "CodePart"),
          attribute_of(tag_types.get(), "TieData"), attribute_of(tag_types.get(), "TieType")};
}

Ref call(PyObject* callable, std::initializer_list<PyObject*> owned_args) {
  Ref arguments(new_tuple(owned_args));
  Ref result(PyObject_Call(callable, arguments.get(), nullptr));
  if (!result) throw pyx::PythonErrorSet{};
  return result;
}

PyObject* optional_str(const std::optional<std::string>& text) {
  return text ? new_str(*text) : Py_NewRef(Py_None);
}

Ref tie_data(const ProjectionClasses& classes, const ph::ProjectedTag& tag) {
  Ref id(new_str(tag.id));
  Ref type = call(classes.tie_type.get(), {new_str(tag.type)});
  Ref attributes(pyx::check_created(PyDict_New(), "dict"));
  for (const auto& [name, value] : tag.attributes) {
    Ref k(new_str(name));
    Ref v(new_str(value));
    if (PyDict_SetItem(attributes.get(), k.get(), v.get()) < 0) pyx::creation_failed("dict");
  }
  Ref attribute_data(new_str(tag.attribute_data));
  Ref position(pyx::check_created(PyLong_FromLongLong(tag.position), "int"));
  Ref order(pyx::check_created(PyLong_FromLongLong(tag.order), "int"));
  Ref pair_id(optional_str(tag.pair_id));
  Ref original_name(optional_str(tag.original_name));
  Ref original_text(optional_str(tag.original_text));
  return call(classes.tie_data.get(), {id.release(), type.release(), attributes.release(), attribute_data.release(),
                                       position.release(), order.release(), pair_id.release(),
                                       original_name.release(), original_text.release()});
}

PyObject* project_placeholders(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<8>(kProject, argv, nargs, kwnames);
    const std::string text = args::text(bound[0], "text");
    const auto options = args::build_options(args::option_arguments(bound, 1));
    std::optional<ph::Result<ph::TextProjection>> projected;
    {
      pyx::AllowThreads unlocked;
      projected.emplace(ph::project_plain_text(text, options));
    }
    const ph::TextProjection projection = engine_value(std::move(*projected));
    const ProjectionClasses classes = import_projection_classes();
    Ref tag_map(pyx::check_created(PyDict_New(), "dict"));
    for (const auto& [key, tag] : projection.tag_map) {
      Ref k(new_str(key));
      Ref v = tie_data(classes, tag);
      if (PyDict_SetItem(tag_map.get(), k.get(), v.get()) < 0) pyx::creation_failed("dict");
    }
    Ref parts(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(projection.parts.size())), "list"));
    for (std::size_t i = 0; i < projection.parts.size(); ++i) {
      const ph::ProjectedPart& part = projection.parts[i];
      PyObject* cls =
          part.kind == ph::ProjectedPart::Kind::Text ? classes.text_part.get() : classes.code_part.get();
      PyList_SET_ITEM(parts.get(), static_cast<Py_ssize_t>(i), call(cls, {new_str(part.value)}).release());
    }
    Ref projected_text(new_str(projection.text));
    Ref prefix(new_str(projection.token_prefix));
    return new_tuple({projected_text.release(), tag_map.release(), parts.release(), prefix.release()});
  });
}

// ---- canonicalize_placeholders

PyObject* canonicalize_placeholders(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<8>(kCanonicalize, argv, nargs, kwnames);
    const std::string text = args::text(bound[0], "text");
    const auto options = args::build_options(args::option_arguments(bound, 1));
    std::optional<ph::Result<ph::CanonicalText>> canonical;
    {
      pyx::AllowThreads unlocked;
      canonical.emplace(ph::canonicalize_text(text, options));
    }
    const ph::CanonicalText result = engine_value(std::move(*canonical));
    Ref canonical_text(new_str(result.text));
    Ref signature(new_str(result.signature));
    return new_tuple({canonical_text.release(), signature.release()});
  });
}

// ---- reform_placeholders

PyObject* reform_placeholders(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<10>(kReform, argv, nargs, kwnames);
    const std::string candidate_source = args::text(bound[0], "candidate_source");
    const std::string candidate_target = args::text(bound[1], "candidate_target");
    const std::string query_source = args::text(bound[2], "query_source");
    const auto options = args::build_options(args::option_arguments(bound, 3));
    std::optional<ph::Result<ph::ReformedText>> reformed;
    {
      pyx::AllowThreads unlocked;
      reformed.emplace(ph::reform_target(candidate_source, candidate_target, query_source, options));
    }
    const ph::ReformedText result = engine_value(std::move(*reformed));
    Ref reformed_text(new_str(result.text));
    Ref signature(new_str(result.signature));
    return new_tuple({reformed_text.release(), Py_NewRef(result.changed ? Py_True : Py_False), signature.release()});
  });
}

#define VARNO_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

PyMethodDef kDetectDef{"detect_placeholders", VARNO_FASTCALL(detect_placeholders), METH_FASTCALL | METH_KEYWORDS,
                       "detect_placeholders(text, " VARNO_OPTION_DOC ")\n--\n\n"};
PyMethodDef kProjectDef{"project_placeholders", VARNO_FASTCALL(project_placeholders), METH_FASTCALL | METH_KEYWORDS,
                        "project_placeholders(text, " VARNO_OPTION_DOC ")\n--\n\n"};
PyMethodDef kCanonicalizeDef{"canonicalize_placeholders", VARNO_FASTCALL(canonicalize_placeholders),
                             METH_FASTCALL | METH_KEYWORDS, "canonicalize_placeholders(text, " VARNO_OPTION_DOC ")\n--\n\n"};
PyMethodDef kReformDef{"reform_placeholders", VARNO_FASTCALL(reform_placeholders), METH_FASTCALL | METH_KEYWORDS,
                       "reform_placeholders(candidate_source, candidate_target, query_source, " VARNO_OPTION_DOC
                       ")\n--\n\n"};

}  // namespace

PyMethodDef* detect_placeholders_def() { return &kDetectDef; }
PyMethodDef* project_placeholders_def() { return &kProjectDef; }
PyMethodDef* canonicalize_placeholders_def() { return &kCanonicalizeDef; }
PyMethodDef* reform_placeholders_def() { return &kReformDef; }

}  // namespace ixn
