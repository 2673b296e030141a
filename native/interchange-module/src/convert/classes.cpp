#include "convert/classes.hpp"

#include "pyx/error.hpp"

namespace ixn::convert {

namespace {

using pyx::Ref;

Ref import_module(const char* name) {
  Ref text(PyUnicode_FromString(name));
  if (!text) pyx::creation_failed("str");
  // An imported module is taken from sys.modules: the import machinery costs
  // far more than the rest of a batch's lookups. Anything else (None blocks
  // the import) goes through the machinery, which raises what it raises.
  Ref loaded(PyImport_GetModule(text.get()));
  if (loaded && PyModule_Check(loaded.get())) return loaded;
  if (PyErr_Occurred()) throw pyx::PythonErrorSet{};
  Ref module(PyImport_Import(text.get()));
  if (!module) throw pyx::PythonErrorSet{};
  return module;
}

Ref get(PyObject* owner, const char* name) {
  Ref value(PyObject_GetAttrString(owner, name));
  if (!value) throw pyx::PythonErrorSet{};
  return value;
}

}  // namespace

DataModelClasses import_data_model_classes() {
  Ref structure = import_module("varno.data.structure");
  Ref tag_types = import_module("varno.data.tag_types");
  DataModelClasses classes;
  Ref status_class = get(structure.get(), "TranslationStatus");
  classes.AdjacentContext = get(structure.get(), "AdjacentContext");
  classes.BaseStructure = get(structure.get(), "BaseStructure");
  classes.CodePart = get(structure.get(), "CodePart");
  classes.Comment = get(structure.get(), "Comment");
  classes.Data = get(structure.get(), "Data");
  classes.Meta = get(structure.get(), "Meta");
  classes.Origin = get(structure.get(), "Origin");
  classes.Plural = get(structure.get(), "Plural");
  classes.PluralCategory = get(structure.get(), "PluralCategory");
  // Member names in lookup order, with the code each one stands for.
  using S = varno::NativeTranslationStatus;
  constexpr std::pair<const char*, S> kMembers[] = {
      {"APPROVED", S::Approved}, {"DRAFT", S::Draft},   {"NEW", S::New},         {"REJECTED", S::Rejected},
      {"REVIEWED", S::Reviewed}, {"TRANSLATED", S::Translated}, {"UNKNOWN", S::Unknown},
  };
  for (const auto& [name, code] : kMembers) {
    classes.status[static_cast<std::size_t>(code)] = get(status_class.get(), name);
  }
  classes.Tags = get(structure.get(), "Tags");
  classes.TargetData = get(structure.get(), "TargetData");
  classes.TargetTags = get(structure.get(), "TargetTags");
  classes.TextPart = get(structure.get(), "TextPart");
  classes.TieData = get(tag_types.get(), "TieData");
  classes.TieType = get(tag_types.get(), "TieType");
  return classes;
}

}  // namespace ixn::convert
