import pytest

import varno._interchange_native as native


REGISTERED = [
    "Reader",
    "convert_interchange",
    "export_base_interchange",
    "export_stream_interchange",
    "VarnoReader",
    "VarnoWriter",
    "materialize_interchange",
    "detect_placeholders",
    "detect_placeholder_records",
    "project_placeholders",
    "project_data_placeholders",
    "project_data_placeholders_batch",
    "resolve_data_placeholders",
    "literalize_data_placeholders",
    "canonicalize_placeholders",
    "reform_placeholders",
    "PoReader",
    "materialize_po",
    "export_base_po",
    "export_base_po_interchange",
    "render_po_entries",
    "po_gettext_lines",
    "po_break_opportunities",
    "po_text_columns",
    "backend_version",
    "XmlSplicer",
    "regen_texts",
    "decode_office_unit_frames",
    "office_translation_records",
    "encode_translation_unit_frame",
    "write_table_rows",
    "xlsx_row_xml",
    "json_i18n_texts",
    "JsonI18nTree",
    "JsonI18nUnits",
    "json_top_level_members",
    "CsvUnits",
    "write_po_entries",
    "element_road_units",
    "adopt_target_tags",
    "regen_coded_markup",
    "xml_content_spelling",
    "regen_prepared_content",
    "PoRegenPass",
    "po_unchanged_target",
    "xliff_target_languages",
    "InterchangeUnits",
    "eager_records",
]


def test_module_identity():
    assert native.__doc__ == ""
    assert native.__name__ == "varno._interchange_native"
    assert native.__all__ == REGISTERED
    for name in native.__all__:
        assert getattr(native, name).__module__ == "varno._interchange_native"


def test_backend_version():
    assert native.backend_version() == "0.5.3"
    assert native.backend_version.__text_signature__ == "()"
    # The doc string holds the signature only, so no further doc text shows.
    assert native.backend_version.__doc__ is None


def test_signatures_are_exposed():
    import inspect

    signature = inspect.signature(native.materialize_po)
    assert [(p.name, p.default) for p in signature.parameters.values()] == [
        ("path", inspect.Parameter.empty), ("source_locale", None), ("target_locale", None), ("mode", "auto"),
        ("runtime_placeholders", False), ("inline_placeholders", False), ("placeholder_syntaxes", None),
        ("progress", None)]
    assert native.Reader.read_batch.__text_signature__ == "($self, batch_size=...)"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: native.backend_version(1), "backend_version() takes 0 positional arguments but 1 was given"),
        (lambda: native.backend_version(1, 2), "backend_version() takes 0 positional arguments but 2 were given"),
        (lambda: native.backend_version(data=1), "backend_version() got an unexpected keyword argument 'data'"),
    ],
)
def test_calls_that_do_not_fit_use_the_interpreter_wording(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message
