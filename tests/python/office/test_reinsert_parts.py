"""The pieces of the in-process rewrite: the translation spool, bounded
serialisation, the paragraph rewrites and the member
copy."""

from __future__ import annotations

import os
import struct
import zipfile
from pathlib import Path

import pytest
from lxml import etree

from varno.data.structure import Data, TargetData
from varno.io.atomic import AsyncExportCancelled
from varno.office import OfficeExportOptions, OfficeReinsertionError
from varno.office.xml_writer import utf8_prologue
from varno.office.backend import (
    _BoundedXmlWriter,
    _copy_zip_info,
    _copy_zip_member,
    _replace_docx_paragraph,
    _replace_pptx_paragraph,
    _RewriteProgress,
    _rewrite_docx_part,
    _serialize_xml_bounded,
    _translation_text,
    _TranslationSpool,
)

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
M = "http://schemas.openxmlformats.org/officeDocument/2006/math"


def _spool(pairs: dict[str, str], **limits) -> _TranslationSpool:
    items = [(unit_id, Data(source="s", target=text)) for unit_id, text in pairs.items()]
    return _TranslationSpool(items, None, OfficeExportOptions(**limits), None)


def test_spool_lookup_consume_and_extra_count():
    spool = _spool({"a": "one", "b": "two", "c": ""})
    try:
        assert spool.lookup("a") == "one" and spool.extra_count() == 3
        assert spool.consume("a") == "one" and spool.consume("a") == "one"
        assert spool.consume("c") == "" and spool.extra_count() == 1
        assert spool.lookup("missing") is None and spool.consume("missing") is None
    finally:
        spool.close()
        spool.close()


@pytest.mark.parametrize(
    "pairs, limits, message",
    [
        ({"a": "x" * 5}, {"max_text_unit_chars": 4}, "Office translation of unit 'a' exceeds max_text_unit_chars"),
        ({"a": "1", "b": "2", "c": "3"}, {"max_translation_units": 2}, r"max_translation_units \(2\)"),
        ({"a": "é"}, {"max_translation_bytes": 2}, r"max_translation_bytes \(2\)"),
        ({"a": "x"}, {"max_text_unit_chars": 0, "max_translation_units": 0}, "max_text_unit_chars must be at least 1"),
    ],
)
def test_spool_limits(pairs, limits, message, tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    import tempfile

    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    with pytest.raises(OfficeReinsertionError, match=message):
        _spool(pairs, **limits)
    assert os.listdir(tmp_path) == []


def test_spool_limits_are_inclusive():
    spool = _spool({"a": "é"}, max_translation_bytes=3, max_text_unit_chars=1, max_translation_units=1)
    spool.close()


def test_translation_text_prefers_the_locale_entry():
    unit = Data(source="s", target="plain", targets={"de": TargetData(text=None), "fr": TargetData(text="fr")})
    assert _translation_text(unit, "de") is None
    assert _translation_text(unit, "fr") == "fr"
    assert _translation_text(unit, "it") == "plain" and _translation_text(unit, "") == "plain"


def test_bounded_writer_limit_and_modes():
    source = b'<?xml version="1.0" standalone="yes"?>\r\n<a><b>text</b></a>'
    root = etree.fromstring(source)
    assert _serialize_xml_bounded(root, 1000, "p").startswith(b"<?xml version='1.0' encoding='UTF-8' standalone='yes'?>")
    # With the source's prologue, the declaration stays byte for byte.
    assert _serialize_xml_bounded(root, 1000, "p", utf8_prologue(source)) == source
    data = _serialize_xml_bounded(root, 1000, "p")
    assert _serialize_xml_bounded(root, len(data), "p") == data
    with pytest.raises(OfficeReinsertionError, match="exceeds max_unit_bytes: p"):
        _serialize_xml_bounded(root, len(data) - 1, "p")
    counting = _BoundedXmlWriter(3, "p", retain=False)
    assert counting.write(b"abc") == 3 and counting.write(b"") == 0
    with pytest.raises(OfficeReinsertionError):
        counting.write(b"d")
    assert counting.bytes_written == 3
    with pytest.raises(OfficeReinsertionError, match="not configured to retain output"):
        counting.value()


def _docx(body: str):
    return etree.fromstring(f'<w:document xmlns:w="{W}" xmlns:m="{M}"><w:body>{body}</w:body></w:document>'.encode())


def _texts(paragraph) -> list[tuple[str, str]]:
    nodes = paragraph.iter(f"{{{W}}}t", f"{{{W}}}tab", f"{{{W}}}br")
    return [(etree.QName(node).localname, node.text or "") for node in nodes if node.getparent().tag == f"{{{W}}}r"]


def test_docx_paragraph_keeps_nested_box_math_and_tab_stops():
    root = _docx(
        "<w:p><w:pPr><w:tabs><w:tab w:val='left' w:pos='720'/></w:tabs></w:pPr>"
        "<w:r><w:rPr><w:b/></w:rPr><w:t>Hello</w:t></w:r><w:r><w:tab/><w:t>World</w:t></w:r>"
        "<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>"
        "<w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>Box</w:t></w:r></w:p></w:txbxContent></w:drawing></w:r>"
        "</w:p>"
    )
    outer, inner = list(root.iter(f"{{{W}}}p"))
    spool = _spool({"docx:body:p/0": "HELLO\tWORLD", "docx:body:p/1": "BOX"})
    progress = _RewriteProgress()
    try:
        _rewrite_docx_part(root, "word/document.xml", spool, progress, OfficeExportOptions(), [], None)
    finally:
        spool.close()
    assert progress.units_consumed == 2
    own = [item for item in _texts(outer) if item not in _texts(inner)]
    # The translation keeps the tab: each piece goes where it stood.
    assert own == [("t", "HELLO"), ("tab", ""), ("t", "WORLD")]
    assert _texts(inner) == [("t", "BOX")]
    assert root.find(f".//{{{W}}}tabs/{{{W}}}tab") is not None
    assert root.find(f".//{{{M}}}t").text == "x"
    assert outer.find(f"{{{W}}}r/{{{W}}}rPr/{{{W}}}b") is not None


def test_docx_paragraph_without_text_gets_a_run_after_its_tab():
    paragraph = _docx("<w:p><w:r><w:tab/></w:r></w:p>").find(f".//{{{W}}}p")
    _replace_docx_paragraph(paragraph, "X")
    assert _texts(paragraph) == [("tab", ""), ("t", "X")]
    assert len(paragraph.findall(f"{{{W}}}r")) == 2


def test_pptx_paragraph_rewrite_keeps_fields_and_properties():
    paragraph = etree.fromstring(
        f'<a:p xmlns:a="{A}"><a:pPr/><a:r><a:rPr b="1"/><a:t>Hello</a:t></a:r><a:fld id="f"><a:t>1</a:t></a:fld>'
        f"<a:r><a:t>World</a:t></a:r><a:endParaRPr/></a:p>".encode()
    )
    _replace_pptx_paragraph(paragraph, "Bonjour\nmonde")
    shape = [(etree.QName(child).localname, child.findtext(f"{{{A}}}t"), child.find(f"{{{A}}}rPr") is not None) for child in paragraph]
    # Both lines take the plain run's formatting (none), not the bold word's.
    assert shape == [
        ("pPr", None, False),
        ("r", "Bonjour", False),
        ("br", None, False),
        ("r", "monde", False),
        ("fld", "1", False),
        ("endParaRPr", None, False),
    ]


def _zip64_extra(size: int) -> bytes:
    return struct.pack("<HHQQ", 0x0001, 16, size, size) + struct.pack("<HH", 0xCAFE, 2) + b"ok"


def test_member_copy_drops_stale_zip64_extra(tmp_path):
    source_path = tmp_path / "source.zip"
    with zipfile.ZipFile(source_path, "w") as archive:
        info = zipfile.ZipInfo("media/a.bin", (2020, 1, 2, 3, 4, 6))
        info.extra = _zip64_extra(5)
        info.comment = b"note"
        info.external_attr = 0o644 << 16
        info.compress_type = zipfile.ZIP_STORED
        archive.writestr(info, b"hello")
    target_path = tmp_path / "target.zip"
    with zipfile.ZipFile(source_path) as source, zipfile.ZipFile(target_path, "w", zipfile.ZIP_DEFLATED) as target:
        original = source.getinfo("media/a.bin")
        _copy_zip_member(source, target, original, None)
        assert _copy_zip_info(original).extra == struct.pack("<HH", 0xCAFE, 2) + b"ok"
    with zipfile.ZipFile(target_path) as copied:
        entry = copied.getinfo("media/a.bin")
        assert copied.read(entry) == b"hello" and copied.testzip() is None
        assert (entry.date_time, entry.comment, entry.external_attr, entry.compress_type) == (
            (2020, 1, 2, 3, 4, 6),
            b"note",
            0o644 << 16,
            zipfile.ZIP_STORED,
        )


def test_cancellation_stops_the_part_rewrite():
    import threading

    event = threading.Event()
    event.set()
    spool = _spool({"docx:body:p/0": "x"})
    try:
        with pytest.raises(AsyncExportCancelled):
            _rewrite_docx_part(_docx("<w:p/>"), "word/document.xml", spool, _RewriteProgress(), OfficeExportOptions(), [], event)
    finally:
        spool.close()


def test_docx_page_break_survives_a_translation_that_keeps_it():
    paragraph = _docx('<w:p><w:r><w:t>Before</w:t><w:br w:type="page"/><w:t>After</w:t></w:r></w:p>').find(f".//{{{W}}}p")
    _replace_docx_paragraph(paragraph, "AVANT\nAPRES")
    assert _texts(paragraph) == [("t", "AVANT"), ("br", ""), ("t", "APRES")]
    assert paragraph.find(f".//{{{W}}}br").get(f"{{{W}}}type") == "page"


@pytest.mark.parametrize("memory_bytes", [1 << 20, 4], ids=["in-memory", "spilled"])
def test_spool_gives_the_same_answers_in_memory_and_on_disk(memory_bytes, tmp_path, monkeypatch):
    import tempfile

    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    unit = Data(source="s", target="one")
    items = [("a", unit), ("b", Data(source="s", target="two")), ("a", Data(source="s", target="again"))]
    spool = _TranslationSpool(items, None, OfficeExportOptions(), None, memory_bytes=memory_bytes)
    try:
        assert (spool.lookup("a"), spool.lookup("b"), spool.lookup("c")) == ("again", "two", None)
        assert spool.codes("a") == [] and spool.extra_count() == 2
        assert spool.consume("b") == "two" and spool.consume("b") == "two" and spool.extra_count() == 1
        # Spilled or not, the spool leaves no name behind.
        assert (spool._connection is not None) == (memory_bytes == 4) and os.listdir(tmp_path) == []
    finally:
        spool.close()
    assert os.listdir(tmp_path) == []
