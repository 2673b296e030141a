"""The parser and formatter beside ICU's own MessageFormat (through PyICU).

Where ICU and this package are meant to agree, both must give the same
text; where this package deliberately differs (no locale number formatting,
an option repeated within one argument refused), the test pins both
behaviours.
"""

from decimal import Decimal

import pytest

from varno.messages import MessageFormatError, format_message, parse_message

icu = pytest.importorskip("icu", reason="PyICU is not installed; the ICU comparison needs it")


def icu_format(pattern: str, arguments: dict[str, object], locale: str) -> str:
    formatter = icu.MessageFormat(pattern, icu.Locale(locale))
    values = [icu.Formattable(v) for v in arguments.values()]
    return str(formatter.format(list(arguments), values))


def icu_rejects(pattern: str) -> bool:
    try:
        icu.MessageFormat(pattern, icu.Locale("en"))
    except icu.ICUError:
        return True
    return False


OFFSET = "{n, plural, offset:1 =0 {none} =1 {one} one {# item} other {# items}}"
SAME = [
    ("Hello", {}, "en"),
    ("a}b", {}, "en"),
    ("}", {}, "en"),
    ("ab {n} }", {"n": "x"}, "en"),
    ("It''s {n}", {"n": "x"}, "en"),
    ("'{x}' don't '", {}, "en"),
    ("'{never closed", {}, "en"),
    ("a '#' b", {}, "en"),
    ("{n, plural, one {'#' #} other {x}}", {"n": 1}, "en"),
    ("{n, plural, other {{m, select, other {#}}}}", {"n": 3, "m": "a"}, "en"),
    ("{g, select, female {she} male {he} other {they}}", {"g": "male"}, "en"),
    ("{g, select, female {she} male {he} other {they}}", {"g": "x"}, "en"),
    ("{n, plural, one { x } other {y}}", {"n": 1}, "en"),
    ("{n, plural, =0 {none} one {a} two {b} few {c} many {d} other {e}}", {"n": 3}, "ar"),
    ("{n, plural, =0 {none} one {a} two {b} few {c} many {d} other {e}}", {"n": 11}, "ar"),
    ("{n, plural, one {a} few {b} many {c} other {d}}", {"n": 22}, "ru"),
    ("{n, plural, one {a} few {b} many {c} other {d}}", {"n": 25}, "ru"),
    ("{n, plural, one {a} other {b}}", {"n": 1.5}, "pt"),
    ("{n, plural, one {a} other {b}}", {"n": 1.5}, "pt_PT"),
    ("{n, plural, one {a} many {m} other {b}}", {"n": 1000000}, "fr"),
    ("{n, selectordinal, one {#st} two {#nd} few {#rd} other {#th}}", {"n": 23}, "en"),
    ("{n, selectordinal, one {#st} two {#nd} few {#rd} other {#th}}", {"n": 112}, "en"),
    ("{n, selectordinal, many {m} other {o}}", {"n": 8}, "it"),
    *[(OFFSET, {"n": n}, "en") for n in range(5)],
]


@pytest.mark.parametrize(("pattern", "arguments", "locale"), SAME)
def test_same_text_as_icu(pattern: str, arguments: dict[str, object], locale: str) -> None:
    assert format_message(pattern, arguments, locale=locale) == icu_format(pattern, arguments, locale)  # type: ignore[arg-type]


@pytest.mark.parametrize(
    "pattern",
    [
        "{n, plural, = 0 {x} other {y}}",
        "{n, select, a {x}}",
        "{}",
        "{n",
        "{n, plural, other {x}",
        "{n, select, other {x",
    ],
)
def test_rejected_like_icu(pattern: str) -> None:
    assert icu_rejects(pattern)
    with pytest.raises(MessageFormatError):
        parse_message(pattern)


@pytest.mark.parametrize(
    ("pattern", "arguments", "ours", "theirs"),
    [
        # Numbers print without locale grouping or rounding.
        ("{n}", {"n": 1234}, "1234", "1,234"),
        ("{n, plural, other {#}}", {"n": 1234}, "1234", "1,234"),
        ("{n, number}", {"n": Decimal("2.50")}, "2.50", "2.5"),
    ],
)
def test_deliberate_differences(pattern: str, arguments: dict[str, object], ours: str, theirs: str) -> None:
    assert format_message(pattern, arguments, locale="en") == ours  # type: ignore[arg-type]
    icu_arguments = {k: float(v) if isinstance(v, Decimal) else v for k, v in arguments.items()}
    assert icu_format(pattern, icu_arguments, "en") == theirs


def test_repeated_option_is_refused_where_icu_takes_the_first() -> None:
    pattern = "{n, plural, one {a} one {b} other {c}}"
    assert icu_format(pattern, {"n": 1}, "en") == "a"
    with pytest.raises(MessageFormatError, match="^Duplicate plural option 'one' in argument 'n'$"):
        parse_message(pattern)