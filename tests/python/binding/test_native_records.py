from pathlib import Path

import pytest

from varno.data.structure import Data, StreamingStructure
from varno.parsers import interchange
from varno.parsers.interchange import (
    _apply_po_reader_metadata,
    iter_native_po_records,
    iter_native_records,
    native_backend_version,
    open_native_po_reader,
    open_native_reader,
)


def records(count):
    return [(False, f"u{index}", f"s{index}", None, [], "new", {}, None) for index in range(count)]


@pytest.mark.parametrize("iterate", [iter_native_records, iter_native_po_records])
@pytest.mark.parametrize(
    "count, batch_size, sizes",
    [(0, 256, [256]), (600, 256, [256, 256, 256, 256]), (3, 1, [1, 1, 1, 1])],
)
def test_records_come_in_reader_order_and_the_reader_is_closed_once(list_reader, iterate, count, batch_size, sizes):
    reader = list_reader(records(count))
    assert list(iterate(reader, batch_size)) == records(count)
    assert reader.batch_sizes == sizes
    assert reader.close_calls == 1


def test_600_records_arrive_in_batches_of_256_256_and_88(list_reader):
    reader = list_reader(records(600))
    seen = []
    original = reader.read_batch

    def counting(size):
        batch = original(size)
        seen.append(len(batch))
        return batch

    reader.read_batch = counting
    assert len(list(iter_native_records(reader))) == 600
    assert seen == [256, 256, 88, 0]


@pytest.mark.parametrize("size", [0, -5])
def test_a_batch_size_below_one_fails_at_the_first_request_and_leaves_the_reader_open(list_reader, size):
    reader = list_reader(records(2))
    stream = iter_native_records(reader, size)
    with pytest.raises(ValueError, match="^batch_size must be at least 1$"):
        next(stream)
    assert reader.close_calls == 0 and reader.batch_sizes == []
    assert list(stream) == []


def test_the_native_refusal_of_a_large_batch_closes_the_reader(list_reader):
    reader = list_reader(records(2))
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        next(iter_native_po_records(reader, 16385))
    assert reader.close_calls == 1


def test_closing_after_the_first_record_closes_the_reader_and_reads_no_more(list_reader):
    reader = list_reader(records(600))
    stream = iter_native_records(reader)
    next(stream)
    stream.close()
    assert reader.close_calls == 1 and reader.batch_sizes == [256]


def test_an_iterator_never_advanced_leaves_the_reader_to_its_owner(list_reader):
    reader = list_reader(records(1))
    iter_native_records(reader).close()
    assert reader.close_calls == 0


def test_a_batch_that_is_not_a_list_fails_after_closing_the_reader(list_reader):
    reader = list_reader(records(2))
    reader.batch_type = tuple
    with pytest.raises(TypeError, match="^list object expected; got tuple.*$"):
        next(iter_native_records(reader))
    assert reader.close_calls == 1


def test_a_read_error_comes_after_the_records_before_it(list_reader):
    reader = list_reader(records(10), fail_after=4)
    seen = []
    with pytest.raises(ValueError, match="malformed unit"):
        for record in iter_native_records(reader):
            seen.append(record)
    assert seen == records(4) and reader.close_calls == 1


def test_a_close_that_returns_something_fails(list_reader):
    reader = list_reader(records(1))
    reader.close = lambda: True
    with pytest.raises(TypeError, match="^None object expected; got bool$"):
        list(iter_native_records(reader))


def test_the_open_functions_pass_their_arguments_unchanged(native):
    calls = []
    native.Reader = lambda *args, **kwargs: calls.append(("Reader", args, kwargs)) or "reader"
    native.PoReader = lambda *args: calls.append(("PoReader", args)) or "po reader"
    assert open_native_reader("a.tmx", "tmx", "en", None, "text") == "reader"
    assert open_native_reader("a.xlf", "xliff") == "reader"
    assert open_native_po_reader("a.po", None, "de", "gettext") == "po reader"
    assert calls == [
        ("Reader", ("a.tmx", "tmx", "en", None, "text"), {"rich_units": True}),
        ("Reader", ("a.xlf", "xliff", None, None, "full"), {"rich_units": True}),
        ("PoReader", ("a.po", None, "de", "gettext")),
    ]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: open_native_reader(Path("a.tmx"), "tmx"), "^str object expected; got pathlib._local.PosixPath$"),
        (lambda: open_native_reader("a.tmx", "tmx", 1), "^str or None object expected; got int$"),
        (lambda: open_native_po_reader("a.po", mode=None), "^str object expected; got None$"),
        (lambda: iter_native_records([], "256"), "^int object expected; got str$"),
    ],
)
def test_argument_types_are_checked_before_the_native_module_is_imported(no_native, call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_without_the_native_module_the_module_loads_and_opening_fails(no_native):
    assert interchange.iter_native_records is iter_native_records
    with pytest.raises(ImportError):
        open_native_po_reader("a.po")
    with pytest.raises(ImportError):
        native_backend_version()


def test_a_missing_native_name_is_an_import_error(native):
    with pytest.raises(ImportError, match="cannot import name 'Reader'"):
        open_native_reader("a.tmx", "tmx")


def test_backend_version_asks_the_native_module_each_time(native):
    answers = iter(["0.5.3", "0.5.4", 7])
    native.backend_version = lambda: next(answers)
    assert native_backend_version() == "0.5.3"
    assert native_backend_version() == "0.5.4"
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        native_backend_version()


def streaming_document():
    return StreamingStructure("xx", "yy", iter(()), ("yy",), "0.7", extensions={"stale": "1", "kept": "old"})


def test_po_metadata_replaces_the_header_and_keeps_the_extensions_map(list_reader):
    document = streaming_document()
    own_map = document.extensions
    reader = list_reader(
        source_locale="en",
        target_locale=None,
        target_locales=["de", "fr"],
        export_origin="po",
        export_timestamp="now",
        source_language="en",
        target_language=None,
        target_languages=["de"],
        extensions={"kept": "new", "po_header": "x"},
    )
    _apply_po_reader_metadata(document, reader)
    assert document.extensions is own_map
    assert own_map == {"kept": "new", "po_header": "x"}
    assert (document.source_locale, document.target_locale, document.target_locales) == ("en", None, ("de", "fr"))
    assert document.target_languages == ("de",) and document.format_version == "0.7"
    assert reader.close_calls == 0


def test_po_metadata_of_the_wrong_type_stops_after_the_fields_before_it(list_reader):
    document = streaming_document()
    reader = list_reader(source_locale="en", target_locale="de", target_locales=("de",))
    with pytest.raises(TypeError, match="^list object expected; got tuple.*$"):
        _apply_po_reader_metadata(document, reader)
    assert (document.source_locale, document.target_locale, document.target_locales) == ("en", "de", ("yy",))


def test_po_metadata_needs_a_streaming_document(list_reader):
    with pytest.raises(TypeError, match="^varno.data.structure.StreamingStructure object expected; got varno.data.structure.Data$"):
        _apply_po_reader_metadata(Data("x"), list_reader())


def test_loading_the_binding_modules_leaves_the_native_module_unloaded():
    import subprocess
    import sys

    code = (
        "import sys, varno.parsers.interchange, varno.parsers.varno, varno.exporters.varno; "
        "print('varno._interchange_native' in sys.modules)"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "False"
