"""Language headers, base languages, locale matching and locales from file names."""

import pytest

from varno.tabular import (
    _LANGUAGE_CODES,
    _canonical_locale,
    _match_locale,
    infer_locales_from_filename,
    normalize_language_header,
    parse_base_lang,
)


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
        ("\ufefffr", "fr"),
        ("\ufeff\ufefffr", "fr"),
        ("\ufeff fr", ""),
        ("", ""),
        ("english", ""),
        ("fil", ""),
        ("en-", ""),
        ("en--US", ""),
        ("en-x-abc", ""),
        ("en_US.UTF-8", ""),
        ("en\n", "en"),
        ("iw", "iw"),
        ("No", "no"),
        ("Hi", "hi"),
        ("It", "it"),
        ("ID", "id"),
        ("kok", "kok"),
        ("as", "as"),
        ("de-abc", "de-abc"),
        ("de-u1", "de-u1"),
    ],
)
def test_normalize_language_header(value, expected):
    assert normalize_language_header(value) == expected


def test_language_codes():
    assert len(_LANGUAGE_CODES) == 199
    assert {"as", "in", "is", "or", "div", "kok", "syr"} <= _LANGUAGE_CODES
    assert "as_" not in _LANGUAGE_CODES


@pytest.mark.parametrize(
    ("value", "expected"), [("EN_us", "en"), ("", ""), (" en", " en"), ("pt-BR", "pt"), ("ZH", "zh")]
)
def test_parse_base_lang(value, expected):
    assert parse_base_lang(value) == expected


def test_canonical_locale():
    assert _canonical_locale("de_de") == "de-DE"
    assert _canonical_locale("Klingon") == "Klingon"


@pytest.mark.parametrize(
    ("locale", "columns", "expected"),
    [
        ("pt", {"pt-PT": 1, "pt-BR": 2}, -1),
        ("pt_br", {"pt-PT": 1, "pt-BR": 2}, 2),
        ("EN", {"en-GB": 3}, 3),
        (" en", {"en-GB": 3}, -1),
        ("", {"": 0}, -1),
        ("de", {"en": 0, "de": 4}, 4),
    ],
)
def test_match_locale(locale, columns, expected):
    assert _match_locale(locale, columns) == expected


def test_match_locale_checks_entries():
    with pytest.raises(TypeError):
        _match_locale("de", {"de": "1"})
    with pytest.raises(TypeError):
        _match_locale(None, {})


@pytest.mark.parametrize(
    ("path", "expected"),
    [
        ("data/en-de.csv", ("en", "de")),
        ("en_US-de_DE.csv", ("en-US", "de-DE")),
        ("en-US-de-DE.xlsx", ("en-US", "de-DE")),
        ("en_US_de_DE.csv", ("en-US", "de-DE")),
        ("en-US_de-DE.csv", ("en-US", "de-DE")),
        ("glossary-en-de.csv", ("", None)),
        ("my-file_en_de.csv", ("", None)),
        ("en-de.backup.csv", ("", None)),
        ("en-de", ("en", "de")),
        ("C:\\work\\en-de.csv", ("", None)),
        ("/tmp/en.csv", ("", None)),
        ("de-xx.csv", ("", None)),
    ],
)
def test_infer_locales_from_filename(path, expected):
    assert infer_locales_from_filename(path) == expected
