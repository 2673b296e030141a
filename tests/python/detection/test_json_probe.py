import io

import pytest

from varno.format_detection import (
    _JsonProbeError,
    _JsonTokenReader,
    _has_varno_json_schema,
    _is_varno_json_stream,
    _path_has_varno_json_schema,
    _skip_json_value,
)


def probe(text):
    return _is_varno_json_stream(io.StringIO(text))


LONG = "k" * 255


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        ("", False),
        ("   \n", False),
        ("[]", False),
        ('"text"', False),
        ("{}", False),
        ('{"source_locale": "en", "data": {}}', True),
        ('{"data": {}, "source_locale": "en"}', True),
        ('{"source_locale": "en", "data": {"u": {"source": "x"}, garbage', True),
        ('{"source_locale": "en", "data": {"u": {"source": "x"', True),
        ('{"source_locale": "en", "data": {"u": {"target": "x"}}}', False),
        ('{"source_locale": "en", "data": {"u": {"source": 3}}}', False),
        ('{"source_locale": "en", "data": {"u": {}}}', False),
        ('{"source_locale": "en", "data": []}', False),
        ('{"data": {"u": {"source": "x"}}}', False),
        ('{"data": {"u": {"source": "x"}}, "source_locale": "en"}', True),
        ('{"data": {"u": {"source": "x", "source": 1}}, "source_locale": "en"}', False),
        ('{"data": {"u": {"source": 1, "source": "x"}}, "source_locale": "en"}', True),
        ('{"data": {"u": {"source": "x"}, "v": [}, "source_locale": "en"}', False),
        ('{"source_locale": null, "source_locale": "en", "data": {}}', True),
        ('{"source_locale": "en", "source_locale": null, "data": {}}', False),
        ('{"d\\u0061ta": {}, "source_locale": "en"}', True),
        ('{"source_locale": "en", "' + LONG + '": 1, "data": {}}', True),
        ('{"source_locale": "en", "data" : {"u": {"source": "x"}}}', True),
        ('{"source_locale":\u00a0"en", "data": {}}', True),
        ('{"source_locale": "en", \ufeff"data": {}}', False),
        ('{"source_locale": "en", "data": {"u": {"x": nul, "source": "s"}}}', True),
        ('{"id": "u1", "source": "a", "target": "b"}\n{"id": "u2", "source": "c"}\n', False),
        ('{"greeting": "Hello", "nested": {"a": ["b", 1, true]}}', False),
    ],
)
def test_probe_decisions(text, expected):
    assert probe(text) is expected
    # The quick pass in front of the token-by-token one changes no verdict.
    assert _has_varno_json_schema(lambda: io.StringIO(text)) is expected


def _spanning(value):
    """`value` placed so that it straddles the probe's first chunk boundary."""
    head = '{"pad": "' + "p" * (8192 - 12 - len(value) // 2) + '", "x": '
    return head + value


@pytest.mark.parametrize(
    "value",
    [
        r'{"a": "}]{[", "b": ["\\", "\"}"]}',
        '["' + "\\\\" * 3000 + r'\""]',
        '{"a": "' + "x" * 20000 + '"}',
        r'[[[["\u005d"]]]]',
        '{"a": "' + r"\"" * 5000 + '"}',
    ],
)
@pytest.mark.parametrize("tail", ['}', ', "source_locale": "en", "data": {}}'])
def test_quick_skips_end_where_the_token_reader_ends(value, tail):
    text = _spanning(value) + tail
    for quick in (True, False):
        reader = _JsonTokenReader(io.StringIO(text), quick)
        assert reader.next_token()[0] == "{"
        for expected in ("string", ":", "string", ",", "string", ":"):
            assert reader.next_token()[0] == expected
        _skip_json_value(reader, reader.next_token(), 1)
        assert reader.next_token()[0] == tail.lstrip()[0]
    assert _has_varno_json_schema(lambda: io.StringIO(text)) is (tail != "}")


@pytest.mark.parametrize(
    ("text", "message"),
    [("[1, 2", "Unexpected end of JSON input"), ('["ab', "Unterminated JSON string"), ('["a\\', "Unterminated JSON escape")],
)
def test_quick_skip_errors(text, message):
    reader = _JsonTokenReader(io.StringIO(text), True)
    with pytest.raises(_JsonProbeError, match=message):
        _skip_json_value(reader, reader.next_token(), 1)


def test_names_longer_than_the_capture_limit_never_match():
    name = "d" * 254 + "data"
    assert probe('{"source_locale": "en", "' + name + '": {}}') is False


@pytest.mark.parametrize(("length", "kept"), [(254, True), (255, False)])
def test_strings_are_kept_up_to_the_capture_limit(length, kept):
    reader = _JsonTokenReader(io.StringIO('"' + "a" * length + '"'))
    kind, value = reader.next_token()
    assert kind == "string"
    assert (value == "a" * length) if kept else value is None


def test_a_unicode_escape_swallows_a_quote():
    reader = _JsonTokenReader(io.StringIO('"\\u"abc' + "x" * 300 + '" 1'))
    assert reader.next_token() == ("string", None)
    assert reader.next_token()[0] == "primitive"
    with pytest.raises(_JsonProbeError, match="Invalid JSON string"):
        _JsonTokenReader(io.StringIO('"\\u"abc"')).next_token()


@pytest.mark.parametrize(("depth", "ok"), [(128, True), (129, False)])
def test_nesting_limit(depth, ok):
    reader = _JsonTokenReader(io.StringIO("[]"))
    first = reader.next_token()
    if ok:
        _skip_json_value(reader, first, depth)
    else:
        with pytest.raises(_JsonProbeError, match="JSON probe nesting limit exceeded"):
            _skip_json_value(reader, first, depth)


def test_deep_nesting_before_the_decision_answers_no():
    nested = "[" * 200 + "]" * 200
    assert probe('{"x": ' + nested + ', "source_locale": "en", "data": {}}') is False
    shallow = "[" * 100 + "]" * 100
    assert probe('{"x": ' + shallow + ', "source_locale": "en", "data": {}}') is True


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ("", "Unexpected end of JSON input"),
        ("@", "Unexpected JSON character: '@'"),
        ('"abc', "Unterminated JSON string"),
        ('"ab\\', "Unterminated JSON escape"),
        ('"\\u12', "Unterminated JSON unicode escape"),
        ('"\\q"', "Invalid JSON string"),
        ('"a\tb"', "Invalid JSON string"),
    ],
)
def test_token_errors(text, message):
    with pytest.raises(_JsonProbeError, match=message):
        _JsonTokenReader(io.StringIO(text)).next_token()


def test_a_decision_is_reached_across_chunks():
    padding = ", ".join(f'"k{i}": "{"v" * 50}"' for i in range(400))
    text = '{' + padding + ', "source_locale": "en", "data": {"u": {"source": "s"}}}'
    assert len(text) > 3 * 8192
    assert probe(text) is True


class BrokenStream:
    def read(self, size):
        raise UnicodeDecodeError("utf-8", b"\xff", 0, 1, "invalid start byte")


def test_read_failures_answer_no():
    assert _is_varno_json_stream(BrokenStream()) is False


def test_a_stream_of_bytes_is_a_type_error():
    with pytest.raises(TypeError):
        _is_varno_json_stream(io.BytesIO(b"{}"))


def test_files_with_a_byte_order_mark_are_read(tmp_path):
    path = tmp_path / "doc.json"
    path.write_bytes(b'\xef\xbb\xbf{"source_locale": "en", "data": {}}')
    assert _path_has_varno_json_schema(path) is True
    path.write_bytes(b'{"source_locale": "en", "data": {"\xff": 1}}')
    assert _path_has_varno_json_schema(path) is False
    # What cannot be opened is refused as it is, not taken for another format.
    with pytest.raises(FileNotFoundError):
        _path_has_varno_json_schema(tmp_path / "missing.json")


class CountingStream(io.StringIO):
    def __init__(self, text):
        super().__init__(text)
        self.reads = []

    def read(self, size=-1):
        self.reads.append(size)
        return super().read(size)


def test_the_probe_stops_reading_at_its_decision():
    units = ", ".join(f'"u{i}": {{"source": "text {i}"}}' for i in range(20_000))
    stream = CountingStream('{"source_locale": "en", "data": {' + units + "}}")
    assert _is_varno_json_stream(stream) is True
    assert stream.reads == [8192]
