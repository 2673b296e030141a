"""A document read from PO written as XLIFF or TMX, its units made ready by
the native writer one at a time, against the same document made ready by
the export projection first and written whole: same bytes, same notes of
the units written from their text, same refusals."""

import pathlib

import pytest

import varno
import varno._interchange_native as native
from varno.data.structure import BaseStructure, Data
from varno.native_bridge.write.lanes import _resolved_interchange_document

CATALOG = (
    'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
    "# translator\n#. developer\n#: src/a.c:1 src/b.c:2\n#, fuzzy, c-format\n"
    'msgctxt "menu"\nmsgid "Open %s"\nmsgstr "Öffne %s"\n\n'
    '#, c-format\nmsgid "%d file"\nmsgid_plural "%d files"\nmsgstr[0] "%d Datei"\nmsgstr[1] "%d Dateien"\n\n'
    '#, python-brace-format\nmsgid "Hello {name}"\nmsgstr "Hallo {name}"\n\n'
    'msgid "Plain"\nmsgstr ""\n\n'
    '#, c-format\nmsgid "Save %s to %s"\nmsgstr "%s nach %s speichern"\n'
)


def read(tmp_path: pathlib.Path) -> BaseStructure:
    path = tmp_path / "in.po"
    path.write_text(CATALOG, encoding="utf-8")
    return varno.parse.file(str(path))


def reordered(document: BaseStructure, unit_id: str) -> BaseStructure:
    """The unit moved to the end: its entry's units are apart."""
    data = dict(document.data)
    data[unit_id] = data.pop(unit_id)
    return BaseStructure(document.source_locale, document.target_locale, data, document.target_locales,
                         extensions=dict(document.extensions))


def edited(document: BaseStructure) -> BaseStructure:
    """A translation that lost its placeholder and one that gained a token."""
    document.data["Save %s to %s"].target = "nur Text"
    unit = document.data["Hello {name}"]
    unit.target = unit.target + " {VARNO_P1}"
    return document


def repeated(document: BaseStructure) -> BaseStructure:
    """Two entries of the same message without a context."""
    data = dict(document.data)
    data["another"] = Data(source="Plain", target="Schlicht", extensions={"po_msgid": "Plain"})
    return BaseStructure(document.source_locale, document.target_locale, data, document.target_locales,
                         extensions=dict(document.extensions))


def plural_id(document: BaseStructure) -> str:
    return next(unit_id for unit_id in document.data if unit_id.endswith("[1]"))


CASES = {
    "as read": lambda document: document,
    "edited translations": edited,
    "units of an entry apart": lambda document: reordered(document, plural_id(document)),
    "a message repeated": repeated,
}


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("case", list(CASES))
def test_units_made_ready_one_at_a_time(tmp_path, case, output_format):
    document = CASES[case](read(tmp_path))
    whole_notes: list = []
    whole = tmp_path / "whole.out"
    resolved = _resolved_interchange_document(document, whole_notes)
    native.export_base_po_interchange(resolved, str(whole), output_format)
    notes: list = []
    streamed = tmp_path / "streamed.out"
    count = native.export_base_po_interchange(document, str(streamed), output_format, notes)
    assert streamed.read_bytes() == whole.read_bytes()
    assert count == native.export_base_po_interchange(resolved, str(whole), output_format)
    assert notes == whole_notes
    public = tmp_path / "public.out"
    getattr(document.export, output_format)(str(public))
    assert public.read_bytes() == whole.read_bytes()


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
def test_text_xml_cannot_hold_is_refused_by_unit(tmp_path, output_format):
    document = read(tmp_path)
    document.data["Plain"].target = "bad \x01 text"
    target = tmp_path / "out"
    with pytest.raises(ValueError, match="Plain") as refused:
        getattr(document.export, output_format)(str(target))
    assert "U+0001" in str(refused.value)
    assert not target.exists()
