"""The language-tag rule that decides which member names and file names are locales."""

import pytest

from varno.tabular import _LANGUAGE_CODES, normalize_language_header, parse_base_lang


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("  en_us  ", "en-US"),
        ("EN", "en"),
        ("zh-hant-tw", "zh-Hant-TW"),
        ("SR_latn_RS", "sr-Latn-RS"),
        ("es-419", "es-419"),
        ("de-DE-1996", "de-DE-1996"),
        ("en-GB-OXENDICT", "en-GB-oxendict"),
        ("ca-ES-valencia", "ca-ES-valencia"),
        ("\ufefffr", "fr"),
        ("\ufeff fr", ""),
        ("", ""),
        ("english", ""),
        ("fil", ""),
        ("en-", ""),
        ("en--US", ""),
        ("en-x-abc", ""),
        ("en_US.UTF-8", ""),
        ("xx", ""),
        ("qq-QQ", ""),
        ("iw", "iw"),
        ("No", "no"),
        ("ID", "id"),
        ("div", "div"),
        ("AS", "as"),
    ],
)
def test_normalize_language_header(value, expected):
    assert normalize_language_header(value) == expected


@pytest.mark.parametrize(
    ("locale", "expected"),
    [("pt-BR", "pt"), ("EN_us", "en"), ("de", "de"), ("", ""), (" en", " en"), ("strings", "strings")],
)
def test_parse_base_lang(locale, expected):
    assert parse_base_lang(locale) == expected


def test_language_codes():
    assert len(_LANGUAGE_CODES) == 199
    assert {code for code in _LANGUAGE_CODES if len(code) == 3} == {"div", "kok", "syr"}
    assert {"as", "in", "is", "or"} <= _LANGUAGE_CODES


def test_argument_types():
    with pytest.raises(TypeError):
        normalize_language_header(None)
    with pytest.raises(TypeError):
        parse_base_lang(1)
