"""The JSON i18n leaf walk and the locale roots of multilingual files."""

import json
import pathlib
import re

import pytest

from varno.parsers.json_i18n import streaming
from varno.parsers.json_i18n.streaming import (
    LocaleRoot,
    inspect_locale_roots,
    iter_selected_root_leaves,
    iter_string_leaves,
)


def write(tmp_path: pathlib.Path, text: str, name: str = "strings.json", bom: bool = False) -> str:
    path = tmp_path / name
    path.write_bytes((b"\xef\xbb\xbf" if bom else b"") + text.encode("utf-8"))
    return str(path)


def leaves(path: str) -> list:
    return list(iter_string_leaves(path))


def nested(levels: int, inner: str = "{}") -> str:
    """`levels` objects around `inner`, each the value of member "k"."""
    return '{"k": ' * levels + inner + "}" * levels


# ---------------------------------------------------------------------------
# Leaf walk


def test_example_file_yields_only_string_members_in_order(tmp_path):
    path = write(tmp_path, '{"app": {"title": "Hello", "count": 3, "tags": ["a", "b"]}, "bye": "Bye"}')
    assert leaves(path) == [(("app", "title"), "Hello"), (("bye",), "Bye")]


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        ("{}", []),
        (' \n {"n": 1, "b": true, "f": false, "z": null, "a": [1, {"x": "y"}], "o": {}} \n', []),
        ('{"a": {"b": {"c": "deep"}}}', [(("a", "b", "c"), "deep")]),
        ('{"k": "one", "k": "two"}', [(("k",), "one"), (("k",), "two")]),
        ('{"": "empty name", "a.b": "dots"}', [(("",), "empty name"), (("a.b",), "dots")]),
        ('{"\\u00e9t\\u00e9": "line\\nbreak \\"q\\" \\\\"}', [(("été",), 'line\nbreak "q" \\')]),
        ('{"e": ""}', [(("e",), "")]),
        ('{"a": [["s", {"t": "u"}]], "b": "kept"}', [(("b",), "kept")]),
        # Whitespace between tokens is any Unicode whitespace, not only JSON's four.
        ('\u00a0{\u2003"a"\u000b:\u3000"x"\u0085}\u00a0', [(("a",), "x")]),
        ("{\r\n\"a\": \"x\\r\\n\"\r\n}", [(("a",), "x\r\n")]),
    ],
)
def test_leaf_walk(tmp_path, text, expected):
    assert leaves(write(tmp_path, text)) == expected


def test_byte_order_mark_is_dropped_and_not_counted_in_offsets(tmp_path):
    assert leaves(write(tmp_path, '{"a": "x"}', bom=True)) == [(("a",), "x")]
    with pytest.raises(json.JSONDecodeError, match="Extra data after the top-level JSON object at character offset 11"):
        leaves(write(tmp_path, '{"a": "x"} !', bom=True))


@pytest.mark.parametrize("text", ["", "   \n", "\ufeff", '["a"]', '"text"', "42", "\ufeff\ufeff{}"])
def test_root_that_is_not_an_object(tmp_path, text):
    iterator = iter_string_leaves(write(tmp_path, text))
    with pytest.raises(ValueError, match=": the JSON root must be an object, not "):
        next(iterator)


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ('{"n": 01}', "Leading zero in JSON number"),
        ('{"n": NaN}', "Unexpected JSON character 'N'"),
        ('{"a": "x",}', "Expected a JSON object member name"),
        ('{"a": "x" "b": "y"}', "Expected ',' or '}' in JSON object at character offset 11"),
        ('{"a" "x"}', "Expected ':', got '\"'"),
        ('{"a": ', "Expected a JSON value"),
        ('{"a": "x"', "Unexpected end of JSON input"),
        ('{"a": "x', "Unterminated JSON string"),
        ('{"a', "Unterminated JSON string"),
        ("{a: 1}", "Expected a JSON object member name"),
        ('{"a": [1 2]}', "Expected ',' or ']' in JSON array"),
        ('{"a": tru}', "Invalid JSON literal; expected 'true'"),
        ('{"a": 1.}', "Expected digit after JSON decimal point"),
        ('{"a": "\\q"}', "Invalid \\\\escape"),
    ],
)
def test_syntax_errors(tmp_path, text, message):
    with pytest.raises(json.JSONDecodeError, match=message):
        leaves(write(tmp_path, text))


def test_error_inside_a_string_counts_within_that_string(tmp_path):
    path = write(tmp_path, '{"padding": "' + "p" * 50 + '", "bad": "ab\x01"}')
    with pytest.raises(json.JSONDecodeError) as caught:
        leaves(path)
    assert caught.value.pos == 3
    assert caught.value.doc == '"ab\x01"'


def test_leaves_before_a_fault_are_handed_out(tmp_path):
    iterator = iter_string_leaves(write(tmp_path, '{"a": "x", "b": "y"} trailing'))
    assert next(iterator) == (("a",), "x")
    assert next(iterator) == (("b",), "y")
    with pytest.raises(json.JSONDecodeError, match="Extra data after the top-level JSON object"):
        next(iterator)
    with pytest.raises(StopIteration):
        next(iterator)


def test_nesting_limit(tmp_path):
    deepest = nested(255, '{"leaf": "x"}')
    assert leaves(write(tmp_path, deepest)) == [(("k",) * 255 + ("leaf",), "x")]

    iterator = iter_string_leaves(write(tmp_path, '{"first": "x", "deep": ' + nested(255) + "}"))
    assert next(iterator) == (("first",), "x")
    with pytest.raises(json.JSONDecodeError, match="JSON nesting exceeds the 256-level safety limit"):
        next(iterator)

    assert leaves(write(tmp_path, nested(255, '{"a": []}'))) == []
    with pytest.raises(json.JSONDecodeError, match="JSON nesting exceeds the 256-level safety limit"):
        leaves(write(tmp_path, nested(255, '{"a": [1]}')))


def test_nesting_error_offset_is_the_refused_brace(tmp_path):
    text = nested(256)
    with pytest.raises(json.JSONDecodeError) as caught:
        leaves(write(tmp_path, text))
    brace = text.index("{}")
    assert f"at character offset {brace}:" in str(caught.value)


def test_long_values_across_read_windows(tmp_path):
    big = "é" * 70000 + "\\n" + "z" * 70000
    path = write(tmp_path, '{"a": {"big": "' + big + '"}, "skip": ["' + "s" * 140000 + '"], "b": "end"}')
    assert leaves(path) == [(("a", "big"), "é" * 70000 + "\n" + "z" * 70000), (("b",), "end")]


def test_capture_limit(tmp_path, monkeypatch):
    from varno.io import json_stream_reader

    monkeypatch.setattr(json_stream_reader, "_MAX_CAPTURE_BYTES", 10)
    assert leaves(write(tmp_path, '{"a": "12345678"}')) == [(("a",), "12345678")]
    with pytest.raises(json.JSONDecodeError, match="JSON value exceeds the 10-byte safety limit"):
        leaves(write(tmp_path, '{"a": "123456789"}'))


def test_arguments_and_files(tmp_path):
    with pytest.raises(TypeError):
        iter_string_leaves(pathlib.Path(tmp_path / "x.json"))
    missing = iter_string_leaves(str(tmp_path / "missing.json"))
    with pytest.raises(FileNotFoundError):
        next(missing)
    with pytest.raises(IsADirectoryError):
        next(iter_string_leaves(str(tmp_path)))
    (tmp_path / "bad.json").write_bytes(b'{"a": "\xff"}')
    bad = str(tmp_path / "bad.json")
    with pytest.raises(ValueError, match=f"^{re.escape(bad)}:1: JSON input is not valid UTF-8: byte 0xFF at offset 7 does not decode$"):
        leaves(bad)


def test_closing_early_ignores_the_rest(tmp_path):
    iterator = iter_string_leaves(write(tmp_path, '{"a": "x", "b": "y"} garbage'))
    assert next(iterator) == (("a",), "x")
    iterator.close()
    with pytest.raises(StopIteration):
        next(iterator)


def test_object_walk_with_prefix_stops_after_the_object(tmp_path):
    from varno.io.json_stream_reader import _JsonStreamReader
    import io

    reader = _JsonStreamReader(io.StringIO('  {"a": {"b": "x"}} , rest'))
    assert list(streaming._iter_object(reader, ("p",), 0)) == [(("p", "a", "b"), "x")]
    reader.skip_whitespace()
    assert reader.take() == ","


def test_max_depth_constant():
    assert streaming._MAX_JSON_DEPTH == 256


# ---------------------------------------------------------------------------
# Locale roots


def test_inspection_example(tmp_path):
    path = write(
        tmp_path,
        '{"title": "x", "en": {"a": "1"}, "fr": {}, "EN": {"b": "2"}, "de": "not a root", "fr": {"c": "3"}}',
    )
    assert inspect_locale_roots(path) == (LocaleRoot("en", "EN", 1), LocaleRoot("fr", "fr", 2))


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        ('{"en": {}, "fr": {}}', (("en", "en", 1), ("fr", "fr", 1))),
        ('{"en": {"a": "b"}}', (("en", "en", 1),)),
        ("{}", ()),
        ('{"title": {}, "message": "m", "app": {}}', ()),
        ('{"EN": {}, "pt_br": {}, " en ": {}}', (("en", " en ", 1), ("pt-BR", "pt_br", 1))),
        ('{"xx": {}, "qq-QQ": {}}', ()),
        ('{"id": {}, "it": {}}', (("id", "id", 1), ("it", "it", 1))),
        ('{"en": "s", "de": [], "fr": null}', ()),
        ('{"en": {}, "en": {}}', (("en", "en", 2),)),
        ('{"en": {}, "en": "s"}', ()),
        ('{"en": "s", "fr": {}, "en": {}}', (("en", "en", 2), ("fr", "fr", 1))),
        ('{"en-US": {}, "en_US": {}}', (("en-US", "en_US", 1),)),
        ('{"en_US": {}, "en-US": "s"}', (("en-US", "en_US", 1),)),
    ],
)
def test_inspection(tmp_path, text, expected):
    assert inspect_locale_roots(write(tmp_path, text)) == tuple(LocaleRoot(*root) for root in expected)


def test_locale_root_record():
    root = LocaleRoot(locale="en", member_name="EN", occurrence=1)
    assert root == LocaleRoot("en", "EN", 1)
    with pytest.raises(AttributeError):
        root.locale = "fr"  # type: ignore[misc]


@pytest.mark.parametrize(
    ("text", "error", "message"),
    [
        ('{"title": 01}', json.JSONDecodeError, "Leading zero in JSON number"),
        ('{"en": {} "fr": {}}', json.JSONDecodeError, "Expected ',' or '}' in top-level JSON object"),
        ('{"en": {}} x', json.JSONDecodeError, "Extra data after the top-level JSON object"),
        ("{} x", json.JSONDecodeError, "Extra data after the top-level JSON object"),
        ('{"en": {}', json.JSONDecodeError, "Unexpected end of JSON input"),
        ('{"en": {},}', json.JSONDecodeError, "Expected a JSON object member name"),
        ("[]", ValueError, "the JSON root must be an object, not an array"),
    ],
)
def test_inspection_errors(tmp_path, text, error, message):
    with pytest.raises(error, match=message):
        inspect_locale_roots(write(tmp_path, text))


def test_inspection_argument():
    with pytest.raises(TypeError):
        inspect_locale_roots(pathlib.Path("x.json"))


MULTI = '{"en": {"a": "A", "n": {"b": "B"}}, "fr": {"a": "Af"}, "en": {"a": "A2"}, "junk": [01]}'


def test_selected_walk(tmp_path):
    path = write(tmp_path, '{"en": {"a": "A", "n": {"b": "B"}}, "fr": {"a": "Af"}, "en": {"a": "A2"}}')
    assert list(iter_selected_root_leaves(path, {("en", 1): "en"})) == [("en", ("a",), "A"), ("en", ("n", "b"), "B")]
    assert list(iter_selected_root_leaves(path, {("fr", 1): "fr", ("en", 2): "en-X"})) == [
        ("fr", ("a",), "Af"),
        ("en-X", ("a",), "A2"),
    ]
    assert list(iter_selected_root_leaves(path, {("en", 3): "en", ("en", 0): "en"})) == []
    assert list(iter_selected_root_leaves(path, {})) == []


def test_selected_walk_validates_the_whole_file(tmp_path):
    path = write(tmp_path, MULTI)
    with pytest.raises(json.JSONDecodeError, match="Leading zero in JSON number"):
        list(iter_selected_root_leaves(path, {}))
    iterator = iter_selected_root_leaves(path, {("en", 1): "en"})
    assert next(iterator) == ("en", ("a",), "A")
    iterator.close()


def test_selected_member_that_is_not_an_object(tmp_path):
    path = write(tmp_path, '{"en": {"a": "A"}, "de": "text"}')
    iterator = iter_selected_root_leaves(path, {("en", 1): "en", ("de", 1): "de"})
    assert next(iterator) == ("en", ("a",), "A")
    with pytest.raises(json.JSONDecodeError, match="Selected locale root is not a JSON object at character offset 25"):
        next(iterator)


@pytest.mark.parametrize("key", [("en", "1"), ("en",), "en", (1, 1)])
def test_selection_keys_are_checked_before_opening(tmp_path, key):
    iterator = iter_selected_root_leaves(str(tmp_path / "missing.json"), {key: "en"})
    with pytest.raises(TypeError):
        next(iterator)


def test_selection_values_are_checked_when_reached(tmp_path):
    path = write(tmp_path, '{"en": {"a": "A"}, "fr": {"a": "B"}}')
    iterator = iter_selected_root_leaves(path, {("en", 1): "en", ("fr", 1): 5})
    assert next(iterator) == ("en", ("a",), "A")
    with pytest.raises(TypeError):
        next(iterator)


def test_root_nesting_limits(tmp_path):
    # An empty object 256 levels below the root's value passes the skip of
    # the inspection but not the walk of the root.
    path = write(tmp_path, '{"en": ' + nested(256) + ', "fr": {}}')
    roots = inspect_locale_roots(path)
    assert roots == (LocaleRoot("en", "en", 1), LocaleRoot("fr", "fr", 1))
    with pytest.raises(json.JSONDecodeError, match="JSON nesting exceeds the 256-level safety limit"):
        list(iter_selected_root_leaves(path, {("en", 1): "en"}))
    assert list(iter_selected_root_leaves(path, {("fr", 1): "fr"})) == []

    assert inspect_locale_roots(write(tmp_path, '{"a": ' + "[" * 257 + "]" * 257 + "}")) == ()
    with pytest.raises(json.JSONDecodeError, match="JSON nesting exceeds the 256-level safety limit"):
        inspect_locale_roots(write(tmp_path, '{"a": ' + "[" * 258 + "]" * 258 + "}"))


# ---------------------------------------------------------------------------
# Whole-object decoding within the scan window


def test_decoded_and_tokenized_roads_give_the_same_leaves(tmp_path, monkeypatch):
    # Objects larger than the window are walked member by member, smaller
    # ones decoded whole; repeated names, arrays holding objects and members
    # straddling the window's end must come out alike either way.
    from varno.io import json_stream_reader

    groups = [
        '"g%d": {"label": "L%d", "label": "again %d", "skip": [{"x": "no"}, [1, 2]], "n": -1.5e3, '
        '"t": true, "inner": {"é": "v\\u00e9 %d"}}' % (n, n, n, n)
        for n in range(400)
    ]
    text = '{"flat": "start", ' + ", ".join(groups) + ', "last": "end"}'
    path = write(tmp_path, text)
    expected = leaves(path)
    monkeypatch.setattr(json_stream_reader, "_SCAN_WINDOW_CHARS", 97)
    assert leaves(path) == expected
    assert expected[:3] == [(("flat",), "start"), (("g0", "label"), "L0"), (("g0", "label"), "again 0")]
    assert expected[3] == (("g0", "inner", "é"), "vé 0") and expected[-1] == (("last",), "end")
    assert len(expected) == 2 + 400 * 3


@pytest.mark.parametrize(
    "text, message",
    [
        ('{"a": {"b": NaN}}', "Unexpected JSON character 'N'"),
        ('{"a": {"b": [Infinity]}}', "Unexpected JSON character 'I'"),
        ('{"a": {"b": "x"} "c": 1}', "Expected ',' or '}' in JSON object"),
    ],
)
def test_values_the_decoder_refuses_get_the_tokenizer_error(tmp_path, text, message):
    with pytest.raises(json.JSONDecodeError, match=message):
        leaves(write(tmp_path, text))


def test_nesting_limit_holds_inside_decoded_objects_and_arrays(tmp_path):
    assert leaves(write(tmp_path, nested(255, '{"x": "deep"}'))) == [(("k",) * 255 + ("x",), "deep")]
    for inner in ('{"x": {}}', '{"x": [1]}'):
        with pytest.raises(json.JSONDecodeError, match="256-level safety limit"):
            leaves(write(tmp_path, nested(255, inner)))
