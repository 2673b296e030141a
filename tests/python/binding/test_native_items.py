import os

import pytest

from varno.data.structure import Data, StreamingStructure
from varno.parsers.interchange import (
    NativeDocumentSnapshot,
    NativeInterchangeItems,
    attach_native_items,
    try_native_interchange_export,
)


def pairs(count):
    return [(f"u{index}", Data(f"text {index}")) for index in range(count)]


class Source:
    """The package reader's items, with a close that is counted."""

    def __init__(self, items):
        self._items = iter(items)
        self.closes = 0
        self.released = 0

    def __iter__(self):
        return self

    def __next__(self):
        return next(self._items)

    def close(self):
        self.closes += 1

    def release(self):
        self.released += 1


class Conversion:
    def __init__(self, result=2):
        self.result = result
        self.calls = []
        self.during = None

    def __call__(self, source, temporary, *args):
        self.calls.append((source, *args))
        if self.during is not None:
            self.during()
        with open(temporary, "wb") as stream:
            stream.write(b"converted")
        return self.result


def streamed(input_format="tmx", count=3, copy_if_same=True, mode="full"):
    source = Source(pairs(count))
    document = StreamingStructure("en", "de", source, ("de",), extensions={"input_format": input_format})
    attach_native_items(
        document,
        source_path="in." + input_format,
        input_format=input_format,
        source_language=None,
        target_language=None,
        mode=mode,
        copy_if_same=copy_if_same,
        close_source=source.release,
    )
    return document, source


@pytest.fixture
def conversion(native):
    function = Conversion()
    native.convert_interchange = function
    return function


def test_a_fresh_stream_exports_by_converting_its_source(conversion, workdir):
    document, source = streamed()
    target = workdir / "out.tmx"
    assert try_native_interchange_export(document, target, "tmx") == 2
    assert target.read_bytes() == b"converted"
    assert conversion.calls == [("in.tmx", "tmx", "tmx", None, None, "full", True)]
    assert (source.closes, source.released) == (1, 1)
    assert list(document.items) == []


@pytest.mark.parametrize("output_format, copy", [("tmx", True), ("xliff", False)])
def test_copying_is_asked_only_for_the_same_format(conversion, workdir, output_format, copy):
    document, _ = streamed()
    try_native_interchange_export(document, workdir / "out", output_format)
    assert conversion.calls[0][-1] is copy


def test_after_an_item_was_taken_the_package_exports(conversion, workdir):
    document, source = streamed()
    assert next(document.items) == pairs(1)[0]
    assert try_native_interchange_export(document, workdir / "out.tmx", "tmx") is None
    assert conversion.calls == [] and os.listdir(workdir) == []
    assert [item for item in document.items] == pairs(3)[1:]
    assert (source.closes, source.released) == (1, 1)


def test_changed_metadata_keeps_the_stream_fresh(conversion, workdir):
    document, source = streamed()
    document.target_language = "fr"
    assert try_native_interchange_export(document, workdir / "out.tmx", "tmx") is None
    assert conversion.calls == [] and source.released == 0
    assert list(document.items) == pairs(3)


def test_grouping_by_resource_declines_at_once(conversion, workdir):
    document, _ = streamed()
    assert try_native_interchange_export(document, workdir / "out.xlf", "xliff", group_by_resource=True) is None
    assert conversion.calls == []


def test_a_declined_xliff_conversion_refreshes_the_metadata_from_a_full_read(native, list_reader, workdir):
    native.convert_interchange = Conversion(result=None)
    readers = []

    def open_reader(*args, **kwargs):
        readers.append(list_reader(
            [object()] * 3,
            source_locale=None,
            target_locales=["de", "fr"],
            extensions={"original": "file.txt"},
            version="2.1",
        ))
        readers[-1].args = args
        return readers[-1]

    native.Reader = open_reader
    document, source = streamed("xliff")
    own_map = document.extensions
    assert try_native_interchange_export(document, workdir / "out.xlf", "xliff") is None
    assert document.source_locale == ""
    assert document.target_locales == ("de", "fr")
    assert document.extensions is own_map
    assert own_map == {"original": "file.txt", "xliff_version": "2.1"}
    assert document.format_version == "0.1"
    assert readers[0].args == ("in.xliff", "xliff", None, None, "full")
    assert readers[0].close_calls == 1 and readers[0].position == 3
    assert source.released == 0
    assert list(document.items) == pairs(3)


def test_a_declined_po_conversion_refreshes_from_the_po_reader(native, list_reader, workdir):
    native.convert_interchange = Conversion(result=None)
    reader = list_reader([], source_locale="en-GB", target_locales=["de"], extensions={"po_header": "h"})
    native.PoReader = lambda *args: reader
    document, _ = streamed("po", mode="auto")
    assert try_native_interchange_export(document, workdir / "out.xlf", "xliff") is None
    assert document.source_locale == "en-GB" and document.extensions == {"po_header": "h"}
    assert reader.close_calls == 1


def test_a_failing_conversion_closes_the_stream(native, workdir):
    def broken(*args):
        raise ValueError("invalid XML: bad")

    native.convert_interchange = broken
    document, source = streamed()
    with pytest.raises(ValueError, match="invalid XML"):
        try_native_interchange_export(document, workdir / "out.tmx", "tmx")
    assert (source.closes, source.released) == (1, 1)
    assert os.listdir(workdir) == []


def test_a_second_export_while_one_runs_declines(conversion, workdir):
    document, _ = streamed()
    inner = []
    conversion.during = lambda: inner.append(document.items.export(document, workdir / "inner.tmx", "tmx"))
    assert document.items.export(document, workdir / "out.tmx", "tmx") == 2
    assert inner == [None]


def test_closing_twice_releases_the_source_once_and_ends_the_items(native):
    document, source = streamed()
    items = document.items
    items.close()
    items.close()
    assert (source.closes, source.released) == (1, 1)
    with pytest.raises(StopIteration):
        next(items)


def test_iterating_to_the_end_closes_and_then_stops_without_touching_the_items(native):
    document, source = streamed(count=2)
    assert list(document.items) == pairs(2)
    assert (source.closes, source.released) == (1, 1)
    source._items = iter(pairs(1))
    with pytest.raises(StopIteration):
        next(document.items)


def test_an_item_of_the_wrong_shape_closes_the_stream():
    source = Source([["a", Data("x")]])
    snapshot = NativeDocumentSnapshot.from_document(StreamingStructure("en", None, ()))
    items = NativeInterchangeItems(source, "in.tmx", "tmx", None, None, "full", False, snapshot, source.release)
    with pytest.raises(TypeError, match=r"^tuple\[str, varno.data.structure.Data\] object expected; got list$"):
        next(items)
    assert source.released == 1


class OfficeItems:
    def __init__(self, marker, result=5):
        self._varno_native_office = marker
        self.result = result
        self.calls = []

    def export(self, document, target_path, output_format):
        self.calls.append(output_format)
        return self.result


@pytest.mark.parametrize("marker, expected", [(True, 5), (1, None), (False, None)])
def test_office_item_sources_export_only_with_the_marker_true(marker, expected):
    items = OfficeItems(marker)
    document = StreamingStructure("en", None, items)
    assert try_native_interchange_export(document, "out.xlf", "xliff") == expected
    assert items.calls == (["xliff"] if expected else [])


def test_an_office_export_result_must_be_a_count(workdir):
    document = StreamingStructure("en", None, OfficeItems(True, result="5"))
    with pytest.raises(TypeError, match="^int or None object expected; got str$"):
        try_native_interchange_export(document, "out.xlf", "xliff")


def test_items_without_the_marker_decline():
    assert try_native_interchange_export(StreamingStructure("en", None, iter(pairs(1))), "o", "xliff") is None


def test_snapshot_compares_all_ten_fields_with_sorted_extensions():
    first = StreamingStructure("en", "de", (), ("de",), extensions={"b": "2", "a": "1"})
    second = StreamingStructure("en", "de", (), ("de",), extensions={"a": "1", "b": "2"})
    snapshot = NativeDocumentSnapshot.from_document(first)
    assert snapshot.extensions == (("a", "1"), ("b", "2"))
    assert snapshot.matches(second)
    second.format_version = "0.2"
    assert not snapshot.matches(second)
    with pytest.raises((AttributeError, TypeError)):
        snapshot.source_locale = "fr"


def test_attach_needs_items():
    document = StreamingStructure.__new__(StreamingStructure)
    with pytest.raises((AttributeError, TypeError)):
        attach_native_items(
            document, source_path="a", input_format="tmx", source_language=None, target_language=None,
            mode="full", copy_if_same=False, close_source=lambda: None,
        )
