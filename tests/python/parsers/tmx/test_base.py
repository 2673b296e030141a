import logging
import re

import pytest
from lxml import etree

from varno.tmx.reader.base import TmxParser

TMX = '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">{header}<body>{body}</body></tmx>'


def tu(*languages: str, attribute: str = "xml:lang") -> str:
    return "<tu>" + "".join(f'<tuv {attribute}="{lang}"><seg>t</seg></tuv>' for lang in languages) + "</tu>"


@pytest.fixture
def tmx_file(tmp_path):
    def write(header: str = "<header/>", body: str = "") -> str:
        path = tmp_path / "doc.tmx"
        path.write_text(TMX.format(header=header, body=body), encoding="utf-8")
        return str(path)

    return write


class _Collect(logging.Handler):
    def __init__(self) -> None:
        super().__init__(logging.WARNING)
        self.messages: list[str] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.messages.append(record.getMessage())


@pytest.fixture
def warnings():
    logger = logging.getLogger("varno")
    handler = _Collect()
    logger.addHandler(handler)
    yield handler.messages
    logger.removeHandler(handler)


def settled(parser: TmxParser):
    return (
        parser.source_language,
        parser.source_locale,
        parser.target_language,
        parser.target_locale,
        parser.target_locales,
        parser.target_languages,
    )


def test_construction_defaults():
    parser = TmxParser("missing.tmx")
    assert (parser.native_source, parser.native_target, parser.domain) == ("", "", "")
    assert parser._requested_target_language is False
    assert parser._header_initialized is False
    assert settled(parser) == (None, None, None, None, (), ())
    assert (parser.export_origin, parser.export_timestamp, parser.extensions) == ("", "", {})
    # An empty target language names none.
    parser = TmxParser("missing.tmx", target_language="")
    assert parser._requested_target_language is False
    assert parser.native_target == ""


def test_caller_languages_without_header():
    parser = TmxParser("missing.tmx", "en_us", "DE-de", "app", parse_header=False)
    assert settled(parser) == ("en", "en-US", "de", "de-DE", ("de-DE",), ("de",))
    assert (parser.native_source_base, parser.native_target_base, parser.domain) == ("en", "de", "app")
    assert parser._header_initialized is True
    parser._initialize_from_file()  # settled: the missing file is never opened
    parser = TmxParser("missing.tmx", parse_header=False)
    assert settled(parser) == (None, None, None, None, (), ())


@pytest.mark.parametrize(
    "arguments",
    [
        (1,),
        ("a.tmx", 1),
        ("a.tmx", None, b"de"),
        ("a.tmx", None, None, 3),
        ("a.tmx", None, None, None, 1),
    ],
)
def test_argument_types(arguments):
    with pytest.raises(TypeError):
        TmxParser(*arguments)


@pytest.mark.parametrize(
    ("text", "language", "locale"),
    [
        ("en_us", "en", "en-US"),
        ("ZH-hant-tw", "zh", "zh-Hant-TW"),
        ("sr_LATN_rs", "sr", "sr-Latn-RS"),
        ("es-419", "es", "es-419"),
        ("de-CH-1996", "de", "de-CH-1996"),
        ("ca-es-valencia", "ca", "ca-ES-valencia"),
        ("EN", "en", "en"),
        ("en--US", "en", "en--US"),
        ("x-a1", "x", "x-a1"),
    ],
)
def test_locale_strings(text, language, locale):
    parser = TmxParser("a.tmx")
    assert parser._parse_locale_string(text) == (language, locale)
    assert parser._canonical_locale(text) == locale
    assert parser._locale_cache == {text: locale}


def test_empty_locale_string():
    parser = TmxParser("a.tmx")
    for method in (parser._parse_locale_string, parser._canonical_locale):
        with pytest.raises(ValueError, match="^Cannot parse empty language string$"):
            method("")
    assert parser._locale_cache == {}


@pytest.mark.parametrize(("text", "base"), [("pt_BR", "pt"), ("EN-gb", "en"), ("-US", ""), ("", ""), ("fr", "fr")])
def test_base_language(text, base):
    parser = TmxParser("a.tmx")
    assert parser._base_lang(text) == base
    assert parser._cached_base_lang(text) == base
    assert parser._lang_base_cache == {text: base}


@pytest.mark.parametrize(
    ("first", "second", "same"),
    [("en-US", "en_GB", True), ("en", "", False), ("", "", False), ("en", "fr", False)],
)
def test_compare_base_lang(first, second, same):
    assert TmxParser("a.tmx")._compare_base_lang(first, second) is same


def test_xml_lang_wins_over_lang():
    parser = TmxParser("a.tmx")
    element = etree.fromstring('<tuv xml:lang="" lang="de"/>')
    assert parser._get_xml_lang(element) == "de"
    assert parser._get_xml_lang(etree.fromstring('<tuv xml:lang="fr" lang="de"/>')) == "fr"
    assert parser._get_xml_lang(etree.fromstring("<tuv/>")) == ""


def test_header_with_both_languages_stops_the_scan(tmx_file):
    # The body is not well-formed far behind the header: reading on would fail.
    padding = "<!--" + "x" * 1_000_000 + "-->"
    path = tmx_file(
        '<header srclang="en-us" tgtlang="de_de" creationtool="T" creationdate="d"/>', padding + "<tu><bad></tu>"
    )
    parser = TmxParser(path)
    parser._initialize_from_file()
    assert settled(parser) == ("en", "en-US", "de", "de-DE", ("de-DE",), ("de",))
    assert (parser.native_source, parser.native_target) == ("en-us", "de_de")
    assert (parser.export_origin, parser.export_timestamp) == ("T", "d")
    assert parser.extensions == {"input_format": "tmx", "tool_name": "T"}


def test_target_from_the_first_unit_of_another_language(tmx_file):
    path = tmx_file('<header srclang="en"/>', tu("en-US", "en-GB") + tu("en", "en-GB", "fr") + tu("es"))
    parser = TmxParser(path)
    parser._initialize_from_file()
    assert (parser.native_source, parser.native_target) == ("en", "fr")
    assert settled(parser) == ("en", "en", "fr", "fr", ("fr",), ("fr",))
    assert (parser.native_source_base, parser.native_target_base) == ("en", "fr")


def test_any_source_marker_takes_the_first_variant(tmx_file):
    path = tmx_file('<header srclang="*all*"/>', tu("de-DE", "en", attribute="lang"))
    parser = TmxParser(path)
    parser._initialize_from_file()
    assert (parser.native_source, parser.native_target) == ("de-DE", "en")


def test_caller_target_and_first_variant_source(tmx_file):
    parser = TmxParser(tmx_file(body=tu("de", "en")), target_language="de")
    parser._initialize_from_file()
    assert settled(parser)[:4] == ("de", "de", "de", "de")


def test_monolingual_file_stays_unsettled(tmx_file):
    parser = TmxParser(tmx_file(body=tu("en") + tu("en-GB")))
    parser._initialize_from_file()
    assert parser._header_initialized is False
    assert (parser.native_source, parser.native_target) == ("en", "")
    assert settled(parser) == (None, None, None, None, (), ())


def test_header_and_units_in_a_namespace(tmx_file):
    path = tmx_file('<t:header xmlns:t="urn:t" srclang="en"/>', '<t:tu xmlns:t="urn:t"><tuv lang="fr"/></t:tu>')
    parser = TmxParser(path)
    parser._initialize_from_file()
    assert (parser.native_source, parser.native_target) == ("en", "fr")


def test_mismatch_warnings(tmx_file, warnings):
    parser = TmxParser(tmx_file('<header srclang="fr" tgtlang="it"/>'), "de", "es")
    parser._initialize_from_file()
    assert warnings == [
        "Provided source 'de' mismatches header 'fr'",
        "Provided target 'es' mismatches header 'it'",
    ]
    assert (parser.native_source, parser.native_target) == ("de", "es")


def test_region_difference_is_no_mismatch(tmx_file, warnings):
    parser = TmxParser(tmx_file('<header srclang="en-GB" tgtlang="de-AT"/>'), "en-US", "de-DE")
    parser._initialize_from_file()
    assert warnings == []
    assert (parser.native_source, parser.native_target) == ("en-US", "de-DE")


def test_finalization_empties_caches(tmx_file):
    parser = TmxParser(tmx_file('<header srclang="en" tgtlang="de"/>'))
    parser._canonical_locale("en_us")
    parser._cached_base_lang("en_us")
    parser._initialize_from_file()
    assert (parser._locale_cache, parser._lang_base_cache) == ({}, {})
    parser.initialize_from_header_element(etree.fromstring('<header srclang="fr" creationtool="other"/>'))
    assert parser.export_origin == "unknown_origin"


def test_missing_file_and_broken_xml(tmx_file, tmp_path):
    with pytest.raises(OSError):
        TmxParser(str(tmp_path / "none.tmx"))._initialize_from_file()
    padding = "<!--" + "x" * 1_000_000 + "-->"
    path = tmx_file('<header srclang="en"/>', padding + "<tu><tuv lang='en'></tu>")
    parser = TmxParser(path)
    with pytest.raises(ValueError, match=r"^invalid XML: .* at line \d+, column \d+ in " + re.escape(str(path)) + "$"):
        parser._initialize_from_file()
    # What the header gave before the fault is kept.
    assert parser.native_source == "en"
