"""The native writers are asked first whether they take a document, and
their answer is the native module's own: what they take they write, what
they do not the native module would have declined too."""

from __future__ import annotations

import sys
import types

import pytest

import varno._interchange_native as native
from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from varno.native_bridge.write.lanes import (
    base_export_takes,
    po_data_export_takes,
    po_export_takes,
    stream_export_takes,
    try_native_base_po_interchange_export,
)
from varno.office.native import NativeOfficeItems
from varno.parsers.interchange import try_native_base_po_export
from varno.native_bridge.read.items import NativeDocumentSnapshot, NativeInterchangeItems


def _document(source_locale="en", target_locale="de", target_locales=("de",), origin="", extensions=None, data=None):
    units = data if data is not None else {"plain": Data("Save", target="Speichern"), "coded": _coded()}
    return BaseStructure(
        source_locale, target_locale, units, target_locales, export_origin=origin,
        extensions=dict(extensions or {}),
    )


def _coded() -> Data:
    return Data("A <b>bold</b> word", target="Ein <b>fettes</b> Wort")


PO = {"input_format": "po", "po_import_mode": "gettext"}
TWO_LOCALES = {"target_locale": None, "target_locales": ("de", "fr")}
OWN_TARGET_OF_NO_LOCALE = {
    **TWO_LOCALES,
    "data": {"a": Data("x", target="y", targets={"de": TargetData("y")})},
}

# Document, output format, whether the native XLIFF/TMX writer takes it,
# and whether the native module declines it when handed it regardless.
BASE_CASES = {
    "plain and coded units, xliff": ({}, "xliff", True, False),
    "plain and coded units, tmx": ({}, "tmx", True, False),
    "no source locale": ({"source_locale": ""}, "xliff", False, True),
    "origin XML does not permit": ({"origin": "tool\x01"}, "tmx", False, True),
    "extension key XML does not permit": ({"extensions": {"k\x02": "v"}}, "xliff", False, True),
    "extension value XML does not permit": ({"extensions": {"k": "\ufffe"}}, "tmx", False, True),
    "tmx translation of no locale": (OWN_TARGET_OF_NO_LOCALE, "tmx", False, True),
    "xliff translation of none of the locales": (OWN_TARGET_OF_NO_LOCALE, "xliff", False, True),
    "xliff translation of none of the locales a unit names": (
        {**OWN_TARGET_OF_NO_LOCALE, "target_locales": ()}, "xliff", False, True,
    ),
    "xliff translation, no locale known": (
        {"target_locale": None, "target_locales": (), "data": {"a": Data("x", target="y")}}, "xliff", True, False,
    ),
    "xliff translations by locale only": (
        {**TWO_LOCALES, "data": {"a": Data("x", targets={"de": TargetData("y")})}}, "xliff", True, False,
    ),
    "tmx translation of the one declared locale": ({"target_locale": None}, "tmx", True, False),
    "read from PO": ({"extensions": PO}, "tmx", True, False),
    "read from PO, no source locale": ({"extensions": PO, "source_locale": ""}, "xliff", True, False),
    "read from PO, several locales": ({"extensions": PO, **TWO_LOCALES}, "xliff", False, True),
    "read from PO, several locales, tmx": ({"extensions": PO, **TWO_LOCALES}, "tmx", False, True),
    "read from PO, several locales, translated by locale": (
        {"extensions": PO, **TWO_LOCALES, "data": {"a": Data("x", targets={"de": TargetData("y")})}},
        "xliff", True, False,
    ),
    "read from PO, several locales, no source locale": (
        {"extensions": PO, **TWO_LOCALES, "source_locale": ""}, "xliff", False, True,
    ),
}


@pytest.mark.parametrize("case", list(BASE_CASES))
def test_the_xliff_and_tmx_writers_take_what_the_native_module_writes(tmp_path, case):
    fields, output_format, takes, native_declines = BASE_CASES[case]
    document = _document(**fields)
    assert base_export_takes(document, output_format) is takes
    if po_data_export_takes(document):
        answer = native.export_base_po_interchange(document, str(tmp_path / "out"), output_format)
    else:
        answer = native.export_base_interchange(document, str(tmp_path / "out"), output_format, [])
    assert (answer is None) is native_declines


# Document fields, whether the PO data writer takes it, whether the PO writer does.
PO_CASES = {
    "read from PO, one locale": ({"extensions": PO}, True, True),
    "read from PO, no locale": ({"extensions": PO, "target_locale": None, "target_locales": ()}, True, True),
    "read from PO, several locales": ({"extensions": PO, **TWO_LOCALES}, False, False),
    "read from XLIFF": ({"extensions": {"input_format": "xliff"}}, False, True),
    "read from XLIFF, several locales": ({"extensions": {"input_format": "xliff"}, **TWO_LOCALES}, False, False),
}


@pytest.mark.parametrize("case", list(PO_CASES))
def test_the_po_writers_take_what_the_native_module_writes(tmp_path, case):
    fields, data_takes, po_takes = PO_CASES[case]
    document = _document(**fields)
    assert po_data_export_takes(document) is data_takes
    assert po_export_takes(document) is po_takes
    written = native.export_base_po_interchange(document, str(tmp_path / "out.tmx"), "tmx")
    assert (written is not None) is data_takes
    # The faces callers of the package use decline exactly what is not taken.
    assert (try_native_base_po_export(document, tmp_path / "face.po") is not None) is po_takes
    assert (try_native_base_po_interchange_export(document, tmp_path / "face.tmx", "tmx") is not None) is data_takes


@pytest.fixture
def declining_native(monkeypatch):
    """A native module whose writers fill their file, then decline."""
    module = types.ModuleType("varno._interchange_native")

    def decline(document, path, *rest):
        with open(path, "wb") as stream:
            stream.write(b"partial")
        return None

    module.export_base_po_interchange = decline
    monkeypatch.setitem(sys.modules, "varno._interchange_native", module)
    return module


@pytest.mark.parametrize(
    "write, name",
    [
        (lambda document, path: try_native_base_po_interchange_export(document, path, "xliff"),
         "export_base_po_interchange"),
    ],
    ids=["po-data"],
)
def test_a_writer_that_took_a_document_cannot_decline_it(declining_native, tmp_path, write, name):
    target = tmp_path / "out"
    target.write_bytes(b"old")
    with pytest.raises(RuntimeError, match=f"^the native {name} declined a document its check took$"):
        write(_document(extensions=PO), target)
    assert target.read_bytes() == b"old"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["out"]


class _Units:
    def __init__(self):
        self.closed = 0

    def __next__(self):
        return "a", Data("x")

    def close(self):
        self.closed += 1


def _stream(input_format="xliff", target_locale="de", target_locales=("de",)):
    document = StreamingStructure("en", target_locale, iter(()), target_locales)
    snapshot = NativeDocumentSnapshot.from_document(document)
    units = _Units()
    document.items = NativeInterchangeItems(
        units, "in." + input_format, input_format, None, None, "full", False, snapshot, lambda: None
    )
    return document


def _taken_item(document):
    next(document.items)


def _changed_header(document):
    document.target_locale = "fr"


def _closed(document):
    document.items.close()


# How the stream is touched, the output format, and whether it is taken.
STREAM_CASES = {
    "untouched, xliff": (_stream, None, "xliff", True),
    "untouched, tmx": (_stream, None, "tmx", True),
    "untouched, po": (_stream, None, "po", False),
    "a unit taken": (_stream, _taken_item, "xliff", False),
    "header changed": (_stream, _changed_header, "xliff", False),
    "closed": (_stream, _closed, "tmx", False),
    "PO catalog of no language to tmx": (
        lambda: _stream("po", None, ()), None, "tmx", False,
    ),
    "PO catalog of no language to xliff": (lambda: _stream("po", None, ()), None, "xliff", True),
}


@pytest.mark.parametrize("case", list(STREAM_CASES))
def test_a_native_stream_is_taken_only_while_untouched(monkeypatch, case):
    make, touch, output_format, takes = STREAM_CASES[case]
    calls = []
    module = types.ModuleType("varno._interchange_native")
    module.convert_interchange = lambda *args: calls.append(args) or 0
    monkeypatch.setitem(sys.modules, "varno._interchange_native", module)
    document = make()
    if touch is not None:
        touch(document)
    assert stream_export_takes(document, output_format) is takes
    assert stream_export_takes(document, output_format, group_by_resource=True) is False
    if not takes:
        # The item source's own export says the same, and converts nothing.
        assert document.items.export(document, "out", output_format) is None
        assert calls == []


def _office(input_format="docx", source_locale="en", target_locale="de", target_locales=("de",), origin=""):
    document = StreamingStructure(
        source_locale, target_locale, iter(()), target_locales, export_origin=origin,
        extensions={"input_format": input_format},
    )
    document.items = NativeOfficeItems(iter(()), NativeDocumentSnapshot.from_document(document))
    return document


# The Office stream's header, and whether the native XLIFF writer takes it.
OFFICE_CASES = {
    "docx, one locale": ({}, True),
    "pptx, no locale": ({"input_format": "pptx", "target_locale": None, "target_locales": ()}, True),
    "not an Office source": ({"input_format": "xliff"}, False),
    "no source locale": ({"source_locale": ""}, False),
    "several locales": ({"target_locale": None, "target_locales": ("de", "fr")}, False),
    "one declared locale, not named": ({"target_locale": None}, False),
    "origin XML does not permit": ({"origin": "\x1f"}, False),
}


@pytest.mark.parametrize("case", list(OFFICE_CASES))
def test_an_office_stream_is_taken_where_the_native_writer_writes_its_header(tmp_path, case):
    fields, takes = OFFICE_CASES[case]
    document = _office(**fields)
    assert stream_export_takes(document, "xliff") is takes
    assert stream_export_takes(document, "tmx") is False
    answer = native.export_stream_interchange(document, str(tmp_path / "out.xlf"), "xliff")
    assert (answer is not None) is takes
