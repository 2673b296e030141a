"""PO-derived documents written as XLIFF or TMX (export_base_po_interchange)."""

import pathlib
import types
import xml.etree.ElementTree as ET

import pytest

import varno._interchange_native as native
from varno.data.structure import BaseStructure, Data

PO = (
    'msgid ""\nmsgstr ""\n"Language: de\\n"\n\n'
    "# note\n#, fuzzy\nmsgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"Öffnen\"\n\n"
    'msgid "file"\nmsgid_plural "files"\nmsgstr[0] "Datei"\nmsgstr[1] "Dateien"\n'
)


def po_document(tmp_path: pathlib.Path) -> BaseStructure:
    path = tmp_path / "in.po"
    path.write_text(PO)
    return native.materialize_po(str(path))


def with_extensions(document: BaseStructure, **changes) -> BaseStructure:
    return BaseStructure(
        source_locale=document.source_locale,
        target_locale=document.target_locale,
        data=document.data,
        target_locales=document.target_locales,
        extensions={**document.extensions, **changes},
    )


@pytest.mark.parametrize(("output_format", "unit_tag"), [("xliff", "trans-unit"), ("tmx", "tu")])
def test_writes_po_data(tmp_path, output_format, unit_tag):
    target = tmp_path / f"out.{output_format}"
    assert native.export_base_po_interchange(po_document(tmp_path), str(target), output_format) == 3
    text = target.read_text()
    assert text.startswith("<?xml version='1.0' encoding='UTF-8'?>\n") and text.endswith(">\n")
    root = ET.fromstring(text)
    ids = [e.get("id") or e.get("tuid") for e in root.iter() if e.tag.split("}")[-1] == unit_tag]
    assert ids == ["po-0", "po-1[0]", "po-1[1]"]
    assert "menu" in text and "x-po-msgctxt" in text and "x-po-plural-index" in text


def test_mode_comes_from_the_document(tmp_path):
    document = po_document(tmp_path)
    target = tmp_path / "out.xlf"
    native.export_base_po_interchange(with_extensions(document, po_import_mode="source"), str(target), "xliff")
    assert "<target" not in target.read_text()
    del document.extensions["po_import_mode"]
    native.export_base_po_interchange(document, str(target), "xliff")
    assert '<target state="needs-review-translation">Öffnen</target>' in target.read_text()
    with pytest.raises(ValueError, match="^PO mode must be"):
        native.export_base_po_interchange(with_extensions(document, po_import_mode="x"), str(target), "xliff")


def test_declines_and_errors(tmp_path):
    target = tmp_path / "keep.xlf"
    target.write_text("untouched")
    document = po_document(tmp_path)
    with pytest.raises(ValueError) as caught:
        native.export_base_po_interchange(object(), str(target), "XLIFF")
    assert str(caught.value) == "format_name must be 'tmx' or 'xliff', got \"XLIFF\""
    assert native.export_base_po_interchange(with_extensions(document, input_format="xliff"), str(target), "tmx") is None
    multi = types.SimpleNamespace(source_locale="en", target_locale=None, target_locales=["de", "fr"], extensions=None)
    assert native.export_base_po_interchange(multi, str(target), "tmx") is None
    bad = with_extensions(document)
    bad.data = {"a": Data(source="a\x01b")}
    with pytest.raises(ValueError) as caught:
        native.export_base_po_interchange(bad, str(target), "xliff")
    assert str(caught.value) == "PO msgid contains U+0001, which is not permitted in XML 1.0"
    bad.data = {1: Data(source="a")}
    with pytest.raises(TypeError):
        native.export_base_po_interchange(bad, str(target), "xliff")
    assert target.read_text() == "untouched"
    assert native.export_base_po_interchange.__text_signature__ == "(document, target_path, output_format, stale_units=None)"
