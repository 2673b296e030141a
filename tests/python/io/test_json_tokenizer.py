import io
import json

import pytest

import varno.io.json_stream_reader as stream_module
from varno.io.json_stream_reader import _JsonStreamReader

LIMIT = 67108864


def reader(text):
    return _JsonStreamReader(io.StringIO(text))


def failure(action, text):
    r = reader(text)
    with pytest.raises(json.JSONDecodeError) as caught:
        action(r)
    return caught.value


def skip_all(r):
    r.skip_value()
    r.ensure_finished()


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "Expected a JSON value at character offset 0"),
        ("[1,]", "Unexpected JSON character ']' at character offset 3"),
        ('{"a":1,}', "Expected a JSON string at character offset 8"),
        ('{"a" 1}', "Expected ':', got '1' at character offset 6"),
        ("[1 2]", "Expected ',' or ']' in JSON array at character offset 4"),
        ('{"a":1 "b"}', "Expected ',' or '}' in JSON object at character offset 8"),
        ("[", "Expected a JSON value at character offset 1"),
        ("{", "Unexpected end of JSON input at character offset 1"),
        ("01", "Leading zero in JSON number at character offset 1"),
        ("1.", "Expected digit after JSON decimal point at character offset 2"),
        ("1e+", "Expected digit in JSON exponent at character offset 3"),
        ("-", "Invalid JSON number at character offset 1"),
        ("-a", "Invalid JSON number at character offset 1"),
        ("1.5.3", "Invalid character after JSON value at character offset 3"),
        ("tru", "Unexpected end of JSON input at character offset 3"),
        ("trux", "Invalid JSON literal; expected 'true' at character offset 4"),
        ("truex", "Invalid character after JSON value at character offset 4"),
        ("nul", "Unexpected end of JSON input at character offset 3"),
        ('"\\x"', "Invalid JSON escape at character offset 3"),
        ('"\\u12g4"', "Invalid JSON unicode escape at character offset 6"),
        ('"abc', "Unterminated JSON string at character offset 4"),
        ('"a\nb"', "Unescaped control character in JSON string at character offset 3"),
        ("NaN", "Unexpected JSON character 'N' at character offset 0"),
        ("Infinity", "Unexpected JSON character 'I' at character offset 0"),
        ("-Infinity", "Invalid JSON number at character offset 1"),
        ("x", "Unexpected JSON character 'x' at character offset 0"),
        ("[] x", "Extra data after the top-level JSON object at character offset 3"),
        ("[" * 257 + "1" + "]" * 257, "JSON nesting exceeds the 256-level safety limit at character offset 257"),
    ],
)
def test_skip_errors(text, message):
    assert failure(skip_all, text).msg == message


@pytest.mark.parametrize(
    "text",
    [
        "[" * 257 + "]" * 257,
        '{"a": [1, -0.5e-3, true, false, null, "\\u00e9\\n"], "b": {}}',
        "1\u00b2",
        "[1,\u00a02]",
        "\u3000[]\u2028",
    ],
)
def test_skip_accepts(text):
    skip_all(reader(text))


@pytest.mark.parametrize("text", ["1\u00b2", "[1,\u00a02]"])
def test_wider_skip_grammar_fails_in_decoder(text):
    skip_all(reader(text))
    with pytest.raises(json.JSONDecodeError) as caught:
        reader(text).read_value()
    assert "character offset" not in caught.value.msg


def test_empty_stream():
    r = reader("")
    assert r.peek() is None
    assert failure(lambda r: r.take(), "").msg == "Unexpected end of JSON input at character offset 0"
    r.ensure_finished()


def test_offsets_across_chunks():
    text = " " * 70000 + "x"
    error = failure(lambda r: r.skip_value(), text)
    assert error.msg == "Unexpected JSON character 'x' at character offset 70000"
    assert error.pos == 70000 - 65536 and error.doc == text[65536:]


def test_member_name_and_expect():
    r = reader('{"\\u0041" 1}')
    assert r.take() == "{"
    assert r.read_member_name() == "A"
    with pytest.raises(json.JSONDecodeError) as caught:
        r.expect(":")
    assert caught.value.msg == "Expected ':', got '1' at character offset 11"
    assert failure(lambda r: r.read_member_name(), " 1").msg == "Expected a JSON object member name at character offset 1"


def test_read_value_and_raw_values():
    r = reader(' {"a": [1, 2.5, "x"]} , NaN ]')
    assert r.read_value() == {"a": [1, 2.5, "x"]}
    assert r._read_raw_value() == ""  # at whitespace: nothing consumed
    r.expect(",")
    value = r.read_value()
    assert value != value  # NaN is decoded by the host decoder
    r.skip_whitespace()
    assert r.peek() == "]"
    error = failure(lambda r: r.read_value(), "]")
    assert error.pos == 0 and error.doc == "" and isinstance(error.__context__, json.JSONDecodeError)
    assert failure(lambda r: r.read_value(), '"a\nb"').doc == '"a\nb"'
    assert reader('"a\nb"').read_raw_value() == '"a\nb"'
    r = reader("true,")
    assert r.read_raw_value() == "true" and r.peek() == ","


def test_raw_capture_errors():
    assert failure(lambda r: r.read_raw_value(), "[1, {]").msg == "Mismatched JSON delimiter at character offset 6"
    assert failure(lambda r: r.read_raw_value(), '[1, "]').msg == "Unterminated JSON value at character offset 6"
    assert failure(lambda r: r.read_raw_value(), "").msg == "Expected a JSON value at character offset 0"
    nested = "[" * 256 + "]" * 256
    assert reader(nested).read_raw_value() == nested
    assert failure(lambda r: r.read_raw_value(), "[" * 257).msg == (
        "JSON nesting exceeds the 256-level safety limit at character offset 257"
    )


@pytest.mark.parametrize("opening", ['"', '["'])
def test_escape_split_across_chunks(opening):
    # The backslash ends the first chunk; the escaped quote begins the next.
    prefix = opening + "a" * (65536 - len(opening) - 1) + "\\"
    closing = '"' if opening == '"' else '"]'
    text = prefix + '"x' + closing
    assert len(prefix) == 65536
    assert reader(text).read_raw_value() == text
    skip_all(reader(text))


def test_capture_limit_counts_utf8_bytes():
    exact = '"' + "a" * (LIMIT - 2) + '"'
    assert len(reader(exact).read_raw_value()) == LIMIT
    over = '"' + "a" * (LIMIT - 1) + '"'
    message = f"JSON value exceeds the {LIMIT}-byte safety limit"
    assert failure(lambda r: r.read_raw_value(), over).msg.startswith(message)
    # One three-byte character takes the place of three ASCII ones.
    wide = '"' + "\u4e2d" + "a" * (LIMIT - 5) + '"'
    assert len(reader(wide).read_raw_value()) == LIMIT - 2
    assert failure(lambda r: r.read_raw_value(), '"\u4e2d' + "a" * (LIMIT - 4) + '"').msg.startswith(message)
    # Skipping builds nothing and has no size limit.
    skip_all(reader(over))


def test_limits_read_from_module_each_time(monkeypatch):
    r = reader('"abcdef"')
    monkeypatch.setattr(stream_module, "_MAX_CAPTURE_BYTES", 4)
    assert r.read_raw_value.__name__ == "read_raw_value"
    with pytest.raises(json.JSONDecodeError, match="exceeds the 4-byte safety limit"):
        r.read_raw_value()
    monkeypatch.setattr(stream_module, "_READ_CHUNK_CHARS", 3)
    sizes = []

    class Recording(io.StringIO):
        def read(self, size=-1):
            sizes.append(size)
            return super().read(size)

    r = _JsonStreamReader(Recording('["abc", 1]'))
    r.skip_value()
    assert set(sizes) == {3}


def test_stream_must_give_text():
    class Binary:
        def read(self, size):
            return b"{}"

    with pytest.raises(TypeError):
        _JsonStreamReader(Binary()).peek()


def test_reader_never_closes_stream():
    stream = io.StringIO("{}")
    r = _JsonStreamReader(stream)
    r.skip_value()
    r.ensure_finished()
    assert not stream.closed


@pytest.mark.compiled_only
def test_fields_keep_their_types():
    r = reader("[]")
    for name, value in (("_buffer", b""), ("_position", "0"), ("_buffer_start", None), ("_at_eof", 1)):
        with pytest.raises(TypeError):
            setattr(r, name, value)
    r._stream = io.StringIO("{}")
    r.skip_value()
