"""`export_base_po` of the native module writes what the document's own PO
export writes (one layout), answers with the entries written or None for a
document written one catalog per locale, and refuses what the exporter
refuses, leaving no file."""

from pathlib import Path

import pytest

import varno
import varno._interchange_native as native

# Paired, isolated and nested codes beside a plain unit.
_XLIFF = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
  <file original="a.txt" source-language="en" target-language="de" datatype="plaintext">
    <body>
      <trans-unit id="paired"><source>Click <g id="1">here</g> now</source><target>Klick <g id="1">hier</g></target></trans-unit>
      <trans-unit id="isolated"><source>Line<x id="2"/>break</source><target>Zeile<x id="2"/>Umbruch</target></trans-unit>
      <trans-unit id="nested"><source>A <g id="3">b <g id="4">c</g></g> d</source></trans-unit>
      <trans-unit id="plain"><source>Plain</source><target>Schlicht</target></trans-unit>
    </body>
  </file>
</xliff>
"""


@pytest.fixture
def document(tmp_path):
    source = tmp_path / "in.xlf"
    source.write_text(_XLIFF, encoding="utf-8")
    return varno.parse.file(str(source))


def _entries(path: Path) -> int:
    return sum(line.startswith("msgid ") for line in path.read_text(encoding="utf-8").splitlines()) - 1


@pytest.mark.parametrize(
    "call",
    [
        lambda document, path: native.export_base_po(document, path),
        lambda document, path: native.export_base_po(document, str(path), "gettext"),
        lambda document, path: native.export_base_po(document=document, target_path=path, mode="source"),
    ],
    ids=["positional", "mode by position", "keywords"],
)
def test_it_writes_the_bytes_of_the_po_export_and_counts_the_entries(tmp_path, document, call):
    expected = tmp_path / "export.po"
    document.export.po(expected)
    target = tmp_path / "native.po"
    count = call(document, target)
    assert target.read_bytes() == expected.read_bytes()
    assert count == _entries(target) == 4


def test_a_document_of_several_locales_and_no_selected_one_is_declined(tmp_path, document):
    document.target_locale = None
    document.target_locales = ("de", "fr")
    assert native.export_base_po(document, tmp_path / "split.po") is None
    assert not (tmp_path / "split.po").exists()


def _not_a_dict(document):
    object.__setattr__(document, "data", [])  # refused at once by the compiled class
    return document


@pytest.mark.parametrize(
    "make, args, error, message",
    [
        (lambda d: d, ("out.po", "msgid"), ValueError,
         r"^PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got 'msgid'$"),
        (lambda d: d, ("out.po", 5), TypeError, "str"),
        (lambda d: {"data": {}}, ("out.po",), TypeError, "BaseStructure"),
        (lambda d: d, (), TypeError, "target_path"),
        (lambda d: d, ("out.po", "auto", "extra"), TypeError, r"takes from 2 to 3 positional arguments but 4 were given"),
    ],
    ids=["unknown mode", "mode not a string", "not a document", "no target", "too many arguments"],
)
def test_refusals_name_the_cause_and_write_nothing(tmp_path, document, make, args, error, message):
    path_args = tuple(tmp_path / arg if arg == "out.po" else arg for arg in args)
    with pytest.raises(error, match=message):
        native.export_base_po(make(document), *path_args)
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.xlf"]


def test_a_document_whose_data_is_not_a_dict_is_refused(tmp_path, document):
    try:
        _not_a_dict(document)
    except TypeError:
        pytest.skip("the compiled class refuses such data when it is set")
    with pytest.raises(ValueError, match=r"^BaseStructure.data must be a dict$"):
        native.export_base_po(document, tmp_path / "out.po")
    assert not (tmp_path / "out.po").exists()
