#pragma once

#include "pyx/python.hpp"

// Definitions of the module's functions, one per entry point.
namespace ixn {

// A new reference to the class Reader.
PyObject* reader_type(PyObject* module);
PyMethodDef* convert_interchange_def();
PyMethodDef* export_base_interchange_def();
PyMethodDef* export_stream_interchange_def();
PyMethodDef* materialize_interchange_def();
PyMethodDef* element_road_units_def();
// The target languages of a whole XLIFF file, its units unread.
PyMethodDef* xliff_target_languages_def();
// The class InterchangeUnits: an XLIFF stream's units, built natively.
PyObject* interchange_units_type(PyObject* module);

PyMethodDef* detect_placeholders_def();
PyMethodDef* detect_placeholder_records_def();
PyMethodDef* project_placeholders_def();
PyMethodDef* project_data_placeholders_def();
PyMethodDef* project_data_placeholders_batch_def();
PyMethodDef* resolve_data_placeholders_def();
PyMethodDef* literalize_data_placeholders_def();
PyMethodDef* canonicalize_placeholders_def();
PyMethodDef* reform_placeholders_def();
PyMethodDef* backend_version_def();

// The classes, each made by a factory that returns a new reference.
PyObject* varno_reader_type(PyObject* module);
PyObject* varno_writer_type(PyObject* module);

// Native PO.
PyObject* po_reader_type(PyObject* module);
PyMethodDef* materialize_po_def();
PyMethodDef* export_base_po_def();
PyMethodDef* export_base_po_interchange_def();
PyMethodDef* render_po_entries_def();
PyMethodDef* po_gettext_lines_def();
PyMethodDef* po_break_opportunities_def();
PyMethodDef* po_text_columns_def();
// The PO exporter's entries of in-memory units, built and laid out natively.
PyMethodDef* write_po_entries_def();

// Native JSON i18n and CSV units.
PyObject* json_i18n_tree_type(PyObject* module);
PyObject* json_i18n_units_type(PyObject* module);
PyMethodDef* json_top_level_members_def();
PyObject* csv_units_type(PyObject* module);

// The native splice of regeneration, and the texts it writes for a unit.
PyObject* splicer_type(PyObject* module);
PyMethodDef* regen_texts_def();
PyMethodDef* adopt_target_tags_def();
PyMethodDef* regen_coded_markup_def();
PyMethodDef* xml_content_spelling_def();
PyMethodDef* regen_prepared_content_def();
// The native pass of PO regeneration: entries split, ids and definitions kept.
PyObject* po_regen_pass_type(PyObject* module);
PyMethodDef* po_unchanged_target_def();
PyMethodDef* eager_records_def();

}  // namespace ixn
