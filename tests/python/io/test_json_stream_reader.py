import json
import re

import pytest

from varno.data.structure import Data, StreamingStructure
from varno.io.json import load_varno_json
from varno.io.json_stream_reader import _iter_data, _iter_data_object, _JsonStreamReader, stream_varno_json


@pytest.fixture
def write(workdir):
    def write(text, name="doc.json"):
        path = workdir / name
        path.write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
        return path

    return write


DOCUMENT = {
    "source_locale": "en",
    "target_locale": "de",
    "target_locales": ["de"],
    "data": {"u1": {"source": "One", "target": "Eins"}, "u2": {"source": "Two", "status": "draft"}},
    "export_origin": "after data",
}


def test_metadata_and_units_match_whole_file_loader(write):
    path = write(json.dumps(DOCUMENT, indent=2).replace("\n", "\r\n"))
    document = stream_varno_json(path)
    assert isinstance(document, StreamingStructure)
    whole = load_varno_json(path)
    for name in ("source_locale", "target_locale", "target_locales", "format_version", "export_origin",
                 "export_timestamp", "source_language", "target_language", "target_languages", "extensions"):
        assert getattr(document, name) == getattr(whole, name)
    assert document.export_origin == "after data"
    assert list(document.items) == list(whole.data.items())
    assert list(document.items) == []  # one pass only


def test_byte_order_mark_accepted(write):
    path = write(b"\xef\xbb\xbf" + json.dumps(DOCUMENT).encode())
    assert [unit_id for unit_id, _ in stream_varno_json(filepath=str(path)).items] == ["u1", "u2"]


def test_without_data_member_file_not_reopened(write):
    path = write('{"source_locale": "en", "other": [1, {"x": null}]}')
    document = stream_varno_json(path)
    path.unlink()
    assert list(document.items) == []


def test_empty_data_object(write):
    document = stream_varno_json(write('{"source_locale": "en", "data": {}}'))
    assert list(document.items) == []


@pytest.mark.parametrize(
    "text, expected",
    [
        ('{"source_locale": "en", "data": [1], "data": {"a": {"source": "A"}}}', ["a"]),
        ('{"source_locale": "en", "data": {"a": {"source": "A"}}, "data": {"b": {"source": "B"}}}', ["b"]),
        ('{"source_locale": "en", "d\\u0061ta": {"a": {"source": "A"}}}', ["a"]),
        ('{"source_locale": "en", "data": {"a": {"source": "A"}, "a": {"source": "A2"}}}', ["a", "a"]),
        ('{"source_locale": "x", "source_locale": "en", "data": {"a": {"source": "A"}}}', ["a"]),
    ],
    ids=["list-then-object", "two-objects", "escaped-name", "repeated-id", "repeated-metadata"],
)
def test_selected_data_member(write, text, expected):
    document = stream_varno_json(write(text))
    assert document.source_locale == "en"
    assert [unit_id for unit_id, _ in document.items] == expected


@pytest.mark.parametrize(
    "text, error, message",
    [
        (
            '{"source_locale": "en", "data": {}, "data": null}', ValueError,
            "member 'data' at character offset 44: expected a JSON object, not null",
        ),
        ('{"data": {}}', ValueError, ": the document has no source_locale"),
        ('{"source_locale": "en"} x', json.JSONDecodeError, "Extra data after the top-level JSON object"),
        ('{"source_locale": "en" "data": {}}', json.JSONDecodeError, "Expected ',' or '}' in top-level JSON object"),
        ("", json.JSONDecodeError, "Unexpected end of JSON input"),
        ("[]", json.JSONDecodeError, "Expected '{', got '['"),
        ('{"source_locale": "en", "data": {"a": {"source": NaN}}}', json.JSONDecodeError, "Unexpected JSON character"),
        ('{"source_locale": "en", "data": {"a": {"source": "A",}}}', json.JSONDecodeError, "Expected a JSON string"),
    ],
)
def test_metadata_pass_errors(write, text, error, message):
    with pytest.raises(error, match=re.escape(message)):
        stream_varno_json(write(text))


def test_invalid_utf8_refused(write):
    path = write(b'{"source_locale": "en",\n "x": "\xff"}')
    with pytest.raises(ValueError, match=re.escape(f"{path}:2: JSON input is not valid UTF-8: byte 0xFF at offset 31 does not decode")):
        stream_varno_json(path)


def test_unit_error_after_good_units(write):
    path = write('{"source_locale": "en", "data": {"a": {"source": "A"}, "b": {"source": "B"}, "c": "text"}}')
    document = stream_varno_json(path)
    items = iter(document.items)
    assert [next(items)[0], next(items)[0]] == ["a", "b"]
    with pytest.raises(ValueError, match=re.escape(f"{path}: unit 'c' at character offset 82: expected a JSON object, not a string")):
        next(items)
    assert list(items) == []


def test_unit_decoder_error_surfaces_when_decoded(write):
    document = stream_varno_json(write('{"source_locale": "en", "data": {"a": {"source": "A"}, "b": {"count": 1\u00b2}}}'))
    items = iter(document.items)
    assert next(items)[0] == "a"
    with pytest.raises(json.JSONDecodeError):
        next(items)


def open_files(path):
    import os

    fd_dir = "/proc/self/fd"
    found = 0
    for name in os.listdir(fd_dir):
        try:
            if os.readlink(os.path.join(fd_dir, name)) == str(path):
                found += 1
        except OSError:
            pass
    return found


def test_file_open_only_while_iterating(write):
    path = write(json.dumps(DOCUMENT))
    document = stream_varno_json(path)
    assert open_files(path) == 0
    items = iter(document.items)
    assert next(items)[0] == "u1"
    assert open_files(path) == 1
    items.close()
    assert open_files(path) == 0
    assert list(items) == []
    second = iter(stream_varno_json(path).items)
    assert [unit_id for unit_id, _ in second] == ["u1", "u2"]
    assert open_files(path) == 0


def test_unit_iterator_keeps_reader_after_object():
    import io

    reader = _JsonStreamReader(io.StringIO('{"a": {"source": "A"}} ,'))
    assert [(unit_id, unit) for unit_id, unit in _iter_data_object(reader)] == [("a", Data(source="A"))]
    reader.expect(",")


@pytest.mark.parametrize(
    "replacement",
    [
        '{"source_locale": "en"}',
        '{"source_locale": "en", "data": {"a": {"source": "A"}}}',
        '{"source_locale": "en", "data": {}, "data": {}, "data": {"a": {"source": "A"}}}',
    ],
    ids=["data-gone", "fewer-data-members", "more-data-members"],
)
def test_file_changed_after_metadata_pass_raises(write, replacement):
    path = write('{"source_locale": "en", "data": {}, "data": {"a": {"source": "A"}}}')
    document = stream_varno_json(path)
    write(replacement)
    # Finishing quietly would report missing or stale units as a complete read.
    with pytest.raises(RuntimeError, match="JSON document changed while streaming"):
        list(document.items)
    assert open_files(path) == 0


def test_file_removed_before_first_advance(write):
    path = write(json.dumps(DOCUMENT))
    document = stream_varno_json(path)
    path.unlink()
    with pytest.raises(FileNotFoundError):
        next(iter(document.items))


@pytest.mark.compiled_only
def test_argument_types_checked_at_call(workdir):
    with pytest.raises(TypeError):
        _iter_data(workdir / "doc.json", "1")
    with pytest.raises(TypeError):
        _iter_data_object(object())


def test_capture_limit_applies_to_decoded_values_only(write, monkeypatch):
    import varno.io.json_stream_reader as stream_module

    monkeypatch.setattr(stream_module, "_MAX_CAPTURE_BYTES", 24)
    big_units = '{"source_locale": "en", "data": {"a": {"source": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}}'
    document = stream_varno_json(write(big_units))  # skipped whole in the metadata pass
    with pytest.raises(json.JSONDecodeError, match="JSON value exceeds the 24-byte safety limit"):
        list(document.items)
    # A non-object "data" value is decoded before its type is known.
    overridden = '{"source_locale": "en", "data": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], "data": {}}'
    with pytest.raises(json.JSONDecodeError, match="JSON value exceeds the 24-byte safety limit"):
        stream_varno_json(write(overridden))
