// Module shell of varno._interchange_native: multi-phase initialisation whose
// execution step adds the classes and functions in their fixed order and
// lists each in __all__.

#include <cstring>
#include <variant>
#include <vector>

#include "entries.hpp"
#include "office_entries.hpp"
#include "json_i18n_texts.hpp"
#include "table_entries.hpp"
#include "pyx/ref.hpp"

namespace {

using pyx::Ref;

// One item of the module: a function definition, or a function producing a
// new reference to a class object.
using TypeFactory = PyObject* (*)(PyObject* module);
using Item = std::variant<PyMethodDef*, TypeFactory>;

// The registration order fixes the order of __all__. Items land here as their
// bodies are built: Reader; convert_interchange, export_base_interchange,
// export_stream_interchange; VarnoReader, VarnoWriter; materialize_interchange,
// the eight placeholder functions; PoReader; materialize_po, export_base_po,
// export_base_po_interchange, render_po_entries, po_gettext_lines,
// po_break_opportunities, po_text_columns; backend_version; XmlSplicer,
// regen_texts; the Office frame functions, write_table_rows, xlsx_row_xml,
// json_i18n_texts, JsonI18nTree; JsonI18nUnits, json_top_level_members, CsvUnits, write_po_entries;
// element_road_units, adopt_target_tags, regen_coded_markup, xml_content_spelling,
// regen_prepared_content; PoRegenPass, po_unchanged_target; xliff_target_languages,
// InterchangeUnits; eager_records.
std::vector<Item> module_items() {
  return {
      ixn::reader_type,
      ixn::convert_interchange_def(),
      ixn::export_base_interchange_def(),
      ixn::export_stream_interchange_def(),
      &ixn::varno_reader_type,
      &ixn::varno_writer_type,
      ixn::materialize_interchange_def(),
      ixn::detect_placeholders_def(),
      ixn::detect_placeholder_records_def(),
      ixn::project_placeholders_def(),
      ixn::project_data_placeholders_def(),
      ixn::project_data_placeholders_batch_def(),
      ixn::resolve_data_placeholders_def(),
      ixn::literalize_data_placeholders_def(),
      ixn::canonicalize_placeholders_def(),
      ixn::reform_placeholders_def(),
      ixn::po_reader_type,
      ixn::materialize_po_def(),
      ixn::export_base_po_def(),
      ixn::export_base_po_interchange_def(),
      ixn::render_po_entries_def(),
      ixn::po_gettext_lines_def(),
      ixn::po_break_opportunities_def(),
      ixn::po_text_columns_def(),
      ixn::backend_version_def(),
      ixn::splicer_type,
      ixn::regen_texts_def(),
      ixn::decode_office_unit_frames_def(),
      ixn::office_translation_records_def(),
      ixn::encode_translation_unit_frame_def(),
      ixn::write_table_rows_def(),
      ixn::xlsx_row_xml_def(),
      ixn::json_i18n_texts_def(),
      ixn::json_i18n_tree_type,
      ixn::json_i18n_units_type,
      ixn::json_top_level_members_def(),
      ixn::csv_units_type,
      ixn::write_po_entries_def(),
      ixn::element_road_units_def(),
      ixn::adopt_target_tags_def(),
      ixn::regen_coded_markup_def(),
      ixn::xml_content_spelling_def(),
      ixn::regen_prepared_content_def(),
      ixn::po_regen_pass_type,
      ixn::po_unchanged_target_def(),
      ixn::xliff_target_languages_def(),
      ixn::interchange_units_type,
      ixn::eager_records_def(),
  };
}

int append_to_all(PyObject* module, const char* name) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    PyErr_Clear();
    Ref fresh(PyList_New(0));
    if (!fresh || PyModule_AddObjectRef(module, "__all__", fresh.get()) < 0) return -1;
    all = fresh.release();
  }
  Ref list(all);
  Ref text(PyUnicode_FromString(name));
  if (!text) return -1;
  return PyList_Append(list.get(), text.get());
}

int add_function(PyObject* module, PyMethodDef* def) {
  Ref module_name(PyUnicode_FromString("varno._interchange_native"));
  if (!module_name) return -1;
  Ref function(PyCFunction_NewEx(def, nullptr, module_name.get()));
  if (!function || PyModule_AddObjectRef(module, def->ml_name, function.get()) < 0) return -1;
  return append_to_all(module, def->ml_name);
}

int add_type(PyObject* module, TypeFactory factory) {
  Ref type(factory(module));
  if (!type) return -1;
  const char* name = reinterpret_cast<PyTypeObject*>(type.get())->tp_name;
  const char* dot = std::strrchr(name, '.');
  const char* short_name = dot != nullptr ? dot + 1 : name;
  if (PyModule_AddObjectRef(module, short_name, type.get()) < 0) return -1;
  return append_to_all(module, short_name);
}

int module_exec(PyObject* module) {
  for (const Item& item : module_items()) {
    const int status = std::holds_alternative<PyMethodDef*>(item) ? add_function(module, std::get<PyMethodDef*>(item))
                                                                  : add_type(module, std::get<TypeFactory>(item));
    if (status < 0) return -1;
  }
  return 0;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_interchange_native",
    "",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__interchange_native() { return PyModuleDef_Init(&kModule); }
