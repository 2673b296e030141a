#include "convert/classes.hpp"

#include <optional>
#include <string_view>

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

DataModelClasses look_up_classes() {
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
  classes.omitted_dict = get(structure.get(), "OMITTED_DICT");
  classes.omitted_list = get(structure.get(), "OMITTED_LIST");
  classes.omitted_meta = get(structure.get(), "OMITTED_META");
  return classes;
}

// ---- the kept table
//
// Looking the classes up costs two module lookups and some twenty attribute
// reads (about 2 µs), and the enumeration members in a fresh table are made
// by calling the class (about 1 µs a tag type): too much for the placeholder
// operations, which convert one unit per call. So the table last made is
// kept, and a call checks in well under a microsecond that it is still what
// a lookup would give: the same module objects in sys.modules, the same
// object under every name in their dicts (a plain module's attribute is its
// dict entry), and the three enumeration classes unmodified since (a type's
// version tag changes whenever the type or a base is). Only the main
// interpreter keeps a table, and only with the interpreter lock.

#ifndef Py_GIL_DISABLED

constexpr const char* kStructureNames[] = {
    "AdjacentContext", "BaseStructure", "CodePart",     "Comment",      "Data",         "Meta",
    "Origin",          "Plural",        "PluralCategory", "Tags",       "TargetData",   "TargetTags",
    "TextPart",        "OMITTED_DICT",  "OMITTED_LIST",   "OMITTED_META", "TranslationStatus",
};
constexpr const char* kTagTypeNames[] = {"TieData", "TieType"};
constexpr std::size_t kStructureCount = std::size(kStructureNames);
constexpr std::size_t kTagTypeCount = std::size(kTagTypeNames);

struct ModuleView {
  Ref module;
  std::array<PyObject*, kStructureCount> items{};  // borrowed: same size as the larger list
  std::size_t count = 0;
};

struct KeptTable {
  ModuleView structure;
  ModuleView tag_types;
  Ref status_class;
  // TranslationStatus, TieType and PluralCategory with their version tags.
  std::array<PyTypeObject*, 3> enumerations{};
  std::array<unsigned int, 3> versions{};
  DataModelClasses classes;
};

// Names made once; used only by the main interpreter.
struct Names {
  PyObject* structure_module = nullptr;
  PyObject* tag_types_module = nullptr;
  std::array<PyObject*, kStructureCount> structure{};
  std::array<PyObject*, kTagTypeCount> tag_types{};
};

const Names* names() {
  static Names made;
  static bool ready = false;
  if (ready) return &made;
  Names fresh;
  fresh.structure_module = PyUnicode_InternFromString("varno.data.structure");
  fresh.tag_types_module = PyUnicode_InternFromString("varno.data.tag_types");
  if (fresh.structure_module == nullptr || fresh.tag_types_module == nullptr) return nullptr;
  for (std::size_t i = 0; i < kStructureCount; ++i) {
    if ((fresh.structure[i] = PyUnicode_InternFromString(kStructureNames[i])) == nullptr) return nullptr;
  }
  for (std::size_t i = 0; i < kTagTypeCount; ++i) {
    if ((fresh.tag_types[i] = PyUnicode_InternFromString(kTagTypeNames[i])) == nullptr) return nullptr;
  }
  made = fresh;  // kept for good
  ready = true;
  return &made;
}

// Never destroyed: it may hold objects past the interpreter's end.
std::optional<KeptTable>& kept_table() {
  static auto* const table = new std::optional<KeptTable>();
  return *table;
}

bool same_entry(PyObject* dict, PyObject* name, PyObject* expected) {
  PyObject* found = PyDict_GetItemWithError(dict, name);  // borrowed
  if (found == nullptr && PyErr_Occurred()) PyErr_Clear();
  return found == expected;
}

// The module `name` in sys.modules and the entries under `item_names`, or an
// empty view when they cannot be checked cheaply later.
template <std::size_t N>
ModuleView view_module(PyObject* name, const std::array<PyObject*, N>& item_names) {
  ModuleView view;
  PyObject* module = PyDict_GetItemWithError(PyImport_GetModuleDict(), name);
  if (module == nullptr || !PyModule_CheckExact(module)) {
    PyErr_Clear();
    return view;
  }
  PyObject* dict = PyModule_GetDict(module);
  for (std::size_t i = 0; i < N; ++i) {
    PyObject* item = PyDict_GetItemWithError(dict, item_names[i]);
    if (item == nullptr) {
      PyErr_Clear();
      return ModuleView{};
    }
    view.items[i] = item;
  }
  view.module = Ref::borrow(module);
  view.count = N;
  return view;
}

template <std::size_t N>
bool view_is_current(const ModuleView& view, PyObject* name, const std::array<PyObject*, N>& item_names) {
  if (!same_entry(PyImport_GetModuleDict(), name, view.module.get())) return false;
  PyObject* dict = PyModule_GetDict(view.module.get());
  for (std::size_t i = 0; i < N; ++i) {
    if (!same_entry(dict, item_names[i], view.items[i])) return false;
  }
  return true;
}

bool table_is_current(const KeptTable& table, const Names& n) {
  for (std::size_t i = 0; i < table.enumerations.size(); ++i) {
    if (table.enumerations[i]->tp_version_tag != table.versions[i]) return false;
  }
  return view_is_current(table.structure, n.structure_module, n.structure) &&
         view_is_current(table.tag_types, n.tag_types_module, n.tag_types);
}

Ref copy(const Ref& ref) { return Ref::borrow(ref.get()); }

template <std::size_t N>
std::array<Ref, N> copy(const std::array<Ref, N>& refs) {
  std::array<Ref, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = copy(refs[i]);
  return out;
}

DataModelClasses copy(const DataModelClasses& c) {
  DataModelClasses out;
  out.AdjacentContext = copy(c.AdjacentContext);
  out.BaseStructure = copy(c.BaseStructure);
  out.CodePart = copy(c.CodePart);
  out.Comment = copy(c.Comment);
  out.Data = copy(c.Data);
  out.Meta = copy(c.Meta);
  out.Origin = copy(c.Origin);
  out.Plural = copy(c.Plural);
  out.PluralCategory = copy(c.PluralCategory);
  out.Tags = copy(c.Tags);
  out.TargetData = copy(c.TargetData);
  out.TargetTags = copy(c.TargetTags);
  out.TextPart = copy(c.TextPart);
  out.TieData = copy(c.TieData);
  out.TieType = copy(c.TieType);
  out.omitted_dict = copy(c.omitted_dict);
  out.omitted_list = copy(c.omitted_list);
  out.omitted_meta = copy(c.omitted_meta);
  out.status = copy(c.status);
  out.tie_types = copy(c.tie_types);
  out.plural_categories = copy(c.plural_categories);
  return out;
}

// Makes every member the conversion would remember, as it would remember it:
// only an enumeration class's own member, and no error (a failing code is
// left empty and fails again where it is used).
template <std::size_t N, class Name>
void fill_members(PyObject* cls, std::array<Ref, N>& memo, Name name) {
  if (!PyType_Check(cls) || Py_TYPE(cls) == &PyType_Type) return;
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view text = name(i);
    Ref argument(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!argument) {
      PyErr_Clear();
      continue;
    }
    PyObject* args[] = {argument.get()};
    Ref member(PyObject_Vectorcall(cls, args, 1, nullptr));
    if (!member) {
      PyErr_Clear();
      continue;
    }
    if (Py_IS_TYPE(member.get(), reinterpret_cast<PyTypeObject*>(cls))) memo[i] = std::move(member);
  }
}

// A table to keep for `classes`, or nothing when it could not be checked.
std::optional<KeptTable> make_kept_table(DataModelClasses&& classes, const Names& n) {
  KeptTable table;
  table.structure = view_module(n.structure_module, n.structure);
  table.tag_types = view_module(n.tag_types_module, n.tag_types);
  if (table.structure.count == 0 || table.tag_types.count == 0) return std::nullopt;
  // The table must be what these entries give (the lookup read them).
  const std::array<PyObject*, kStructureCount> looked_up = {
      classes.AdjacentContext.get(), classes.BaseStructure.get(), classes.CodePart.get(),       classes.Comment.get(),
      classes.Data.get(),            classes.Meta.get(),          classes.Origin.get(),         classes.Plural.get(),
      classes.PluralCategory.get(),  classes.Tags.get(),          classes.TargetData.get(),     classes.TargetTags.get(),
      classes.TextPart.get(),        classes.omitted_dict.get(),  classes.omitted_list.get(),   classes.omitted_meta.get(),
      table.structure.items[kStructureCount - 1],
  };
  if (looked_up != table.structure.items || table.tag_types.items[0] != classes.TieData.get() ||
      table.tag_types.items[1] != classes.TieType.get()) {
    return std::nullopt;
  }
  table.status_class = Ref::borrow(table.structure.items[kStructureCount - 1]);
  const std::array<PyObject*, 3> enumerations = {table.status_class.get(), classes.TieType.get(),
                                                 classes.PluralCategory.get()};
  for (std::size_t i = 0; i < enumerations.size(); ++i) {
    if (!PyType_Check(enumerations[i])) return std::nullopt;
    auto* type = reinterpret_cast<PyTypeObject*>(enumerations[i]);
    if (!PyUnstable_Type_AssignVersionTag(type)) return std::nullopt;
    table.enumerations[i] = type;
    table.versions[i] = type->tp_version_tag;
  }
  fill_members(classes.TieType.get(), classes.tie_types,
               [](std::size_t i) { return varno::inline_tag_kind_name(static_cast<varno::InlineTagKind>(i)); });
  fill_members(classes.PluralCategory.get(), classes.plural_categories, [](std::size_t i) {
    return varno::plural_category_name(static_cast<varno::NativePluralCategory>(i));
  });
  table.classes = std::move(classes);
  // Making the members ran Python code: keep only what still holds.
  if (!table_is_current(table, n)) return std::nullopt;
  return table;
}

#endif  // Py_GIL_DISABLED

}  // namespace

DataModelClasses import_data_model_classes() {
#ifndef Py_GIL_DISABLED
  if (PyInterpreterState_Get() == PyInterpreterState_Main()) {
    const Names* n = names();
    if (n == nullptr) throw pyx::PythonErrorSet{};
    std::optional<KeptTable>& kept = kept_table();
    if (kept && table_is_current(*kept, *n)) return copy(kept->classes);
    DataModelClasses classes = look_up_classes();
    std::optional<KeptTable> made = make_kept_table(copy(classes), *n);
    if (!made) return classes;
    // The old table goes after the new one is in place: releasing it may run
    // Python code that converts again.
    std::optional<KeptTable> old = std::move(kept);
    kept = std::move(made);
    return copy(kept->classes);
  }
#endif
  return look_up_classes();
}

}  // namespace ixn::convert
