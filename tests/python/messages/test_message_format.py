from decimal import Decimal

import pytest

from varno.messages import MessageFormatError, PoundNode, TextNode, format_message, parse_message
from varno.messages import message_format

OFFSET = "{n, plural, offset:1 =0 {none} =1 {one} one {# item} other {# items}}"
ORDINAL = "{n, selectordinal, one {#st} two {#nd} few {#rd} other {#th}}"


@pytest.mark.parametrize(
    ("pattern", "arguments", "locale", "expected"),
    [
        ("", {}, "en", ""),
        (OFFSET, {"n": 0}, "en", "none"),
        (OFFSET, {"n": 1}, "en", "one"),
        (OFFSET, {"n": 2}, "en", "1 item"),
        (OFFSET, {"n": 3}, "en", "2 items"),
        (OFFSET, {"n": "3"}, "en", "2 items"),
        ("{n, plural, =1 {a} other {b}}", {"n": 1.0}, "en", "a"),
        ("{n, plural, =1 {a} other {b}}", {"n": "1.00"}, "en", "a"),
        ("{n, plural, =1 {a} other {b}}", {"n": Decimal("1E+0")}, "en", "a"),
        ("{n, plural, =1.0 {a} =01 {c} other {b}}", {"n": 1}, "en", "b"),
        ("{n, plural, =0.50 {a} other {b}}", {"n": Decimal("0.50")}, "en", "a"),
        ("{n, plural, =0.50 {a} other {b}}", {"n": Decimal("0.5")}, "en", "b"),
        ("{n, plural, one {a} other {b}}", {"n": 1}, "ja", "b"),
        ("{n, plural, one {a} other {b}}", {"n": 1.5}, "pt", "a"),
        ("{n, plural, one {a} other {b}}", {"n": 1.5}, "pt_PT", "b"),
        ("{n, plural, few {a} other {b}}", {"n": 23}, "en", "b"),
        (ORDINAL, {"n": 23}, "en", "23rd"),
        (ORDINAL, {"n": 11}, "en", "11th"),
        ("a}b", {}, "en", "a}b"),
        ("{n}} }", {"n": 1}, "en", "1} }"),
        ("{n, plural, other {# / {n}}}", {"n": Decimal("2.50")}, "en", "2.50 / 2.50"),
        ("{n, plural, offset:0.5 other {#}}", {"n": 2}, "en", "1.5"),
        ("{n} # {g, select, other {#}}", {"n": 1, "g": "x"}, "en", "1 # #"),
        ("{n, plural, other {{g, select, other {#}}}}", {"n": 5, "g": "x"}, "en", "#"),
        ("{b}", {"b": True}, "en", "true"),
        ("{b, select, True {yes} other {no}}", {"b": True}, "en", "yes"),
        ("{b, select, true {yes} other {no}}", {"b": True}, "en", "no"),
        ("{v, select, 1.0 {f} other {o}}", {"v": 1.0}, "en", "f"),
        ("{v, select, 1E+2 {d} other {o}}", {"v": Decimal("1E+2")}, "en", "d"),
        ("{v, select, None {none} other {o}}", {"v": None}, "en", "none"),  # type: ignore[dict-item]
        ("{n} {n, number} {n, number, percent}", {"n": 0.5}, "en", "0.5 0.5 0.5"),
        ("{a}|{b}|{c}|{d}", {"a": Decimal("2.0"), "b": Decimal("1E+2"), "c": Decimal("-0"), "d": 2.0}, "en", "2|100|0|2.0"),
        ("{a}|{b}|{c}", {"a": Decimal("1.5E-7"), "b": Decimal("NaN"), "c": float("inf")}, "en", "0.00000015|NaN|inf"),
        ("{n}", {"n": 10**20}, "en", "100000000000000000000"),
    ],
)
def test_format(pattern: str, arguments: dict[str, object], locale: str, expected: str) -> None:
    assert format_message(pattern, arguments, locale=locale) == expected  # type: ignore[arg-type]


def test_trees_format_like_their_patterns() -> None:
    assert format_message((), {}, locale="en") == ""
    assert format_message((TextNode("a"), PoundNode()), {}, locale="en") == "a#"
    assert format_message(parse_message(OFFSET), {"n": 3}, locale="en") == "2 items"


@pytest.mark.parametrize(
    ("pattern", "arguments", "error", "message"),
    [
        ("{count}", {}, MessageFormatError, "^Missing message argument 'count'$"),
        ("{n, plural, other {x}}", {}, MessageFormatError, "^Missing message argument 'n'$"),
        ("{n, plural, other {x}}", {"n": "three"}, MessageFormatError, "^Plural argument 'n' must be numeric$"),
        ("{n, plural, other {x}}", {"n": True}, MessageFormatError, "^Plural argument 'n' must be numeric$"),
        ("{n, plural, other {x}}", {"n": [1]}, MessageFormatError, "^Plural argument 'n' must be numeric$"),
        ("{n, plural, other {x}}", {"n": float("inf")}, OverflowError, None),
        ("{n}", {"n": Decimal("Infinity")}, OverflowError, None),
        ("{n}", {"n": None}, TypeError, None),
        ("{n}", {"n": [1]}, TypeError, None),
        ("{n, plural, other {x}}", {"n": "1e999999"}, MessageFormatError, "^Number too long to format: "),
        ("{n}", {"n": Decimal("1e-999999999")}, MessageFormatError, "^Number too long to format: "),
        ("{n, plural, other {x}", {"n": 1}, MessageFormatError, "^Expected token at character 21$"),
    ],
)
def test_errors(pattern: str, arguments: dict[str, object], error: type, message: str | None) -> None:
    with pytest.raises(error, match=message):
        format_message(pattern, arguments, locale="en")  # type: ignore[arg-type]


def test_argument_types() -> None:
    with pytest.raises(TypeError):
        format_message(["x"], {}, locale="en")  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="^str object expected; got None$"):
        format_message("x", {}, locale=None)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        format_message(("x",), {}, locale="en")  # type: ignore[arg-type]


def test_parse_cache() -> None:
    cache = message_format._parse_default_message
    pattern = "{cached, plural, other {#}} cache-test"
    format_message(pattern, {"cached": 1}, locale="en")
    hits = cache.cache_info().hits
    format_message(pattern, {"cached": 2}, locale="en")
    assert cache.cache_info().hits == hits + 1
    assert cache.cache_info().maxsize == 1024
    bad = "{uncached-failure"
    for _ in range(2):
        with pytest.raises(MessageFormatError):
            format_message(bad, {}, locale="en")
    # Long patterns are parsed every time instead of filling the cache.
    size = cache.cache_info().currsize
    long_pattern = "x" * 100_000 + "{n}"
    assert format_message(long_pattern, {"n": 1}, locale="en").endswith("x1")
    assert cache.cache_info().currsize == size
