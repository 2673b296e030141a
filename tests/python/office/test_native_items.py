"""A streamed Office document written to XLIFF by the native writer."""

from __future__ import annotations

import pytest
from lxml import etree

from office_frames import build_docx, wpara
from varno.data.structure import Data, StreamingStructure
from varno.office import stream_docx
from varno.office.native import NativeOfficeItems, attach_native_office_items
from varno.parsers.interchange import NativeDocumentSnapshot, try_native_interchange_export


@pytest.fixture
def streamed(in_process, tmp_path) -> StreamingStructure:
    path = build_docx(tmp_path / "a.docx", wpara("one") + wpara("two"))
    return stream_docx(path, "en", "de")


def test_unread_stream_exports_natively_and_closes(streamed, tmp_path):
    target = tmp_path / "out.xlf"
    target.write_text("old")
    assert isinstance(streamed.items, NativeOfficeItems)
    assert try_native_interchange_export(streamed, target, "xliff") == 2
    sources = [element.text for element in etree.parse(str(target)).iter() if str(element.tag).endswith("source")]
    assert sources == ["one", "two"]
    assert list(streamed.items) == []
    assert streamed.items.export(streamed, target, "xliff") is None


@pytest.mark.parametrize("change", ["read", "locale", "tmx", "upper"])
def test_declines_leave_the_stream_to_the_general_writer(streamed, tmp_path, change):
    target = tmp_path / "out.xlf"
    output_format = {"tmx": "tmx", "upper": "XLIFF"}.get(change, "xliff")
    if change == "read":
        next(streamed.items)
    elif change == "locale":
        streamed.target_locale = "fr"
    assert streamed.items.export(streamed, target, output_format) is None
    assert not target.exists()
    assert len(list(streamed.items)) == (1 if change == "read" else 2)


class Closing:
    def __init__(self, items):
        self.items = iter(items)
        self.closes = 0

    def __next__(self):
        return next(self.items)

    def close(self):
        self.closes += 1


def _wrapped(items) -> tuple[NativeOfficeItems, Closing]:
    document = StreamingStructure(source_locale="en", target_locale=None, items=[])
    source = Closing(items)
    return NativeOfficeItems(source, NativeDocumentSnapshot.from_document(document)), source


def test_close_once_and_bad_items_close_the_stream():
    wrapped, source = _wrapped([("a", Data("x")), "bad"])
    assert next(wrapped)[0] == "a"
    with pytest.raises(TypeError):
        next(wrapped)
    wrapped.close()
    assert source.closes == 1
    with pytest.raises(StopIteration):
        next(wrapped)


def test_attach_needs_a_streaming_document():
    with pytest.raises(TypeError):
        attach_native_office_items(object())
    with pytest.raises(TypeError):
        NativeOfficeItems(iter([]), object())
